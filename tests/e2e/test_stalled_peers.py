"""Peers of the real binary that stall: a host program that never ends when the
daemon is stopped, and a cloud-init listener that does not read or does not
accept. Apart from the host program faults (test_host_faults.py), so that the
waits of the two run side by side."""
import datetime
import os
import signal
import socket

from harness import CLOUD_INIT_SOCKET, INSTALLED, TASK_CONFIG, WAIT, plain_install_task, wait_until
from fault_support import errors


def log_time(entry):
    return datetime.datetime.strptime(entry["ts"], "%Y-%m-%dT%H:%M:%S.%f%z")


def fake_pids(prog):
    """Process ids of the stand-in for prog that are running now (the test runs in
    a PID namespace of its own, so these are the test's)."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if len(argv) > 1 and argv[1].endswith(b"/bin/" + prog.encode()):
            pids.append(int(pid))
    return pids


def test_sigterm_while_a_program_never_ends(sandbox, node, serving):
    # apt-get of the install never answers and shrugs off SIGTERM, as a service
    # manager sends it to the whole service.
    sandbox.answer("apt-get", hold=True, ignore_term=True)
    d, client = serving(extra=TASK_CONFIG)
    pending = client.install_future(plain_install_task())
    sandbox.wait_for_calls(1)
    wait_until(lambda: ["apt-get", "update"] in sandbox.calls(),
               lambda: f"the install should reach apt-get: {sandbox.calls()}")
    [stuck] = wait_until(lambda: fake_pids("apt-get"), lambda: "no apt-get running")
    try:
        os.kill(stuck, signal.SIGTERM)
        d.signal(signal.SIGTERM)
        assert d.wait(30 + WAIT) == 0
        assert fake_pids("apt-get") == [stuck], "the program outlives the daemon"
    finally:
        os.kill(stuck, signal.SIGKILL)
    entries = {e["msg"]: e for e in d.entries()}
    grace = log_time(entries["force stop GRPC-server"]) - log_time(entries["got a signal"])
    assert 30 <= grace.total_seconds() < 40, grace
    assert pending.exception(timeout=WAIT) is not None
    assert INSTALLED not in entries


class SilentListener:
    """A cloud-init listener that takes connections and never reads from them."""

    def __init__(self, backlog):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(CLOUD_INIT_SOCKET)
        self.sock.listen(backlog)
        self.held = []

    def fill_queue(self):
        """Connects until the listen queue is full, so that nobody else gets in."""
        while True:
            conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            conn.setblocking(False)
            try:
                conn.connect(CLOUD_INIT_SOCKET)
            except BlockingIOError:
                conn.close()
                return
            self.held.append(conn)

    def accept(self):
        self.sock.settimeout(WAIT)
        conn, _ = self.sock.accept()
        self.held.append(conn)
        return conn

    def close(self):
        for conn in self.held:
            conn.close()
        self.sock.close()
        os.unlink(CLOUD_INIT_SOCKET)


def test_cloud_init_that_accepts_and_never_reads(sandbox, node, serving):
    listener = SilentListener(backlog=16)
    try:
        d, client = serving(extra=TASK_CONFIG)
        pending = client.install_future(plain_install_task())
        conn = listener.accept()
        # Answered while the connection is still open and unread.
        assert pending.result(timeout=WAIT).code == 0
        conn.settimeout(WAIT)
        assert conn.recv(64) == b"SUCCESS"
        assert not errors(d, "failed to dial")
    finally:
        listener.close()


def test_cloud_init_that_never_accepts(sandbox, node, serving):
    listener = SilentListener(backlog=0)
    try:
        listener.fill_queue()
        d, client = serving(extra=TASK_CONFIG)
        resp = client.install(plain_install_task())
        assert (resp.code, resp.message) == (0, INSTALLED)
        [dial] = errors(d, "failed to dial")
        assert dial["error"] == f"dial unix {CLOUD_INIT_SOCKET}: i/o timeout"
        # The connection time limit is 5 seconds, counted by the daemon.
        spent = log_time(dial) - log_time(d.wait_for_message("start systemd services"))
        assert 4.5 <= spent.total_seconds() < 5 + WAIT, spent
    finally:
        listener.close()
