#!/usr/bin/env bash
# What the rollback journal and the file locks cost a whole-file write, in
# interleaved rounds: bench/InPlaceWrite_bench built from the commit before
# them ("before", a worktree of d7d0f64 with this benchmark copied in) and
# from the working tree ("now"), each in its own Release build folder. The
# cases (see InPlaceWrite_bench.cpp):
#   settings          a settings save, 8 profile writes of a 20 KB file with a
#                     second hard link (into the file itself);
#   settings-rename   the same without the link (replaced by a rename);
#   copy200           a 200 MiB copy onto a 200 MiB file with a second link;
#   copy200-rename    the same onto a file without one.
# Each round runs every case before, then now. Prints the median seconds of
# each and now / before. With --strace, also the system calls of one settings
# save (8 writes) by each build, from strace -c -f: a run of two saves less a
# run of one, so start-up and preparation cancel out.
#
# The files go in a fresh folder inside --dir (default /tmp, which must not be
# a tmpfs: the disk is what is measured).
#
# Usage: bench/inplace_bench.sh [--rounds N] [--cases "CASE ..."] [--dir FOLDER]
#        [--saves N] [--before COMMIT] [--strace]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/stats.sh

rounds=9
cases=(settings settings-rename copy200 copy200-rename)
dir=/tmp
saves=21
base=d7d0f64
trace=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cases) read -ra cases <<<"$2"; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --saves) saves=$2; shift 2 ;;
    --before) base=$2; shift 2 ;;
    --strace) trace=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
for case in "${cases[@]}"; do
  case $case in
    settings | settings-rename | copy200 | copy200-rename) ;;
    *) echo "no case $case" >&2; exit 2 ;;
  esac
done
[ "$(stat -f -c %T "$dir")" != tmpfs ] || { echo "$dir is a tmpfs: give --dir on a disk" >&2; exit 2; }
[ "$trace" = 0 ] || command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 2; }

repo=$PWD
work=$(mktemp -d)
cleanup() {
  git -C "$repo" worktree remove --force "$work/before" 2>/dev/null || true
  git -C "$repo" worktree prune
  rm -rf "$work"
}
trap cleanup EXIT

# "before": the old tree with this benchmark and its library line added.
git worktree add --quiet --detach "$work/before" "$base"
cp bench/InPlaceWrite_bench.cpp "$work/before/bench/"
grep -q '^set(InPlaceWrite_bench_LIBS' "$work/before/bench/CMakeLists.txt" \
  || sed -i '/^find_package(benchmark REQUIRED)/a set(InPlaceWrite_bench_LIBS platform)' \
    "$work/before/bench/CMakeLists.txt"

build() {
  local source=$1 folder=$2
  cmake -S "$source" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$folder" --target InPlaceWrite_bench >/dev/null
}
changed=$(git status --porcelain --untracked-files=no -- fileio platform | awk '{ print $2 }' | tr '\n' ' ')
echo "building before ($(git rev-parse --short "$base")) and now (working tree on $(git rev-parse --short HEAD)${changed:+, changed: ${changed% }})" >&2
build "$work/before" "$work/build-before"
build "$repo" "$repo/build-bench-now"
declare -A program=([before]="$work/build-before/bench/InPlaceWrite_bench"
  [now]="$repo/build-bench-now/bench/InPlaceWrite_bench")
versions=(before now)

echo "files in $dir: $(df -T "$dir" | awk 'NR == 2 { print $1 ", " $2 }')" >&2

declare -A seconds
for round in $(seq "$rounds"); do
  line="round $round:"
  for case in "${cases[@]}"; do
    for version in "${versions[@]}"; do
      t=$("${program[$version]}" "$case" "$dir" --saves "$saves" 2>"$work/run.err") \
        || { cat "$work/run.err" >&2; exit 1; }
      seconds[$version.$case]+=" $t"
      line+=" $version/$case $t;"
    done
  done
  echo "$line" >&2
done

echo
echo "median seconds of $rounds interleaved rounds (settings: one save of 8 writes, the median of $saves per run):"
printf '%-16s %12s %12s %12s\n' case before now now/before
for case in "${cases[@]}"; do
  # shellcheck disable=SC2086
  b=$(median ${seconds[before.$case]})
  # shellcheck disable=SC2086
  n=$(median ${seconds[now.$case]})
  printf '%-16s %12.6f %12.6f %12s\n' "$case" "$b" "$n" "$(ratio "$n" "$b")"
done

[ "$trace" = 1 ] || exit 0

# The calls of one run, "name count" a line, from strace -c.
calls() {
  strace -c -f -o "$work/strace.out" "$@" >/dev/null 2>&1
  awk '/^-/ { table = !table; next } table && $NF != "total" { print $NF, $4 }' "$work/strace.out"
}
echo
echo "system calls of one settings save (8 writes; includes the benchmark's own 16 stat calls):"
for case in settings settings-rename; do
  for version in "${versions[@]}"; do
    calls "${program[$version]}" "$case" "$dir" --saves 1 >"$work/$version.1"
    calls "${program[$version]}" "$case" "$dir" --saves 2 >"$work/$version.2"
    # Two saves less one.
    awk 'NR == FNR { one[$1] = $2; next } { print $1, $2 - one[$1] }' \
      "$work/$version.1" "$work/$version.2" >"$work/$version.$case"
  done
  echo "$case:"
  printf '  %-18s %8s %8s\n' call before now
  awk 'NR == FNR { b[$1] = $2; names[$1] = 1; next } { n[$1] = $2; names[$1] = 1 }
    END { for (c in names) if (b[c] + 0 != 0 || n[c] + 0 != 0) printf "  %-18s %8d %8d\n", c, b[c], n[c] }' \
    "$work/before.$case" "$work/now.$case" | sort -k3,3nr -k1
  awk 'NR == FNR { b += $2; next } { n += $2 } END { printf "  %-18s %8d %8d\n", "total", b, n }' \
    "$work/before.$case" "$work/now.$case"
done
