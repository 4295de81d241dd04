"""The private machine that every end-to-end run, the demo and the benchmark get
from tests/harness/isolation.py: without root they skip loudly, and with it nothing
a program writes reaches the machine, nothing it starts outlives it, and its
exit status is the run's."""
import os
import subprocess

import harness

ISOLATION = os.path.join(os.path.dirname(harness.__file__), "isolation.py")


def isolated(*args, user=None):
    """Runs isolation.py as a fresh run would: not yet inside namespaces (this
    test is, so they are made anew within its own)."""
    env = {k: v for k, v in os.environ.items() if k != "VQ_HARNESS_INSIDE"}
    prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
    return subprocess.run([*prefix, "/usr/bin/python3", ISOLATION, *args], env=env,
                          capture_output=True, text=True, timeout=harness.WAIT)


def test_without_root_a_banner_and_the_skip_status():
    proc = isolated("--not-run", "SUITE NOT RUN: it needs root", "--not-run", "(unshare).",
                    "--", "touch", "/etc/vq-isolation-ran", user=65534)
    assert proc.returncode == 77
    rule = "#" * 72
    assert proc.stderr == f"{rule}\n# SUITE NOT RUN: it needs root\n# (unshare).\n{rule}\n"
    assert not os.path.exists("/etc/vq-isolation-ran")
    for probe in (["--probe"], ["--probe", "--no-net"]):
        assert isolated(*probe, user=65534).returncode == 1
        assert isolated(*probe).returncode == 0
    # Without a command only the banner: how a shell script says it.
    proc = isolated("--not-run", "TIER NOT RUN: a tool is missing")
    assert (proc.returncode, proc.stderr) == (77, f"{rule}\n# TIER NOT RUN: a tool is missing\n{rule}\n")


def test_writes_stay_private_and_the_command_is_the_run():
    written = ["/etc/vq-isolation-probe", "/var/lib/vq-isolation-probe",
               "/var/log/vq-isolation-probe", "/run/vq-isolation-probe"]
    script = (f"touch {' '.join(written)} && echo \"$TMPDIR\" && echo $$ && "
              "ip -o link show lo && exit 3")
    proc = isolated("--scratch", "/run/vq-isolation", "--", "/bin/sh", "-c", script)
    assert proc.returncode == 3, proc.stderr
    tmpdir, pid, loopback = proc.stdout.splitlines()
    assert tmpdir == "/run/vq-isolation/tmp"
    # The command is the first process of its PID namespace: whatever it leaves
    # running ends with it.
    assert pid == "1"
    assert ",UP," in loopback, loopback
    assert [p for p in written if os.path.exists(p)] == []
