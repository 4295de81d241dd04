"""The node's root file system: a Debian root of one suite (bookworm, trixie) made
by mmdebstrap with the packages of a worker node before its installation and the
dependencies of the package under test, kept in the user's cache directory under
a key of its suite and package list, so that it is built once per list.

A package whose dependencies the suite lacks cannot make a node of it: that is
found out first, from mmdebstrap's simulation, and raised as NotInstallable."""
import contextlib
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import time

SUITES = ("bookworm", "trixie")
MIRROR = "http://deb.debian.org/debian"
# A node as the cloud image leaves it: systemd, apt, dpkg, nftables, rsyslog and
# the tools that the daemon calls.
BASE_PACKAGES = ["systemd", "systemd-sysv", "dbus", "apt", "nftables", "procps", "util-linux",
                 "iproute2", "rsyslog"]
# Changes whenever the way the image is made changes, so that an old one is not used.
RECIPE = 2


class NotInstallable(Exception):
    """The suite has not every package that the package under test depends on."""

    def __init__(self, suite, missing, output):
        super().__init__(f"the package cannot be installed on Debian {suite}: it depends on "
                         f"{', '.join(missing)}, which {suite} does not have")
        self.suite = suite
        self.missing = missing
        self.output = output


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


def _check_installable(suite, packages, depends, partial):
    """Raises NotInstallable when apt in a simulated root of the suite cannot find
    one of the package's dependencies; a couple of seconds."""
    res = subprocess.run(["mmdebstrap", "--variant=minbase", "--mode=root", "--simulate",
                          "--include=" + ",".join(packages), suite, partial, MIRROR],
                         text=True, capture_output=True)
    shutil.rmtree(partial, ignore_errors=True)
    if res.returncode == 0:
        return
    output = res.stdout + res.stderr
    missing = [d for d in depends if re.search(
        rf"Unable to locate package {re.escape(d)}$|Package '{re.escape(d)}' has no "
        "installation candidate", output, re.M)]
    if missing:
        raise NotInstallable(suite, missing, output)
    raise AssertionError(f"mmdebstrap could not resolve the node's packages on {suite}:\n"
                         f"{output[-3000:]}")


@contextlib.contextmanager
def _suite_lock(images, suite):
    """Held while a suite's image is looked up, pruned or built: two runs of the
    tier (two clones, or two terminals) would otherwise build into the same
    partial directory or prune the image that the other is building."""
    os.makedirs(images, exist_ok=True)
    with open(os.path.join(images, f"image-{suite}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def image_root(deb, suite, log=print):
    """The cached root of `suite` for the package `deb`, built first when missing."""
    depends = package_depends(deb)
    packages = sorted(set(BASE_PACKAGES + depends))
    key = hashlib.sha256(f"{RECIPE} {suite} {MIRROR} {' '.join(packages)}".encode()).hexdigest()
    images = cache_dir()
    root = os.path.join(images, f"image-{suite}-{key[:16]}")
    with _suite_lock(images, suite):
        if not os.path.isfile(os.path.join(root, "etc", "os-release")):
            _build(root, images, suite, packages, depends, log)
    return root


def _build(root, images, suite, packages, depends, log):
    # Images of this suite's other package lists are of no more use, nor those of
    # the recipe before suites (no suite in their name); another suite's image
    # may be in use by a node beside this one.
    for old in os.listdir(images):
        if old.startswith(f"image-{suite}-") or re.fullmatch(r"image-[0-9a-f]{16}(\.partial)?",
                                                              old):
            shutil.rmtree(os.path.join(images, old), ignore_errors=True)
    partial = root + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    _check_installable(suite, packages, depends, partial)
    started = time.monotonic()
    log(f"node image: building {suite} with mmdebstrap ({len(packages)} packages), "
        "once per package list")
    subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase", "--mode=root",
                    "--include=" + ",".join(packages), suite, partial, MIRROR], check=True)
    os.rename(partial, root)
    log(f"node image: built in {time.monotonic() - started:.0f} s at {root}")
