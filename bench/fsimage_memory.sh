#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time -v) and time of single
# image-code calls on inputs far larger than any image: a tree that holds a
# 200 MB file, built without a limit and against the User drive's capacity; a
# 2 GB sparse list file; a listed source of 200 MB; and a 64 MB image whose
# chain is all 4-byte steps.
#
# Usage: bench/fsimage_memory.sh [path to fsimage_bench]
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${1:-build/bench/fsimage_bench}
if [ ! -x "$bench" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target fsimage_bench
  bench=build/bench/fsimage_bench
fi
bench=$(realpath "$bench")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one call; prints its own line, the peak resident set and the time.
measure() { # label, arguments...
  local label=$1
  shift
  # A build that fails (above the capacity) exits with its result.
  /usr/bin/time -v "$bench" "$@" >"$work/out" 2>"$work/time" || true
  printf '%-52s %8s KB %8s s   (%s)\n' "$label" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")" \
    "$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time" | awk -F: '{print $NF + 60 * $(NF-1)}')" \
    "$(tr -d '\n' <"$work/out")"
}

mkdir -p "$work/web/pages"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/web/big.bin"
for i in $(seq 1 50); do head -c 2000 /dev/urandom >"$work/web/pages/p$i.htm"; done
measure "build, 200 MB file, no capacity limit" --build-once "$work/web"
echo "    image left: $(stat -c %s "$work/fsdata.bin" 2>/dev/null || echo none) bytes"
rm -f "$work/fsdata.bin"
measure "build, 200 MB file, User drive capacity (fails)" --build-once "$work/web" 1835008

# A small image of one entry to append to.
printf 'QWAX\x32\x00\x00\x00\x00\x00\x00\x00120309140729\x24\x00\x00\x00\x2b\x00\x00\x00\x07\x00\x00\x00/a.htm\x00abcdefg' \
  >"$work/one.bin"
cp "$work/one.bin" "$work/image.bin"
{ printf '%s\n/p.htm\n' "$work/web/pages/p1.htm"; } >"$work/list.txt"
truncate -s 2G "$work/list.txt"
measure "append, 2 GB sparse list file (refused)" --append-once "$work/image.bin" "$work/list.txt"

cp "$work/one.bin" "$work/image.bin"
printf '%s\n/big.bin\n' "$work/web/big.bin" >"$work/list.txt"
measure "append, 200 MB listed source" --append-once "$work/image.bin" "$work/list.txt"

python3 - "$work/chain.bin" <<'PY'
import array, struct, sys
size = 64 << 20
steps = array.array("I", range(12, size + 4, 4))  # the field at 8 + 4i points at 12 + 4i
steps[-1] = 0
assert sys.byteorder == "little"
with open(sys.argv[1], "wb") as out:
    out.write(b"QWAX" + struct.pack("<I", size) + steps.tobytes())
PY
: >"$work/empty.txt"
measure "append, 64 MB image of 4-byte chain steps" --append-once "$work/chain.bin" "$work/empty.txt"
