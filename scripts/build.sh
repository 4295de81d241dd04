#!/usr/bin/env bash
# Configures and builds everything into build/ (set BUILD_DIR to change it),
# two jobs at a time (JOBS).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "${JOBS:-2}" "$@"
