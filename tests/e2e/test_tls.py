"""Transport security: TLS with a server certificate, mutual TLS with a client CA,
and the start-up failures of bad certificate and key files. The certificates are
made by the openssl program for each run."""
import os
import re
import subprocess
import tempfile

import grpc
import pytest

from fakenode import Client, config_text, free_port, health_pb2

PREFIX = "application is exiting after error: "
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]


class Pki:
    """Two CAs ("ca", "other-ca"), a server certificate of ca for 127.0.0.1 and
    localhost, a client certificate of each CA; path(name) is the file."""

    def __init__(self, root):
        self.root = root
        self._ca("ca")
        self._ca("other-ca")
        self._leaf("server", "ca", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "extendedKeyUsage=serverAuth\n")
        self._leaf("client", "ca", "extendedKeyUsage=clientAuth\n")
        self._leaf("stranger", "other-ca", "extendedKeyUsage=clientAuth\n")

    def path(self, name):
        return os.path.join(self.root, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, cwd=self.root, capture_output=True)

    def _ca(self, name):
        self._openssl("req", "-x509", *EC_KEY, "-keyout", f"{name}.key", "-out", f"{name}.crt",
                      "-subj", f"/CN={name}", "-days", "2")

    def _leaf(self, name, ca, extensions):
        with open(self.path(f"{name}.ext"), "w") as f:
            f.write(extensions)
        self._openssl("req", *EC_KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                      "-subj", f"/CN={name}")
        self._openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey",
                      f"{ca}.key", "-CAcreateserial", "-out", f"{name}.crt", "-days", "2",
                      "-extfile", f"{name}.ext")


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


def credentials(pki, client=None):
    """TLS that trusts ca, with the certificate and key of client if given."""
    if client is None:
        return grpc.ssl_channel_credentials(root_certificates=pki.read("ca.crt"))
    return grpc.ssl_channel_credentials(root_certificates=pki.read("ca.crt"),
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
    finally:
        client.close()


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
