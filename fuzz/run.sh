#!/bin/sh
# Usage: fuzz/run.sh [SECONDS | --build-only]
#
# Builds the fuzz targets with clang in build-fuzz and runs the template
# fuzzer for SECONDS seconds (default 60), and the lslocks report reader and
# the CA certificate reader for a quarter of that each, each on its seed
# corpus. Exits non-zero when a fuzzer finds a crash, a leak or undefined
# behaviour; the input that triggered it is left in build-fuzz/findings/.
# --build-only stops after the build.
set -eu

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_ENGINE_ONLY=OFF \
  -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF -DVQ_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target template_fuzz lslocks_fuzz cert_fuzz -j2 >"$build/build.log" 2>&1 || {
  cat "$build/build.log" >&2
  exit 1
}
[ "$seconds" = --build-only ] && exit 0

# Runs one fuzzer: its progress goes to build-fuzz/NAME.log, and only the
# outcome is printed (the log's tail when it found something).
fuzz() {
  name="$1"
  shift
  work="$build/corpus/$name"
  # New inputs go to a scratch corpus, started afresh so that every run takes
  # the time it is given; the seeds in the tree stay as they are.
  rm -rf "$work"
  mkdir -p "$work" "$build/findings"
  if "$build/fuzz/${name}_fuzz" "$work" "$root/fuzz/corpus/$name" \
    -artifact_prefix="$build/findings/" -print_final_stats=1 "$@" >"$build/$name.log" 2>&1; then
    echo "fuzz $name: clean, $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/$name.log")"
  else
    tail -n 60 "$build/$name.log" >&2
    echo "fuzz $name: FOUND A FAULT; the input is in $build/findings/" >&2
    return 1
  fi
}

fuzz template -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048
fuzz lslocks -max_total_time="$(( (seconds + 3) / 4 ))" -max_len=4096 -timeout=10
fuzz cert -max_total_time="$(( (seconds + 3) / 4 ))" -max_len=8192 -timeout=10
