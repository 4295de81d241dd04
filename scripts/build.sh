#!/usr/bin/env bash
# Usage: scripts/build.sh [--preset NAME] [ARGS...]
#
# Configures the CMake preset NAME (CMakePresets.json: release, the default;
# sanitize; tsan) into its build directory and builds it, one job per CPU
# where the memory holds 1 GiB per job (JOBS; scripts/lib/jobs.sh). ARGS go to cmake --build (for example --target vq-node-adm). Every
# preset compiles through ccache. The release build goes to build/ (BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/presets.sh
. scripts/lib/jobs.sh
preset=release
if [ "${1:-}" = --preset ]; then
  preset=${2:?--preset needs a NAME}
  shift 2
fi
preset_configure "$preset"
cmake --build "$(preset_dir "$preset")" -j "$(build_jobs)" "$@"
