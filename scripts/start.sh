#!/usr/bin/env bash
# Builds the program and starts it; arguments go to the program ("/sys", "/email", ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_BENCH=OFF >/dev/null
cmake --build build --target zorvane
exec ./build/app/zorvane "$@"
