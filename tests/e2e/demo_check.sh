#!/usr/bin/env bash
# Runs the demo's sandbox part (scripts/demo.sh --no-build) against the built
# binaries and checks its exit status and the lines that show each of its steps.
set -uo pipefail

if ! /usr/bin/python3 "$(dirname "$0")/fakenode/isolation.py" --probe; then
  echo "DEMO CHECK NOT RUN: the demo needs root and mount/network namespaces (unshare)" >&2
  exit 77
fi

out=$("$(dirname "$0")/../../scripts/demo.sh" --no-build 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
  echo "demo check: the demo exited with status $status" >&2
  exit 1
fi

failed=0
# Each an extended regular expression that must match a whole line.
for want in \
  '  task_id: demo-install-1' \
  '  code: 0' \
  '  message: Node components have been successfully installed' \
  "  apt-get install -y --allow-downgrades 'kubelet=1\.31\.2-1\.1\*'" \
  '  systemctl restart kubelet\.service' \
  '  /etc/kubernetes/kubelet-config\.conf  \(0644, [0-9]+ bytes\)' \
  '  /etc/systemd/system/kubelet\.service  \(0600, [0-9]+ bytes\)' \
  '  /var/lib/vq-node-adm/node-files\.json  \(0600, [0-9]+ bytes\)' \
  '  /var/lib/vq-node-adm/tasks\.jsonl  \(0600, [0-9]+ bytes\)' \
  '  /var/lib/prometheus/node-exporter/vq_node_adm\.prom  \(0644, [0-9]+ bytes\)' \
  '  systemReserved: cpu: "24m" memory: "553Mi"' \
  '  SUCCESS' \
  '  none \([0-9]+ entries in all\)' \
  '  SIGTERM sent; the daemon exited with status 0' \
  'Demo succeeded: 40 host commands, 11 files written, .*'; do
  if ! grep -Eqx -- "$want" <<<"$out"; then
    echo "demo check: no line matching: $want" >&2
    failed=1
  fi
done
exit "$failed"
