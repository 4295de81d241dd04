"""The listener against peers that would starve it: idle connections that use up
the daemon's open files, after which the runtime may never accept again, and the
restart in place that mends it without cutting a running task."""
import os
import resource
import socket
import time

import pytest

from harness import SANITIZED, Client, config_text, free_port
from harness.poll import wait_until

# The open-files limit the daemon runs under here: low enough that a few hundred
# idle connections reach it.
LOW_LIMIT = 128


def open_idle_connections(port, count):
    """count connections to the port that send nothing, held open."""
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        held.append(s)
    return held


def received(sock):
    """The datagrams waiting on the non-blocking socket."""
    got = []
    while True:
        try:
            got.append(sock.recv(4096).decode())
        except BlockingIOError:
            return got


# A sanitizer's runtime needs descriptors of its own to check memory: with every
# file taken it reports good objects as bad.
@pytest.mark.skipif(SANITIZED, reason="a sanitized daemon cannot run out of open files")
def test_a_starved_listener_restarts_once_the_running_task_ends(sandbox, start):
    notify_path = os.path.join(sandbox.root, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(notify_path)
    notify.setblocking(False)
    # The watchdog pings every second, so the check runs often.
    env = {"NOTIFY_SOCKET": notify_path, "WATCHDOG_USEC": "2000000"}
    port = free_port()
    cfg = sandbox.write("config.yaml", config_text(port))
    sandbox.answer("shutdown", hold=True)
    d = start(["--config", cfg], env=env)
    resource.prlimit(d.proc.pid, resource.RLIMIT_NOFILE, (LOW_LIMIT, LOW_LIMIT))
    d.wait_serving(port)
    client = Client(port)
    pending = client.reboot_future("while-starved")
    sandbox.wait_for_calls(1)

    held = open_idle_connections(port, 3 * LOW_LIMIT)
    d.wait_for_message("the listener no longer accepts connections")
    told_before = received(notify)
    # A running task keeps the daemon up, however long the listener stays starved,
    # and the service manager's watchdog still hears from it, with every file taken.
    time.sleep(3)
    assert d.proc.poll() is None
    assert "WATCHDOG=1" in received(notify), told_before
    assert "restarting to accept connections again" not in [m for _, m in d.messages()]

    released = time.monotonic()
    for s in held:
        s.close()
    sandbox.release("shutdown")
    assert pending.result().code == 0
    client.close()
    d.wait_for_message("restarting to accept connections again")
    # The same process goes on as a new start of the program, and serves.
    listened = f"Starting GRPC-server at 127.0.0.1:{port}"
    wait_until(lambda: [m for _, m in d.messages()].count(listened) == 2,
               lambda: f"not serving again; stdout:\n{d.stdout()}\n{d.stderr()}",
               gone=lambda: d.proc.poll() is not None)
    fresh = Client(port)
    assert fresh.check().status == 1
    fresh.close()
    assert time.monotonic() - released < 60
    notify.close()
