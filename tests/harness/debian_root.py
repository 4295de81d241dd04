"""Debian roots made by mmdebstrap from Debian's mirror, kept in the user's cache
directory under a key of their recipe, release and package list, so that each is
made once per list: the real-node tier's node images and the package test's
release roots.

    root = cached_root(os.path.join(cache_dir(), "node"), "image-trixie-", "trixie",
                       packages, recipe=2, what="node image")
"""
import contextlib
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import time

MIRROR = "http://deb.debian.org/debian"


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "vq-node-adm")


def package_depends(deb):
    """The package names that a .deb depends on, first alternatives, no versions."""
    field = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, text=True,
                           capture_output=True).stdout
    names = []
    for dep in field.split(","):
        name = re.split(r"[\s(|:]", dep.strip(), maxsplit=1)[0]
        if name:
            names.append(name)
    return names


@contextlib.contextmanager
def _lock(directory, prefix):
    """Held while roots of one prefix are looked up, pruned or made: two runs (two
    clones, or two terminals) would otherwise build into the same partial
    directory or prune the root that the other is making."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, prefix.rstrip("-") + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def cached_root(directory, prefix, suite, packages, recipe, what, log=print, stale=None,
                before_make=None):
    """The root of `suite` with `packages` in `directory`, named `prefix` and a key,
    made first when missing. Roots of the same prefix with another key are of no
    more use and go, and so do the names for which `stale` is true.
    `before_make(partial)` runs before mmdebstrap, and may raise to refuse."""
    key = hashlib.sha256(f"{recipe} {suite} {MIRROR} {' '.join(packages)}".encode()).hexdigest()
    root = os.path.join(directory, prefix + key[:16])
    with _lock(directory, prefix):
        if os.path.isfile(os.path.join(root, "etc", "os-release")):
            return root
        for old in os.listdir(directory):
            if (old.startswith(prefix) and not old.endswith(".lock")) or (stale and stale(old)):
                shutil.rmtree(os.path.join(directory, old), ignore_errors=True)
        partial = root + ".partial"
        if before_make is not None:
            before_make(partial)
        started = time.monotonic()
        log(f"{what}: making {suite} with mmdebstrap ({len(packages)} packages), "
            "once per package list")
        subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase", "--mode=root",
                        "--include=" + ",".join(packages), suite, partial, MIRROR], check=True)
        os.rename(partial, root)
        log(f"{what}: made in {time.monotonic() - started:.0f} s at {root}")
    return root
