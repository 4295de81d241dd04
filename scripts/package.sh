#!/usr/bin/env bash
# Makes the Debian package vq-node-adm from this checkout and checks it with
# lintian. The programs come from the release build (scripts/build.sh: build/,
# or BUILD_DIR), which compiles with Debian's build flags and is what the tests
# run: the package holds the very binaries they tested, and nothing is compiled
# twice. A plain dpkg-buildpackage in the source tree still compiles its own.
# Everything it makes goes to build/package/ (PACKAGE_DIR):
#   vq-node-adm_VERSION_ARCH.deb    the package
#   *-dbgsym_*.deb                  its debug symbols
#   *.buildinfo, *.changes          the build's records
#   lintian.txt                     lintian's report
# Fails on a build failure or on any lintian error; warnings are only reported.
#
# dpkg-buildpackage works in place and writes its results beside the source
# tree, so the checkout's files (tracked and not ignored) are copied to a
# scratch tree under the output directory and packaged there: the checkout stays
# clean and nothing is written outside it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/lib/presets.sh
build=$(preset_dir release)
out=${PACKAGE_DIR:-$repo/build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in dpkg-buildpackage dh lintian fakeroot; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package: $tool is missing: run scripts/setup.sh as root" >&2
    exit 1
  fi
done

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(sed -n 's/^project(vq-node-adm VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "package: debian/changelog has version $version, CMakeLists.txt $project" >&2
  exit 1
fi

scripts/build.sh --target vq-node-adm vq-node-admctl
if ! grep -qx 'VQ_DEBIAN_FLAGS:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "package: $build was not configured by the release preset (Debian's build flags)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)

find "$out" -mindepth 1 -delete
stage=$out/src/vq-node-adm-$version
mkdir -p "$stage"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files; a tracked file deleted in the checkout is left out.
  git -C "$repo" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -C "$repo" --null -T - -cf - | tar -C "$stage" -xf -
else
  tar -C "$repo" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$stage" -xf -
fi

(cd "$stage" && VQ_PREBUILT=$build dpkg-buildpackage -b -us -uc)

mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out"/
rm -rf "$out/src"

changes=$(ls "$out"/vq-node-adm_"$version"_*.changes)
status=0
lintian --fail-on error --tag-display-limit 0 "$changes" >"$out/lintian.txt" 2>&1 || status=$?
cat "$out/lintian.txt"
if [ "$status" -ne 0 ]; then
  echo "package: lintian reports errors (exit status $status): $out/lintian.txt" >&2
  exit 1
fi
echo "package: $(ls "$out"/vq-node-adm_"$version"_*.deb)"
