"""What must never reach the daemon's log: the bootstrap tokens and CA
certificates of the tasks sent to it, anything in the standard form of either,
and the password of a URL."""
import base64
import re

# A kubelet bootstrap token in its standard form (id.secret), a PEM block, one
# in base64 (as in a kubeconfig), or a URL's user and password.
SECRET_PATTERNS = re.compile(r"\b[a-z0-9]{6}\.[a-z0-9]{16}\b|-----BEGIN|LS0tLS1CRUdJTi"
                             r"|://[^\s/@\"']+:[^\s/@\"']+@")
# The tokens and CA certificates noted so far.
SECRETS = set()


def note_secrets(cert=b"", token=""):
    """Notes a task's token and the pieces of its CA certificate that a leak
    would show: the whole of it in base64 and each line of its base64 body."""
    # Shorter texts would match by chance; no real token is that short.
    SECRETS.update(t for t in (token, token.split(".")[-1]) if len(t) >= 8)
    if cert:
        SECRETS.add(base64.b64encode(cert).decode())
        for line in cert.decode("ascii", errors="replace").splitlines():
            if len(line) >= 16 and not line.startswith("-----"):
                SECRETS.add(line)


def note_request(request):
    note_secrets(getattr(request, "root_ca_cert", b""),
                 getattr(request, "kubelet_bootstrap_token", ""))


def leaked_secrets(text):
    found = {s for s in SECRETS if s in text}
    found.update(m.group(0) for m in SECRET_PATTERNS.finditer(text))
    return sorted(found)
