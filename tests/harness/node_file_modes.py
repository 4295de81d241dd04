"""The mode of every node file after an installation, on a fresh node."""
NODE_FILE_MODES = {
    "/etc/kubernetes/pki/ca.crt": 0o644,
    "/etc/containerd/config.toml": 0o644,
    "/etc/containerd/certs.d/docker.io/hosts.toml": 0o644,
    "/etc/haproxy/haproxy.cfg": 0o644,
    "/etc/kubernetes/kubelet-config.conf": 0o644,
    "/etc/kubernetes/kubelet-bootstrap.conf": 0o600,
    "/etc/systemd/system/kubelet.service": 0o600,
    "/etc/rsyslog.d/to-masters.conf": 0o644,
    "/var/lib/vq-node-adm/node-files.json": 0o600,
}
# The directories that the installation makes.
NODE_DIR_MODES = {
    "/etc/kubernetes": 0o755,
    "/etc/kubernetes/pki": 0o755,
    "/etc/kubernetes/manifests": 0o755,
}
