"""Certificates for the TLS tests, made by the openssl program."""
import datetime
import os
import subprocess

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
SERVER_EXT = "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"


class Pki:
    """Two CAs ("ca", "other-ca"), a server certificate of each for 127.0.0.1 and
    localhost ("server", "other-server"), one of ca that expired yesterday
    ("expired-server"), a client certificate of each CA ("client", "stranger"), and
    one of ca that names its client in SANs, a DNS name and a URI ("named-client");
    path(name) is the file. All but the expired one end in two days."""

    def __init__(self, root):
        self.root = root
        self._ca("ca")
        self._ca("other-ca")
        self._leaf("server", "ca", SERVER_EXT)
        self._leaf("other-server", "other-ca", SERVER_EXT)
        self._leaf("expired-server", "ca", SERVER_EXT, days="-1")
        self._leaf("client", "ca", "extendedKeyUsage=clientAuth\n")
        self._leaf("stranger", "other-ca", "extendedKeyUsage=clientAuth\n")
        self._leaf("named-client", "ca", "subjectAltName=DNS:cp.example,"
                   "URI:spiffe://cluster/control-plane\nextendedKeyUsage=clientAuth\n")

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

    def not_after(self, name):
        """The certificate's end as the daemon logs it in UTC."""
        out = subprocess.run(["openssl", "x509", "-in", self.path(f"{name}.crt"), "-noout",
                              "-enddate"], check=True, capture_output=True, text=True).stdout
        end = datetime.datetime.strptime(out.strip().split("=", 1)[1], "%b %d %H:%M:%S %Y GMT")
        return end.strftime("%Y-%m-%dT%H:%M:%S.000Z")

    def _leaf(self, name, ca, extensions, days="2"):
        with open(self.path(f"{name}.ext"), "w") as f:
            f.write(extensions)
        self._openssl("req", *EC_KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                      "-subj", f"/CN={name}")
        self._openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey",
                      f"{ca}.key", "-CAcreateserial", "-out", f"{name}.crt", "-days", days,
                      "-extfile", f"{name}.ext")
