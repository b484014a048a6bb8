#!/usr/bin/env bash
# End to end: the real program, started in an X server from a program folder
# without settings, uploads a folder typed into its window to a device
# stand-in on 127.0.0.2 port 69. The stand-in checks the write request and
# that the bytes it received are the fsdata.bin the program built.
#
# Usage: upload_folder.sh ZORVANE DEVICE_STANDIN
# Exit: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool, or port 69 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: upload_folder.sh ZORVANE DEVICE_STANDIN}")
standin=$(realpath "${2:?usage: upload_folder.sh ZORVANE DEVICE_STANDIN}")
password='Pa55:word'

e2e_init
e2e_require Xvfb xdotool xwininfo timeout

# The device first: without its port there is nothing to test.
e2e_start_device "$standin"
# The program receives the device's answers on this port all its life.
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

e2e_start_xvfb

# Web pages in a folder of their own; the image is built next to it.
web="$E2E_DIR/web"
mkdir -p "$web/site/img" "$web/site/css"
printf '<html><body>Zorvane</body></html>\n' >"$web/site/index.htm"
printf 'body { color: black; }\n' >"$web/site/css/site.css"
head -c 150000 /dev/urandom >"$web/site/img/photo.jpg"

e2e_program_folder "$zorvane"
e2e_start_program "$E2E_DIR" program
e2e_find_window 30 '^Zorvane$'
main=$E2E_WINDOW
sleep 0.5 # the first input only after the window has settled

e2e_type_source "$main" "$web/site"
e2e_start_upload "$main" 127.0.0.2 "$password"

# Any window with a name but the main one is a box of the program.
e2e_find_window 30 '.' "$main"
usage=$E2E_WINDOW
name=$(xdotool getwindowname "$usage")
[[ $name == "File Size Statistics"* ]] || e2e_fail "expected the image's usage box, got '$name'"
e2e_answer_box "$usage"

e2e_finish_transfer "$main"
[ "$(head -c 4 "$web/fsdata.bin")" = QWAX ] || e2e_fail "no image built at $web/fsdata.bin"
e2e_expect_upload "$password" "$web/fsdata.bin"

e2e_exit_program "$main" "$E2E_PROGRAM_PID" || e2e_fail "the program did not end on File > Exit"
e2e_log "passed: $(stat -c %s "$web/fsdata.bin") bytes uploaded"
