#!/usr/bin/env bash
# Runs the real-node tests: boots a Debian node of the release VQ_NODE_SUITE
# (bookworm, the default, or trixie) from the cached image with the package that
# the package test made (VQ_PACKAGE_DIR) and drives it. Exits 77, loudly, when
# they cannot run, the package not installing on that release included. Needs root,
# systemd-nspawn and mmdebstrap. The node's mounts and processes live in private
# mount and PID namespaces and go with them, however the run ends.
set -euo pipefail

cd "$(dirname "$0")"
export PYTHONDONTWRITEBYTECODE=1
# The test harness (tests/harness): its banner for "not run", its namespace
# probe, and the package that the tests import.
export PYTHONPATH=$PWD/..
isolation=../harness/isolation.py

skip() {
  exec /usr/bin/python3 "$isolation" --not-run "REAL-NODE TESTS ON ${VQ_NODE_SUITE:-bookworm} NOT RUN: $1"
}

if [ "${VQ_NODE_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || skip "they need root (run the test command as root)"
  for tool in systemd-nspawn mmdebstrap nsenter; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh installs it)"
  done
  /usr/bin/python3 "$isolation" --probe --no-net || skip "no mount and PID namespaces here"
  mapfile -t debs < <(find "${VQ_PACKAGE_DIR:?}" -maxdepth 1 -name 'vq-node-adm_*.deb')
  [ ${#debs[@]} -eq 1 ] || { echo "node: expected one package in $VQ_PACKAGE_DIR" >&2; exit 1; }
  export VQ_NODE_DEB=${debs[0]} VQ_NODE_INSIDE=1
  exec unshare --mount --pid --fork --mount-proc --propagation private -- "$PWD/run_node_tests.sh" "$@"
fi

# One node lives through the tests in order: the first failure ends the run.
exec /usr/bin/python3 -m pytest -p no:cacheprovider -x -s -q -rA test_node.py "$@"
