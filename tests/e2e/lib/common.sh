# shellcheck shell=bash disable=SC2034 # globals and geometry read by the callers
# Shared pieces of the end-to-end tests, sourced by each test script: a private
# X server, a settings-free program folder, the program started with arguments,
# windows found and driven with xdotool, a device stand-in on 127.0.0.2 port 69
# and the checks of what it received, and a clean-up that ends everything the
# test started.
#
# Every wait is bounded. A test calls e2e_private_network "$@" and then
# e2e_init first; on exit the trap ends the
# processes in E2E_PIDS and removes E2E_DIR (kept when E2E_KEEP=1).
#
# Exit codes: 77 skipped (e2e_skip), 1 failed (e2e_fail).

set -euo pipefail

E2E_PIDS=()
E2E_DIR=
E2E_PROGRAM=
E2E_PROGRAM_PID=
E2E_DEVICE_PID=
E2E_MAIN_CLIENT_HEIGHT=231 # the main window's fixed client area, status bar included
E2E_CLEANUP_HOOKS=()

e2e_log() { echo "e2e: $*" >&2; }

e2e_skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

e2e_fail() {
  echo "FAILED: $*" >&2
  e2e_report
  exit 1
}

# What a failure leaves to look at: the visible windows and every log.
e2e_report() {
  if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
    echo "--- visible windows" >&2
    local id
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      echo "$id '$(xdotool getwindowname "$id" 2>/dev/null)'" >&2
    done
  fi
  if [ -n "$E2E_DIR" ]; then
    local log
    for log in "$E2E_DIR"/*.log; do
      [ -s "$log" ] || continue
      echo "--- $(basename "$log")" >&2
      tail -n 40 "$log" >&2
    done
  fi
}

# Ends a process: TERM, then KILL when it has not gone within a second.
e2e_stop_pid() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

e2e_cleanup() {
  local i
  # Newest first: the program before its X server.
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    e2e_stop_pid "${E2E_PIDS[$i]}"
  done
  # Newest first too, once nothing runs: a mount goes before its loop device.
  for ((i = ${#E2E_CLEANUP_HOOKS[@]} - 1; i >= 0; i--)); do
    eval "${E2E_CLEANUP_HOOKS[$i]}" || true
  done
  if [ -n "$E2E_DIR" ]; then
    if [ "${E2E_KEEP:-0}" = 1 ]; then
      e2e_log "kept $E2E_DIR"
    else
      rm -rf "$E2E_DIR"
    fi
  fi
}

# Runs the calling test again in a network namespace of its own with only
# loopback up, so that test runs side by side never contend for ports 69 and
# 41234. That needs root or unprivileged user namespaces; without them the
# test stays in the machine's network and skips when a port is taken.
e2e_private_network() {
  [ -n "${E2E_PRIVATE_NETWORK:-}" ] && return 0 # already inside
  local how=(-n)
  [ "$(id -u)" -ne 0 ] && how=(-r -n)
  if command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare "${how[@]}" ip link set lo up 2>/dev/null; then
    E2E_PRIVATE_NETWORK=1 exec unshare "${how[@]}" bash -c 'ip link set lo up && exec bash "$@"' \
      bash "$0" "$@"
  fi
  e2e_log "no private network namespace here (needs root or unprivileged user namespaces," \
    "and unshare and ip); the test shares the machine's network"
}

# A private work folder, home and environment; the clean-up trap.
e2e_init() {
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-e2e.XXXXXX")
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM
  mkdir -p "$E2E_DIR/home/.config" "$E2E_DIR/runtime"
  chmod 700 "$E2E_DIR/runtime"
  export HOME="$E2E_DIR/home"
  export XDG_CONFIG_HOME="$E2E_DIR/home/.config"
  export XDG_RUNTIME_DIR="$E2E_DIR/runtime"
  export TZ=UTC LANG=C
  unset LC_ALL LC_MESSAGES
  export QT_QPA_PLATFORM=xcb
}

# Runs a command in the clean-up, after the test's processes have ended and
# before the work folder goes (unmounts, detaching loop devices).
# Usage: e2e_on_cleanup 'COMMAND'
e2e_on_cleanup() { E2E_CLEANUP_HOOKS+=("$1"); }

# Skips the test when a tool it needs is not installed.
e2e_require() {
  local tool package
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    case $tool in
      Xvfb) package=xvfb ;;
      xwininfo) package=x11-utils ;;
      timeout) package=coreutils ;;
      *) package=$tool ;;
    esac
    e2e_skip "$tool is not installed (Debian package: $package)"
  done
}

# True when no socket holds the UDP port, on any address.
e2e_udp_port_free() {
  local hex
  hex=$(printf ':%04X' "$1")
  ! cat /proc/net/udp /proc/net/udp6 2>/dev/null |
    awk -v port="$hex" 'NR > 1 && substr($2, length($2) - 4) == port { found = 1 } END { exit !found }'
}

# Runs a command in the background from the folder dir, with its output in
# $E2E_DIR/<name>.log; the clean-up ends it. Sets E2E_LAST_PID.
# Usage: e2e_spawn_in DIR NAME COMMAND [ARG...]
e2e_spawn_in() {
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && exec "$@") >"$E2E_DIR/$name.log" 2>&1 &
  E2E_LAST_PID=$!
  E2E_PIDS+=("$E2E_LAST_PID")
}

# e2e_spawn_in from the test's work folder. Usage: e2e_spawn NAME COMMAND [ARG...]
e2e_spawn() { e2e_spawn_in "$E2E_DIR" "$@"; }

# Starts the device stand-in on 127.0.0.2 port 69; it answers one write
# transfer, leaves the request and the bytes it received in
# $E2E_DIR/request.bin and $E2E_DIR/received.bin, and ends. Skips the test when
# the port cannot be bound. Sets E2E_DEVICE_PID.
e2e_start_device() {
  local standin=$1
  e2e_spawn device "$standin" --address 127.0.0.2 --port 69 --request-out "$E2E_DIR/request.bin" \
    --data-out "$E2E_DIR/received.bin" --timeout 110
  E2E_DEVICE_PID=$E2E_LAST_PID
  e2e_wait_for 10 "device stand-in" e2e_device_ready
  e2e_pid_gone "$E2E_DEVICE_PID" || return 0
  e2e_wait_exit "$E2E_DEVICE_PID" 1 "device stand-in"
  [ "$E2E_EXIT_CODE" = 3 ] && e2e_skip "UDP port 69 on 127.0.0.2 cannot be bound (not root, or another" \
    "TFTP server holds it): $(tail -n 1 "$E2E_DIR/device.log")"
  e2e_fail "the device stand-in ended at once (exit $E2E_EXIT_CODE)"
}

e2e_device_ready() { grep -q '^listening' "$E2E_DIR/device.log" || e2e_pid_gone "$E2E_DEVICE_PID"; }

# Starts Xvfb on a display number that it finds free itself and exports DISPLAY.
e2e_start_xvfb() {
  local displayFile="$E2E_DIR/display" i number=
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$displayFile" \
    >"$E2E_DIR/xvfb.log" 2>&1 &
  E2E_PIDS+=("$!")
  local xvfbPid=$!
  for i in $(seq 100); do
    number=$(head -n 1 "$displayFile" 2>/dev/null || true)
    [ -n "$number" ] && break
    kill -0 "$xvfbPid" 2>/dev/null || e2e_skip "Xvfb does not start: $(tail -n 3 "$E2E_DIR/xvfb.log")"
    sleep 0.1
  done
  [ -n "$number" ] || e2e_skip "Xvfb gave no display within 10 s"
  export DISPLAY=":$number"
  for i in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  e2e_skip "the X server on $DISPLAY does not answer"
}

# A program folder of the test's own, $E2E_DIR/program: the executable and the
# language files next to it, and no settings file. Sets E2E_PROGRAM to the
# executable's copy.
e2e_program_folder() {
  local executable=$1 folder="$E2E_DIR/program"
  [ -x "$executable" ] || e2e_fail "no program at $executable"
  mkdir -p "$folder"
  cp "$executable" "$folder/"
  local source
  source=$(dirname "$executable")
  cp "$source"/Language.mnu "$source"/language.* "$folder/" 2>/dev/null || true
  E2E_PROGRAM="$folder/$(basename "$executable")"
}

# Starts the program's copy from the folder dir, so that relative arguments
# name files below it; its output goes to $E2E_DIR/<name>.log. Sets
# E2E_PROGRAM_PID. Usage: e2e_start_program DIR NAME [ARG...]
e2e_start_program() {
  local dir=$1 name=$2
  shift 2
  e2e_spawn_in "$dir" "$name" "$E2E_PROGRAM" "$@"
  E2E_PROGRAM_PID=$E2E_LAST_PID
}

# Waits until condition (a command) succeeds; fails the test after seconds.
e2e_wait_for() {
  local seconds=$1 what=$2 i
  shift 2
  for i in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  e2e_fail "no $what within $seconds s"
}

# Sets E2E_WINDOW to the first visible window whose name matches the regular
# expression and that is not one of the excluded ids; fails when none shows
# within seconds. Usage: e2e_find_window SECONDS REGEX [EXCLUDED_ID...]
e2e_find_window() {
  local seconds=$1 pattern=$2 i id excluded
  shift 2
  for i in $(seq $((seconds * 10))); do
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
      for excluded in "$@"; do
        [ "$id" = "$excluded" ] && continue 2
      done
      E2E_WINDOW=$id
      return 0
    done
    sleep 0.1
  done
  e2e_fail "no window named '$pattern' within $seconds s"
}

# Sets E2E_WINDOW to the visible window of process pid whose name matches the
# regular expression; fails when none shows within seconds. For tests that run
# more than one copy of the program. Usage: e2e_find_window_of SECONDS PID REGEX
e2e_find_window_of() {
  local seconds=$1 pid=$2 pattern=$3 i id
  for i in $(seq $((seconds * 10))); do
    for id in $(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null); do
      E2E_WINDOW=$id
      return 0
    done
    e2e_pid_gone "$pid" && e2e_fail "process $pid ended before a window named '$pattern' showed"
    sleep 0.1
  done
  e2e_fail "no window named '$pattern' of process $pid within $seconds s"
}

# Makes the programs started from here on write the texts of their boxes to
# their logs: Qt's accessibility, switched on, logs each label it meets with
# its text. Nothing else reads a box's text under Xvfb.
e2e_log_box_texts() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  export QT_LOGGING_RULES=qt.accessibility.cache=true
}

# Whether the log $E2E_DIR/<name>.log shows a box whose text is exactly text:
# 0 yes, 1 no, 2 the log holds no texts at all (another Qt may log otherwise).
# Usage: e2e_box_text_logged NAME TEXT
e2e_box_text_logged() {
  local log="$E2E_DIR/$1.log" text=$2 quoted
  grep -q 'qt\.accessibility\.cache: insert' "$log" 2>/dev/null || return 2
  # As QDebug quotes a string.
  quoted=${text//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  quoted=${quoted//$'\n'/\\n}
  grep -F "name=\"$quoted\" role=StaticText" "$log" | grep -q 'qt_msgbox_label'
}

# The texts of the boxes in the log $E2E_DIR/<name>.log, one a line, as QDebug
# quoted them (see e2e_log_box_texts). Usage: e2e_box_texts NAME
e2e_box_texts() {
  sed -n 's/.*QAccessibleInterface([^ ]* name="\(.*\)" role=StaticText obj=QLabel(.*"qt_msgbox_label").*/\1/p' \
    "$E2E_DIR/$1.log"
}

e2e_window_gone() { ! xdotool getwindowname "$1" >/dev/null 2>&1 || ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

# Clicks at a point of the screen. xdotool's "mousemove --sync" waits for a
# motion that never comes when the pointer is already there, so that move is
# left out. Usage: e2e_click_at X Y
e2e_click_at() {
  local x=$1 y=$2 X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell)"
  if [ "$X" != "$x" ] || [ "$Y" != "$y" ]; then
    timeout 10 xdotool mousemove --sync "$x" "$y" || return 1
  fi
  xdotool click 1
}

# Clicks at a point of the main window's client area (below the menu bar), as
# the component table gives positions.
e2e_click_client() {
  local window=$1 x=$2 y=$3 X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local menu=$((HEIGHT - E2E_MAIN_CLIENT_HEIGHT))
  e2e_click_at $((X + x)) $((Y + menu + y))
}

# Replaces the text of an edit box of the main window: a click into the box at
# its client position, select all, then the text typed.
e2e_type_into() {
  local window=$1 x=$2 y=$3 text=$4
  e2e_click_client "$window" "$x" "$y"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --clearmodifiers --delay 10 -- "$text"
}

# Fills the main window's host and password boxes and clicks Start; the
# positions are the centres of the controls in the window's fixed layout.
e2e_start_upload() {
  local window=$1 host=$2 password=$3
  e2e_type_into "$window" 204 33 "$host"
  e2e_type_into "$window" 229 100 "$password"
  e2e_click_client "$window" 288 180
}

# Replaces the source folder or image typed into the main window.
e2e_type_source() { e2e_type_into "$1" 309 68 "$2"; }

# Answers a box with the keyboard (Return by default) and waits until it closes.
e2e_answer_box() {
  local box=$1 key=${2:-Return}
  timeout 5 xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key --clearmodifiers "$key"
  e2e_wait_for 10 "closing of box $box" e2e_window_gone "$box"
}

# Chooses File > Exit in the main window, the way a user closes the program,
# and waits until the process ends; a second try if the menu missed the keys.
# Returns non-zero when the program is still running after that.
e2e_exit_program() {
  local window=$1 pid=$2 i X Y WIDTH HEIGHT SCREEN WINDOW
  for _ in 1 2; do
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || break
    local menu=$((HEIGHT - E2E_MAIN_CLIENT_HEIGHT))
    e2e_click_at $((X + 15)) $((Y + menu / 2)) || true
    sleep 0.3
    xdotool key Down Return
    for i in $(seq 50); do
      e2e_pid_gone "$pid" && return 0
      sleep 0.1
    done
    xdotool key Escape Escape
  done
  e2e_pid_gone "$pid"
}

e2e_pid_gone() { ! kill -0 "$1" 2>/dev/null; }

# Waits (bounded) for a background process of this shell and sets
# E2E_EXIT_CODE to its exit code; fails the test when it does not end within
# seconds. Not in a subshell: only this shell can collect its children.
e2e_wait_exit() {
  local pid=$1 seconds=$2 what=$3 kept=() p
  e2e_wait_for "$seconds" "end of $what" e2e_pid_gone "$pid"
  E2E_EXIT_CODE=0
  wait "$pid" || E2E_EXIT_CODE=$?
  # Collected: its number may now go to another process, which the clean-up
  # must not end.
  for p in "${E2E_PIDS[@]}"; do
    [ "$p" = "$pid" ] || kept+=("$p")
  done
  E2E_PIDS=(${kept[@]+"${kept[@]}"})
}

# e2e_wait_exit, and fails the test unless the exit code is the expected one
# (0 by default). Usage: e2e_expect_exit PID SECONDS WHAT [CODE]
e2e_expect_exit() {
  local pid=$1 seconds=$2 what=$3 code=${4:-0}
  e2e_wait_exit "$pid" "$seconds" "$what"
  [ "$E2E_EXIT_CODE" = "$code" ] || e2e_fail "$what ended with $E2E_EXIT_CODE, not $code"
}

# After Start: waits until the device stand-in has received a whole transfer,
# then answers the program's done message; the program must still be running.
e2e_finish_transfer() {
  local window=$1 name
  e2e_expect_exit "$E2E_DEVICE_PID" 60 "the device stand-in"
  e2e_find_window 30 '.' "$window"
  name=$(xdotool getwindowname "$E2E_WINDOW")
  [ "$name" = Zorvane ] || e2e_fail "expected the done message, got '$name'"
  e2e_answer_box "$E2E_WINDOW"
  e2e_pid_gone "$E2E_PROGRAM_PID" && e2e_fail "the program ended during the transfer"
  return 0
}

# Fails the test unless the device stand-in got a write request for the User
# drive with the password, in octet mode, and then exactly the bytes of file.
# Usage: e2e_expect_upload PASSWORD FILE
e2e_expect_upload() {
  local password=$1 file=$2
  printf '\0\002d:%s\0wb\0' "$password" >"$E2E_DIR/expected-request.bin"
  cmp "$E2E_DIR/expected-request.bin" "$E2E_DIR/request.bin" ||
    e2e_fail "write request: $(od -An -c "$E2E_DIR/request.bin")"
  cmp "$file" "$E2E_DIR/received.bin" || e2e_fail "the device received other bytes than $file"
}

# Writes a bare image (its header only), scrambled as another program hands
# it over, to OUT, and the plain image to PLAIN when given; made without the
# program's own code. Usage: e2e_bare_image OUT [PLAIN]
e2e_bare_image() {
  python3 - "$@" <<'PYTHON'
import struct, sys

plain = b"QWAX" + struct.pack("<I", 8)
state = (0x5EED1A7B * 22695477 + 1) & 0xFFFFFFFF  # the seeding's own draw is never used
out = bytearray(plain)
for i in range(len(out)):
    state = (state * 22695477 + 1) & 0xFFFFFFFF
    out[i] ^= (state >> 16) & 0xFF
with open(sys.argv[1], "wb") as f:
    f.write(bytes(out))
if len(sys.argv) > 2:
    with open(sys.argv[2], "wb") as f:
        f.write(plain)
PYTHON
}

# Whether the settings file holds whole settings: every line a section or a
# key, the sections of the old file each once and in its order, each key once
# and none of the old keys lost, and every value one that the old file or one
# of the newer ones holds; a password (sealed afresh on each save) need only
# be as long as one of theirs. Prints what is wrong and returns 1 when not.
# Usage: e2e_whole_settings FILE OLD NEWER...
e2e_whole_settings() {
  python3 - "$@" <<'PYTHON'
import re, sys

def parse(path):
    data = open(path, "rb").read()
    if data and not data.endswith(b"\n"):
        return None, "does not end with a line break: %r" % data[-40:]
    sections, order, current = {}, [], None
    for raw in data.split(b"\n")[:-1]:
        line = raw.decode("ascii", "replace")
        if re.fullmatch(r"\[[^\]=]+\]", line):
            current = line[1:-1]
            if current in sections:
                return None, "section %s twice" % line
            sections[current] = {}
            order.append(current)
        elif current is not None and re.fullmatch(r"[A-Za-z]+=[ -~]*", line):
            key, value = line.split("=", 1)
            if key in sections[current]:
                return None, "key %s twice in [%s]" % (key, current)
            sections[current][key] = value
        else:
            return None, "not a line of settings: %r" % line
    return (order, sections), None

def fail(text):
    print(text)
    sys.exit(1)

got, problem = parse(sys.argv[1])
if problem:
    fail(problem)
known = [parse(path)[0] for path in sys.argv[2:]]
old = known[0]
order, sections = got
if order != old[0]:
    fail("sections %s, not %s" % (order, old[0]))
for name in order:
    now = sections[name]
    for key in old[1][name]:
        if key not in now:
            fail("[%s] lost %s" % (name, key))
    for key, value in now.items():
        allowed = [k[1][name][key] for k in known if name in k[1] and key in k[1][name]]
        if not allowed:
            fail("[%s] has a key no save writes: %s" % (name, key))
        sealed = key == "Password" and any(len(value) == len(a) for a in allowed)
        if value not in allowed and not sealed:
            fail("[%s] %s=%r is none of %s" % (name, key, value, allowed))
PYTHON
}

# Fails the test when path names anything, a dangling link included.
e2e_expect_absent() {
  local path=$1 why=$2
  if [ -e "$path" ] || [ -L "$path" ]; then
    e2e_fail "$path exists: $why"
  fi
}
