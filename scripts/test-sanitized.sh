#!/usr/bin/env bash
# Runs the tests under sanitizers; any sanitizer report fails its test, and the
# exit status is non-zero on any failure.
#
#   scripts/test-sanitized.sh           AddressSanitizer and UndefinedBehaviorSanitizer:
#                                       builds the sanitize preset (clang; the
#                                       fuzz targets too) into build-asan/
#                                       (ASAN_BUILD_DIR) and runs every unit and
#                                       end-to-end test
#   scripts/test-sanitized.sh --thread  ThreadSanitizer: builds the tsan preset's
#                                       daemon, client and unit tests of the parts
#                                       that run concurrently (logger, host
#                                       programs, files, node files, tasks,
#                                       server, daemon, test fakes) into
#                                       build-tsan/ (TSAN_BUILD_DIR) and runs those,
#                                       the shipped template check and every
#                                       end-to-end test
#
# Further arguments go to ctest (for example -R e2e_server, or -LE package).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/presets.sh
. scripts/lib/jobs.sh

mode=address
if [ "${1:-}" = --thread ]; then
  mode=thread
  shift
fi

scripts/setup.sh
if [ "$mode" = address ]; then
  scripts/build.sh --preset sanitize
  # Leaks are checked at every exit, the daemon's _Exit included (see the root
  # CMakeLists.txt). The end-to-end runner passes these on to the daemon.
  export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir "$(preset_dir sanitize)" --output-on-failure -j "$(test_jobs)" "$@"
  exit
fi

# The other unit tests exercise code that runs on one thread only: they add
# nothing here.
scripts/build.sh --preset tsan --target vq-node-adm vq-node-admctl e2e_client_protos \
  log_tests host_tests files_tests nodefiles_tests tasks_tests server_tests daemon_tests support_tests
# gRPC and protobuf come uninstrumented: tests/tsan.supp says what that hides.
# An absolute path, since the end-to-end runner starts the daemon elsewhere; it
# passes these options on. A report ends a test binary with status 66 at its exit.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:history_size=4"
# The test binaries left unbuilt above stand in ctest's list as <name>_NOT_BUILT;
# the fuzz targets' seed runs (one thread each) are not built either.
ctest --test-dir "$(preset_dir tsan)" --output-on-failure -j "$(test_jobs)" -E '_NOT_BUILT$' -LE fuzz "$@"
