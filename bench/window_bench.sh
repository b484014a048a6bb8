#!/usr/bin/env bash
# The real program through its window against the engine alone, in
# interleaved rounds: the program runs in Xvfb and is driven with xdotool as
# the end-to-end tests drive it; it sends a prepared image of the largest size
# (33,553,919 bytes, 65,535 blocks) to the benchmark's C receiver on
# 127.0.0.2 port 69, which times each transfer from its write request to its
# last ACK, and counts the client's pauses of more than 1 ms. The engine alone
# (upload_bench) sends the same file to the same receiver. Also prints the time
# from the click on Start until the done box is seen (looked for every 0.1 s
# once the receiver has the whole file). Where Debian's tftp-hpa client is
# installed, each round also times it putting the same file, for the
# program's blocks per second against it. Each round also times the program
# through its window while another host (127.0.0.3) sends it 1,000 datagrams
# a second too short to read (each sets the status "Error (4)").
#
# Needs root for port 69: run it in a private network namespace,
#   unshare -n bash -c 'ip link set lo up; bench/window_bench.sh'
#
# Usage: bench/window_bench.sh [--rounds N] [build folder]
# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/common.sh"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/stats.sh

rounds=3
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
zorvane=$(realpath "$build/app/zorvane")
bench=$(realpath "$build/bench/upload_bench")
e2e_init
e2e_require Xvfb xdotool xwininfo timeout cc
e2e_udp_port_free 69 || e2e_skip "UDP port 69 is taken"
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is taken"

cc -O2 -o "$E2E_DIR/standin" bench/upload_standin.c
image="$E2E_DIR/image.bin"
size=33553919
{
  printf 'QWAX'
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) $((size >> 24)))"
  head -c $((size - 8)) /dev/urandom
} >"$image"

# The receiver for one transfer on 127.0.0.2:port, with its further options;
# its result in $E2E_DIR/standin.out.
start_standin() {
  "$E2E_DIR/standin" 127.0.0.2 "$1" 1 "${@:2}" >"$E2E_DIR/standin.out" 2>"$E2E_DIR/standin.err" &
  standin_pid=$!
  e2e_wait_for 5 "receiver" grep -q listening "$E2E_DIR/standin.out"
}
seconds() { awk '/^blocks/ { print $4 }' "$E2E_DIR/standin.out"; }
pauses() { awk '/^blocks/ { print $6 }' "$E2E_DIR/standin.out"; }
paused() { awk '/^blocks/ { print $8 }' "$E2E_DIR/standin.out"; }

e2e_start_xvfb
e2e_program_folder "$zorvane"
e2e_start_program "$E2E_DIR" program
e2e_find_window 30 '^Zorvane$'
main=$E2E_WINDOW
sleep 0.5
e2e_click_client "$main" 340 32 # Image File Transfer
e2e_type_source "$main" "$image"
e2e_type_into "$main" 204 33 127.0.0.2

window_times=()
click_times=()
stray_times=()
engine_times=()
window_pauses=() window_paused=() engine_pauses=() engine_paused=()
tftp_times=()
with_tftp=0
command -v tftp >/dev/null && with_tftp=1

# One upload through the window, with the receiver's further options; sets
# click_time to the time from the click on Start until the done box is seen.
window_upload() {
  start_standin 69 "$@"
  xdotool mousemove 0 0 # the click's synced move must move
  local start done_seen
  start=$(date +%s.%N)
  e2e_click_client "$main" 288 180 # Start
  # The box is looked for only once the receiver has the whole file: the
  # polling would otherwise compete with the program it times.
  wait "$standin_pid" || e2e_fail "the receiver got no whole transfer from the program"
  e2e_find_window 120 '.' "$main"
  done_seen=$(date +%s.%N)
  click_time=$(awk -v s="$start" -v e="$done_seen" 'BEGIN { printf "%.3f", e - s }')
  [ "$(xdotool getwindowname "$E2E_WINDOW")" = Zorvane ] || e2e_fail "expected the done box"
  e2e_answer_box "$E2E_WINDOW"
}

for round in $(seq "$rounds"); do
  window_upload
  window_times+=("$(seconds)")
  window_pauses+=("$(pauses)")
  window_paused+=("$(paused)")
  click_times+=("$click_time")

  window_upload --strays 1000 --stray-size 3
  stray_times+=("$(seconds)")

  start_standin 6969
  "$bench" 127.0.0.2 6969 "$image" >/dev/null || e2e_fail "the engine alone did not complete"
  wait "$standin_pid"
  engine_times+=("$(seconds)")
  engine_pauses+=("$(pauses)")
  engine_paused+=("$(paused)")
  tftp_note=
  if [ "$with_tftp" = 1 ]; then
    start_standin 6970
    (cd "$E2E_DIR" && tftp -m binary 127.0.0.2 6970 -c put "$image" upload.bin)
    wait "$standin_pid" || e2e_fail "tftp-hpa did not complete"
    tftp_times+=("$(seconds)")
    tftp_note=", tftp-hpa ${tftp_times[-1]} s"
  fi
  echo "round $round: window ${window_times[-1]} s (click to box ${click_times[-1]} s," \
    "${window_pauses[-1]} pauses over 1 ms, ${window_paused[-1]} s), with strays ${stray_times[-1]} s," \
    "engine ${engine_times[-1]} s" \
    "(${engine_pauses[-1]} pauses, ${engine_paused[-1]} s)$tftp_note" >&2
done
e2e_exit_program "$main" "$E2E_PROGRAM_PID" || true

window=$(median "${window_times[@]}")
engine=$(median "${engine_times[@]}")
echo
echo "median of $rounds interleaved rounds, 65,535 blocks, timed at the receiver:"
printf '%-40s %8.3f s\n' "the program through its window" "$window"
printf '%-40s %8.3f s\n' "the window, 1,000 strays a second" "$(median "${stray_times[@]}")"
printf '%-40s %8.3f s\n' "the engine alone" "$engine"
printf '%-40s %8.3f s\n' "click on Start to the done box" "$(median "${click_times[@]}")"
printf '%-40s %8s / %s\n' "receiver's pauses over 1 ms, window/alone" "$(median "${window_pauses[@]}")" \
  "$(median "${engine_pauses[@]}")"
printf 'window / engine alone:  %s\n' "$(ratio "$window" "$engine")"
printf 'window with strays / without:  %s\n' "$(ratio "$(median "${stray_times[@]}")" "$window")"
if [ "$with_tftp" = 1 ]; then
  tftp_time=$(median "${tftp_times[@]}")
  printf '%-40s %8.3f s\n' "tftp-hpa put, the same file" "$tftp_time"
  printf 'window / tftp-hpa in blocks per second:  %s\n' "$(ratio "$tftp_time" "$window")"
fi
