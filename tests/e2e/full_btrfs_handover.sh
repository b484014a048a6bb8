#!/usr/bin/env bash
# The hand-over on a nearly full btrfs, a file system that copies on write,
# where an overwrite takes new blocks. The working copy "tmpRom.bin" (40 MB)
# has a second name, so the hand-over writes into it: first a temporary copy
# of the image, then a journal of the old bytes, then the overwrite. With room
# for the first two but not the third, the real program in Xvfb must say that
# the copy failed and that the disk is full, end, and leave the working copy
# with its old bytes under both names, with no journal and no temporary left.
# With room again, the same hand-over must go through.
#
# Usage: full_btrfs_handover.sh ZORVANE DEVICE_STANDIN
# Exit: 0 passed, 1 failed, 77 skipped (not root, no mkfs.btrfs, no loop
# mount of btrfs here, no Xvfb, xdotool or python3, or port 41234 taken).

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_private_network "$@"

zorvane=$(realpath "${1:?usage: full_btrfs_handover.sh ZORVANE DEVICE_STANDIN}")
mib=$((1024 * 1024))
size=$((40 * mib)) # of the working copy and of the image
free=$((100 * mib)) # before the hand-over: a copy and a journal fit, the overwrite not

e2e_init
[ "$(id -u)" -eq 0 ] || e2e_skip "needs root to mount a btrfs image"
command -v mkfs.btrfs >/dev/null || e2e_skip "mkfs.btrfs is not installed (Debian package: btrfs-progs)"
e2e_require Xvfb xdotool xwininfo timeout python3 losetup mount umount fallocate
e2e_udp_port_free 41234 || e2e_skip "UDP port 41234 is held by another program (a running copy of it?)"

# A btrfs of its own on a loop device, undone in the clean-up.
image="$E2E_DIR/btrfs.img"
mount="$E2E_DIR/mnt"
mkdir -p "$mount"
truncate -s 512M "$image"
mkfs.btrfs -q "$image" >"$E2E_DIR/mkfs.log" 2>&1 || e2e_skip "mkfs.btrfs fails: $(tail -n 2 "$E2E_DIR/mkfs.log")"
loop=$(losetup --find --show "$image" 2>"$E2E_DIR/losetup.log") ||
  e2e_skip "no loop device here: $(tail -n 1 "$E2E_DIR/losetup.log")"
e2e_on_cleanup "losetup -d '$loop'"
mount -t btrfs "$loop" "$mount" 2>"$E2E_DIR/mount.log" ||
  e2e_skip "btrfs cannot be mounted here: $(tail -n 1 "$E2E_DIR/mount.log")"
e2e_on_cleanup "timeout 20 umount '$mount' || umount -l '$mount'"

# Free bytes for us, as the program sees them, once btrfs has settled its books.
free_bytes() {
  sync -f "$mount"
  echo $(($(stat -f -c '%a * %S' "$mount")))
}

handed="$mount/handed"
mkdir -p "$handed"
head -c "$size" /dev/urandom >"$handed/tmpRom.bin"
ln "$handed/tmpRom.bin" "$handed/tmpRom-other.bin"
cp "$handed/tmpRom.bin" "$E2E_DIR/tmpRom.orig"
: >"$handed/list.txt"
# A valid image of one entry, and its scrambled form to hand over.
python3 - "$handed/web.img" "$E2E_DIR/plain.img" "$size" <<'PYTHON'
import os, struct, sys

scrambled_path, plain_path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
name = b"/big.bin\0"
data = os.urandom(size - 8 - 28 - len(name))
plain = (b"QWAX" + struct.pack("<I", size) + struct.pack("<I", 0) + b"120309140729"
         + struct.pack("<III", 8 + 28, 8 + 28 + len(name), len(data)) + name + data)
assert len(plain) == size
# The scrambler's bytes come from the low 24 bits of its state alone, so they
# repeat every 2**24 bytes.
period = 1 << 24
state = (0x5EED1A7B * 22695477 + 1) & 0xFFFFFFFF  # the seeding's own draw is never used
key = bytearray(period)
for i in range(period):
    state = (state * 22695477 + 1) & 0xFFFFFFFF
    key[i] = (state >> 16) & 0xFF
key = bytes(key) * (size // period + 1)
scrambled = (int.from_bytes(plain, "little") ^ int.from_bytes(key[:size], "little")).to_bytes(size, "little")
with open(scrambled_path, "wb") as f:
    f.write(scrambled)
with open(plain_path, "wb") as f:
    f.write(plain)
PYTHON

# Fills the disk until about $free bytes are left.
filled=$(($(free_bytes) - free))
[ "$filled" -gt 0 ] || e2e_fail "the btrfs has only $(free_bytes) bytes free before filling"
fallocate -l "$filled" "$mount/filler"
left=$(free_bytes)
e2e_log "free before the hand-over: $((left / mib)) MiB"
# The program's check is on these numbers; out of that range the test shows nothing.
{ [ "$left" -ge $((2 * size + 8 * mib)) ] && [ "$left" -lt $((3 * size - 8 * mib)) ]; } ||
  e2e_fail "could not leave room for a copy and a journal only: $((left / mib)) MiB free"

# Fails unless the hand-over folder holds only these names (sorted).
expect_names() {
  local expected=$1 names
  names=$(cd "$handed" && find . -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [ "$names" = "$expected" ] || e2e_fail "the hand-over folder holds: $names"
}

e2e_start_xvfb
e2e_program_folder "$zorvane"
e2e_log_box_texts

e2e_start_program "$handed" program-full /sys web.img list.txt
e2e_find_window 60 '^(Zorvane|File Size Status|File Size Error|Web Page Transfer)$'
name=$(xdotool getwindowname "$E2E_WINDOW")
[ "$name" = Zorvane ] || e2e_fail "the hand-over went on with the disk full (window '$name')"
e2e_answer_box "$E2E_WINDOW"
e2e_expect_exit "$E2E_PROGRAM_PID" 15 "the program after its one box"
message=$'Cannot copy <<web.img>> to <<tmpRom.bin>> !\n\nThe disk is full.'
status=0
e2e_box_text_logged program-full "$message" || status=$?
case $status in
  0) ;;
  2) e2e_log "this Qt logs no box texts: only the box's caption was checked" ;;
  *) e2e_fail "the box did not say: $message; it said: $(e2e_box_texts program-full)" ;;
esac

cmp -s "$handed/tmpRom.bin" "$E2E_DIR/tmpRom.orig" || e2e_fail "tmpRom.bin lost its old bytes"
cmp -s "$handed/tmpRom-other.bin" "$E2E_DIR/tmpRom.orig" || e2e_fail "the other name lost the old bytes"
[ "$(stat -c %i "$handed/tmpRom.bin")" = "$(stat -c %i "$handed/tmpRom-other.bin")" ] ||
  e2e_fail "tmpRom.bin was split from its other name"
expect_names "list.txt tmpRom-other.bin tmpRom.bin web.img "

# Room again: the same hand-over goes through. The image is too large for
# the drive, so the appender's box ends the program then.
rm "$mount/filler"
e2e_log "free for the second hand-over: $(($(free_bytes) / mib)) MiB"
e2e_start_program "$handed" program-room /sys web.img list.txt
e2e_find_window 60 '^(Zorvane|File Size Status|File Size Error|Web Page Transfer)$'
name=$(xdotool getwindowname "$E2E_WINDOW")
[ "$name" = "File Size Error" ] || e2e_fail "expected the appender's box for a large image, got '$name'"
e2e_answer_box "$E2E_WINDOW"
e2e_expect_exit "$E2E_PROGRAM_PID" 15 "the program after the appender's box"
cmp -s "$handed/tmpRom.bin" "$E2E_DIR/plain.img" || e2e_fail "tmpRom.bin does not hold the plain image"
[ "$(stat -c %i "$handed/tmpRom.bin")" = "$(stat -c %i "$handed/tmpRom-other.bin")" ] ||
  e2e_fail "tmpRom.bin was split from its other name"
expect_names "list.txt tmpRom-other.bin tmpRom.bin web.img "

e2e_log "passed: a full btrfs kept the working copy whole, and with room the hand-over went through"
