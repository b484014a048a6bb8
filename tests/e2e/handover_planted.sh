#!/usr/bin/env bash
# Hand-over in a shared folder like /tmp, run by root, where another user has
# already made "tmpRom.bin": the real program in Xvfb must not take that file
# as its working copy. It tells that the copy failed, ends, and leaves the
# planted file with its bytes, owner and mode, and no file of its own beside it.
#
# Usage: handover_planted.sh ZORVANE DEVICE_STANDIN
# Exit: 0 passed, 1 failed, 77 skipped (not root, no Xvfb, xdotool or python3,
# or port 41234 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: handover_planted.sh ZORVANE DEVICE_STANDIN}")
other=1000 # the user who planted the file

e2e_init
[ "$(id -u)" -eq 0 ] || e2e_skip "needs root to plant a file of another user (uid $other)"
e2e_require Xvfb xdotool xwininfo timeout python3
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

e2e_start_xvfb

shared="$E2E_DIR/shared"
mkdir -p "$shared"
chmod 1777 "$shared"
# A bare image (header only), scrambled as the other program hands it over,
# and an empty list: were the planted file taken, the hand-over would succeed.
e2e_bare_image "$shared/web.img"
: >"$shared/list.txt"
printf 'the other user'"'"'s bytes' >"$shared/tmpRom.bin"
chown "$other:$other" "$shared/tmpRom.bin"
chmod 666 "$shared/tmpRom.bin"
cp "$shared/tmpRom.bin" "$E2E_DIR/planted.orig"

e2e_program_folder "$zorvane"
e2e_start_program "$shared" program-planted /sys web.img list.txt
e2e_find_window 30 '^(Zorvane|File Size Status|Web Page Transfer)$'
name=$(xdotool getwindowname "$E2E_WINDOW")
[ "$name" = Zorvane ] || e2e_fail "the hand-over went on with the planted working copy (window '$name')"
e2e_answer_box "$E2E_WINDOW"
e2e_expect_exit "$E2E_PROGRAM_PID" 15 "the program after its one box"

cmp -s "$shared/tmpRom.bin" "$E2E_DIR/planted.orig" || e2e_fail "the planted tmpRom.bin was written"
[ "$(stat -c '%u %a' "$shared/tmpRom.bin")" = "$other 666" ] ||
  e2e_fail "the planted tmpRom.bin is now $(stat -c '%u %a' "$shared/tmpRom.bin")"
names=$(cd "$shared" && find . -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$names" = "list.txt tmpRom.bin web.img " ] || e2e_fail "the shared folder holds: $names"

e2e_log "passed: the planted working copy was left alone"
