#!/usr/bin/env bash
# Usage: scripts/check-includes.sh
#
# A module's internal/ headers are its own: only the module itself
# (src/MODULE/), its tests (tests/MODULE/), the fuzz targets and the benchmarks
# may include "MODULE/internal/...". Prints each include that crosses that line
# and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS=: read -r file line text; do
  module=${text#*\"}
  module=${module%%/internal/*}
  case $file in
    src/"$module"/* | tests/"$module"/* | fuzz/* | bench/*) ;;
    *)
      echo "$file:$line: includes another module's internal header: $text" >&2
      status=1
      ;;
  esac
done < <(git grep -n -E '^#include "[a-z_]+/internal/' -- '*.cc' '*.h' || true)
[ "$status" = 0 ] && echo "includes: no module reaches into another's internal/"
exit "$status"
