#!/usr/bin/env bash
# Hand-over mode end to end: the real program in Xvfb gets a scrambled image and
# a list on its command line, the appender's box is answered with the keyboard,
# Start is clicked, and a device stand-in on 127.0.0.2 port 69 must receive
# exactly the unscrambled image with the listed entries appended. Then a missing
# image must end the program after one box, with no working copy made, also
# where the argument is not UTF-8 and the name Qt makes of it exists.
#
# Usage: handover.sh ZORVANE DEVICE_STANDIN
# Exit: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or python3, or port 69 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: handover.sh ZORVANE DEVICE_STANDIN}")
standin=$(realpath "${2:?usage: handover.sh ZORVANE DEVICE_STANDIN}")
password=pw

e2e_init
e2e_require Xvfb xdotool xwininfo timeout python3

e2e_start_device "$standin"
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

e2e_start_xvfb

# The hand-over files and the image the device must receive, made here without
# the program's own code.
work="$E2E_DIR/work"
mkdir -p "$work/handed" "$work/src"
python3 - "$work" <<'PYTHON'
import calendar, os, struct, sys

work = sys.argv[1]
STAMP = "120309140729"  # 2012-03-09 14:07:59 in UTC, seconds halved
MTIME = calendar.timegm((2012, 3, 9, 14, 7, 59, 0, 0, 0))

def entry(offset, name, data, nxt):
    name = name.encode()
    name_offset = offset + 28
    data_offset = name_offset + len(name) + 1
    return (struct.pack("<I", nxt) + STAMP.encode()
            + struct.pack("<III", name_offset, data_offset, len(data)) + name + b"\0" + data)

def image(files):
    body, offset = b"", 8
    for i, (name, data) in enumerate(files):
        size = 28 + len(name.encode()) + 1 + len(data)
        body += entry(offset, name, data, offset + size if i + 1 < len(files) else 0)
        offset += size
    return b"QWAX" + struct.pack("<I", 8 + len(body)) + body

def scrambled(data, seed=0x5EED1A7B):
    state = (seed * 22695477 + 1) & 0xFFFFFFFF  # the seeding's own draw is never used
    out = bytearray(data)
    for i in range(len(out)):
        state = (state * 22695477 + 1) & 0xFFFFFFFF
        out[i] ^= (state >> 16) & 0xFF
    return bytes(out)

def write(path, data):
    with open(os.path.join(work, path), "wb") as f:
        f.write(data)

index = b"<html>" + b"x" * 900 + b"</html>"
css = bytes(range(256)) * 2
plain = image([("/index.htm", index), ("/css/site.css", css)])
write("handed/web.img", scrambled(plain))

a = b"<p>appended</p>" * 40
b = bytes((i * 37 + 11) & 0xFF for i in range(1300))
write("src/a.htm", a)
write("src/b.jpg", b)
for name in ("src/a.htm", "src/b.jpg"):
    os.utime(os.path.join(work, name), (MTIME, MTIME))
write("handed/list.txt", b"src/a.htm\r\n/a.htm\r\nsrc/b.jpg\n\\pic\\b.jpg\n")

# The appender links the old last entry to the old end and rewrites the length.
old_last = 8 + 28 + len("/index.htm") + 1 + len(index)
expected = bytearray(plain)
struct.pack_into("<I", expected, old_last, len(plain))
first = entry(len(plain), "/a.htm", a, len(plain) + 28 + 7 + len(a))
second = entry(len(plain) + len(first), "/pic/b.jpg", b, 0)
expected += first + second
struct.pack_into("<I", expected, 4, len(expected))
write("expected.bin", bytes(expected))
PYTHON
cp "$work/handed/web.img" "$E2E_DIR/web.img.orig"

e2e_program_folder "$zorvane"

# A successful hand-over. Relative arguments: they name files below the folder
# the program starts from.
e2e_start_program "$work" program-handover /sys handed/web.img handed/list.txt
e2e_find_window 30 '^File Size Status$'
e2e_answer_box "$E2E_WINDOW"
e2e_find_window 30 '^Web Page Transfer$'
main=$E2E_WINDOW
cmp -s "$work/handed/tmpRom.bin" "$work/expected.bin" || e2e_fail "the working copy is not the expected image"
cmp -s "$work/handed/web.img" "$E2E_DIR/web.img.orig" || e2e_fail "the handed-over image was changed"
sleep 0.5 # the first input only after the window has settled

e2e_start_upload "$main" 127.0.0.2 "$password"
e2e_finish_transfer "$main"
e2e_expect_upload "$password" "$work/expected.bin"
e2e_exit_program "$main" "$E2E_PROGRAM_PID" || e2e_fail "the program did not end on File > Exit"

# The image argument names no file: one box, then the program ends by itself.
empty="$E2E_DIR/empty"
mkdir -p "$empty"
cp "$work/handed/list.txt" "$empty/list.txt"
e2e_start_program "$empty" program-missing /sys missing.img list.txt
e2e_find_window 30 '^Open File Error$'
e2e_answer_box "$E2E_WINDOW"
e2e_expect_exit "$E2E_PROGRAM_PID" 15 "the program after its one box"
e2e_expect_absent "$empty/tmpRom.bin" "a working copy was made for a missing image"

# The image argument is not UTF-8 and names no file, but the name Qt makes of
# it (U+FFFD for the odd byte) does: the program takes the bytes it was given,
# so again one box, and nothing is made from the look-alike.
odd="$E2E_DIR/odd"
mkdir -p "$odd"
cp "$work/handed/web.img" "$odd/web"$'\xef\xbf\xbd'".img"
: >"$odd/list.txt"
e2e_start_program "$odd" program-odd-byte /sys "web"$'\xff'".img" list.txt
e2e_find_window 30 '^Open File Error$'
e2e_answer_box "$E2E_WINDOW"
e2e_expect_exit "$E2E_PROGRAM_PID" 15 "the program after its one box"
e2e_expect_absent "$odd/tmpRom.bin" "a working copy was made from the look-alike"

e2e_log "passed: $(stat -c %s "$work/expected.bin") bytes handed over"
