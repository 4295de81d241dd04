"""The build under test, as the test runner names it in the environment: the
daemon's binary (VQ_BIN) and the Python modules generated from the protocol
(VQ_PYGEN)."""
import os

from .daemon import is_sanitized

BIN = os.environ["VQ_BIN"]
PYGEN = os.environ["VQ_PYGEN"]
SANITIZED = is_sanitized(BIN)
