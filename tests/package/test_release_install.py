"""The package that the package test made, installed on another Debian release
(SUITE, default trixie, Debian 13): a minimal root of that release from Debian's
mirror (release_root.py, cached), the package installed there with dpkg -i and
its dependencies resolved by apt, and the installed daemon answering health from
inside that root (install_in_root.sh, in private namespaces).

The gRPC stack is linked in, so the package depends only on libraries that keep
their names across releases (glibc, libstdc++, OpenSSL, zlib): this is where a
dependency that another release renamed or dropped shows.

Environment: VQ_PACKAGE_DIR, where the package is; SUITE, the release. Needs
root, mmdebstrap and network access to Debian's mirror."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from release_root import release_root

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE_DIR = pathlib.Path(os.environ["VQ_PACKAGE_DIR"])
SUITE = os.environ.get("SUITE", "trixie")


def test_package_installs_and_serves_health(capsys):
    debs = list(PACKAGE_DIR.glob("vq-node-adm_*.deb"))
    assert len(debs) == 1, f"not one package in {PACKAGE_DIR}: {debs}"
    with capsys.disabled():
        root = release_root(SUITE, str(debs[0]))
    proc = subprocess.run(["unshare", "--mount", "--net", "--pid", "--fork",
                           "--propagation", "private", str(HERE / "install_in_root.sh"),
                           root, str(debs[0])],
                          capture_output=True, text=True, timeout=300)
    report = dict(line.split(": ", 1) for line in proc.stdout.splitlines() if ": " in line)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert report.get("status", "").strip() == "ii", proc.stdout + proc.stderr
    assert report.get("health") == "SERVING", proc.stdout + proc.stderr
    assert report.get("exit") == "0", proc.stdout + proc.stderr


if __name__ == "__main__":
    missing = [tool for tool in ("mmdebstrap", "unshare") if shutil.which(tool) is None]
    if os.geteuid() != 0 or missing:
        reason = "it needs root" if os.geteuid() != 0 else f"{', '.join(missing)} missing"
        print("#" * 72 + f"\n# {SUITE.upper()} INSTALL TEST NOT RUN: {reason}.\n" + "#" * 72,
              file=sys.stderr)
        sys.exit(77)
    sys.exit(pytest.main(["-p", "no:cacheprovider", "-q", "-rfEs", __file__]))
