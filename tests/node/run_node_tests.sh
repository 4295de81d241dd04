#!/usr/bin/env bash
# Runs the real-node tests: boots a Debian node of the release VQ_NODE_SUITE
# (bookworm, the default, or trixie) from the cached image with the package that
# the package test made (VQ_PACKAGE_DIR) and drives it. Exits 77, loudly, when
# they cannot run, the package not installing on that release included. Needs root,
# systemd-nspawn and mmdebstrap. The node's mounts and processes live in private
# mount and PID namespaces and go with them, however the run ends.
set -euo pipefail

skip() {
  {
    echo "########################################################################"
    echo "# REAL-NODE TESTS ON ${VQ_NODE_SUITE:-bookworm} NOT RUN: $1"
    echo "########################################################################"
  } >&2
  exit 77
}

if [ "${VQ_NODE_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || skip "they need root (run the test command as root)"
  for tool in systemd-nspawn mmdebstrap nsenter; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh installs it)"
  done
  unshare --mount --pid --fork --mount-proc --propagation private true 2>/dev/null ||
    skip "no mount and PID namespaces here"
  mapfile -t debs < <(find "${VQ_PACKAGE_DIR:?}" -maxdepth 1 -name 'vq-node-adm_*.deb')
  [ ${#debs[@]} -eq 1 ] || { echo "node: expected one package in $VQ_PACKAGE_DIR" >&2; exit 1; }
  export VQ_NODE_DEB=${debs[0]} VQ_NODE_INSIDE=1
  exec unshare --mount --pid --fork --mount-proc --propagation private -- "$0" "$@"
fi

export PYTHONDONTWRITEBYTECODE=1
cd "$(dirname "$0")"
# One node lives through the tests in order: the first failure ends the run.
exec /usr/bin/python3 -m pytest -p no:cacheprovider -x -s -q -rA test_node.py "$@"
