"""Where the fake node keeps things: the host programs that get a recording
stand-in, the node's directories that the tasks write, the cloud-init socket and
the checkout's own files that the fake node uses."""
import os

PACKAGE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(PACKAGE)))
# The template tree that ships with the daemon.
TEMPLATES = os.path.join(CHECKOUT, "templates")
# The stand-in for every host program; fake_program.py says what it answers.
FAKE_PROGRAM = os.path.join(PACKAGE, "fake_program.py")

# Programs the daemon may run; each gets a recording stand-in.
FAKE_PROGRAMS = ["shutdown", "systemctl", "apt-get", "apt-mark", "dpkg", "lslocks", "nft", "sh",
                 "sysctl"]
# Programs that vq-node-admctl's node reports (preflight, support-bundle) run;
# Sandbox.client_env gives the client stand-ins for them.
CLIENT_PROGRAMS = ["journalctl", "systemctl", "dpkg-query", "apt-mark", "dpkg", "nft", "ss",
                   "timedatectl"]
# The node's directories that the daemon writes, with the mode each has on a node
# (the node exporter's textfile directory as its package makes it).
NODE_DIRS = {"/etc/kubernetes": 0o755, "/etc/containerd": 0o755, "/etc/haproxy": 0o755,
             "/etc/systemd/system": 0o755, "/etc/rsyslog.d": 0o755,
             "/var/lib/vq-node-adm": 0o700, "/var/run/vq-node-adm": 0o755,
             "/var/lib/prometheus/node-exporter": 0o755}
CLOUD_INIT_SOCKET = "/var/run/vq-node-adm/unix.sock"
