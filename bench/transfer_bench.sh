#!/usr/bin/env bash
# Upload speed over loopback, in blocks per second: the engine sending the
# largest source (33,553,919 bytes, 65,535 blocks) to the device stand-in, the
# round trip of one DATA packet and its ACK (the ceiling of any stop-and-wait
# transfer), and, for comparison, Debian's tftp client putting the same file to
# tftpd-hpa on 127.0.0.1. Installs tftpd-hpa and tftp-hpa when missing; they are
# no dependency of the program.
#
# Usage: bench/transfer_bench.sh [path to transfer_bench]
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${1:-build/bench/transfer_bench}
if [ ! -x "$bench" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target transfer_bench
  bench=build/bench/transfer_bench
fi

blocks=65535
size=33553919
work=$(mktemp -d)
tftpd_pid=
cleanup() {
  [ -n "$tftpd_pid" ] && kill "$tftpd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== engine and round trips"
"$bench" --benchmark_format=csv >"$work/bench.csv" 2>"$work/bench.err" || {
  cat "$work/bench.err" >&2
  exit 1
}
# items_per_second is column 7 of Google Benchmark's CSV.
rate() { awk -F, -v name="$1" 'index($1, name) { printf "%.0f", $7 }' "$work/bench.csv"; }
engine=$(rate BM_TransferLargestSource)
standin_rtt=$(rate BM_RoundTripStandIn)
kernel_rtt=$(rate BM_RoundTripKernel)
if [ -z "$engine" ] || [ -z "$standin_rtt" ] || [ -z "$kernel_rtt" ]; then
  cat "$work/bench.csv" "$work/bench.err" >&2
  echo "transfer_bench gave no figures" >&2
  exit 1
fi

echo "== tftp-hpa"
tftp_rate=
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo_cmd=(sudo)
if ! command -v tftp >/dev/null || ! [ -x /usr/sbin/in.tftpd ]; then
  if [ "$(id -u)" -eq 0 ] || [ ${#sudo_cmd[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q >/dev/null
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends tftpd-hpa tftp-hpa >/dev/null
    # The package starts its own server on port 69 where services may start;
    # the stand-in of the end-to-end tests needs that port.
    if command -v systemctl >/dev/null && systemctl is-active --quiet tftpd-hpa 2>/dev/null; then
      "${sudo_cmd[@]}" systemctl stop tftpd-hpa || true
    elif [ -x /etc/init.d/tftpd-hpa ]; then
      "${sudo_cmd[@]}" /etc/init.d/tftpd-hpa stop >/dev/null 2>&1 || true
    fi
  fi
fi
if command -v tftp >/dev/null && [ -x /usr/sbin/in.tftpd ]; then
  head -c "$size" /dev/urandom >"$work/source.bin"
  mkdir -p "$work/root"
  chmod 777 "$work/root"
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    "${sudo_cmd[@]}" /usr/sbin/in.tftpd -L -c -s -a "127.0.0.1:$port" "$work/root" &
    tftpd_pid=$!
    sleep 0.3
    kill -0 "$tftpd_pid" 2>/dev/null && break
    tftpd_pid=
  done
  if [ -n "$tftpd_pid" ]; then
    start=$(date +%s.%N)
    if tftp -m binary 127.0.0.1 "$port" -c put "$work/source.bin" upload.bin \
      && cmp -s "$work/source.bin" "$work/root/upload.bin"; then
      end=$(date +%s.%N)
      tftp_rate=$(awk -v b="$blocks" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", b / (e - s) }')
    else
      echo "tftp put failed or the file arrived changed" >&2
    fi
  else
    echo "in.tftpd could not be started" >&2
  fi
else
  echo "tftp-hpa not available: skipped" >&2
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
printf '%-46s %10s blocks/s\n' "engine, 65,535 blocks to the stand-in" "$engine"
printf '%-46s %10s round trips/s\n' "516-byte DATA and ACK via the stand-in" "$standin_rtt"
printf '%-46s %10s round trips/s\n' "516-byte DATA and ACK, plain sockets" "$kernel_rtt"
[ -n "$tftp_rate" ] && printf '%-46s %10s blocks/s\n' "tftp-hpa put to tftpd-hpa" "$tftp_rate"
echo
printf 'engine / stand-in round trip:  %s\n' "$(ratio "$engine" "$standin_rtt")"
printf 'engine / plain round trip:     %s\n' "$(ratio "$engine" "$kernel_rtt")"
[ -n "$tftp_rate" ] && printf 'engine / tftp-hpa:             %s\n' "$(ratio "$engine" "$tftp_rate")"
[ -n "$tftp_rate" ] && printf 'tftp-hpa / plain round trip:   %s\n' "$(ratio "$tftp_rate" "$kernel_rtt")"
exit 0
