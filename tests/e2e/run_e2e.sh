#!/usr/bin/env bash
# Runs one end-to-end test file inside a private mount and network namespace: the
# daemon's writes land in overlays over /etc and /var/lib and in tmpfs mounts,
# never on the machine itself, and the client talks to it over the namespace's own
# loopback.
set -euo pipefail

if [ "${VQ_E2E_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net --pid --fork --mount-proc --propagation private true 2>/dev/null; then
    {
      echo "########################################################################"
      echo "# END-TO-END TESTS NOT RUN: they need root and mount/network namespaces"
      echo "# (unshare). Run the test command as root to run them."
      echo "########################################################################"
    } >&2
    exit 77
  fi
  export VQ_E2E_INSIDE=1
  # A private PID namespace as well: whatever a test leaves running (a stand-in
  # program that never ends) goes when the run ends.
  exec unshare --mount --net --pid --fork --mount-proc --propagation private -- "$0" "$@"
fi

ip link set lo up
# Scratch space lives on a tmpfs over /run; /tmp stays as it is, since the
# checkout and its build may be there, and the tests use TMPDIR instead.
mount -t tmpfs -o mode=755 tmpfs /run
scratch=/run/vq-e2e
mkdir -p "$scratch/tmp" "$scratch/etc-upper" "$scratch/etc-work" "$scratch/var-lib-upper" \
  "$scratch/var-lib-work"
chmod 1777 "$scratch/tmp"
export TMPDIR="$scratch/tmp"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc-upper,workdir=$scratch/etc-work" /etc
# The node's state directory under /var/lib is made here too.
mount -t overlay overlay \
  -o "lowerdir=/var/lib,upperdir=$scratch/var-lib-upper,workdir=$scratch/var-lib-work" /var/lib
mount -t tmpfs tmpfs /var/log

export PYTHONDONTWRITEBYTECODE=1
cd "$(dirname "$0")"
exec /usr/bin/python3 -m pytest -p no:cacheprovider -q -rA "$@"
