"""Transport security: TLS with a server certificate, mutual TLS with a client CA,
the start-up failures of bad certificate and key files, files replaced while the
daemon serves, and the warning about an expired certificate. The certificates are
made by the openssl program for each run."""
import os
import re
import shutil
import socket
import ssl
import tempfile
import time

import grpc
import pytest

from harness import Client, Pki, config_text, free_port, health_pb2

PREFIX = "application is exiting after error: "
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
RELOADED = "reloaded the TLS files"
NOT_RELOADED = "TLS files not reloaded, serving the previous ones"


@pytest.fixture(scope="module")
def pki():
    with tempfile.TemporaryDirectory(prefix="vq-pki-") as root:
        yield Pki(root)


def tls_config(pki, port, client_ca=False):
    extra = (f"  tls:\n    cert_file: {pki.path('server.crt')}\n"
             f"    key_file: {pki.path('server.key')}\n")
    if client_ca:
        extra += f"    client_ca_file: {pki.path('ca.crt')}\n"
    return config_text(port, extra=extra)


def start_tls(sandbox, start, pki, client_ca=False):
    port = free_port()
    d = start(["--config", sandbox.write("c.yaml", tls_config(pki, port, client_ca))])
    d.wait_for_message(f"Starting GRPC-server at 127.0.0.1:{port}")
    return d, port


def credentials(pki, client=None, ca="ca"):
    """TLS that trusts ca alone, with the certificate and key of client if given."""
    if client is None:
        return grpc.ssl_channel_credentials(root_certificates=pki.read(f"{ca}.crt"))
    return grpc.ssl_channel_credentials(root_certificates=pki.read(f"{ca}.crt"),
                                        private_key=pki.read(f"{client}.key"),
                                        certificate_chain=pki.read(f"{client}.crt"))


def refused(port, creds):
    client = Client(port, creds)
    try:
        with pytest.raises(grpc.RpcError) as err:
            client.check(service="")
        return err.value.code()
    finally:
        client.close()


def test_server_tls_refuses_plain_text_and_serves_tls_clients(sandbox, start, pki):
    d, port = start_tls(sandbox, start, pki)
    entry = d.wait_for_message("serving over TLS")
    assert (entry["cert_file"], entry["client_ca_file"], entry["client_certificates"]) == (
        pki.path("server.crt"), "", "not requested")

    assert refused(port, None) == grpc.StatusCode.UNAVAILABLE

    client = Client(port, credentials(pki))
    try:
        assert client.check().status == health_pb2.HealthCheckResponse.SERVING
        resp = client.reboot("tls-1")
        assert (resp.task_id, resp.code) == ("tls-1", 0)
        assert sandbox.calls() == [["shutdown", "-r", "+1"]]
    finally:
        client.close()
    # Without a client certificate the caller is its address alone.
    called = d.wait_for_message("task called")
    assert list(called)[4:] == ["task_id", "peer"]
    assert called["peer"].startswith("ipv4:127.0.0.1:")


@pytest.mark.parametrize("client", [None, "stranger"])
def test_mutual_tls_refuses_clients_without_a_certificate_of_the_ca(sandbox, start, pki, client):
    d, port = start_tls(sandbox, start, pki, client_ca=True)
    assert refused(port, credentials(pki, client)) == grpc.StatusCode.UNAVAILABLE
    assert refused(port, None) == grpc.StatusCode.UNAVAILABLE


def test_mutual_tls_serves_a_client_of_the_ca(sandbox, start, pki):
    d, port = start_tls(sandbox, start, pki, client_ca=True)
    entry = d.wait_for_message("serving over TLS")
    assert (entry["client_ca_file"], entry["client_certificates"]) == (pki.path("ca.crt"),
                                                                       "required")
    client = Client(port, credentials(pki, "client"))
    try:
        assert client.check().status == health_pb2.HealthCheckResponse.SERVING
        assert client.reboot("mtls-1").code == 0
    finally:
        client.close()
    called = d.wait_for_message("task called")
    assert (called["task_id"], called["client"]) == ("mtls-1", "CN=client")
    assert called["peer"].startswith("ipv4:127.0.0.1:")


@pytest.mark.parametrize("case", ["missing key", "key of another certificate",
                                  "garbage certificate", "garbage client CA"])
def test_bad_files_stop_the_start(sandbox, start, pki, case):
    cert, key, ca = pki.path("server.crt"), pki.path("server.key"), pki.path("ca.crt")
    if case == "missing key":
        key = os.path.join(sandbox.root, "absent.key")
        want = f"server.tls.key_file: open {key}: no such file or directory"
    elif case == "key of another certificate":
        key = pki.path("client.key")
        want = f"server.tls.key_file: {key} does not match the certificate in {cert}"
    elif case == "garbage certificate":
        cert = sandbox.write("garbage.crt", "this is no certificate\n")
        want = f"server.tls.cert_file: {cert} holds no PEM certificate"
    else:
        ca = sandbox.write("garbage-ca.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n"
                           "-----END CERTIFICATE-----\n")
        want = f"server.tls.client_ca_file: {ca}: certificate 1 is malformed ("
    extra = f"  tls:\n    cert_file: {cert}\n    key_file: {key}\n    client_ca_file: {ca}\n"
    cfg = sandbox.write("c.yaml", config_text(free_port(), extra=extra))
    d = start(["--config", cfg])
    assert d.wait() == 1
    lines = d.stderr().splitlines(keepends=True)
    assert len(lines) == 2, lines
    assert re.fullmatch(STAMP + f"Config loaded from: {cfg}\n", lines[0])
    assert lines[1].startswith(PREFIX + want), lines[1]
    assert lines[1].endswith("\n")
    assert "PRIVATE KEY" not in d.stderr()
    assert d.stdout() == "", "the start stops before the logger"


class NodeTLS:
    """The daemon's certificate, key and client CA files in a directory of the
    sandbox, replaced as a node's tools do: a new file renamed over the old one."""

    def __init__(self, sandbox, pki):
        self.pki = pki
        self.dir = os.path.join(sandbox.root, "tls")
        os.makedirs(self.dir)
        self.cert, self.key, self.ca = (os.path.join(self.dir, name)
                                        for name in ("server.crt", "server.key", "clients.crt"))

    def put(self, path, source):
        tmp = os.path.join(self.dir, ".new")
        shutil.copyfile(self.pki.path(source), tmp)
        os.replace(tmp, path)

    def config(self, port):
        return config_text(port, extra=f"  tls:\n    cert_file: {self.cert}\n"
                           f"    key_file: {self.key}\n    client_ca_file: {self.ca}\n")


def served(port, creds):
    client = Client(port, creds)
    try:
        return client.check().status == health_pb2.HealthCheckResponse.SERVING
    finally:
        client.close()


def start_node_tls(sandbox, start, pki, server):
    """The daemon on the key pair `server` with ca as client CA: (daemon, port, files)."""
    files = NodeTLS(sandbox, pki)
    files.put(files.cert, f"{server}.crt")
    files.put(files.key, f"{server}.key")
    files.put(files.ca, "ca.crt")
    port = free_port()
    d = start(["--config", sandbox.write("c.yaml", files.config(port))])
    d.wait_serving(port)
    return d, port, files


def test_replaced_files_are_served_without_a_restart(sandbox, start, pki):
    d, port, files = start_node_tls(sandbox, start, pki, "server")
    newcomer = credentials(pki, "stranger", ca="other-ca")
    assert refused(port, newcomer) == grpc.StatusCode.UNAVAILABLE
    assert served(port, credentials(pki, "client"))

    files.put(files.key, "other-server.key")
    files.put(files.cert, "other-server.crt")
    files.put(files.ca, "other-ca.crt")
    entry = d.wait_for_message(RELOADED)
    assert (entry["cert_file"], entry["client_ca_file"]) == (files.cert, files.ca)

    assert served(port, newcomer)
    assert refused(port, credentials(pki, "client")) == grpc.StatusCode.UNAVAILABLE
    assert d.proc.poll() is None
    assert d.messages().count(("info", f"Starting GRPC-server at 127.0.0.1:{port}")) == 1
    assert NOT_RELOADED not in [msg for _, msg in d.messages()], "the pair settled first"
    # The new certificates end in two days: warned of as soon as they are served.
    soon = [(e["path"], e["not_after"]) for e in d.entries()[d.entries().index(entry):]
            if e["msg"] == "certificate expires soon"]
    assert soon == [(files.cert, pki.not_after("other-server")),
                    (files.ca, pki.not_after("other-ca"))]


def test_a_key_of_another_certificate_keeps_the_previous_pair(sandbox, start, pki):
    d, port, files = start_node_tls(sandbox, start, pki, "server")
    files.put(files.key, "other-server.key")
    entry = d.wait_for_message(NOT_RELOADED)
    assert entry["level"] == "error"
    assert entry["error"] == (f"server.tls.key_file: {files.key} does not match the certificate "
                              f"in {files.cert}")
    assert served(port, credentials(pki, "client"))

    # Once per change: a look at files that have not changed since logs nothing.
    sandbox.write("tls/unrelated", "x")
    time.sleep(2.5)
    assert [msg for _, msg in d.messages()].count(NOT_RELOADED) == 1
    assert served(port, credentials(pki, "client"))

    files.put(files.cert, "other-server.crt")
    files.put(files.ca, "other-ca.crt")
    d.wait_for_message(RELOADED)
    assert served(port, credentials(pki, "stranger", ca="other-ca"))
    assert d.proc.poll() is None


def test_an_expired_certificate_is_served_with_a_warning_until_replaced(sandbox, start, pki):
    d, port, files = start_node_tls(sandbox, start, pki, "expired-server")
    entry = d.wait_for_message("certificate has expired")
    assert (entry["level"], entry["path"], entry["not_after"], entry["subject"]) == (
        "warn", files.cert, pki.not_after("expired-server"), "CN=expired-server")
    assert d.proc.poll() is None

    # A client that ignores dates gets the expired certificate: the daemon serves.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(pki.path("client.crt"), pki.path("client.key"))
    context.set_alpn_protocols(["h2"])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw) as tls:
            assert tls.getpeercert(binary_form=True) == ssl.PEM_cert_to_DER_cert(
                pki.read("expired-server.crt").decode())

    # So the node can be given a new certificate without a restart.
    files.put(files.key, "server.key")
    files.put(files.cert, "server.crt")
    d.wait_for_message(RELOADED)
    assert served(port, credentials(pki, "client"))
