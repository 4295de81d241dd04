#!/bin/sh
# Usage: fuzz/run.sh [SECONDS]                 every target, SECONDS in all (default 100)
#        fuzz/run.sh --target NAME [SECONDS]   one target, SECONDS long (default 60)
#        fuzz/run.sh --build-only
#
# Builds the fuzz targets (fuzz/NAME_fuzz.cc) in the sanitize preset's build
# (clang, ASan and UBSan: build-asan/, or ASAN_BUILD_DIR) and runs each on its
# seed corpus fuzz/corpus/NAME. A run of every target shares SECONDS by weight:
# the template engine and the task handlers get three tenths each, the other
# readers the rest. Exits non-zero when a fuzzer finds a crash, a leak, undefined
# behaviour or a broken check; the input that triggered it is left in
# build-asan/findings/ (add it to the seed corpus once fixed). The seeds alone
# also run as the ctests fuzz_regression_NAME.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/lib/presets.sh
build=$(preset_dir sanitize)
case $build in
  /*) ;;
  *) build="$root/$build" ;;
esac

# name weight (per hundred) and libFuzzer options of every target
targets="template:30:-max_len=4096 -timeout=30 -rss_limit_mb=2048
tasks:30:-max_len=8192 -timeout=30
config:7:-max_len=4096 -timeout=10
task_file:6:-max_len=4096 -timeout=10
cert:7:-max_len=8192 -timeout=10
lslocks:7:-max_len=4096 -timeout=10
version:6:-max_len=256 -timeout=10
proc:7:-max_len=4096 -timeout=10"
names="$(echo "$targets" | cut -d: -f1 | tr '\n' ' ')"

only=
seconds=100
case "${1:-}" in
  --build-only) seconds= ;;
  --target)
    only="${2:?--target needs a NAME: $names}"
    echo " $names" | grep -q " $only " || {
      echo "unknown target $only; the targets are: $names" >&2
      exit 2
    }
    seconds="${3:-60}"
    ;;
  "") ;;
  *) seconds="$1" ;;
esac

build_targets=
for name in ${only:-$names}; do
  build_targets="$build_targets ${name}_fuzz"
done
# shellcheck disable=SC2086 # one word per target
if ! log=$(scripts/build.sh --preset sanitize --target $build_targets 2>&1); then
  echo "$log" >&2
  exit 1
fi
[ -z "$seconds" ] && exit 0

# Runs one fuzzer for SECONDS: its progress goes to build-asan/NAME.log, and only
# the outcome is printed (the log's tail when it found something).
fuzz() {
  name="$1"
  time="$2"
  shift 2
  work="$build/corpus/$name"
  # New inputs go to a scratch corpus, started afresh so that every run takes
  # the time it is given; the seeds in the tree stay as they are.
  rm -rf "$work"
  mkdir -p "$work" "$build/findings"
  if "$build/fuzz/${name}_fuzz" "$work" "$root/fuzz/corpus/$name" -max_total_time="$time" \
    -artifact_prefix="$build/findings/$name-" -print_final_stats=1 "$@" >"$build/$name.log" 2>&1; then
    echo "fuzz $name: clean, $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/$name.log")"
  else
    tail -n 60 "$build/$name.log" >&2
    echo "fuzz $name: FOUND A FAULT; the input is in $build/findings/" >&2
    return 1
  fi
}

# The targets' scratch nodes go to memory: on a disk, the writers' fsync calls
# would slow the task handlers' target tenfold.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
echo "$targets" | {
  status=0
  while IFS=: read -r name weight options; do
    if [ -n "$only" ]; then
      [ "$name" = "$only" ] || continue
      time="$seconds"
    else
      time=$((seconds * weight / 100))
      [ "$time" -ge 1 ] || time=1
    fi
    # shellcheck disable=SC2086 # the options are separate words
    fuzz "$name" "$time" $options || status=1
  done
  exit "$status"
}
