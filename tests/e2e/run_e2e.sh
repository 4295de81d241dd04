#!/usr/bin/env bash
# Runs one end-to-end test file on the fake node's private machine
# (tests/harness/isolation.py): new mount, network and PID namespaces, where the
# daemon's writes land in overlays over /etc and /var/lib and in tmpfs mounts,
# never on the machine itself, and the client talks to it over the namespace's
# own loopback. Without root or namespaces it says so loudly and exits 77, which
# ctest shows as skipped.
set -euo pipefail

cd "$(dirname "$0")"
export PYTHONDONTWRITEBYTECODE=1
# The tests import the test harness, tests/harness.
export PYTHONPATH=$PWD/..
exec /usr/bin/python3 ../harness/isolation.py --scratch /run/vq-e2e \
  --not-run "END-TO-END TESTS NOT RUN: they need root and mount/network namespaces" \
  --not-run "(unshare). Run the test command as root to run them." \
  -- /usr/bin/python3 -m pytest -p no:cacheprovider -q -rA "$@"
