#!/usr/bin/env bash
# Two copies of the real program, from one program folder, save their
# settings at the same moment. "RedaVire.ini" has a second name, so each save
# writes into the file itself, key by key, under its lock and journal. Each
# copy runs in a network namespace of its own (the program holds UDP port
# 41234 all its life), both on one X server. In each round both are started,
# a different host is typed into each, and both are stopped while File > Exit
# is chosen in each, then let go together. Afterwards the settings must be
# whole (see e2e_whole_settings), the host one of the two typed, no journal
# left, the file's other name intact, and both copies must have ended
# normally.
#
# Usage: two_copies_save.sh ZORVANE DEVICE_STANDIN
# Exit: 0 passed, 1 failed, 77 skipped (not root, no unshare or ip, no Xvfb,
# xdotool or python3, or port 41234 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: two_copies_save.sh ZORVANE DEVICE_STANDIN}")
rounds=5
journal=.RedaVire.ini.zorvane-journal

e2e_init
[ "$(id -u)" -eq 0 ] || e2e_skip "needs root for a network namespace per copy"
e2e_require Xvfb xdotool xwininfo timeout python3 unshare ip
unshare -n ip link set lo up 2>/dev/null || e2e_skip "no network namespace can be made here (unshare -n)"
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

e2e_start_xvfb
e2e_program_folder "$zorvane"
folder=$(dirname "$E2E_PROGRAM")
settings="$folder/RedaVire.ini"
other="$E2E_DIR/other-name.ini"
printf '[Init Data]\nHostIp=10.1.1.1\nImageFileName=/old/web.img\n[Other]\nKeep=this line stays\n' \
  >"$E2E_DIR/old.ini"
cp "$E2E_DIR/old.ini" "$settings"
ln "$settings" "$other"

# Starts a copy; the second in a network namespace of its own, with loopback
# up. Sets E2E_PROGRAM_PID and E2E_WINDOW (its main window, moved to x y so
# that the two never overlap).
start_copy() {
  local name=$1 x=$2 y=$3 namespace=$4 i X Y WIDTH HEIGHT SCREEN WINDOW
  if [ "$namespace" = own ]; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    e2e_spawn_in "$E2E_DIR" "$name" unshare -n bash -c 'ip link set lo up && exec "$0"' "$E2E_PROGRAM"
    E2E_PROGRAM_PID=$E2E_LAST_PID
  else
    e2e_start_program "$E2E_DIR" "$name"
  fi
  e2e_find_window_of 30 "$E2E_PROGRAM_PID" '^Zorvane$'
  xdotool windowmove "$E2E_WINDOW" "$x" "$y"
  for i in $(seq 50); do
    eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW")"
    [ "$X" = "$x" ] && [ "$Y" = "$y" ] && return 0
    sleep 0.1
  done
  e2e_fail "the window of $name did not move to $x,$y"
}

# Chooses File > Exit in a window whose process is stopped: the click and the
# keys wait in its queue, and the menu takes the keys once it opens.
queue_exit() {
  # shellcheck disable=SC2034 # all set by getwindowgeometry
  local window=$1 X Y WIDTH HEIGHT SCREEN WINDOW
  timeout 5 xdotool windowfocus --sync "$window" || e2e_fail "window $window cannot be focused"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  e2e_click_at $((X + 15)) $((Y + (HEIGHT - E2E_MAIN_CLIENT_HEIGHT) / 2)) || e2e_fail "no click on $window"
  xdotool key Down Return
}

# A save of one copy alone, for the values the save writes besides the host.
start_copy reference 0 0 shared
sleep 0.5 # the first input only after the window has settled
e2e_type_into "$E2E_WINDOW" 204 33 10.0.0.1
e2e_exit_program "$E2E_WINDOW" "$E2E_PROGRAM_PID" || e2e_fail "the program did not end on File > Exit"
e2e_expect_exit "$E2E_PROGRAM_PID" 5 "the reference copy"
cp "$settings" "$E2E_DIR/reference.ini"
cmp -s "$settings" "$other" || e2e_fail "the save did not go into the file itself (its other name differs)"

for round in $(seq "$rounds"); do
  hostA=10.0.$round.11
  hostB=10.0.$round.22
  sed "s/^HostIp=.*/HostIp=$hostA/" "$E2E_DIR/reference.ini" >"$E2E_DIR/a.ini"
  sed "s/^HostIp=.*/HostIp=$hostB/" "$E2E_DIR/reference.ini" >"$E2E_DIR/b.ini"

  start_copy "a-$round" 0 0 shared
  pidA=$E2E_PROGRAM_PID
  windowA=$E2E_WINDOW
  start_copy "b-$round" 0 400 own
  pidB=$E2E_PROGRAM_PID
  windowB=$E2E_WINDOW
  sleep 0.5
  e2e_type_into "$windowA" 204 33 "$hostA"
  e2e_type_into "$windowB" 204 33 "$hostB"

  kill -STOP "$pidA" "$pidB"
  queue_exit "$windowA"
  queue_exit "$windowB"
  kill -CONT "$pidA" "$pidB"
  e2e_expect_exit "$pidA" 20 "copy A of round $round"
  e2e_expect_exit "$pidB" 20 "copy B of round $round"

  problem=$(e2e_whole_settings "$settings" "$E2E_DIR/old.ini" "$E2E_DIR/a.ini" "$E2E_DIR/b.ini") ||
    e2e_fail "round $round: the settings are not whole ($problem): $(cat -A "$settings")"
  host=$(sed -n 's/^HostIp=//p' "$settings")
  [ "$host" = "$hostA" ] || [ "$host" = "$hostB" ] || e2e_fail "round $round: the host saved is '$host'"
  e2e_expect_absent "$folder/$journal" "round $round: a journal is left"
  [ "$(stat -c %i "$settings")" = "$(stat -c %i "$other")" ] ||
    e2e_fail "round $round: RedaVire.ini is no longer the file its other name shows"
  e2e_log "round $round: the host saved is $host"
done

e2e_log "passed: $rounds rounds of two copies saving at once left whole settings"
