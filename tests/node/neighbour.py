"""Another host on the node's network, as an attacker would set it up: a network
namespace of the test joined to the node's by a veth pair, which routes 127.0.0.1
through the node's address on that link. A listener of the test on the node's
address there is the control: what the neighbour may reach."""
import os
import subprocess
import time

NODE_ADDRESS = "192.0.2.1"
NEIGHBOUR_ADDRESS = "192.0.2.2"
CONTROL_PORT = 7000
DAEMON_PORT = 50051

CONTROL_LISTENER = f"""
import socket, time
server = socket.create_server(("{NODE_ADDRESS}", {CONTROL_PORT}))
print("listening", flush=True)
time.sleep(3600)
"""

CONNECT = """
import socket, sys
try:
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=float(sys.argv[3])).close()
except OSError:
    sys.exit(1)
"""


class Neighbour:
    def __init__(self, node):
        self.node = node
        self.proc = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        self.listener = None
        own = _netns("self")
        deadline = time.monotonic() + 10
        while _netns(self.proc.pid) == own:
            assert time.monotonic() < deadline, "the neighbour's namespace did not come up"
            time.sleep(0.02)
        try:
            self._link()
        except BaseException:
            self.close()
            raise

    def _link(self):
        self.run(["ip", "link", "add", "vq-neighbour", "type", "veth", "peer", "name", "vq-node",
                  "netns", str(self.node.leader)])
        for cmd in (["ip", "address", "add", f"{NODE_ADDRESS}/24", "dev", "vq-node"],
                    ["ip", "link", "set", "vq-node", "up"]):
            subprocess.run(self.node.enter(("-n",)) + cmd, check=True)
        for cmd in (["ip", "address", "add", f"{NEIGHBOUR_ADDRESS}/24", "dev", "vq-neighbour"],
                    ["ip", "link", "set", "vq-neighbour", "up"],
                    # Its own kernel lets 127.0.0.1 out on the link only with this.
                    ["sysctl", "-qw", "net.ipv4.conf.all.route_localnet=1"],
                    ["ip", "route", "add", "127.0.0.1/32", "via", NODE_ADDRESS,
                     "dev", "vq-neighbour"]):
            self.run(cmd)
        self.listener = self.node.in_network(["/usr/bin/python3", "-c", CONTROL_LISTENER],
                                             stdout=subprocess.PIPE, text=True)
        assert self.listener.stdout.readline().strip() == "listening"

    def run(self, cmd):
        subprocess.run(["nsenter", "-t", str(self.proc.pid), "-n", "--"] + cmd, check=True)

    def connects(self, address, port, timeout=3):
        """Whether a TCP connection from the neighbour to address:port completes."""
        res = subprocess.run(["nsenter", "-t", str(self.proc.pid), "-n", "--", "/usr/bin/python3",
                              "-c", CONNECT, address, str(port), str(timeout)],
                             timeout=timeout + 30)
        return res.returncode == 0

    def reaches_the_node(self):
        return self.connects(NODE_ADDRESS, CONTROL_PORT)

    def reaches_the_daemon(self):
        return self.connects("127.0.0.1", DAEMON_PORT)

    def close(self):
        # The veth pair goes with the neighbour's namespace.
        for proc in (self.listener, self.proc):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _netns(pid):
    return os.readlink(f"/proc/{pid}/ns/net")
