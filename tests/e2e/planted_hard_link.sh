#!/usr/bin/env bash
# A hard link planted in a folder like /tmp (sticky, writable by all) to a
# private file elsewhere must never get the program's bytes: the real program
# in Xvfb replaces the link by a file of its own, and the private file keeps
# its bytes. Twice: the settings file "RedaVire.ini" in a shared program
# folder, saved on File > Exit, and the hand-over's working copy "tmpRom.bin"
# in a shared folder, where the hand-over must still go through.
#
# Usage: planted_hard_link.sh ZORVANE DEVICE_STANDIN
# Exit: 0 passed, 1 failed, 77 skipped (not root, no Xvfb, xdotool or python3,
# or port 41234 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: planted_hard_link.sh ZORVANE DEVICE_STANDIN}")
host=10.20.30.40

e2e_init
# Only root may make a folder like /tmp with a file of its own in it that
# another name, elsewhere, shares.
[ "$(id -u)" -eq 0 ] || e2e_skip "needs root for a shared folder holding a link to a private file"
e2e_require Xvfb xdotool xwininfo timeout python3
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

e2e_start_xvfb

# Fails unless private (a file of one name) kept the bytes in original and
# shared names another file.
expect_split() {
  local private=$1 original=$2 shared=$3
  cmp -s "$private" "$original" || e2e_fail "$private was written through the link $shared"
  [ "$(stat -c %h "$private")" = 1 ] || e2e_fail "$private still has $(stat -c %h "$private") names"
  [ "$(stat -c %a "$private")" = 600 ] || e2e_fail "$private now has the bits $(stat -c %a "$private")"
  { [ -f "$shared" ] && [ ! -L "$shared" ]; } || e2e_fail "$shared is not a file of its own"
  [ "$(stat -c %i "$shared")" != "$(stat -c %i "$private")" ] || e2e_fail "$shared is still $private"
}

# The settings: a program folder writable by all and sticky, its settings file
# a second name of a private file.
e2e_program_folder "$zorvane"
folder=$(dirname "$E2E_PROGRAM")
chmod 1777 "$folder"
private="$E2E_DIR/home/private.ini"
printf '[Private]\nToken=do-not-overwrite\n' >"$private"
chmod 600 "$private"
cp -p "$private" "$E2E_DIR/private.ini.orig"
ln "$private" "$folder/RedaVire.ini"

e2e_start_program "$E2E_DIR" program-settings
e2e_find_window 30 '^Zorvane$'
main=$E2E_WINDOW
sleep 0.5 # the first input only after the window has settled
e2e_type_into "$main" 204 33 "$host"
e2e_exit_program "$main" "$E2E_PROGRAM_PID" || e2e_fail "the program did not end on File > Exit"
e2e_expect_exit "$E2E_PROGRAM_PID" 5 "the program after File > Exit"

expect_split "$private" "$E2E_DIR/private.ini.orig" "$folder/RedaVire.ini"
grep -qx "HostIp=$host" "$folder/RedaVire.ini" ||
  e2e_fail "RedaVire.ini does not hold the host typed: $(cat "$folder/RedaVire.ini")"
journals=$(find "$folder" "$E2E_DIR/home" -name '*.zorvane-*' -printf '%f ')
[ -z "$journals" ] || e2e_fail "left behind: $journals"

# The hand-over: a scrambled bare image and an empty list in a shared folder
# where "tmpRom.bin" is a second name of a private file.
shared="$E2E_DIR/shared"
mkdir -p "$shared"
chmod 1777 "$shared"
e2e_bare_image "$shared/web.img" "$E2E_DIR/plain.img"
: >"$shared/list.txt"
privateRom="$E2E_DIR/home/private.bin"
head -c 3000 /dev/urandom >"$privateRom"
chmod 600 "$privateRom"
cp -p "$privateRom" "$E2E_DIR/private.bin.orig"
ln "$privateRom" "$shared/tmpRom.bin"

e2e_start_program "$shared" program-handover /sys web.img list.txt
e2e_find_window 30 '^(Zorvane|File Size Status|Web Page Transfer)$'
name=$(xdotool getwindowname "$E2E_WINDOW")
[ "$name" = "File Size Status" ] || e2e_fail "expected the appender's box, got '$name'"
e2e_answer_box "$E2E_WINDOW"
e2e_find_window 30 '^Web Page Transfer$'
main=$E2E_WINDOW

expect_split "$privateRom" "$E2E_DIR/private.bin.orig" "$shared/tmpRom.bin"
cmp -s "$shared/tmpRom.bin" "$E2E_DIR/plain.img" || e2e_fail "tmpRom.bin does not hold the plain image"
names=$(cd "$shared" && find . -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$names" = "list.txt tmpRom.bin web.img " ] || e2e_fail "the shared folder holds: $names"

sleep 0.5
e2e_exit_program "$main" "$E2E_PROGRAM_PID" || e2e_fail "the program did not end on File > Exit"
e2e_expect_exit "$E2E_PROGRAM_PID" 5 "the program after File > Exit"
cmp -s "$privateRom" "$E2E_DIR/private.bin.orig" || e2e_fail "$privateRom changed after the exit"

e2e_log "passed: both planted links were split, the private files kept their bytes"
