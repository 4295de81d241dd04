#!/usr/bin/env bash
# Usage: scripts/check.sh [BUILD_DIR]
#
# The house rules that the compiler does not enforce: clang-format over every C++
# file of the checkout (tracked or new, not ignored), no include of another
# module's internal/ headers (scripts/check-includes.sh), then clang-tidy (.clang-tidy:
# naming, bug-prone patterns, performance) over the project's sources as
# BUILD_DIR (default: $BUILD_DIR or build) compiles them, each source that
# changed since its last check (scripts/tidy.py keeps the results in the user's
# cache directory). Run it after a build. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/jobs.sh
dir=${1:-${BUILD_DIR:-build}}
status=0

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cc' '*.h')
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run -Werror; then
  echo "format: findings above; clang-format -i FILE fixes them" >&2
  status=1
else
  echo "format: clean, ${#files[@]} files"
fi

scripts/check-includes.sh || status=1
scripts/tidy.py -j "$(tidy_jobs)" "$dir" || status=1
exit "$status"
