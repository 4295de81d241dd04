"""The machine made private for a run of the real daemon: the command that starts a
program in new mount, network and PID namespaces, and, inside them, the loopback
brought up, a tmpfs over /run for scratch space and overlays over /etc and
/var/lib, so that nothing the daemon writes there reaches the machine; and the
fake node's layout that the tests, the demo and the benchmarks share."""
import os
import subprocess

# Programs the daemon may run; each gets a recording stand-in.
FAKE_PROGRAMS = ["shutdown", "systemctl", "apt-get", "apt-mark", "dpkg", "lslocks", "nft", "sh",
                 "sysctl"]
# The node's directories that the tasks write, with the mode each has on a node.
NODE_DIRS = {"/etc/kubernetes": 0o755, "/etc/containerd": 0o755, "/etc/haproxy": 0o755,
             "/etc/systemd/system": 0o755, "/etc/rsyslog.d": 0o755,
             "/var/lib/vq-node-adm": 0o700, "/var/run/vq-node-adm": 0o755}
CLOUD_INIT_SOCKET = "/var/run/vq-node-adm/unix.sock"

UNSHARE = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc", "--propagation",
           "private"]


def namespaces_allowed():
    """Whether this process may make the namespaces: root, and a kernel that lets it."""
    if os.geteuid() != 0:
        return False
    return subprocess.run(UNSHARE + ["true"], stderr=subprocess.DEVNULL).returncode == 0


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def isolate(scratch):
    """Run once inside the namespaces; scratch is a directory under /run that
    holds the overlays' upper layers."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mount("-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run")
    for top in ("etc", "var-lib"):
        for layer in ("upper", "work"):
            os.makedirs(os.path.join(scratch, f"{top}-{layer}"))
    mount("-t", "overlay", "overlay", "-o",
          f"lowerdir=/etc,upperdir={scratch}/etc-upper,workdir={scratch}/etc-work", "/etc")
    mount("-t", "overlay", "overlay", "-o",
          f"lowerdir=/var/lib,upperdir={scratch}/var-lib-upper,workdir={scratch}/var-lib-work",
          "/var/lib")
    mount("-t", "tmpfs", "tmpfs", "/var/log")
