"""The node's root file system: a Debian root of one suite (bookworm, trixie) made
by mmdebstrap with the packages of a worker node before its installation and the
dependencies of the package under test, kept in the user's cache directory under
a key of its suite and package list, so that it is built once per list.

A package whose dependencies the suite lacks cannot make a node of it: that is
found out first, from mmdebstrap's simulation, and raised as NotInstallable."""
import os
import re
import shutil
import subprocess

from harness.debian_root import MIRROR, cache_dir as roots_cache, cached_root, package_depends

SUITES = ("bookworm", "trixie")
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
    return os.path.join(roots_cache(), "node")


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


def image_root(deb, suite, log=print):
    """The cached root of `suite` for the package `deb`, built first when missing."""
    depends = package_depends(deb)
    packages = sorted(set(BASE_PACKAGES + depends))
    # Images of this suite's other package lists are of no more use, nor those of
    # the recipe before suites (no suite in their name); another suite's image
    # may be in use by a node beside this one.
    return cached_root(
        cache_dir(), f"image-{suite}-", suite, packages, RECIPE, "node image", log=log,
        stale=lambda name: re.fullmatch(r"image-[0-9a-f]{16}(\.partial)?", name) is not None,
        before_make=lambda partial: _check_installable(suite, packages, depends, partial))
