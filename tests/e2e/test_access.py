"""Who may call the daemon: the shipped configuration's root-only local socket
(root gets in, any other user is refused by the kernel), a stale socket left by a
killed daemon, and under mutual TLS the list of allowed clients, which refuses a
task before any step while health stays open."""
import os
import socket
import stat
import subprocess

import grpc
import pytest

from harness import Client, WAIT, config_text, free_port, health_pb2
from test_tls import credentials, pki  # noqa: F401 (pki is a fixture)

CTL = os.environ["VQ_CTL"]
HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPED = os.path.join(HERE, "..", "..", "configs", "vq-node-adm.yaml")
SOCKET = "/run/vq-node-adm/control.sock"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def ctl(*args, user=()):
    return subprocess.run([*user, CTL, *args], capture_output=True, text=True, timeout=WAIT * 2)


def served_on(d, path):
    d.wait_for_message(f"Starting GRPC-server at {path}")
    return [e["msg"] for e in d.entries() if e["msg"].startswith("Starting GRPC-server")]


def test_shipped_configuration_serves_root_alone_on_the_local_socket(sandbox, start):
    os.makedirs(os.path.dirname(SOCKET), exist_ok=True)
    d = start(["--config", SHIPPED])
    assert served_on(d, SOCKET) == [f"Starting GRPC-server at {SOCKET}"]
    st = os.lstat(SOCKET)
    assert stat.S_ISSOCK(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600
    assert (st.st_uid, st.st_gid) == (0, 0)

    # The client's default address is that socket.
    health = ctl("health")
    assert (health.returncode, health.stdout) == (0, "SERVING\n"), health.stderr
    for args in (["health"], ["reboot", "--task-id", "nobody-1"]):
        proc = ctl(*args, user=NOBODY)
        assert proc.returncode != 0
        assert "Permission denied" in proc.stderr, proc.stderr
    assert not [e for e in d.entries() if e["msg"] == "task called"]
    assert sandbox.calls() == []
    proc = ctl("reboot", "--task-id", "root-1")
    assert proc.returncode == 0, proc.stderr
    assert sandbox.calls() == [["shutdown", "-r", "+1"]]


def test_a_stale_socket_is_replaced_and_a_live_one_kept(sandbox, start):
    path = os.path.join(sandbox.root, "control.sock")
    stale = socket.socket(socket.AF_UNIX)
    stale.bind(path)
    stale.close()
    cfg = sandbox.write("c.yaml", f"log:\n  use_stdout: true\nserver:\n  unix_socket: {path}\n")
    d = start(["--config", cfg])
    served_on(d, path)
    client = Client(f"unix://{path}")
    try:
        assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    finally:
        client.close()
    # A second daemon finds the first one answering there and leaves it be.
    second = start(["--config", cfg])
    assert second.wait() == 1
    assert f"listen unix {path}: bind: address already in use" in second.stdout()
    assert stat.S_ISSOCK(os.lstat(path).st_mode)
    client = Client(f"unix://{path}")
    try:
        assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    finally:
        client.close()


def allowed_config(pki, port, allowed):
    extra = (f"  tls:\n    cert_file: {pki.path('server.crt')}\n"
             f"    key_file: {pki.path('server.key')}\n"
             f"    client_ca_file: {pki.path('ca.crt')}\n"
             f"    allowed_clients: [{', '.join(allowed)}]\n")
    return config_text(port, extra=extra)


@pytest.mark.parametrize("allowed,client,admitted", [
    (["control-plane"], "client", False),          # verified by the CA, not on the list
    (["client"], "client", True),                  # the subject's CN
    (["cp.example"], "named-client", True),        # a SAN DNS name
    (["spiffe://cluster/control-plane"], "named-client", True),  # a SAN URI
    (["named-client", "other"], "client", False),  # another client's CN
])
def test_allowed_clients_decide_who_may_call_tasks(sandbox, start, pki, allowed, client,
                                                   admitted):
    port = free_port()
    d = start(["--config", sandbox.write("c.yaml", allowed_config(pki, port, allowed))])
    d.wait_serving(port)
    c = Client(port, credentials(pki, client))
    try:
        # Health is open to every verified client.
        assert c.check().status == health_pb2.HealthCheckResponse.SERVING
        if admitted:
            assert c.reboot("allowed-1").code == 0
            assert sandbox.calls() == [["shutdown", "-r", "+1"]]
            return
        with pytest.raises(grpc.RpcError) as err:
            c.reboot("refused-1")
        assert err.value.code() == grpc.StatusCode.PERMISSION_DENIED
    finally:
        c.close()
    refused = d.wait_for_message("task refused")
    assert refused["level"] == "warn"
    assert (refused["client"], refused["method"]) == (f"CN={client}", "RebootNode")
    assert refused["peer"].startswith("ipv4:127.0.0.1:")
    # Before any step: no task frame, no host command.
    assert not [e for e in d.entries() if e["msg"] in ("task called", "got task RebootNode")]
    assert sandbox.calls() == []


def test_the_local_socket_beside_mutual_tls_stays_roots_without_a_certificate(sandbox, start,
                                                                              pki):
    port, path = free_port(), os.path.join(sandbox.root, "control.sock")
    cfg = allowed_config(pki, port, ["control-plane"]) + f"  unix_socket: {path}\n"
    d = start(["--config", sandbox.write("c.yaml", cfg)])
    d.wait_serving(port)
    served_on(d, path)
    local = Client(f"unix://{path}")
    try:
        assert local.reboot("local-1").code == 0
    finally:
        local.close()
    assert sandbox.calls() == [["shutdown", "-r", "+1"]]
    assert d.wait_for_message("task called")["peer"] == "unix:"
    # The port keeps asking for a certificate.
    plain = Client(port)
    try:
        with pytest.raises(grpc.RpcError) as err:
            plain.check()
        assert err.value.code() == grpc.StatusCode.UNAVAILABLE
    finally:
        plain.close()
