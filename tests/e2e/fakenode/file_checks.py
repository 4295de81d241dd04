"""Each node file read back by its own format's checker, as the node's programs
would read it: containerd, kubectl, haproxy, rsyslogd and systemd-analyze. A
checker that refuses a file fails the test with its text and the file; a
checker that is missing fails too, since scripts/setup.sh installs them all.
Each runs once per distinct file content.

    view = kubeconfig_view(text)          # kubectl config view, as JSON
    haproxy_check(text)
    verifier = UnitVerifier(scratch_dir)  # .reason says why it cannot run here
    assert not verifier.errors(unit_text)
"""
import functools
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import tomllib

import pytest


def tool(name):
    """The checker's path; a missing one fails the test, since setup installs it."""
    path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/bin:/usr/sbin:/sbin")
    if path is None:
        pytest.fail(f"{name} is not installed: scripts/setup.sh installs the format checkers")
    return path


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kwargs)


@functools.cache
def containerd_dump(text):
    with tempfile.NamedTemporaryFile("w", suffix=".toml") as f:
        f.write(text)
        f.flush()
        proc = run([tool("containerd"), "--config", f.name, "config", "dump"])
    assert proc.returncode == 0, f"containerd refuses the configuration:\n{proc.stderr}\n{text}"
    return tomllib.loads(proc.stdout)


@functools.cache
def kubeconfig_view(text):
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "bootstrap.conf")
        pathlib.Path(path).write_text(text)
        proc = run([tool("kubectl"), "config", "view", "--raw", "-o", "json", "--kubeconfig", path],
                   env={**os.environ, "HOME": home, "KUBECONFIG": ""})
    assert proc.returncode == 0, f"kubectl refuses the kubeconfig:\n{proc.stderr}\n{text}"
    return json.loads(proc.stdout)


@functools.cache
def haproxy_check(text):
    with tempfile.NamedTemporaryFile("w", suffix=".cfg") as f:
        f.write(text)
        f.flush()
        proc = run([tool("haproxy"), "-c", "-f", f.name])
    assert proc.returncode == 0, f"haproxy refuses the configuration:\n{proc.stderr}\n{text}"
    return proc.stdout + proc.stderr


@functools.cache
def rsyslog_check(text):
    # The file is a drop-in: checked as the node's main configuration includes it,
    # beside an output of its own (alone, a drop-in without masters has no output,
    # which rsyslogd refuses in a main configuration).
    with tempfile.TemporaryDirectory() as tmp:
        dropin, main = os.path.join(tmp, "to-masters.conf"), os.path.join(tmp, "rsyslog.conf")
        pathlib.Path(dropin).write_text(text)
        pathlib.Path(main).write_text(
            f'action(type="omfile" file="/dev/null")\ninclude(file="{dropin}")\n')
        proc = run([tool("rsyslogd"), "-N1", "-f", main])
    assert proc.returncode == 0, f"rsyslogd refuses the configuration:\n{proc.stderr}\n{text}"
    return proc.stdout + proc.stderr


class UnitVerifier:
    """systemd-analyze verify in a root of its own: the system's unit files and a
    fake /usr/bin/kubelet, since verify insists that ExecStart exists."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.reason = None
        analyze = shutil.which("systemd-analyze", path="/usr/bin:/bin")
        units = pathlib.Path("/usr/lib/systemd/system")
        if analyze is None:
            self.reason = "systemd-analyze is not installed"
            return
        if not (units / "multi-user.target").exists():
            self.reason = f"{units} holds no systemd units to verify against"
            return
        self.analyze = analyze
        root = self.root
        (root / "usr/lib/systemd").mkdir(parents=True)
        shutil.copytree(units, root / "usr/lib/systemd/system", symlinks=True)
        (root / "lib").symlink_to("usr/lib")
        (root / "usr/bin").mkdir()
        kubelet = root / "usr/bin/kubelet"
        kubelet.write_text("#!/bin/sh\nexit 0\n")
        kubelet.chmod(0o755)
        (root / "etc/systemd/system").mkdir(parents=True)
        # A unit that cannot be wrong tells whether verify works here at all.
        probe = "[Unit]\nDescription=probe\n[Service]\nExecStart=/usr/bin/kubelet\n"
        errors = self.errors(probe)
        if errors:
            self.reason = f"systemd-analyze verify fails even on a trivial unit here: {errors}"

    @functools.cache
    def errors(self, text):
        (self.root / "etc/systemd/system/kubelet.service").write_text(text)
        proc = run([self.analyze, "verify", f"--root={self.root}",
                    "/etc/systemd/system/kubelet.service"])
        # verify exits 0 on unknown keys and unparsable values and only warns.
        return proc.stderr.strip() or (f"exit status {proc.returncode}"
                                       if proc.returncode else "")
