#!/usr/bin/env bash
# Hand-over mode end to end: the real program in Xvfb gets a scrambled image and
# a list on its command line, the appender's box is answered with the keyboard,
# Start is clicked, and a device stand-in on 127.0.0.2 port 69 must receive
# exactly the unscrambled image with the listed entries appended. Then a missing
# image must end the program after one box, with no working copy made.
#
# Usage: handover.sh <zorvane> <device_standin>. Exit 77: skipped.
set -euo pipefail

ZORVANE=$(realpath "$1")
STANDIN=$(realpath "$2")
SKIP=77

skip() {
    echo "SKIP: $*"
    exit $SKIP
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

TMP=$(mktemp -d)
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$TMP"
}
trap cleanup EXIT

# Waits up to $2 seconds for a command ($3...) to succeed.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.2
    done
}

running() { kill -0 "$1" 2>/dev/null; }

# Prints the id of the first visible window whose title matches $1.
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }

window_shown() { [[ -n $(find_window "$1") ]]; }

# Answers a box with the keyboard: focus it, press Return on its OK button.
answer_box() {
    local title=$1 id
    wait_for "the box \"$title\"" 20 window_shown "$title"
    id=$(find_window "$title")
    xdotool windowfocus "$id"
    sleep 0.3
    xdotool key Return
}

# --- the program in a folder of its own, with its language files -------------
PROGRAM="$TMP/program"
mkdir -p "$PROGRAM" "$TMP/home/.config"
cp "$ZORVANE" "$PROGRAM/zorvane"
cp "$(dirname "$ZORVANE")"/Language.mnu "$(dirname "$ZORVANE")"/language.* "$PROGRAM/"
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" TZ=UTC LANG=C QT_QPA_PLATFORM=xcb
unset LC_ALL LC_MESSAGES

python3 - <<'EOF' || skip "UDP port 41234, which the program binds, is in use"
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 41234))
EOF

# --- the device ------------------------------------------------------------
"$STANDIN" --address 127.0.0.2 --port 69 --timeout 90 \
    --request-out "$TMP/request.bin" --data-out "$TMP/received.bin" >"$TMP/standin.out" 2>&1 &
STANDIN_PID=$!
PIDS+=("$STANDIN_PID")
standin_listening() { grep -q listening "$TMP/standin.out" || ! running "$STANDIN_PID"; }
wait_for "the device stand-in" 10 standin_listening
if ! running "$STANDIN_PID"; then
    status=0
    wait "$STANDIN_PID" || status=$?
    [[ $status == 3 ]] && skip "127.0.0.2 port 69 cannot be bound here (needs root or CAP_NET_BIND_SERVICE)"
    fail "device stand-in ended with $status: $(cat "$TMP/standin.out")"
fi

# --- the X server ----------------------------------------------------------
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$TMP/display" 2>"$TMP/xvfb.log" &
PIDS+=($!)
display_ready() { [[ -s $TMP/display ]]; }
wait_for "Xvfb" 15 display_ready
export DISPLAY=":$(head -n 1 "$TMP/display")"

# --- the hand-over files, made independently of the program ---------------
WORK="$TMP/work"
mkdir -p "$WORK/handed" "$WORK/src"
python3 - "$WORK" <<'EOF'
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
EOF
cp "$WORK/handed/web.img" "$TMP/web.img.orig"

# --- run 1: a successful hand-over ----------------------------------------
# Relative arguments: they name files below the current folder.
(cd "$WORK" && exec "$PROGRAM/zorvane" /sys handed/web.img handed/list.txt) >"$TMP/zorvane1.log" 2>&1 &
ZORVANE_PID=$!
PIDS+=("$ZORVANE_PID")

answer_box "File Size Status"
wait_for "the main window" 20 window_shown "Web Page Transfer"
MAIN=$(find_window "Web Page Transfer")
cmp -s "$WORK/handed/tmpRom.bin" "$WORK/expected.bin" || fail "the working copy is not the expected image"
cmp -s "$WORK/handed/web.img" "$TMP/web.img.orig" || fail "the handed-over image was changed"

# Component positions are those of the client area; the menu bar sits above it.
# The y values hit their controls for any menu bar height from 12 to 36 pixels.
sleep 0.5
xdotool mousemove --window "$MAIN" 200 57 click 1
xdotool key ctrl+a
xdotool type --delay 20 "127.0.0.2"
xdotool mousemove --window "$MAIN" 220 124 click 1
xdotool key ctrl+a
xdotool type --delay 20 "pw"
xdotool mousemove --window "$MAIN" 288 204 click 1

transfer_over() { ! running "$STANDIN_PID"; }
wait_for "the transfer to the device stand-in" 60 transfer_over
status=0
wait "$STANDIN_PID" || status=$?
[[ $status == 0 ]] || fail "device stand-in ended with $status: $(cat "$TMP/standin.out")"
cmp "$TMP/received.bin" "$WORK/expected.bin" || fail "the device did not receive the expected image"
python3 - "$TMP/request.bin" <<'EOF' || fail "the write request is not for the User drive"
import sys
request = open(sys.argv[1], "rb").read()
assert request[:2] == b"\x00\x02", request
assert request[2:4] == b"d:", request
assert b"pw" in request, request
EOF
kill "$ZORVANE_PID" 2>/dev/null || true
wait "$ZORVANE_PID" 2>/dev/null || true

# --- run 2: the image argument names no file ------------------------------
EMPTY="$TMP/empty"
mkdir -p "$EMPTY"
cp "$WORK/handed/list.txt" "$EMPTY/list.txt"
(cd "$EMPTY" && exec "$PROGRAM/zorvane" /sys missing.img list.txt) >"$TMP/zorvane2.log" 2>&1 &
ZORVANE_PID=$!
PIDS+=("$ZORVANE_PID")

answer_box "Open File Error"
program_ended() { ! running "$ZORVANE_PID"; }
wait_for "the program to end after its one box" 15 program_ended
status=0
wait "$ZORVANE_PID" || status=$?
[[ $status == 0 ]] || fail "the program ended with $status"
[[ ! -e $EMPTY/tmpRom.bin ]] || fail "a working copy was made for a missing image"

echo "PASS"
