#!/usr/bin/env bash
# Duplicate DATA packets and upload time when the network is not quiet, in
# interleaved rounds: the engine (build/bench/upload_bench, the program's
# one-second interval) and Debian's tftp-hpa client each put an 8 MB file
# (16,385 blocks) to the benchmark's C receiver (bench/upload_standin.c),
# which acknowledges every copy of a block as servers do and counts the DATA
# packets it gets. The cases:
#   clean     nothing else happens;
#   busy      the receiver holds one ACK for 1.3 s, longer than the interval;
#   stray     another host (127.0.0.3) sends the client one datagram mid-transfer;
#   strays20  another host sends the client 20 datagrams a second throughout;
# and, with a receiver that takes 150 ms (80 blocks) or 400 ms (36 blocks)
# over every packet, copies too, as a device writing each block to flash:
#   slowN        nothing else happens;
#   slowN-busy   busy 1.3 s once, at block 20 (150 ms) or 10 (400 ms);
#   slowN-stray  one stray, 120 ms or 250 ms into that block.
# Prints, per client and case, the median time and duplicates, the strays20
# time against the clean one, and each slow case's time against its clean
# run (plus the 1.3 s of the busy spell).
#
# Run it in a private network namespace:
#   unshare -n bash -c 'ip link set lo up; bench/resend_bench.sh'
#
# Usage: bench/resend_bench.sh [--rounds N] [--cases "CASE ..."] [--before OLD_UPLOAD_BENCH]
#        [path to upload_bench]
# --before also times another build of upload_bench (an earlier version) as
# the client "before".
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/stats.sh

rounds=5
bench=build/bench/upload_bench
before=
chosen=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --cases) read -ra chosen <<<"$2"; shift 2 ;;
    *) bench=$1; shift ;;
  esac
done
[ -x "$bench" ] || { echo "build upload_bench first (cmake --build build --target upload_bench)" >&2; exit 2; }
clients=(engine)
if [ -n "$before" ]; then
  [ -x "$before" ] || { echo "$before is not an upload_bench" >&2; exit 2; }
  clients+=(before)
fi
if command -v tftp >/dev/null; then clients+=(tftp); else echo "tftp-hpa is not installed: the engine alone" >&2; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/standin" bench/upload_standin.c
head -c 8388608 /dev/urandom >"$work/source.bin"
head -c $((79 * 512 + 100)) /dev/urandom >"$work/slow150.bin"
head -c $((35 * 512 + 100)) /dev/urandom >"$work/slow400.bin"

declare -A standin_options=(
  [clean]=""
  [busy]="--busy 8000 1300"
  [stray]="--stray-at 8000"
  [strays20]="--strays 20"
  [slow150]="--work 150"
  [slow150-busy]="--work 150 --busy 20 1300"
  [slow150-stray]="--work 150 --stray-at 20 --stray-after 120"
  [slow400]="--work 400"
  [slow400-busy]="--work 400 --busy 10 1300"
  [slow400-stray]="--work 400 --stray-at 10 --stray-after 250"
)
cases=(clean busy stray strays20 slow150 slow150-busy slow150-stray slow400 slow400-busy slow400-stray)
if [ ${#chosen[@]} -gt 0 ]; then
  for case in "${chosen[@]}"; do
    [ -n "${standin_options[$case]+set}" ] || { echo "no case $case" >&2; exit 2; }
  done
  cases=("${chosen[@]}")
fi
# The file each case sends.
source_of() {
  case $1 in
    slow150*) echo "$work/slow150.bin" ;;
    slow400*) echo "$work/slow400.bin" ;;
    *) echo "$work/source.bin" ;;
  esac
}

# One upload of client in case; appends its seconds and duplicates.
declare -A seconds duplicates
run() {
  local client=$1 case=$2 port=$((20000 + RANDOM % 20000))
  # shellcheck disable=SC2086
  "$work/standin" 127.0.0.2 "$port" 1 ${standin_options[$case]} >"$work/standin.out" 2>"$work/standin.err" &
  local pid=$!
  for _ in $(seq 100); do grep -q listening "$work/standin.out" 2>/dev/null && break; sleep 0.02; done
  local file
  file=$(source_of "$case")
  case $client in
    engine) "$bench" 127.0.0.2 "$port" "$file" >/dev/null ;;
    before) "$before" 127.0.0.2 "$port" "$file" >/dev/null ;;
    tftp) (cd "$work" && timeout 120 tftp -m binary 127.0.0.2 "$port" -c put "$file" upload.bin) ;;
  esac
  wait "$pid" || { cat "$work/standin.err" >&2; exit 1; }
  seconds[$client.$case]+=" $(awk '/^blocks/ { print $4 }' "$work/standin.out")"
  duplicates[$client.$case]+=" $(awk '/^blocks/ { print $12 }' "$work/standin.out")"
}

for round in $(seq "$rounds"); do
  line="round $round:"
  for case in "${cases[@]}"; do
    for client in "${clients[@]}"; do
      run "$client" "$case"
      line+=" $client/$case $(awk '/^blocks/ { printf "%.3f s %d dup", $4, $12 }' "$work/standin.out");"
    done
  done
  echo "$line" >&2
done

echo
echo "median of $rounds interleaved rounds, timed at the receiver (16,385 blocks; slow150 80, slow400 36):"
printf '%-10s %-14s %10s %12s\n' client case seconds duplicates
for client in "${clients[@]}"; do
  for case in "${cases[@]}"; do
    # shellcheck disable=SC2086
    printf '%-10s %-14s %10.3f %12s\n' "$client" "$case" "$(median ${seconds[$client.$case]})" \
      "$(median ${duplicates[$client.$case]})"
  done
  if [ -n "${seconds[$client.strays20]+set}" ] && [ -n "${seconds[$client.clean]+set}" ]; then
    # shellcheck disable=SC2086
    printf '%s strays20 / clean: %s\n' "$client" \
      "$(ratio "$(median ${seconds[$client.strays20]})" "$(median ${seconds[$client.clean]})")"
  fi
  for slow in slow150 slow400; do
    if [ -z "${seconds[$client.$slow]+set}" ] || [ -z "${seconds[$client.$slow-busy]+set}" ] \
      || [ -z "${seconds[$client.$slow-stray]+set}" ]; then
      continue
    fi
    # shellcheck disable=SC2086
    clean=$(median ${seconds[$client.$slow]})
    # shellcheck disable=SC2086
    printf '%s %s: busy / (clean + 1.3 s) %s, stray / clean %s\n' "$client" "$slow" \
      "$(ratio "$(median ${seconds[$client.$slow-busy]})" "$(awk -v c="$clean" 'BEGIN { print c + 1.3 }')")" \
      "$(ratio "$(median ${seconds[$client.$slow-stray]})" "$clean")"
  done
done
