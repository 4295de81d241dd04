#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (ASAN_BUILD_DIR) and runs every unit and end-to-end test under them
# through ctest. Any sanitizer report fails its test; exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ASAN_BUILD_DIR:-build-asan}
scripts/setup.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON -DVQ_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$dir" -j "${JOBS:-2}"
# Leaks are checked at every exit, the daemon's _Exit included (see the root
# CMakeLists.txt). The end-to-end runner passes these on to the daemon.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j2
