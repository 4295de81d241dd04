#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, in this order:
#   setup  the Debian packages (scripts/setup.sh)
#   build  everything into build/ (BUILD_DIR) with warnings as errors, and the
#          fuzz targets into build-fuzz/ (clang)
#   check  formatting and clang-tidy (scripts/check.sh)
#   fuzz   a time-bounded run of every fuzz target, FUZZ_SECONDS in all (default
#          100), shared by weight (fuzz/run.sh)
#   sanitize  every unit and end-to-end test again under AddressSanitizer and
#          UndefinedBehaviorSanitizer, built into build-asan/
#          (scripts/test-sanitized.sh); SANITIZE=0 leaves it out
#   ctest  every unit and end-to-end test, and the Debian package test
# A failed setup or build stops the run; after that every step runs, and the exit
# status is non-zero when any failed. Each step prints the time it took.
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
failed=()

# step NAME COMMAND...: runs and times one step, and remembers a failure.
step() {
  local name=$1 began=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: ok in $((SECONDS - began)) s"
  else
    echo "=== $name: FAILED after $((SECONDS - began)) s" >&2
    failed+=("$name")
    return 1
  fi
}

build() {
  cmake -S . -B "$dir" -G Ninja -DVQ_WERROR=ON >/dev/null &&
    scripts/build.sh &&
    fuzz/run.sh --build-only
}

step setup scripts/setup.sh || exit 1
step build build || exit 1
step check scripts/check.sh "$dir"
step fuzz fuzz/run.sh "${FUZZ_SECONDS:-100}"
if [ "${SANITIZE:-1}" != 0 ]; then
  step sanitize scripts/test-sanitized.sh
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "=== failed so far: ${failed[*]}" >&2
fi
# ctest's summary closes the output.
ctest --test-dir "$dir" --output-on-failure -j2 || failed+=(ctest)
[ ${#failed[@]} -eq 0 ]
