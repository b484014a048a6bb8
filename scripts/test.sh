#!/usr/bin/env bash
# Builds everything and runs every test. "sanitize" as the first argument builds
# with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own, and
# then runs the image appender's, the datagram and the profile-file fuzzers for a
# short while. Warnings are errors here; without "sanitize" a Release build of
# everything follows the tests (build only: its optimiser warns where the others
# do not).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The image tests also run under a Turkish locale; without it they skip.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8'; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i tr_TR -f UTF-8 tr_TR.UTF-8 || echo "tr_TR.UTF-8 not made; its tests skip" >&2
fi

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_WERROR=ON)
if [ "${1:-}" = sanitize ]; then
  build=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=ON -DZORVANE_BENCH=OFF -DZORVANE_WERROR=ON)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300

if [ "${1:-}" != sanitize ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANE_WERROR=ON >/dev/null
  cmake --build build-release
fi

if [ "${1:-}" = sanitize ]; then
  # Short, bounded libFuzzer runs of the image appender, of the upload engine's
  # datagram handling and of the profile-file parser (clang, with the same
  # sanitizers). New inputs go to a scratch folder; a crashing input is kept in
  # build-fuzz/ for a look.
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVANE_FUZZ=ON \
    -DZORVANE_SANITIZE=ON -DZORVANE_BENCH=OFF -DZORVANE_WERROR=ON >/dev/null
  cmake --build build-fuzz --target append_fuzz datagram_fuzz profile_fuzz
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  fuzz() { # name, seconds
    mkdir -p "$scratch/$1"
    if ! timeout $(($2 + 90)) "build-fuzz/fuzz/$1" -max_total_time="$2" -runs=500000 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/ "$scratch/$1" "fuzz/corpus/$1" >"build-fuzz/$1.log" 2>&1; then
      tail -n 40 "build-fuzz/$1.log"
      echo "$1 failed; see build-fuzz/$1.log and the crash input in build-fuzz/" >&2
      exit 1
    fi
    grep -E '^Done [0-9]+ runs' "build-fuzz/$1.log" || tail -n 1 "build-fuzz/$1.log"
  }
  fuzz append_fuzz 30
  fuzz datagram_fuzz 20
  fuzz profile_fuzz 20
fi
