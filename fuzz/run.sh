#!/bin/sh
# Builds the fuzz targets with clang in build-fuzz and runs the template
# fuzzer for SECONDS seconds (default 60) and the lslocks report reader for a
# quarter of that, each on its seed corpus. Exits non-zero when a fuzzer finds
# a crash, a leak or undefined behaviour; the input that triggered it is left
# in build-fuzz/findings/.
set -eu

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_ENGINE_ONLY=ON \
  -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF -DVQ_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target template_fuzz lslocks_fuzz -j2

# New inputs go to a scratch corpus; the seeds in the tree stay as they are.
work="$build/corpus/template"
mkdir -p "$work" "$build/findings"
"$build/fuzz/template_fuzz" "$work" "$root/fuzz/corpus/template" \
  -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" -print_final_stats=1

work="$build/corpus/lslocks"
mkdir -p "$work"
"$build/fuzz/lslocks_fuzz" "$work" "$root/fuzz/corpus/lslocks" \
  -max_total_time="$(( (seconds + 3) / 4 ))" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/findings/" -print_final_stats=1
