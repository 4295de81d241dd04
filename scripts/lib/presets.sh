# Sourced by the scripts that build: where each CMake preset (CMakePresets.json)
# builds, and its configuration.

# preset_dir NAME: the build directory of the preset NAME; BUILD_DIR (release),
# ASAN_BUILD_DIR (sanitize) and TSAN_BUILD_DIR (tsan) name another.
preset_dir() {
  case $1 in
    release) echo "${BUILD_DIR:-build}" ;;
    sanitize) echo "${ASAN_BUILD_DIR:-build-asan}" ;;
    tsan) echo "${TSAN_BUILD_DIR:-build-tsan}" ;;
    *)
      echo "unknown preset $1; the presets are release, sanitize and tsan" >&2
      return 2
      ;;
  esac
}

# preset_configure NAME: configures the preset into its directory, unless that was
# done since the presets last changed.
preset_configure() {
  local dir
  dir=$(preset_dir "$1") || return
  if [ ! -f "$dir/build.ninja" ] || [ CMakePresets.json -nt "$dir/CMakeCache.txt" ]; then
    cmake --preset "$1" -B "$dir" >/dev/null
  fi
}
