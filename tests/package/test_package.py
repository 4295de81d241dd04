"""The Debian package as a node gets it: made by scripts/package.sh from the
programs of the build under test, installed with dpkg into a throwaway root that has a dpkg
database of its own, checked, then removed and purged again.

The machine's own package state is never touched: dpkg --root works on the
throwaway root and its database alone. The maintainer scripts run outside a
chroot (--force-script-chrootless; the root holds no shell to chroot into) with
DPKG_ROOT naming the root, which debhelper's snippets and deb-systemd-helper
honour: the unit is enabled and disabled inside the root. The snippets that
would reach the running systemd (daemon-reload, start, stop) find recording
stand-ins for systemctl and deb-systemd-invoke first on PATH, so nothing
reaches the machine's service manager even where systemd runs.

Environment: VQ_REPO, the checkout; VQ_BUILD_DIR, the build whose programs go
into the package (configured by the release preset); VQ_PACKAGE_DIR, where the
package is made; VQ_EXPECT_CTL=1 when the build has the operator client. Needs
root (dpkg, unshare)."""
import gzip
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

import pytest
import yaml

HERE = pathlib.Path(__file__).resolve().parent
REPO = pathlib.Path(os.environ.get("VQ_REPO", HERE.parent.parent))
BUILD_DIR = pathlib.Path(os.environ.get("VQ_BUILD_DIR", REPO / "build"))
PACKAGE_DIR = pathlib.Path(os.environ.get("VQ_PACKAGE_DIR", BUILD_DIR / "package"))
EXPECT_CTL = os.environ.get("VQ_EXPECT_CTL") == "1"

PACKAGE = "vq-node-adm"
CONFIG = "/etc/vq-node-adm/vq-node-adm.yaml"
TEMPLATES = "/etc/vq-node-adm/templates"
UNIT_DIRS = ("/lib/systemd/system", "/usr/lib/systemd/system")
# The daemon's files outside its package, which a purge removes.
DAEMON_STATE = ("/var/lib/vq-node-adm/node-files.json", "/var/lib/vq-node-adm/tasks.jsonl",
                "/var/lib/prometheus/node-exporter/vq_node_adm.prom")
ENABLED_LINK = "/etc/systemd/system/multi-user.target.wants/vq-node-adm.service"
# Unit settings that would keep a root daemon from installing packages, writing
# /etc, managing services, changing the network or rebooting.
SANDBOXING = ("User", "DynamicUser", "ProtectSystem", "ProtectHome", "ReadOnlyPaths",
              "InaccessiblePaths", "PrivateDevices", "PrivateNetwork", "PrivateUsers",
              "NoNewPrivileges", "CapabilityBoundingSet", "AmbientCapabilities",
              "ProtectKernelTunables", "ProtectKernelModules", "ProtectControlGroups",
              "RestrictAddressFamilies", "SystemCallFilter", "RestrictNamespaces",
              "PrivateMounts", "ProtectClock", "ProtectHostname")


def run(cmd, check=True, **kwargs):
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kwargs)
    if check:
        assert proc.returncode == 0, f"{shlex.join(map(str, cmd))}:\n{proc.stdout}\n{proc.stderr}"
    return proc


@pytest.fixture(scope="session")
def deb():
    proc = subprocess.run([str(REPO / "scripts" / "package.sh")], capture_output=True, text=True,
                          timeout=570, env={**os.environ, "PACKAGE_DIR": str(PACKAGE_DIR),
                                             "BUILD_DIR": str(BUILD_DIR)})
    assert proc.returncode == 0, f"scripts/package.sh failed:\n{proc.stdout[-6000:]}\n{proc.stderr}"
    debs = list(PACKAGE_DIR.glob(f"{PACKAGE}_*.deb"))
    assert len(debs) == 1, f"not one {PACKAGE} package in {PACKAGE_DIR}: {debs}"
    return debs[0]


class Root:
    """A throwaway root with an empty dpkg database, and dpkg run on it."""

    def __init__(self, path):
        self.path = path
        admin = path / "var/lib/dpkg"
        for sub in ("info", "updates", "triggers"):
            (admin / sub).mkdir(parents=True)
        for name in ("status", "available"):
            (admin / name).touch()
        # Stand-ins for the programs that talk to the running service manager.
        self.calls = path.parent / "calls"
        self.bin = path.parent / "bin"
        self.bin.mkdir()
        for name in ("systemctl", "deb-systemd-invoke"):
            stand_in = self.bin / name
            stand_in.write_text(f'#!/bin/sh\necho "{name} $*" >>"{self.calls}"\n')
            stand_in.chmod(0o755)
        self.empty = self.tree()

    def tree(self):
        return {p.relative_to(self.path).as_posix() for p in self.path.rglob("*")}

    def dpkg(self, *args):
        env = {**os.environ, "PATH": f"{self.bin}:{os.environ['PATH']}"}
        return run(["dpkg", f"--root={self.path}", "--force-script-chrootless",
                    "--force-depends", f"--log={self.path.parent / 'dpkg.log'}", *args], env=env)

    def status(self):
        return run(["dpkg-query", f"--root={self.path}", "-W", "-f=${db:Status-Abbrev}",
                    PACKAGE], check=False).stdout.strip()

    def file(self, path):
        return self.path / path.lstrip("/")

    def unit(self):
        units = [self.file(d) / "vq-node-adm.service" for d in UNIT_DIRS]
        found = [u for u in units if u.exists()]
        assert len(found) == 1, f"unit file: {found}"
        return found[0]


def new_root():
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="vq-package-"))
    (scratch / "root").mkdir()
    return scratch, Root(scratch / "root")


@pytest.fixture(scope="module")
def installed(deb):
    scratch, root = new_root()
    root.dpkg("--install", str(deb))
    yield root
    shutil.rmtree(scratch)


def unit_settings(text):
    """The unit's settings as (section, key) -> list of values."""
    settings, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, _, value = line.partition("=")
        settings.setdefault((section, key.strip()), []).append(value.strip())
    return settings


def test_install_puts_the_programs_configuration_and_templates_in_place(installed):
    assert installed.status() == "ii"
    programs = ["vq-node-adm"] + ["vq-node-admctl"] * EXPECT_CTL
    for program in programs:
        path = installed.file(f"/usr/bin/{program}")
        assert path.is_file() and os.access(path, os.X_OK), program
        # Loads and runs with the libraries it was linked against.
        run([path, "--help"])
        assert installed.file(f"/usr/share/man/man1/{program}.1.gz").is_file(), program

    shipped = {p.relative_to(REPO / "templates").as_posix(): p.read_bytes()
               for p in (REPO / "templates").rglob("*") if p.is_file()}
    del shipped["README.md"]
    root_templates = installed.file(TEMPLATES)
    installed_templates = {p.relative_to(root_templates).as_posix(): p.read_bytes()
                           for p in root_templates.rglob("*") if p.is_file()}
    assert installed_templates == shipped

    conffiles = installed.file(f"/var/lib/dpkg/info/{PACKAGE}.conffiles").read_text().split()
    assert sorted(conffiles) == sorted([CONFIG] + [f"{TEMPLATES}/{t}" for t in shipped])


# The font macros that set their arguments alternately in two fonts, with no
# space between them.
ALTERNATING_FONTS = (".BR", ".RB", ".BI", ".IB", ".IR", ".RI")


def glued_words(page):
    """The lines of a manual page's source where an alternating-font macro runs
    two words together ('.BR sh ). The record' renders 'sh).Therecord'), which
    groff does not warn about."""
    glued = []
    for line in page.splitlines():
        macro, _, rest = line.partition(" ")
        if macro not in ALTERNATING_FONTS:
            continue
        # Escapes (\(dq, \fB) are no letters of a word.
        args = [re.sub(r"\\\(..|\\\[[^]]*\]|\\f.", "~", a)
                for a in shlex.split(rest.replace("\\", "\\\\"))]
        if any(re.search(r"[A-Za-z0-9.,;]$", a) and re.match(r"[A-Za-z0-9]", b)
               for a, b in zip(args, args[1:])):
            glued.append(line)
    return glued


def test_glued_words_found():
    assert glued_words(".BR sh ). The record\n.BR vq-node-adm (1),\n.IR HOST : PORT\n"
                       ".RB \\(dq vq\\-node\\-admctl: \\(dq;\n") == [".BR sh ). The record"]


def test_manual_pages_render_without_warnings(installed):
    pages = sorted(installed.file("/usr/share/man").rglob("*.gz"))
    assert len(pages) >= 1 + EXPECT_CTL, pages
    for page in pages:
        # man runs the page through groff with every warning on (-ww).
        proc = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True,
                              text=True, env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat"})
        assert (proc.returncode, proc.stderr) == (0, ""), page
        assert glued_words(gzip.decompress(page.read_bytes()).decode()) == [], page


def test_bash_completion_where_bash_completion_looks(installed):
    if not EXPECT_CTL:
        pytest.skip("no vq-node-admctl in this build")
    completion = installed.file("/usr/share/bash-completion/completions/vq-node-admctl")
    proc = subprocess.run(["bash", "-c", '. "$0" && complete -p vq-node-admctl', completion],
                          capture_output=True, text=True)
    assert (proc.returncode, proc.stdout) == (0, "complete -F _vq_node_admctl vq-node-admctl\n")


# The gRPC stack is linked in from these source packages' static archives,
# each with the -dev package that holds them.
STATIC_SOURCES = {"abseil": "libabsl-dev", "c-ares": "libc-ares-dev", "grpc": "libgrpc-dev",
                  "protobuf": "libprotobuf-dev", "re2": "libre2-dev", "yaml-cpp": "libyaml-cpp-dev"}
# glibc, libstdc++, OpenSSL and zlib stay shared, so that their security
# updates reach the programs.
SHARED = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libstdc++.so.6", "libgcc_s.so.1",
          "libssl.so.3", "libcrypto.so.3", "libz.so.1"}
# The client writes its support bundle through libarchive, shared as well.
PROGRAM_SHARED = {"vq-node-adm": SHARED, "vq-node-admctl": SHARED | {"libarchive.so.13"}}


def test_package_names_the_linked_in_sources_and_depends_on_no_grpc_library(deb):
    fields = dict(line.split(": ", 1) for line in run(
        ["dpkg-deb", "-f", deb, "Depends", "Static-Built-Using"]).stdout.splitlines())
    depends = [d.strip().split()[0] for d in fields["Depends"].split(",")]
    assert {"libc6", "libstdc++6", "libssl3", "zlib1g"} <= set(depends)
    linked_in = ("libabsl", "libgrpc", "libgpr", "libupb", "libaddress-sorting", "libre2",
                 "libc-ares", "libprotobuf", "libyaml-cpp")
    assert not [d for d in depends if d.startswith(linked_in)], depends

    built_using = {}
    for entry in fields["Static-Built-Using"].split(", "):
        source, version = entry.split(" (= ")
        built_using[source] = version.rstrip(")")
    assert built_using == {
        source: run(["dpkg-query", "-W", "-f=${source:Version}", dev]).stdout
        for source, dev in STATIC_SOURCES.items()}


def test_programs_keep_their_hardening_and_load_only_the_shared_base(installed):
    programs = ["vq-node-adm"] + ["vq-node-admctl"] * EXPECT_CTL
    for program in programs:
        path = installed.file(f"/usr/bin/{program}")
        dynamic = run(["readelf", "--file-header", "--dynamic", "--program-headers", "--wide",
                       path]).stdout
        needed = {line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                  if "(NEEDED)" in line}
        assert needed <= PROGRAM_SHARED[program], (program, needed - PROGRAM_SHARED[program])
        assert "DYN (Position-Independent Executable file)" in dynamic, program
        assert "BIND_NOW" in dynamic and "GNU_RELRO" in dynamic, program
        symbols = {s.split("@")[0] for s in run(
            ["nm", "--dynamic", "--undefined-only", "--format=just-symbols", path]).stdout.split()}
        assert "__stack_chk_fail" in symbols, program
        assert {s for s in symbols if s.endswith("_chk")} - {"__stack_chk_fail"}, (
            f"{program}: no fortified call")


def test_shipped_configuration_listens_on_loopback_only(installed):
    cfg = yaml.safe_load(installed.file(CONFIG).read_text())
    assert cfg["server"]["ip"] == "127.0.0.1"
    assert (cfg["server"]["port"], cfg["server"]["protocol"]) == (50051, "tcp")
    assert cfg["node"]["templates_dir"] == TEMPLATES
    # Transport security is the operator's to set up: no certificate ships.
    assert "tls" not in cfg["server"]


def test_installed_daemon_starts_with_the_shipped_configuration(installed):
    """The daemon reads the conffile as installed and listens on the loopback
    address, in a network namespace of its own so that the port is free."""
    daemon = subprocess.Popen(
        ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0" --config "$1"',
         installed.file("/usr/bin/vq-node-adm"), installed.file(CONFIG)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # A daemon that neither starts nor fails (say, logging elsewhere) ends the
    # wait instead of hanging the test.
    watchdog = threading.Timer(60, daemon.kill)
    watchdog.start()
    try:
        lines = []
        for line in daemon.stdout:
            lines.append(line)
            if "Starting GRPC-server at" in line:
                break
        assert "Starting GRPC-server at 127.0.0.1:50051" in "".join(lines), (
            "".join(lines) + daemon.stderr.read() if daemon.poll() is not None else "".join(lines))
    finally:
        daemon.terminate()
        daemon.wait(timeout=60)
        watchdog.cancel()
    assert daemon.returncode == 0


def test_unit_starts_the_daemon_as_root_after_the_network(installed):
    settings = unit_settings(installed.unit().read_text())
    exec_start = shlex.split(settings[("Service", "ExecStart")][0])
    assert exec_start == ["/usr/bin/vq-node-adm", "--config", CONFIG]
    assert settings[("Service", "Restart")] == ["on-failure"]
    # The exit for a new version restarts the daemon and is no failure.
    assert settings[("Service", "RestartForceExitStatus")] == ["75"]
    assert settings[("Service", "SuccessExitStatus")] == ["75"]
    # Started once it serves; restarted when it stops answering its own health check.
    assert settings[("Service", "Type")] == ["notify"]
    assert settings[("Service", "NotifyAccess")] == ["main"]
    assert settings[("Service", "WatchdogSec")] == ["30s"]
    for key in ("After", "Wants"):
        values = " ".join(settings.get(("Unit", key), [])).split()
        assert "network-online.target" in values, key
    sandboxing = [key for section, key in settings if section == "Service" and key in SANDBOXING]
    assert sandboxing == []
    assert settings[("Install", "WantedBy")] == ["multi-user.target"]
    # deb-systemd-helper enabled it inside the root.
    link = installed.file(ENABLED_LINK)
    assert link.is_symlink() and os.readlink(link).endswith("/vq-node-adm.service")


def test_unit_passes_systemd_verification(installed, tmp_path):
    """systemd-analyze verify in a root of its own: the machine's units, the
    installed unit and daemon."""
    analyze = shutil.which("systemd-analyze")
    units = pathlib.Path("/usr/lib/systemd/system")
    if analyze is None or not (units / "multi-user.target").exists():
        pytest.skip("UNIT NOT VERIFIED: systemd-analyze or the system's units are missing")
    root = tmp_path / "verify"
    shutil.copytree(units, root / "usr/lib/systemd/system", symlinks=True)
    (root / "lib").symlink_to("usr/lib")
    (root / "usr/bin").mkdir()
    shutil.copy2(installed.file("/usr/bin/vq-node-adm"), root / "usr/bin/vq-node-adm")
    (root / "etc/systemd/system").mkdir(parents=True)
    shutil.copy(installed.unit(), root / "etc/systemd/system/vq-node-adm.service")
    # The manual page that Documentation= names is in the root, not on this
    # machine, where verify would look for it.
    proc = run([analyze, "verify", "--man=no", f"--root={root}",
                "/etc/systemd/system/vq-node-adm.service"], check=False)
    # verify exits 0 on unknown keys and unparsable values and only warns.
    assert (proc.returncode, proc.stderr.strip()) == (0, "")


def test_remove_keeps_the_edited_configuration_and_state_and_purge_leaves_nothing(deb):
    scratch, root = new_root()
    try:
        root.dpkg("--install", str(deb))
        config = root.file(CONFIG)
        edited = config.read_text() + "# the node's own setting\n"
        config.write_text(edited)
        # What the daemon leaves: the saved record with the bootstrap token, the
        # history, the metrics beside the node exporter's own.
        state = [root.file(p) for p in DAEMON_STATE]
        for path in state:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("{}\n")
        exporters = root.file("/var/lib/prometheus/node-exporter/node.prom")
        exporters.write_text("up 1\n")

        root.dpkg("--remove", PACKAGE)
        assert root.status() == "rc"
        assert not root.file("/usr/bin/vq-node-adm").exists()
        assert not any(root.file(d + "/vq-node-adm.service").exists() for d in UNIT_DIRS)
        assert config.read_text() == edited
        assert root.file(TEMPLATES + "/haproxy.cfg.gotpl").is_file()
        assert [p.exists() for p in state] == [True] * len(state)

        root.dpkg("--purge", PACKAGE)
        assert root.status() == ""
        # deb-systemd-helper leaves the empty directories of its links and state,
        # which a node has anyway; no file, link or directory of the package stays.
        left = [p for p in root.tree() - root.empty
                if not p.startswith("var/lib/dpkg/") and not root.file(p).is_dir()]
        assert left == ["var/lib/prometheus/node-exporter/node.prom"]
        assert not root.file("/etc/vq-node-adm").exists()
        assert not root.file("/var/lib/vq-node-adm").exists()
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("#" * 72 + "\n# PACKAGE TEST NOT RUN: dpkg --root and unshare need root.\n"
              "# Run the test command as root to run it.\n" + "#" * 72, file=sys.stderr)
        sys.exit(77)
    sys.exit(pytest.main(["-p", "no:cacheprovider", "-q", "-rfEs", __file__]))
