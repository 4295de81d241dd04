"""Fixtures for the end-to-end tests, over the fake node of the test harness (tests/harness):
a sandbox of stand-in host programs, the real daemon started from its binary,
a daemon serving with a client on loopback, and the node's directories and
/proc."""
import shutil
import tempfile

import pytest

from harness import (BIN, SANITIZER_REPORT, Client, Daemon, Node, Sandbox, config_text,
                     free_port, leaked_secrets)


@pytest.fixture
def sandbox():
    root = tempfile.mkdtemp(prefix="vq-e2e-")
    yield Sandbox(root)
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def start(sandbox):
    """start(args, binary=BIN, env=None) runs the binary with the given arguments
    (and more environment variables)."""
    started = []

    def run(args, binary=BIN, env=None):
        d = Daemon(sandbox, args, binary, env)
        started.append(d)
        return d

    yield run
    for d in started:
        d.kill()
    # A sanitized daemon reports on standard error, which not every test reads.
    reports = [d.stderr() for d in started if SANITIZER_REPORT.search(d.stderr())]
    if reports:
        pytest.fail("sanitizer report from the daemon:\n" + "\n".join(reports), pytrace=False)
    # Every test that ran the daemon: no task secret in any line it wrote.
    leaks = [(line, leaked_secrets(line)) for d in started
             for line in (d.stdout() + d.stderr()).splitlines() if leaked_secrets(line)]
    if leaks:
        pytest.fail("secrets in the daemon's log:\n" + "\n".join(
            f"{found}: {line[:300]}" for line, found in leaks[:5]), pytrace=False)


@pytest.fixture
def serving(sandbox, start):
    """A daemon listening on a free loopback port with debug logging on standard
    output, and a client for it: serving(debug=True, extra="", binary=BIN) ->
    (daemon, client); extra is more configuration text."""
    clients = []

    def run(debug=True, extra="", binary=BIN):
        port = free_port()
        cfg = sandbox.write("config.yaml", config_text(port, debug=debug, extra=extra))
        d = start(["--config", cfg], binary)
        d.wait_serving(port)
        c = Client(port)
        clients.append(c)
        return d, c

    yield run
    for c in clients:
        c.close()


@pytest.fixture
def node(sandbox):
    n = Node(sandbox)
    yield n
    n.cleanup()
