#!/usr/bin/env bash
# Usage: install_in_root.sh ROOT DEB
# Run in private mount, network and PID namespaces (unshare -mnpf): puts a fresh
# overlay on ROOT, installs DEB there with dpkg -i (apt-get -f install resolving
# what it lacks), starts the installed daemon with the shipped configuration in
# that root and asks its health with the installed client. Prints "status: ",
# "health: " and "exit: " lines; every mount goes with the namespace.
set -euo pipefail
root=${1:?ROOT}
deb=${2:?DEB}
scratch=$(mktemp -d)
mkdir "$scratch"/upper "$scratch"/work "$scratch"/merged
mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" \
  "$scratch/merged"
node=$scratch/merged
mount -t proc proc "$node/proc"
mount --rbind /dev "$node/dev"
mount -t tmpfs tmpfs "$node/run"
mount -t tmpfs tmpfs "$node/tmp"
cp "$deb" "$node/tmp/"
in_root() { chroot "$node" "$@"; }

# No service manager runs in the root: the maintainer scripts only enable the unit.
in_root dpkg -i "/tmp/$(basename "$deb")" || true
in_root apt-get install -f -y -q --no-download >/dev/null
echo "status: $(in_root dpkg-query -W -f='${db:Status-Abbrev}' vq-node-adm)"

ip link set lo up
chroot "$node" /usr/bin/vq-node-adm --config /etc/vq-node-adm/vq-node-adm.yaml >"$scratch/daemon.log" 2>&1 &
daemon=$!
health=none
for _ in $(seq 100); do
  if health=$(in_root /usr/bin/vq-node-admctl health 2>&1); then
    break
  fi
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
echo "health: $health"
kill -TERM "$daemon" 2>/dev/null || true
status=0
wait "$daemon" || status=$?
echo "exit: $status"
[ "$status" -eq 0 ] || cat "$scratch/daemon.log" >&2
