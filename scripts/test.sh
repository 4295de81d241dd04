#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a short, time-bounded fuzz run
# of the template engine and the lslocks reader, then every unit and end-to-end
# test through ctest. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
fuzz/run.sh "${FUZZ_SECONDS:-60}"
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2
