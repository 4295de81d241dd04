#!/usr/bin/env bash
# Installs, from Debian's packages, everything that building, testing and
# benchmarking vq-node-adm needs. Quiet and quick when all of it is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ccache
  libgrpc++-dev libabsl-dev libre2-dev libc-ares-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libyaml-cpp-dev libcli11-dev nlohmann-json3-dev libssl-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy-22
  python3 python3-grpcio python3-protobuf python3-pytest
  util-linux iproute2 procps nghttp2-client
  containerd haproxy rsyslog python3-yaml openssl
  prometheus
  debhelper dpkg-dev fakeroot lintian man-db
  mmdebstrap systemd-container
)
# The template check reads kubeconfigs with kubectl: Debian's client, unless a
# kubectl is already installed (another package's would conflict with it).
if ! command -v kubectl >/dev/null 2>&1; then
  packages+=(kubernetes-client)
fi

# One dpkg-query for the lot; a package it does not know is missing too.
installed=" $(dpkg-query -W -f='${db:Status-Abbrev}${Package} ' "${packages[@]}" 2>/dev/null |
  grep -o 'ii [^ ]*' | cut -c4- | tr '\n' ' ' || true) "
missing=()
for p in "${packages[@]}"; do
  if [[ "$installed" != *" $p "* ]]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# containerd, haproxy, rsyslog and prometheus are installed to check
# configurations, not to run; the tests start what they need in their sandboxes.
# A policy that forbids starting services holds for the installation, and goes
# again afterwards, also on failure. A policy already in place stays as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap 'rm -f "$policy"' EXIT
  trap 'exit 130' INT TERM
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
fi
# The packages installed now, with their dependencies, are those not listed before.
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}
before=$(installed_packages)
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The policy keeps services from starting, not from being enabled: each package
# installed now had its units enabled by its maintainer scripts, to start at the
# next boot. Those are disabled again (systemctl works on the unit files without a
# running systemd too); Debian's helper keeps its record of them, so a later
# upgrade leaves them off. Units of packages that were there before are left as
# they are.
for p in $(comm -13 <(printf '%s\n' "$before") <(installed_packages)); do
  dpkg-query -L "$p" 2>/dev/null | grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer)$' |
    while read -r unit_file; do
      unit=${unit_file##*/}
      if systemctl --quiet is-enabled "$unit" 2>/dev/null; then
        echo "setup: disabling $unit, installed by $p for the tests only" >&2
        systemctl --quiet disable "$unit" 2>/dev/null
      fi
    done || true
done
