"""Faults of the host under the real binary: host programs that die by a signal,
flood their standard error or never end, a cloud-init listener that does not
read, and a full file system under the node files."""
import datetime
import os
import signal
import socket

from conftest import (CA_CERT, CLOUD_INIT_SOCKET, SANITIZED, TASK_CONFIG, WAIT, fill_file_system,
                      health_pb2, pb, wait_until)

TOKEN = "07401b.f395accd246ae52d"
INSTALLED = "Node components have been successfully installed"


def install_task(**changes):
    fields = dict(task_id="fault", containerd_version="1.7.22-1", haproxy_version="2.8.5-1",
                  kube_version="1.31.2-1.1", root_ca_cert=CA_CERT,
                  kube_master_ips=["10.0.0.11"], kubelet_bootstrap_token=TOKEN,
                  region="RU-Central-1", availability_zone="ru-central-1B")
    fields.update(changes)
    return pb.InstallNodeComponentsTask(**fields)


def errors(d, msg):
    return [e for e in d.entries() if e["level"] == "error" and e["msg"] == msg]


def still_serving(d, client):
    assert d.proc.poll() is None
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING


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
    resp = client.install(install_task())
    assert resp.code == 13
    assert resp.message.startswith("failed to install node packages: "), resp.message
    assert not [c for c in sandbox.calls() if c[:2] == ["apt-get", "install"]]
    assert cloud_init.received() == [b"FAIL"]

    sandbox.answer("shutdown")
    assert client.reboot("after").code == 0
    still_serving(d, client)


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
    resp = client.install(install_task())
    assert resp.code == 13 and resp.message.endswith(complaint)
    assert len(resp.message) < MIB

    # The peak, not just the level afterwards: the 300 MB went through, never
    # into memory. 64 MiB leaves room for the runtime's threads and buffers.
    if not SANITIZED:
        assert d.status_kib("VmHWM") - idle < 64 * 1024, (idle, d.status_kib("VmHWM"))
    still_serving(d, client)


def log_time(entry):
    return datetime.datetime.strptime(entry["ts"], "%Y-%m-%dT%H:%M:%S.%f%z")


def fake_pids(prog):
    """Process ids of the stand-in for prog that are running now (the test runs in
    a PID namespace of its own, so these are the test's)."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if len(argv) > 1 and argv[1].endswith(b"/bin/" + prog.encode()):
            pids.append(int(pid))
    return pids


def test_sigterm_while_a_program_never_ends(sandbox, node, serving):
    # apt-get of the install never answers and shrugs off SIGTERM, as a service
    # manager sends it to the whole service.
    sandbox.answer("apt-get", hold=True, ignore_term=True)
    d, client = serving(extra=TASK_CONFIG)
    pending = client.install_future(install_task())
    sandbox.wait_for_calls(1)
    wait_until(lambda: ["apt-get", "update"] in sandbox.calls(),
               lambda: f"the install should reach apt-get: {sandbox.calls()}")
    [stuck] = wait_until(lambda: fake_pids("apt-get"), lambda: "no apt-get running")
    try:
        os.kill(stuck, signal.SIGTERM)
        d.signal(signal.SIGTERM)
        assert d.wait(30 + WAIT) == 0
        assert fake_pids("apt-get") == [stuck], "the program outlives the daemon"
    finally:
        os.kill(stuck, signal.SIGKILL)
    entries = {e["msg"]: e for e in d.entries()}
    grace = log_time(entries["force stop GRPC-server"]) - log_time(entries["got a signal"])
    assert 30 <= grace.total_seconds() < 40, grace
    assert pending.exception(timeout=WAIT) is not None
    assert INSTALLED not in entries


class SilentListener:
    """A cloud-init listener that takes connections and never reads from them."""

    def __init__(self, backlog):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(CLOUD_INIT_SOCKET)
        self.sock.listen(backlog)
        self.held = []

    def fill_queue(self):
        """Connects until the listen queue is full, so that nobody else gets in."""
        while True:
            conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            conn.setblocking(False)
            try:
                conn.connect(CLOUD_INIT_SOCKET)
            except BlockingIOError:
                conn.close()
                return
            self.held.append(conn)

    def accept(self):
        self.sock.settimeout(WAIT)
        conn, _ = self.sock.accept()
        self.held.append(conn)
        return conn

    def close(self):
        for conn in self.held:
            conn.close()
        self.sock.close()
        os.unlink(CLOUD_INIT_SOCKET)


def test_cloud_init_that_accepts_and_never_reads(sandbox, node, serving):
    listener = SilentListener(backlog=16)
    try:
        d, client = serving(extra=TASK_CONFIG)
        pending = client.install_future(install_task())
        conn = listener.accept()
        # Answered while the connection is still open and unread.
        assert pending.result(timeout=WAIT).code == 0
        conn.settimeout(WAIT)
        assert conn.recv(64) == b"SUCCESS"
        assert not errors(d, "failed to dial")
    finally:
        listener.close()


def test_cloud_init_that_never_accepts(sandbox, node, serving):
    listener = SilentListener(backlog=0)
    try:
        listener.fill_queue()
        d, client = serving(extra=TASK_CONFIG)
        resp = client.install(install_task())
        assert (resp.code, resp.message) == (0, INSTALLED)
        [dial] = errors(d, "failed to dial")
        assert dial["error"] == f"dial unix {CLOUD_INIT_SOCKET}: i/o timeout"
        # The connection time limit is 5 seconds, counted by the daemon.
        spent = log_time(dial) - log_time(d.wait_for_message("start systemd services"))
        assert 4.5 <= spent.total_seconds() < 5 + WAIT, spent
    finally:
        listener.close()


def snapshot(paths):
    return {p: open(p, "rb").read() for p in paths}


NODE_FILES = ["/etc/kubernetes/pki/ca.crt", "/etc/containerd/config.toml",
              "/etc/haproxy/haproxy.cfg", "/etc/kubernetes/kubelet-config.conf",
              "/etc/kubernetes/kubelet-bootstrap.conf", "/etc/systemd/system/kubelet.service",
              "/var/lib/vq-node-adm/node-files.json"]


def test_full_file_system_during_kubelet_update(sandbox, node, serving):
    node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    assert client.install(install_task()).code == 0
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
