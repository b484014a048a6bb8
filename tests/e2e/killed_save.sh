#!/usr/bin/env bash
# The settings save killed midway: "RedaVire.ini" has a second name, so the
# save writes into the file itself, under its journal. The real program in
# Xvfb is started with the file-system stand-in set to kill it (SIGKILL) at
# one step of the save: a torn write of the journal, a write of the file,
# whole or torn, the flush of the new bytes, the journal's removal, and a
# write of a later key. The program must die there; started again, it must
# find whole settings (the old ones, or those of whole writes of the save,
# never a mix), with no journal left and the file's other name intact. Where
# the kill came within the first write, the old bytes come back byte for byte.
#
# Usage: killed_save.sh ZORVANE DEVICE_STANDIN FS_QUIRKS_LIBRARY
# Exit: 0 passed, 1 failed, 77 skipped (no stand-in library with the kill-at
# quirk, no Xvfb, xdotool or python3, or port 41234 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: killed_save.sh ZORVANE DEVICE_STANDIN FS_QUIRKS_LIBRARY}")
quirks=${3:-}
oldHost=10.1.1.1
newHost=10.9.9.9
journal=.RedaVire.ini.zorvane-journal

e2e_init
{ [ -n "$quirks" ] && [ -f "$quirks" ]; } || e2e_skip "no file-system stand-in library given (third argument)"
quirks=$(realpath "$quirks")
grep -q 'kill-at' "$quirks" || e2e_skip "the file-system stand-in $quirks has no kill-at quirk"
e2e_require Xvfb xdotool xwininfo timeout python3
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

e2e_start_xvfb
e2e_program_folder "$zorvane"
folder=$(dirname "$E2E_PROGRAM")
settings="$folder/RedaVire.ini"
other="$E2E_DIR/other-name.ini"

# Old settings the save changes in several keys, each a write of the whole
# file, and a section of another program that must stay. The changes come
# early in the file and move what follows, so a torn write shows.
printf '[Init Data]\nHostIp=%s\nImageFileName=/old/web.img\n[Other]\nKeep=this line stays\n' \
  "$oldHost" >"$E2E_DIR/old.ini"

# Puts the old bytes back into the file itself: it keeps its inode and second name.
reset_settings() {
  rm -f "$folder"/.RedaVire.ini.zorvane-*
  if [ -e "$settings" ]; then
    cat "$E2E_DIR/old.ini" >"$settings"
  else
    cp "$E2E_DIR/old.ini" "$settings"
    ln "$settings" "$other"
  fi
}

# Fails unless the settings file holds whole settings: the old ones, or those
# of whole writes of the save (see e2e_whole_settings).
expect_whole() {
  local when=$1 problem
  problem=$(e2e_whole_settings "$settings" "$E2E_DIR/old.ini" "$E2E_DIR/reference.ini") ||
    e2e_fail "$when: the settings are not whole ($problem): $(cat -A "$settings")"
  e2e_expect_absent "$folder/$journal" "$when: a journal is left"
  [ "$(stat -c %i "$settings")" = "$(stat -c %i "$other")" ] ||
    e2e_fail "$when: RedaVire.ini is no longer the file its other name shows"
}

# Starts the program, types the new host and chooses File > Exit; quirk, when
# given, is the stand-in's setting. Sets E2E_EXIT_CODE.
save_with() {
  local name=$1 quirk=$2
  # AddressSanitizer would refuse to run with a library loaded before its own.
  local preload=(env LD_PRELOAD="$quirks" ZORVANE_FS_QUIRKS="$quirk"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  [ -n "$quirk" ] || preload=()
  e2e_spawn_in "$E2E_DIR" "$name" ${preload[@]+"${preload[@]}"} "$E2E_PROGRAM"
  E2E_PROGRAM_PID=$E2E_LAST_PID
  e2e_find_window_of 30 "$E2E_PROGRAM_PID" '^Zorvane$'
  local main=$E2E_WINDOW
  sleep 0.5 # the first input only after the window has settled
  e2e_type_into "$main" 204 33 "$newHost"
  e2e_exit_program "$main" "$E2E_PROGRAM_PID" || e2e_fail "$name: the program did not end on File > Exit"
  e2e_wait_exit "$E2E_PROGRAM_PID" 5 "$name"
}

# The program started again without the stand-in: once its window shows, it
# has read the settings, and so played back what the killed one left; whole
# is old or newer. Then File > Exit with nothing changed saves again.
restart_and_check() {
  local name=$1 whole=$2
  e2e_start_program "$E2E_DIR" "$name-again"
  e2e_find_window_of 30 "$E2E_PROGRAM_PID" '^Zorvane$'
  local main=$E2E_WINDOW
  expect_whole "$name, once read again"
  # Old: the kill came before the first write was done. Newer: at least one
  # write was whole before it.
  if [ "$whole" = old ]; then
    cmp -s "$settings" "$E2E_DIR/old.ini" || e2e_fail "$name: not the old bytes: $(cat -A "$settings")"
  else
    cmp -s "$settings" "$E2E_DIR/old.ini" && e2e_fail "$name: the keys written whole before the kill were lost"
  fi
  local host
  host=$(sed -n 's/^HostIp=//p' "$settings")
  sleep 0.5
  e2e_exit_program "$main" "$E2E_PROGRAM_PID" || e2e_fail "$name: the program did not end on File > Exit"
  e2e_expect_exit "$E2E_PROGRAM_PID" 5 "$name, started again"
  expect_whole "$name, saved again"
  grep -qx "HostIp=$host" "$settings" || e2e_fail "$name: the host read, $host, was not saved again"
}

# A whole save, undisturbed, for the values it writes.
reset_settings
save_with reference ''
[ "$E2E_EXIT_CODE" = 0 ] || e2e_fail "the undisturbed save ended with $E2E_EXIT_CODE"
cp "$settings" "$E2E_DIR/reference.ini"
grep -qx "HostIp=$newHost" "$E2E_DIR/reference.ini" || e2e_fail "the save did not write the host typed"
cmp -s "$settings" "$other" || e2e_fail "the save did not go into the file itself (its other name differs)"
e2e_expect_absent "$folder/$journal" "the undisturbed save left its journal"

# Kill points within the first write of the save: before the journal is
# removed the file's old bytes are its contents.
for point in "pwrite-half:$journal:1" pwrite:RedaVire.ini:1 pwrite-half:RedaVire.ini:1 \
  fdatasync:RedaVire.ini:1 "unlinkat:$journal:1"; do
  reset_settings
  save_with "killed-${point%%:*}-$(tr -dc 'A-Za-z0-9' <<<"${point#*:}")" "kill-at=$point"
  [ "$E2E_EXIT_CODE" = 137 ] || e2e_fail "kill-at=$point: the program ended with $E2E_EXIT_CODE, not by SIGKILL"
  restart_and_check "kill-at=$point" old
done

# Later steps: a write of the file after some of the save's keys are written,
# whole or torn, and the removal of a later journal. The first count that
# the save reaches of those tried, from the last down, is the one tested.
for point in pwrite:RedaVire.ini pwrite-half:RedaVire.ini "unlinkat:$journal"; do
  killed=
  for count in 5 4 3 2; do
    reset_settings
    save_with "later-${point%%:*}-$count" "kill-at=$point:$count"
    case $E2E_EXIT_CODE in
      137)
        killed=$count
        break
        ;;
      0) e2e_log "kill-at=$point:$count: the save ended before that step" ;;
      *) e2e_fail "kill-at=$point:$count: the program ended with $E2E_EXIT_CODE" ;;
    esac
    expect_whole "kill-at=$point:$count, not reached"
  done
  [ -n "$killed" ] || e2e_fail "no save reached a second step kill-at=$point"
  restart_and_check "kill-at=$point:$killed" newer
done

e2e_log "passed: every killed save left whole settings"
