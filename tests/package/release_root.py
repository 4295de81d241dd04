"""A minimal Debian root of a given release (SUITE) holding what the package
depends on, made by mmdebstrap from Debian's mirror and kept in the user's cache
directory under a key of the suite and its package list, so that it is made once
per list (about 10 s)."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import time

# The node image's cache and the package's dependency names, shared with the
# real-node tier.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "node"))
from node_image import MIRROR, cache_dir, package_depends  # noqa: E402

# Changes whenever the way the root is made changes, so that an old one is not used.
RECIPE = 1


def roots_dir():
    return os.path.join(os.path.dirname(cache_dir()), "release-roots")


def release_root(suite, deb, log=print):
    """The cached root of `suite` with the dependencies of `deb`, made first when
    missing. apt in mmdebstrap resolves each name as the suite has it: a library
    renamed there must be provided under its old name."""
    packages = sorted(set(["apt"] + package_depends(deb)))
    key = hashlib.sha256(f"{RECIPE} {suite} {MIRROR} {' '.join(packages)}".encode()).hexdigest()
    roots = roots_dir()
    root = os.path.join(roots, f"{suite}-{key[:16]}")
    if os.path.isfile(os.path.join(root, "etc", "os-release")):
        return root
    os.makedirs(roots, exist_ok=True)
    # Roots of this suite with another package list are of no more use.
    for old in os.listdir(roots):
        if old.startswith(suite + "-"):
            shutil.rmtree(os.path.join(roots, old), ignore_errors=True)
    partial = root + ".partial"
    started = time.monotonic()
    log(f"release root: making {suite} with mmdebstrap ({len(packages)} packages)")
    subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase", "--mode=root",
                    "--include=" + ",".join(packages), suite, partial, MIRROR], check=True)
    os.rename(partial, root)
    log(f"release root: made in {time.monotonic() - started:.0f} s at {root}")
    return root
