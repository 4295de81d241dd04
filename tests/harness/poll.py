"""Waiting for what another process does: for a condition, with one time limit
for everything that should happen at once, and for the complete lines of a file
that it is still writing."""
import os
import time

# How long to wait for something that should happen at once: generous, so that
# a slow or sanitized build on a busy machine still passes. Callers wait for a
# log entry or a recorded call, never for a fixed time.
WAIT = 60


def wait_until(what, describe, timeout=WAIT, gone=None, interval=0.02):
    """Polls what() every interval seconds until it returns a true value and
    returns it; fails after timeout seconds, or once gone() says it can no longer
    happen."""
    deadline = time.monotonic() + timeout
    while True:
        # Asked first, so that a last look follows the end.
        ended = gone is not None and gone()
        got = what()
        if got:
            return got
        if ended or time.monotonic() > deadline:
            raise AssertionError(describe())
        time.sleep(interval)


def complete_lines(path):
    """The lines of a file that another process is still appending to, without a
    last line that is not yet complete."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return [line for line in text.split("\n")[:-1] if line.strip()]
