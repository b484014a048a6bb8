#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it
# (the rules are in .clang-format); names each such file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
