"""The values that every tier's tasks carry and the answers of success, apart
from the request builders, so that a caller without the generated protocol
modules (the real-node tier) shares them. The test CA goes into the tasks, so it
is noted as a secret that the log must not show."""
import os

from .layout import PACKAGE
from .leaks import note_secrets

# A self-signed certificate with the common name the daemon expects of a cluster
# CA; its validity period is not checked.
with open(os.path.join(PACKAGE, "testdata", "ca.crt"), "rb") as _f:
    CA_CERT = _f.read()
note_secrets(cert=CA_CERT)

MASTERS = ["10.0.0.11", "10.0.0.12"]
TOKEN = "07401b.f395accd246ae52d"
INSTALLED = "Node components have been successfully installed"
UPDATED = "packages have been successfully updated"
# The options of every node package's install line: dpkg keeps the configuration
# files changed on the node instead of stopping at its prompt.
KEEP_CONFIG = ["-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"]
