#!/usr/bin/env bash
# Usage: scripts/test.sh [--quick]
#
# Sets up, builds and runs the whole test suite, in this order:
#   setup     the Debian packages (scripts/setup.sh)
#   build     the release preset into build/ (BUILD_DIR): Debian's build flags,
#             warnings as errors (scripts/build.sh)
#   check     formatting and clang-tidy (scripts/check.sh)
#   sanitize  the sanitize preset into build-asan/ (ASAN_BUILD_DIR): clang with
#             AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets
#             included; every unit and end-to-end test under it
#             (scripts/test-sanitized.sh). SANITIZE=0 leaves it out
#   thread    the tsan preset into build-tsan/ (TSAN_BUILD_DIR): ThreadSanitizer
#             on the concurrent parts' unit tests and every end-to-end test
#             (scripts/test-sanitized.sh --thread). SANITIZE=0 leaves it out too
#   fuzz      a time-bounded run of every fuzz target, FUZZ_SECONDS in all
#             (default 60), shared by weight (fuzz/run.sh). FUZZ_SECONDS=0
#             leaves it out
#   ctest     every test of the release build: unit, end-to-end, the fuzz seeds,
#             the benchmarks' quick run, the Debian package test and the
#             real-node tests, which boot a Debian node with that package
#             (tests/node; the node's image is built once and cached)
# --quick, the inner loop of a developer: setup, build and the release build's
# unit and end-to-end tests, nothing else.
#
# Every build compiles through ccache (CMakePresets.json), whose cache serves
# every clone of the checkout. A failed setup or build stops the run; after that
# every step runs, and the exit status is non-zero when any failed. Each step
# prints the time it took; ctest's summary, which closes the output, its own.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/presets.sh
. scripts/lib/jobs.sh
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac
dir=$(preset_dir release)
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

release_tests() {
  if [ "$quick" = 1 ]; then
    ctest --test-dir "$dir" --output-on-failure -j "$(test_jobs)" -LE 'package|bench|node'
  else
    ctest --test-dir "$dir" --output-on-failure -j "$(test_jobs)"
  fi
}

step setup scripts/setup.sh || exit 1
step build scripts/build.sh || exit 1
if [ "$quick" = 0 ]; then
  step check scripts/check.sh "$dir"
  if [ "${SANITIZE:-1}" != 0 ]; then
    step sanitize scripts/test-sanitized.sh
    step thread scripts/test-sanitized.sh --thread
  fi
  if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
    step fuzz fuzz/run.sh "${FUZZ_SECONDS:-60}"
  fi
  if [ ${#failed[@]} -ne 0 ]; then
    echo "=== failed so far: ${failed[*]}" >&2
  fi
fi
# ctest's summary closes the output, its total time the run's last step.
echo "=== ctest, after $SECONDS s"
release_tests || failed+=(ctest)
[ ${#failed[@]} -eq 0 ]
