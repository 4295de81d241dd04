"""The node's local apt repository: Debian's real haproxy, containerd and runc
with whatever of their dependencies the node image lacks, stand-ins for the
packages only the vendor repositories have (containerd.io, kubelet,
vq-node-health), the package under test repacked at a higher version and
Debian's haproxy repacked at a higher one, each shipping changed configuration
files.

build_repository() fills a flat repository that apt takes as
`deb [trusted=yes] http://node-repo.test/ ./`. Debian's packages are
downloaded once per image and kept in the user's cache directory; the small
packages are built afresh each time, which takes well under a second.

Run as a script (OUT_DIR SELF_DEB IMAGE_STATUS SUITE) it builds the repository and
prints the versions it holds as JSON.
"""
import datetime
import fcntl
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import node_image

# Debian's packages the node components come from; apt adds what they need.
DEBIAN_PACKAGES = ("haproxy", "containerd", "runc")


def debian_sources(suite):
    """Where they come from: the suites a node of `suite` follows."""
    return (
        f"deb http://deb.debian.org/debian {suite} main",
        f"deb http://deb.debian.org/debian {suite}-updates main",
        f"deb http://deb.debian.org/debian-security {suite}-security main",
    )


# Two of each pinned component, so that tests can move between them. Only the
# older containerd.io can be held up in its preinst.
CONTAINERD_IO_VERSIONS = ("1.7.22-1", "1.7.24-1")
KUBELET_VERSIONS = ("1.31.1-1.1", "1.31.2-1.1")
NODE_HEALTH_VERSION = "1.0.0"
# Appended to the version of the package under test: Debian orders "X+node1"
# after "X", so apt takes the repacked package as an upgrade.
SELF_VERSION_SUFFIX = "+node1"
# The repacked package ships a changed configuration and this template, as a new
# version may: dpkg must not stop at its prompt where the node changed them.
SELF_CHANGED_TEMPLATE = "/etc/vq-node-adm/templates/haproxy.cfg.gotpl"
SELF_CONFIG = "/etc/vq-node-adm/vq-node-adm.yaml"
# Debian's haproxy repacked one epoch up (so that a pin of Debian's version,
# "V*", does not match it) with a changed shipped haproxy.cfg, as a real
# haproxy upgrade's may be: the node's copy is the daemon's render.
HAPROXY_CONFIG = "/etc/haproxy/haproxy.cfg"

# Files the stand-ins leave for the tests; /run is gone after a reboot.
TEST_STATE_DIR = "/run/vq-node-test"

MAINTAINER = "vq-node-adm maintainers <vq-node-adm@example.com>"

# How many downloaded sets (one for each image) the cache keeps.
KEEP_DOWNLOAD_SETS = 3


def cache_dir() -> pathlib.Path:
    return pathlib.Path(node_image.cache_dir())


def _run(args, **kwargs):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, check=False, **kwargs)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (exit %d):\n%s%s" % (
            " ".join(str(a) for a in args), proc.returncode, proc.stdout, proc.stderr))
    return proc.stdout


def _stanzas(text: str):
    """Yields the fields of each deb822 stanza (first line of each field only)."""
    fields = {}
    for line in text.splitlines():
        if not line.strip():
            if fields:
                yield fields
            fields = {}
        elif not line[0].isspace() and ":" in line:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    if fields:
        yield fields


def _download_key(image_status: pathlib.Path, arch: str, sources) -> str:
    # The package list alone: a change of the status file that leaves every
    # package where it was (a reordering, a conffile hash) needs no new download.
    installed = sorted(
        "%s %s %s %s" % (f.get("Package"), f.get("Architecture"), f.get("Version"), f.get("Status"))
        for f in _stanzas(image_status.read_text(encoding="utf-8", errors="replace")))
    digest = hashlib.sha256()
    for line in installed + ["--"] + list(DEBIAN_PACKAGES) + ["--", arch] + list(sources):
        digest.update(line.encode() + b"\n")
    return digest.hexdigest()[:24]


def _apt_options(state: pathlib.Path, image_status: pathlib.Path, archives: pathlib.Path, arch: str):
    # Everything apt reads or writes is private, except its configuration and
    # keyrings: the host's packages, lists and caches stay untouched, and the
    # host's own sources and pins play no part.
    return [
        "-o", "Dir::State::status=%s" % image_status,
        "-o", "Dir::State::Lists=%s" % (state / "lists"),
        "-o", "Dir::State::extended_states=%s" % (state / "extended_states"),
        "-o", "Dir::Etc::sourcelist=%s" % (state / "sources.list"),
        "-o", "Dir::Etc::sourceparts=%s" % (state / "empty"),
        "-o", "Dir::Etc::preferences=%s" % (state / "empty" / "preferences"),
        "-o", "Dir::Etc::preferencesparts=%s" % (state / "empty"),
        "-o", "Dir::Cache=%s" % (state / "cache"),
        "-o", "Dir::Cache::pkgcache=",
        "-o", "Dir::Cache::srcpkgcache=",
        "-o", "Dir::Cache::archives=%s" % archives,
        "-o", "APT::Architecture=%s" % arch,
        "-o", "APT::Architectures=%s" % arch,
        # The node installs recommends, but apt skips one that no repository
        # has; left out here, runc's criu does not bring python3 to the node.
        "-o", "APT::Install-Recommends=false",
        "-o", "Acquire::Languages=none",
        "-o", "Debug::NoLocking=1",
    ]


def _download_debian(image_status: pathlib.Path, suite: str) -> pathlib.Path:
    """The directory of Debian's .debs the image needs, downloaded on first use."""
    arch = _run(["dpkg", "--print-architecture"]).strip()
    root = cache_dir()
    sets = root / "repo-debs"
    sets.mkdir(parents=True, exist_ok=True)
    sources = debian_sources(suite)
    key = _download_key(image_status, arch, sources)
    done = sets / key
    with open(root / "repo.lock", "w") as lock:
        # Builds running side by side download once.
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not done.is_dir():
            state = root / "repo-apt"
            for sub in ("lists/partial", "cache", "empty"):
                (state / sub).mkdir(parents=True, exist_ok=True)
            (state / "sources.list").write_text("\n".join(sources) + "\n")
            tmp = pathlib.Path(tempfile.mkdtemp(prefix=".download-", dir=sets))
            try:
                (tmp / "partial").mkdir()
                opts = _apt_options(state, image_status, tmp, arch)
                _run(["apt-get", *opts, "-q", "update"])
                _run(["apt-get", *opts, "-q", "-y", "--download-only", "install", *DEBIAN_PACKAGES])
                shutil.rmtree(tmp / "partial")
                for leftover in tmp.iterdir():
                    if leftover.suffix != ".deb":
                        leftover.unlink()
                # Renamed only when complete: a build cut short leaves no set
                # that a later build would take as whole.
                tmp.rename(done)
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
        os.utime(done)
        _prune(sets, keep=done)
    return done


def _prune(sets: pathlib.Path, keep: pathlib.Path):
    # Called under the lock: a download directory left now is one of a build
    # that was killed.
    for broken in sets.glob(".download-*"):
        shutil.rmtree(broken, ignore_errors=True)
    others = sorted((p for p in sets.iterdir() if p.is_dir() and p != keep),
                    key=lambda p: p.stat().st_mtime, reverse=True)
    for old in others[KEEP_DOWNLOAD_SETS - 1:]:
        shutil.rmtree(old, ignore_errors=True)


def _deb_fields(deb: pathlib.Path) -> dict:
    return next(_stanzas(_run(["dpkg-deb", "-f", str(deb)])))


def _pool_name(fields: dict) -> str:
    # As in Debian's pool: no epoch, so no ':' or '%' in a URI.
    version = fields["Version"].split(":", 1)[-1]
    return "%s_%s_%s.deb" % (fields["Package"], version, fields["Architecture"])


def _build(tree: pathlib.Path, out_dir: pathlib.Path, control: dict, scripts=None, files=None):
    """Builds a package from control fields, maintainer scripts and files."""
    shutil.rmtree(tree, ignore_errors=True)
    for path, (mode, content) in (files or {}).items():
        target = tree / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(content)
        target.chmod(mode)
    size = sum(f.stat().st_size for f in tree.rglob("*") if f.is_file())
    debian = tree / "DEBIAN"
    debian.mkdir(parents=True)
    for name, content in (scripts or {}).items():
        (debian / name).write_text(content)
        (debian / name).chmod(0o755)
    (debian / "control").touch(mode=0o644)
    # Modes do not follow the caller's umask: dpkg-deb refuses a 0700 DEBIAN.
    for d in [tree, *tree.rglob("*")]:
        if d.is_dir():
            d.chmod(0o755)
    fields = {
        "Package": control["Package"],
        "Version": control["Version"],
        "Architecture": "all",
        "Maintainer": MAINTAINER,
        "Installed-Size": str(max(1, (size + 1023) // 1024)),
        **{k: v for k, v in control.items() if k not in ("Package", "Version", "Description")},
        "Section": "admin",
        "Priority": "optional",
        "Description": control["Description"],
    }
    (debian / "control").write_text("".join("%s: %s\n" % kv for kv in fields.items()))
    deb = out_dir / _pool_name(fields)
    _run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", str(tree), str(deb)])
    shutil.rmtree(tree)
    return deb


def _doc(package: str, text: str) -> dict:
    return {"/usr/share/doc/%s/README.node-test" % package: (0o644, text)}


# The older containerd.io can stop in its preinst, so that a test can cut dpkg
# short (by killing the node) with the package half unpacked.
_SLOW_PREINST = """#!/bin/sh
set -e
if [ -e {state}/slow-dpkg ]; then
    touch {state}/preinst-reached
    sleep 60
fi
exit 0
"""

# /usr/bin/kubelet of the stand-in package, with its version and state
# directory filled in.
_KUBELET = pathlib.Path(__file__).with_name("kubelet_stand_in.sh")


def _test_packages(out_dir: pathlib.Path, work: pathlib.Path) -> dict:
    for i, version in enumerate(CONTAINERD_IO_VERSIONS):
        _build(work / "containerd.io", out_dir, {
            "Package": "containerd.io",
            "Version": version,
            "Depends": "containerd, runc",
            "Description": "container runtime (node test stand-in)",
        }, scripts={"preinst": _SLOW_PREINST.format(state=TEST_STATE_DIR)} if i == 0 else None,
            files=_doc("containerd.io", "Stand-in for the node tests; Debian's containerd does the work.\n"))
    for version in KUBELET_VERSIONS:
        script = (_KUBELET.read_text().replace("@VERSION@", version.split("-", 1)[0])
                  .replace("@STATE@", TEST_STATE_DIR))
        _build(work / "kubelet", out_dir, {
            "Package": "kubelet",
            "Version": version,
            "Description": "Kubernetes node agent (node test stand-in)",
        }, files={"/usr/bin/kubelet": (0o755, script)})
    _build(work / "vq-node-health", out_dir, {
        "Package": "vq-node-health",
        "Version": NODE_HEALTH_VERSION,
        "Description": "node health agent (node test stand-in)",
    }, files=_doc("vq-node-health", "Stand-in for the node tests.\n"))
    return {
        "containerd.io": list(CONTAINERD_IO_VERSIONS),
        "kubelet": list(KUBELET_VERSIONS),
        "vq-node-health": NODE_HEALTH_VERSION,
    }


def _repack(deb: pathlib.Path, out_dir: pathlib.Path, work: pathlib.Path, new_version,
            appended: dict, name_tag: str) -> str:
    """deb at the version new_version(old) with each text of `appended` added to
    the end of its file (by the node's path); returns the new version."""
    tree = work / "repack"
    _run(["dpkg-deb", "-R", str(deb), str(tree)])
    control = tree / "DEBIAN" / "control"
    lines = control.read_text().splitlines(keepends=True)
    version = None
    for i, line in enumerate(lines):
        if line.startswith("Version:"):
            version = new_version(line.split(":", 1)[1].strip())
            lines[i] = "Version: %s\n" % version
    if version is None:
        raise RuntimeError("%s has no Version field" % deb)
    control.write_text("".join(lines))
    conffiles = (tree / "DEBIAN" / "conffiles").read_text().split()
    for path, text in appended.items():
        # dpkg hashes conffiles itself at unpacking; they are in no md5sums file.
        assert path in conffiles, f"{path} is no conffile of {deb.name}"
        with open(tree / path.lstrip("/"), "a") as f:
            f.write(text)
    fields = dict(_deb_fields(deb), Version=version)
    name = _pool_name(fields).replace("_", "_%s" % name_tag, 1) if name_tag else _pool_name(fields)
    _run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", str(tree), str(out_dir / name)])
    shutil.rmtree(tree)
    return version


def _repack_self(self_deb: pathlib.Path, out_dir: pathlib.Path, work: pathlib.Path) -> str:
    return _repack(self_deb, out_dir, work, lambda v: v + SELF_VERSION_SUFFIX, {
        SELF_CONFIG: "# shipped with the next version\n",
        # A template comment: the next version renders the same files.
        SELF_CHANGED_TEMPLATE: "{{/* shipped with the next version */}}\n",
    }, "")


def _epoch_up(version: str) -> str:
    epoch, colon, rest = version.partition(":")
    return "%d:%s" % (int(epoch) + 1, rest) if colon else "1:" + version


def _repack_haproxy(haproxy_deb: pathlib.Path, out_dir: pathlib.Path, work: pathlib.Path) -> str:
    return _repack(haproxy_deb, out_dir, work, _epoch_up,
                   {HAPROXY_CONFIG: "# shipped with the next version\n"}, "next-")


def _write_index(out_dir: pathlib.Path):
    packages = _run(["dpkg-scanpackages", "--multiversion", "."], cwd=out_dir)
    (out_dir / "Packages").write_text(packages)
    # apt-ftparchive would do, but it is one more package to install for a
    # file this small: the date and the index's sizes and hashes.
    data = packages.encode()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S UTC")
    release = ["Origin: vq-node-test", "Label: vq-node-test", "Date: " + date]
    for field, algo in (("MD5Sum", "md5"), ("SHA256", "sha256"), ("SHA512", "sha512")):
        release.append("%s:" % field)
        release.append(" %s %d Packages" % (hashlib.new(algo, data).hexdigest(), len(data)))
    (out_dir / "Release").write_text("\n".join(release) + "\n")


def build_repository(out_dir: pathlib.Path, self_deb: pathlib.Path, image_status: pathlib.Path,
                     suite: str) -> dict:
    """Fills out_dir with the node's repository of `suite` and returns the
    versions it holds: a string for a package of one version, a list (oldest
    first) for one of several; "haproxy-next" is the repacked haproxy. The
    original version of self_deb is left out: the node has it installed
    already."""
    out_dir = pathlib.Path(out_dir)
    self_deb = pathlib.Path(self_deb).resolve()
    image_status = pathlib.Path(image_status).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    for old in out_dir.iterdir():
        if old.suffix == ".deb" or old.name in ("Packages", "Release"):
            old.unlink()

    facts = {}
    haproxy_deb = None
    for deb in sorted(_download_debian(image_status, suite).glob("*.deb")):
        fields = _deb_fields(deb)
        # Copied, not linked: a test that damages a package in the repository
        # must not damage the cache.
        shutil.copyfile(deb, out_dir / _pool_name(fields))
        if fields["Package"] in DEBIAN_PACKAGES:
            facts[fields["Package"]] = fields["Version"]
        if fields["Package"] == "haproxy":
            haproxy_deb = deb
    missing = set(DEBIAN_PACKAGES) - set(facts)
    if missing:
        # The image has them already; the tests need them in the repository.
        raise RuntimeError("the node image already holds %s" % ", ".join(sorted(missing)))

    with tempfile.TemporaryDirectory(prefix="node-repo-") as work:
        facts.update(_test_packages(out_dir, pathlib.Path(work)))
        facts["vq-node-adm"] = _repack_self(self_deb, out_dir, pathlib.Path(work))
        facts["haproxy-next"] = _repack_haproxy(haproxy_deb, out_dir, pathlib.Path(work))
    _write_index(out_dir)
    return facts


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: node_repository.py OUT_DIR SELF_DEB IMAGE_STATUS SUITE")
    print(json.dumps(build_repository(*map(pathlib.Path, sys.argv[1:4]), sys.argv[4]), indent=2))
