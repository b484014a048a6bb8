#!/usr/bin/env bash
# Upload speed over loopback, in blocks per second, in interleaved rounds:
#   - the engine (build/bench/upload_bench) sending the largest source
#     (33,553,919 bytes, 65,535 blocks);
#   - Debian's tftp-hpa client putting the same file;
#   - a C ping-pong of a 516-byte datagram and a 4-byte answer between two
#     processes: the stop-and-wait limit.
# Both clients send to the same small C receiver (bench/upload_standin.c),
# which times each transfer from its write request to its last ACK. Prints the
# median of each and the ratios. With --strace, also the system calls per
# block of the engine over 10,001 blocks; the engine reports its allocations
# per block itself.
#
# Run it in a private network namespace so that nothing else shares the
# loopback traffic:  unshare -n bash -c 'ip link set lo up; bench/transfer_bench.sh'
#
# Usage: bench/transfer_bench.sh [--rounds N] [--strace] [path to upload_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/stats.sh

rounds=5
trace=0
bench=build/bench/upload_bench
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --strace) trace=1; shift ;;
    *) bench=$1; shift ;;
  esac
done
if [ ! -x "$bench" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target upload_bench
  bench=build/bench/upload_bench
fi
command -v tftp >/dev/null || { echo "tftp-hpa is not installed (Debian package tftp-hpa)" >&2; exit 2; }

size=33553919
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/standin" bench/upload_standin.c
cc -O2 -o "$work/pingpong" bench/pingpong.c
head -c "$size" /dev/urandom >"$work/source.bin"
head -c 5120000 /dev/urandom >"$work/source10k.bin"

# Starts the receiver for count transfers on a free port of 127.0.0.2; sets
# port and standin_pid. Its results go to $work/standin.out.
start_standin() {
  local count=$1 attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 20000))
    "$work/standin" 127.0.0.2 "$port" "$count" >"$work/standin.out" 2>"$work/standin.err" &
    standin_pid=$!
    for _ in $(seq 50); do
      grep -q listening "$work/standin.out" 2>/dev/null && return 0
      kill -0 "$standin_pid" 2>/dev/null || break
      sleep 0.02
    done
    wait "$standin_pid" 2>/dev/null || true
  done
  echo "the receiver cannot bind 127.0.0.2" >&2
  exit 1
}

# Blocks per second of the receiver's last transfer.
received_rate() { awk '/^blocks/ { rate = $2 / $4 } END { printf "%.0f", rate }' "$work/standin.out"; }

engine_rates=()
tftp_rates=()
pingpong_rates=()
for round in $(seq "$rounds"); do
  start_standin 1
  "$bench" 127.0.0.2 "$port" "$work/source.bin" >"$work/engine.out"
  wait "$standin_pid"
  engine_rates+=("$(received_rate)")
  allocations=$(awk '{ print $6 }' "$work/engine.out")

  start_standin 1
  tftp -m binary 127.0.0.2 "$port" -c put "$work/source.bin" upload.bin
  wait "$standin_pid"
  tftp_rates+=("$(received_rate)")

  pingpong_rates+=("$("$work/pingpong" 65535 | awk '{ printf "%.0f", $2 / $4 }')")
  echo "round $round: engine ${engine_rates[-1]}  tftp-hpa ${tftp_rates[-1]}  ping-pong ${pingpong_rates[-1]}" >&2
done

engine=$(median "${engine_rates[@]}")
tftp_rate=$(median "${tftp_rates[@]}")
pingpong=$(median "${pingpong_rates[@]}")

echo
echo "median of $rounds interleaved rounds, timed at the receiver:"
printf '%-44s %8.0f blocks/s\n' "engine, 65,535 blocks" "$engine"
printf '%-44s %8.0f blocks/s\n' "tftp-hpa put, the same file" "$tftp_rate"
printf '%-44s %8.0f round trips/s\n' "C ping-pong, 516 and 4 bytes" "$pingpong"
printf 'engine / tftp-hpa:        %s\n' "$(ratio "$engine" "$tftp_rate")"
printf 'engine / ping-pong:       %s\n' "$(ratio "$engine" "$pingpong")"
printf 'tftp-hpa / ping-pong:     %s\n' "$(ratio "$tftp_rate" "$pingpong")"
printf 'engine allocations/block: %s\n' "$allocations"

if [ "$trace" = 1 ]; then
  command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 2; }
  start_standin 1
  strace -c -f -o "$work/strace.txt" "$bench" 127.0.0.2 "$port" "$work/source10k.bin" >/dev/null
  wait "$standin_pid"
  echo
  echo "engine system calls over 10,001 blocks:"
  awk '$NF != "total" && $NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $4 >= 1000 { printf "  %-10s %6.2f per block\n", $NF, $4 / 10001 }' "$work/strace.txt"
  awk '$NF == "total" { printf "  %-10s %6.2f per block (every call of the run)\n", "total", $4 / 10001 }' "$work/strace.txt"
fi
