#!/usr/bin/env bash
# Runs the demo's sandbox part (scripts/demo.sh --no-build) against the built
# binaries and checks its exit status and the lines that show each of its steps;
# then its shell (--shell), fed every vq-node-admctl command on standard input.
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
# expect WHAT TEXT PATTERN...: each pattern, an extended regular expression, must
# match a whole line of TEXT.
expect() {
  local what=$1 text=$2
  shift 2
  for want in "$@"; do
    if ! grep -Eqx -- "$want" <<<"$text"; then
      echo "demo check: $what printed no line matching: $want" >&2
      failed=1
    fi
  done
}

expect "the demo" "$out" \
  '  task_id: demo-install-1' \
  '  code: 0' \
  '  message: Node components have been successfully installed' \
  "  apt-get install -y --allow-downgrades -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold 'kubelet=1\.31\.2-1\.1\*'" \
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
  'Demo succeeded: 40 host commands, 11 files written, .*'

# The shell: each command against the sandboxed daemon, then the shell ends with
# its input and the daemon stops.
shell_out=$(printf '%s\n' \
  'vq-node-admctl install --task install-task.yaml' \
  'vq-node-admctl update-packages --task update-packages-task.yaml' \
  'vq-node-admctl update-kubelet-options --task update-kubelet-options-task.yaml' \
  'vq-node-admctl reboot --task-id demo-reboot-1' \
  'vq-node-admctl history --last 4' \
  'vq-node-admctl diff; echo "diff exit $?"' \
  'vq-node-admctl support-bundle --out b.tar.gz && tar -tzf b.tar.gz | grep -c /' \
  'vq-node-admctl preflight | grep -E "^(PASS|WARN|FAIL)  (route|dpkg|clock) "' \
  'vq-node-admctl health' \
  'echo "sandbox: ${VQ_DEMO_SANDBOX:-no}"' |
  "$(dirname "$0")/../../scripts/demo.sh" --no-build --shell 2>&1)
status=$?
printf '%s\n' "$shell_out"
if [ "$status" -ne 0 ]; then
  echo "demo check: the demo's shell exited with status $status" >&2
  exit 1
fi
expect "the shell" "$shell_out" \
  '  vq-node-admctl install --task install-task\.yaml' \
  'message: Node components have been successfully installed' \
  'message: packages have been successfully updated' \
  'message: Kubelet options updated successfully' \
  'message: reboot scheduled in 1 minute' \
  '4 +[-0-9T:.Z]+ +[-0-9T:.Z]+ +RebootNode +demo-reboot-1 +ended +0 .*' \
  'diff exit 0' \
  'b\.tar\.gz' \
  '2[0-9]' \
  'PASS  route +the package manager.s temporary route is closed' \
  'PASS  dpkg +dpkg.s state is clean' \
  'PASS  clock +the system clock is synchronised' \
  'SERVING' \
  'sandbox: 1' \
  'Left the shell \(exit status 0\); SIGTERM sent, the daemon exited with status 0; .*'
exit "$failed"
