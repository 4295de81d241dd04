"""The node's root file system: a Debian bookworm root made by mmdebstrap with the
packages of a worker node before its installation and the dependencies of the
package under test, kept in the user's cache directory under a key of its package
list, so that it is built once per list."""
import hashlib
import os
import re
import shutil
import subprocess
import time

SUITE = "bookworm"
MIRROR = "http://deb.debian.org/debian"
# A node as the cloud image leaves it: systemd, apt, dpkg, nftables, rsyslog and
# the tools that the daemon calls.
BASE_PACKAGES = ["systemd", "systemd-sysv", "dbus", "apt", "nftables", "procps", "util-linux",
                 "iproute2", "rsyslog"]
# Changes whenever the way the image is made changes, so that an old one is not used.
RECIPE = 1


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "vq-node-adm", "node")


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


def image_root(deb, log=print):
    """The cached root for the package `deb`, built first when missing."""
    packages = sorted(set(BASE_PACKAGES + package_depends(deb)))
    key = hashlib.sha256(f"{RECIPE} {SUITE} {MIRROR} {' '.join(packages)}".encode()).hexdigest()
    images = cache_dir()
    root = os.path.join(images, "image-" + key[:16])
    if os.path.isfile(os.path.join(root, "etc", "os-release")):
        return root
    os.makedirs(images, exist_ok=True)
    # Images of other package lists are of no more use.
    for old in os.listdir(images):
        if old.startswith("image-"):
            shutil.rmtree(os.path.join(images, old), ignore_errors=True)
    partial = root + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    started = time.monotonic()
    log(f"node image: building with mmdebstrap ({len(packages)} packages), once per package list")
    subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase", "--mode=root",
                    "--include=" + ",".join(packages), SUITE, partial, MIRROR], check=True)
    os.rename(partial, root)
    log(f"node image: built in {time.monotonic() - started:.0f} s at {root}")
    return root
