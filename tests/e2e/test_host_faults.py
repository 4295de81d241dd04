"""Faults of the host under the real binary: host programs that die by a signal,
flood their standard error or never end, and a full file system under the node
files."""
import json
import os
import signal

import pytest

from fakenode import SANITIZED, TASK_CONFIG, fill_file_system, pb, plain_install_task
from fault_support import errors, still_serving


def test_program_killed_by_a_signal(sandbox, node, serving):
    # The runner reports the program's own complaint: what it wrote before it died.
    sandbox.answer("shutdown", stderr="about to die\n", signal=signal.SIGKILL)
    d, client = serving()
    resp = client.reboot("killed")
    assert (resp.code, resp.message) == (13, "failed to schedule reboot")
    [err] = errors(d, "failed to schedule reboot")
    assert err["error"] == "about to die\n"

    # The same in the middle of an install: the step that ran it fails, the rest
    # does not run.
    sandbox.answer("apt-get", signal=signal.SIGSEGV, args=["update"])
    cloud_init = node.listen_cloud_init()
    resp = client.install(plain_install_task())
    assert resp.code == 13
    assert resp.message.startswith("failed to install node packages: "), resp.message
    assert not [c for c in sandbox.calls() if c[:2] == ["apt-get", "install"]]
    assert cloud_init.received() == [b"FAIL"]

    sandbox.answer("shutdown")
    assert client.reboot("after").code == 0
    still_serving(d, client)


# One that SIGTERM ends, and one that ignores it and takes SIGKILL 10 s later.
@pytest.mark.parametrize("ignore_term", [False, True])
def test_program_that_never_ends(sandbox, node, serving, ignore_term):
    # Every apt-get install hangs, the package-list refresh answers: the first
    # installation ends at the configured limit, its step fails as for any failed
    # installation, and the task answers.
    sandbox.answer("apt-get", sleep=600, ignore_term=ignore_term)
    sandbox.answer("apt-get", args=["update"])
    cloud_init = node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG + "  command_timeout_sec: 2\n")
    resp = client.install(plain_install_task(task_id="hung"))
    assert resp.code == 13
    assert resp.message == ("failed to install node packages: failed to install package "
                            "containerd.io=1.7.22-1 after 1 attempts, last error apt-get did not "
                            "finish within 2 s")
    assert cloud_init.received() == [b"FAIL"]
    installs = [c for c in sandbox.calls() if c[:2] == ["apt-get", "install"]]
    assert len(installs) == 1, installs
    # The hold of the package that was tried still ran after the hang.
    assert ["apt-mark", "hold", "containerd.io"] in sandbox.calls()
    # The history shows the task ended, not running for good.
    with open("/var/lib/vq-node-adm/tasks.jsonl") as f:
        [record] = [json.loads(line) for line in f]
    assert (record["task_id"], record["state"], record["code"]) == ("hung", "ended", 13)
    # The stand-in is gone.
    assert not [p for p in os.listdir("/proc") if p.isdigit() and _is_stand_in(p)]
    still_serving(d, client)


def _is_stand_in(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"apt-get" in f.read()
    except OSError:
        return False


MIB = 1024 * 1024


def test_program_flooding_standard_error(sandbox, node, serving):
    complaint = "E: the last line is the one that matters\n"
    sandbox.answer("shutdown", stderr=complaint, exit=1, stderr_bytes=100 * MIB)
    d, client = serving()
    idle = d.status_kib("VmRSS")
    resp = client.reboot("flood")
    assert (resp.code, resp.message) == (13, "failed to schedule reboot")
    [err] = errors(d, "failed to schedule reboot")
    # The end of what the program wrote, and a word on what was left out.
    assert err["error"].endswith("x\n" + complaint)
    assert len(err["error"]) < MIB
    assert "bytes cut" in err["error"].splitlines()[0]

    # A program that succeeds after such a flood; then one whose flood ends up
    # in a response message, which must stay small enough for a client to take.
    sandbox.answer("shutdown", stderr_bytes=100 * MIB)
    assert client.reboot("quiet flood").code == 0
    sandbox.answer("apt-get", stderr=complaint, exit=100, stderr_bytes=100 * MIB,
                   args=["update"])
    resp = client.install(plain_install_task())
    assert resp.code == 13 and resp.message.endswith(complaint)
    assert len(resp.message) < MIB

    # The peak, not just the level afterwards: the 300 MB went through, never
    # into memory. 64 MiB leaves room for the runtime's threads and buffers.
    if not SANITIZED:
        assert d.status_kib("VmHWM") - idle < 64 * 1024, (idle, d.status_kib("VmHWM"))
    still_serving(d, client)


def snapshot(paths):
    return {p: open(p, "rb").read() for p in paths}


NODE_FILES = ["/etc/kubernetes/pki/ca.crt", "/etc/containerd/config.toml",
              "/etc/haproxy/haproxy.cfg", "/etc/kubernetes/kubelet-config.conf",
              "/etc/kubernetes/kubelet-bootstrap.conf", "/etc/systemd/system/kubelet.service",
              "/var/lib/vq-node-adm/node-files.json"]


def test_full_file_system_during_kubelet_update(sandbox, node, serving):
    node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    assert client.install(plain_install_task()).code == 0
    before = snapshot(NODE_FILES)

    # The unit's directory becomes a small tmpfs holding the unit, filled up.
    node._mount("-t", "tmpfs", "-o", "size=12k,mode=755", "tmpfs", "/etc/systemd/system")
    unit = "/etc/systemd/system/kubelet.service"
    with open(unit, "wb") as f:
        f.write(before[unit])
    os.chmod(unit, 0o600)
    fill_file_system("/etc/systemd/system")
    calls_before = len(sandbox.calls())

    resp = client.update_kubelet_options(pb.UpdateKubeletOptionsTask(
        task_id="full", kube_version="1.31.2-1.1", region="RU-Central-1",
        availability_zone="ru-central-1B",
        kubelet_options=pb.KubeletOptions(feature_gates=["NewGate"])))
    assert (resp.code, resp.message) == (13, "failed to write kubelet service file")
    [err] = errors(d, "failed to write kubelet service file")
    assert "no space left on device" in err["error"]
    after = snapshot(NODE_FILES)
    # The unit is the node's previous one, byte for byte, and no part-written
    # file is left beside it; the files of the steps before are whole.
    assert after[unit] == before[unit]
    assert sorted(os.listdir("/etc/systemd/system")) == ["filler", "kubelet.service"]
    config = after["/etc/kubernetes/kubelet-config.conf"]
    assert config.split(b"\n")[0] == before["/etc/kubernetes/kubelet-config.conf"].split(b"\n")[0]
    assert config.endswith(b'featureGates:\n  "NewGate": true\n')
    untouched = [p for p in NODE_FILES if not p.startswith("/etc/kubernetes/kubelet")]
    assert {p: after[p] for p in untouched if p != unit} == {
        p: before[p] for p in untouched if p != unit}
    assert sandbox.calls()[calls_before:] == [], "no restart after the failure"
