"""The daemon's package on a real Debian node: real systemd, apt, dpkg and
nftables, Debian's own containerd, runc and haproxy from a local repository that
only the daemon's temporary route reaches, a kubelet stand-in that checks its
flags and files. The tests run in file order on one node, as its life goes: the
shipped configuration's root-only socket, a failed install, a power cut in the middle of dpkg, an install behind a held dpkg
lock, the node's files and services, a refused task, a kubelet-options update,
the task history, drift check and metrics, the preflight checks and the support
bundle, certificate rotation, the allowed clients of mutual TLS, a package update that upgrades the daemon itself
and haproxy over configuration files that both the node and the new versions
changed, the repair of a package that such an upgrade left unconfigured before,
systemd's readiness, status and watchdog, and a reboot. VQ_NODE_SUITE names the
Debian release of the node (bookworm, the default, or trixie)."""
import contextlib
import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import time

import pytest

import node_image
import node_repository
from neighbour import Neighbour
from node import MASTER, Node

from harness import (CA_CERT, INSTALLED, NODE_DIR_MODES, NODE_FILE_MODES, TOKEN, CloudInit, Pki,
                     leaked_secrets, note_secrets, say_not_run, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
DEB = os.environ["VQ_NODE_DEB"]
SUITE = os.environ.get("VQ_NODE_SUITE", "bookworm")
TIMINGS = []
CONFIG = "/etc/vq-node-adm/vq-node-adm.yaml"
SOCKET = "/run/vq-node-adm/control.sock"
SHIPPED_LISTENER = f"  unix_socket: {SOCKET}\n"
# Beside the shipped socket, the loopback port that the neighbour must not reach
# and that the certificate tests put TLS on.
LOOPBACK_LISTENER = SHIPPED_LISTENER + "  ip: 127.0.0.1\n  port: 50051\n  protocol: tcp\n"
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


@contextlib.contextmanager
def timed(what):
    """Notes how long a step of the node's life took; printed at the end."""
    start = time.monotonic()
    yield
    TIMINGS.append((what, time.monotonic() - start))


def say(text):
    print(text, flush=True)


class Repository:
    """The repository server in the node's network namespace: on the first
    control-plane address, where only the daemon's route leads apt, or on apt's
    proxy address itself, as the node's own way to its mirror once it is set up.
    It is started anew after every boot."""

    def __init__(self, directory, log):
        self.directory = directory
        self.log = log
        self.proc = None

    def start(self, node, address=MASTER):
        self.stop()
        self.proc = node.in_network(["/usr/bin/python3", os.path.join(HERE, "repo_server.py"),
                                     self.directory, address, "3128", self.log])
        wait_until(lambda: node.run(["bash", "-c", f"exec 3<>/dev/tcp/{address}/3128"],
                                    check=False).returncode == 0,
                   lambda: "the repository server did not start", 10, interval=0.1)

    def requests(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def not_installable(err):
    """Ends the run loudly as not run (ctest: skipped), never as passed."""
    pytest.exit(str(err), returncode=say_not_run([
        f"REAL-NODE TESTS ON DEBIAN {SUITE.upper()} NOT RUN: {err}", "apt said:",
        *(f"  {line}" for line in err.output.splitlines() if line.startswith("E: Unable to locate"))]))


@pytest.fixture(scope="module")
def world():
    say(f"node: Debian {SUITE}")
    with timed("image (cached after the first run)"):
        try:
            image = node_image.image_root(DEB, SUITE, log=say)
        except node_image.NotInstallable as err:
            not_installable(err)
    scratch = tempfile.mkdtemp(prefix=f"vq-node-{SUITE}-")
    with timed("repository"):
        repo_dir = os.path.join(scratch, "repo")
        versions = node_repository.build_repository(
            pathlib.Path(repo_dir), pathlib.Path(DEB), pathlib.Path(image, "var/lib/dpkg/status"),
            SUITE)
    with timed("node prepared (overlay, dpkg -i of the package)"):
        node = Node(image, os.path.join(scratch, "node"), DEB, log=say)
    with open(node.path(CONFIG)) as f:
        shipped = f.read()
    assert SHIPPED_LISTENER in shipped
    with open(node.path(CONFIG), "w") as f:
        f.write(shipped.replace(SHIPPED_LISTENER, LOOPBACK_LISTENER, 1))
    cloud_init = CloudInit(os.path.join(node.run_dir, "unix.sock"))
    repo = Repository(repo_dir, os.path.join(scratch, "repo-requests.log"))
    with timed("first boot"):
        node.boot()
    yield {"node": node, "cloud_init": cloud_init, "repo": repo, "versions": versions,
           "shipped_config": shipped}
    cloud_init.close()
    repo.stop()
    node.shut_down()
    say(f"timings on {SUITE}:\n" + "".join(f"  {what}: {secs:.1f} s\n" for what, secs in TIMINGS))
    shutil.rmtree(scratch, ignore_errors=True)


def restart_daemon(node):
    """systemctl restart of the daemon. The tests restart it more often than
    systemd's start limit (5 starts in 10 s) lets a unit start; the limit's count
    is reset first, so that it sees this start alone."""
    node.run(["systemctl", "reset-failed", "vq-node-adm"], check=False)
    node.run(["systemctl", "restart", "vq-node-adm"])


def ctl(node, *args, task=None, timeout=600):
    """vq-node-admctl inside the node, on root's socket, its default address; an answer
    that does not come within `timeout` seconds fails the test."""
    res = node.run(["vq-node-admctl", "--json", "--timeout", str(timeout), *args] +
                   (["--task", "-"] if task else []),
                   input=json.dumps(task) if task else None, check=False, timeout=timeout + 30)
    assert res.returncode in (0, 13), f"vq-node-admctl {args}: {res.returncode}\n{res.stderr}"
    return json.loads(res.stdout)


def install_task(world, task_id, **more):
    v = world["versions"]
    task = {"task_id": task_id, "kube_version": v["kubelet"][0],
            "containerd_version": v["containerd.io"][0], "haproxy_version": v["haproxy"],
            "kube_master_ips": [MASTER], "kubelet_bootstrap_token": TOKEN,
            "region": "ru-central-1", "availability_zone": "ru-central-1b",
            "nodegroup_type": "DEDICATED", "feature_gates": ["KubeletTracing"],
            "containerd_config": {"mirrors": {"docker.io": "https://mirror.example/docker"}},
            "root_ca_cert": CA_CERT.decode()}
    task.update(more)
    return task


def journal(node, unit):
    return node.run(["journalctl", "--no-pager", "-o", "cat", "-b", "-u", unit]).stdout


def daemon_log(node):
    return [json.loads(line) for line in journal(node, "vq-node-adm").splitlines()
            if line.startswith("{")]


def wait_for(what, check, timeout):
    """Each look runs a program on the node: five a second are enough."""
    return wait_until(check, lambda: f"timed out waiting for {what}", timeout, interval=0.2)


def nat_chains(node):
    out = node.run(["nft", "list", "table", "ip", "nat"], check=False)
    return out.stdout if out.returncode == 0 else ""


ROUTE_RECORD = "/var/lib/vq-node-adm/pre-setup-network"


def route_localnet(node):
    return node.run(["sysctl", "-n", "net.ipv4.conf.all.route_localnet"]).stdout.strip()


def assert_route_closed(node):
    assert "apt-proxy" not in nat_chains(node)
    assert route_localnet(node) == "0"
    assert not os.path.exists(node.path(ROUTE_RECORD))


def test_daemon_serves_and_apt_finds_nothing_before_the_route(world):
    node = world["node"]
    assert node.run(["systemctl", "is-active", "vq-node-adm"]).stdout.strip() == "active"
    assert ctl(node, "health") == {"status": "SERVING"}
    # No repository is reachable without the daemon's route, even with one listening.
    world["repo"].start(node)
    node.run(["apt-get", "update"], check=False)
    assert node.run(["apt-cache", "policy", "kubelet"]).stdout.strip() == ""
    assert world["repo"].requests() == []
    world["repo"].stop()


def reboot_scheduled(node):
    """Whether a "shutdown -r +1" waits; the node's /run is its own tmpfs."""
    return node.run(["test", "-e", "/run/systemd/shutdown/scheduled"], check=False).returncode == 0


@contextlib.contextmanager
def configured(node, text):
    """The daemon restarted on the configuration `text`, and on the previous one after."""
    config = node.path(CONFIG)
    with open(config) as f:
        before = f.read()
    try:
        with open(config, "w") as f:
            f.write(text)
        restart_daemon(node)
        yield
    finally:
        with open(config, "w") as f:
            f.write(before)
        restart_daemon(node)


def test_on_the_shipped_configuration_only_root_gets_in(world):
    node = world["node"]
    with configured(node, world["shipped_config"]):
        assert node.run(["stat", "-c", "%a %U %G %F", SOCKET]).stdout == "600 root root socket\n"
        assert "vq-node-adm" not in node.run(["ss", "-Htlnp"]).stdout, "a TCP listener beside it"
        called = len([e for e in daemon_log(node) if e["msg"] == "task called"])
        for args in (["health"], ["reboot", "--task-id", "nobody-1"],
                     ["install", "--task", "-"]):
            res = node.run(NOBODY + ["vq-node-admctl", *args], input="task_id: nobody-2\n",
                           check=False)
            assert res.returncode != 0 and "Permission denied" in res.stderr, (args, res.stderr)
        assert len([e for e in daemon_log(node) if e["msg"] == "task called"]) == called
        assert not reboot_scheduled(node)
        assert ctl(node, "health") == {"status": "SERVING"}


def test_failed_install_answers_a_loopback_client(world):
    node, cloud_init = world["node"], world["cloud_init"]
    # The route leads to the control-plane address, where nothing listens now.
    with timed("failing install (nothing behind the route)"):
        got = ctl(node, "install", task=install_task(world, "unreachable"), timeout=180)
    assert got["code"] == 13 and got["message"].startswith("failed to install node packages"), got
    assert cloud_init.words() == ["FAIL"]
    # The route is closed before the answer; loopback connections still work.
    assert_route_closed(node)
    assert ctl(node, "health") == {"status": "SERVING"}
    log = daemon_log(node)
    assert "closing the pre-setup network after the failure" in [e["msg"] for e in log]


def test_a_neighbour_cannot_reach_the_daemon_after_a_failed_install(world):
    node = world["node"]
    with Neighbour(node) as neighbour:
        assert neighbour.reaches_the_node()
        assert not neighbour.reaches_the_daemon()
        # What the guard and the closed route keep out: route_localnet on alone lets
        # the neighbour's connection to the loopback port through.
        node.run(["sysctl", "-qw", "net.ipv4.conf.all.route_localnet=1"])
        try:
            assert neighbour.reaches_the_daemon()
        finally:
            node.run(["sysctl", "-qw", "net.ipv4.conf.all.route_localnet=0"])


def test_power_cut_while_dpkg_unpacks_then_install_behind_a_held_lock(world):
    node, repo, cloud_init = world["node"], world["repo"], world["cloud_init"]
    repo.start(node)
    # The test's containerd.io waits in its preinst while this flag is there: dpkg
    # has unpacked the packages before it and is in the middle of its run.
    node.run(["sh", "-c", "mkdir -p /run/vq-node-test && touch /run/vq-node-test/slow-dpkg"])
    pending = node.popen(["vq-node-admctl", "--json", "install", "--task", "-"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    pending.stdin.write(json.dumps(install_task(world, "cut")))
    pending.stdin.close()
    wait_for("dpkg in the preinst", lambda: node.run(
        ["test", "-e", "/run/vq-node-test/preinst-reached"], check=False).returncode == 0, 300)
    # The route is open, apt has come through it to its repository, and the guard
    # keeps a neighbour off the daemon's loopback port all the while.
    assert route_localnet(node) == "1"
    assert "chain apt-proxy-guard" in nat_chains(node)
    assert os.path.exists(node.path(ROUTE_RECORD))
    assert any("containerd.io" in line for line in repo.requests()), repo.requests()
    with Neighbour(node) as neighbour:
        assert neighbour.reaches_the_node()
        assert not neighbour.reaches_the_daemon()
    # It is the guard that dropped the neighbour's connection attempts.
    guard = node.run(["nft", "list", "chain", "ip", "nat", "apt-proxy-guard"]).stdout
    assert re.search(r"counter packets [1-9]", guard), guard
    with timed("power cut and boot"):
        node.power_cut()
        pending.wait()
        assert os.listdir(node.path("/var/lib/dpkg/updates")), "dpkg left no journal"
        node.boot()
    assert node.run(["dpkg", "--audit"], check=False).stdout.strip() != ""
    # The record of the open route outlived the power cut: the new start closed it.
    assert "closing the pre-setup network that an interrupted install left open" in [
        e["msg"] for e in daemon_log(node) if e["level"] == "warn"]
    assert_route_closed(node)
    repo.start(node)

    # Another process holds dpkg's locks for a while, as a person's apt would.
    holder = node.popen(["perl", "-MFcntl", "-e", HOLD_LOCKS], stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline().strip() == "held"
    held_since = time.monotonic()
    with timed("install after the power cut, behind a held dpkg lock"):
        got = ctl(node, "install", task=install_task(world, "after-cut"))
    assert got == {"task_id": "after-cut", "code": 0, "message": INSTALLED}
    assert time.monotonic() - held_since >= LOCK_SECONDS
    assert holder.wait() == 0
    assert cloud_init.words() == ["FAIL", "SUCCESS"]
    assert node.run(["dpkg", "--audit"]).stdout.strip() == ""
    messages = [e["msg"] for e in daemon_log(node)]
    assert "lock file is locked" in messages
    assert "dpkg state is broken, repairing it" in messages


LOCK_SECONDS = 8
# dpkg and apt lock their lock files with fcntl, not flock: the same kind here.
HOLD_LOCKS = f"""
my @fh;
for my $f ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock") {{
  open(my $h, ">>", $f) or die "$f: $!";
  my $lock = pack("ssx4qqlx4", F_WRLCK, 0, 0, 0, 0);
  fcntl($h, F_SETLKW, $lock) or die "lock $f: $!";
  push @fh, $h;
}}
$| = 1; print "held\\n"; sleep {LOCK_SECONDS};
"""


def installed_versions(node, *packages):
    return dict(line.split() for line in node.run(
        ["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", *packages]).stdout.splitlines())


def test_packages_pinned_and_held(world):
    node, v = world["node"], world["versions"]
    assert installed_versions(node, "containerd.io", "haproxy", "kubelet") == {
        "containerd.io": v["containerd.io"][0], "haproxy": v["haproxy"],
                         "kubelet": v["kubelet"][0]}
    held = set(node.run(["apt-mark", "showhold"]).stdout.split())
    assert {"containerd.io", "haproxy", "kubelet", "vq-node-adm"} <= held


def test_services_run_on_the_rendered_files(world):
    node = world["node"]
    for unit in ("containerd", "haproxy", "kubelet", "rsyslog", "vq-node-adm"):
        assert node.run(["systemctl", "is-active", unit], check=False).stdout.strip() == "active", \
            journal(node, unit)[-2000:]
    node.run(["containerd", "config", "dump"])
    node.run(["haproxy", "-c", "-f", "/etc/haproxy/haproxy.cfg"])
    node.run(["rsyslogd", "-N1"])
    assert not re.search(r"(?i)failed to load (toml|config)|invalid config",
                         journal(node, "containerd"))
    # Alerts about the masters' health are expected: nothing answers there.
    assert not re.search(r"\[ALERT\].*(parsing|config)", journal(node, "haproxy"))
    assert not re.search(r"(?i)error during parsing|could not interpret", journal(node, "rsyslog"))
    args = node.run(["cat", "/run/vq-node-test/kubelet-args"]).stdout.splitlines()
    assert "--feature-gates=KubeletTracing=true" in args
    assert any(a.endswith("node.vq/nodegroup-type=dedicated") for a in args), args
    # The temporary route is gone.
    assert_route_closed(node)


def test_node_files_have_their_modes(world):
    node = world["node"]
    expected = {**NODE_FILE_MODES, **NODE_DIR_MODES}
    modes = {p: stat.S_IMODE(os.stat(node.path(p)).st_mode) for p in expected}
    assert modes == expected


def node_files(node):
    tree = {}
    for top in ("/etc/kubernetes", "/etc/containerd", "/etc/haproxy", "/etc/rsyslog.d",
                "/etc/systemd/system/kubelet.service"):
        base = node.path(top)
        paths = [base] if os.path.isfile(base) else [
            os.path.join(d, f) for d, _, fs in os.walk(base) for f in fs]
        for p in paths:
            with open(p, "rb") as f:
                tree[p] = f.read()
    return tree


@pytest.mark.parametrize("field,value", [
    ("feature_gates", ["KubeletTracing\nauthentication:\n  anonymous:\n    enabled: true"]),
    ("region", "ru-central-1\r"),
])
def test_task_with_a_control_character_changes_nothing(world, field, value):
    node = world["node"]
    before = node_files(node)
    packages = node.run(["dpkg-query", "-W"]).stdout
    got = ctl(node, "install", task=install_task(world, "ctrl", **{field: value}))
    assert got == {"task_id": "ctrl", "code": 13, "stopped_at": "check_task",
                   "message": "InstallNodeComponentsTask has invalid parameters: task field "
                              f"{field} holds a control character"}
    assert node_files(node) == before
    assert node.run(["dpkg-query", "-W"]).stdout == packages
    assert world["cloud_init"].words()[-1] == "FAIL"


def kubelet_args(node):
    """The flags of the kubelet stand-in's last start."""
    return node.run(["cat", "/run/vq-node-test/kubelet-args"]).stdout.splitlines()


def feature_gates(args):
    return sorted(g for a in args if a.startswith("--feature-gates=")
                  for g in a.split("=", 1)[1].split(","))


def test_kubelet_options_update_keeps_the_node_settings(world):
    node = world["node"]
    files = ("/etc/kubernetes/kubelet-config.conf", "/etc/kubernetes/kubelet-bootstrap.conf")
    before = {p: open(node.path(p)).read() for p in files}
    pid = node.run(["systemctl", "show", "-P", "MainPID", "kubelet"]).stdout.strip()
    with timed("kubelet-options update"):
        got = ctl(node, "update-kubelet-options",
                  task={"task_id": "opts", "kube_version": world["versions"]["kubelet"][0],
                        "region": "ru-central-1", "availability_zone": "ru-central-1b",
                        "kubelet_options": {"feature_gates": ["GracefulNodeShutdown",
                                                              "KubeletTracing"]}})
    assert (got["task_id"], got["code"]) == ("opts", 0), got
    wait_for("kubelet's start with the new gates", lambda: feature_gates(kubelet_args(node)) == [
        "GracefulNodeShutdown=true", "KubeletTracing=true"], 30)
    assert node.run(["systemctl", "show", "-P", "MainPID", "kubelet"]).stdout.strip() != pid
    assert any(a.endswith("node.vq/nodegroup-type=dedicated") for a in kubelet_args(node))
    # Reservations, root CA and bootstrap token stay as the install wrote them.
    after = {p: open(node.path(p)).read() for p in files}
    for key in ("systemReserved", "kubeReserved"):
        reserved = re.compile(rf"{key}:\n(?:  .*\n)+")
        assert reserved.search(before[files[0]])
        assert reserved.findall(after[files[0]]) == reserved.findall(before[files[0]])
    assert after[files[1]] == before[files[1]]
    assert TOKEN in after[files[1]] and "certificate-authority-data: LS0t" in after[files[1]]


def test_the_node_keeps_who_called_each_task_how_it_ended_and_whether_files_drifted(world):
    node = world["node"]
    # Who called: root's client of this boot's tasks, on the local socket.
    called = [e for e in daemon_log(node) if e["msg"] == "task called"]
    assert called and all(e["peer"] == "unix:" for e in called), called

    # The history survives the power cut: the task it cut off is interrupted.
    res = node.run(["vq-node-admctl", "history", "--json"])
    records = {r["task_id"]: r for r in map(json.loads, res.stdout.splitlines())}
    assert {t: (records[t]["state"], records[t]["code"]) for t in (
        "unreachable", "after-cut", "ctrl", "opts")} == {
        "unreachable": ("ended", 13), "after-cut": ("ended", 0), "ctrl": ("ended", 13),
        "opts": ("ended", 0)}, records
    assert records["cut"]["state"] == "interrupted", records["cut"]
    assert stat.S_IMODE(os.stat(node.path("/var/lib/vq-node-adm/tasks.jsonl")).st_mode) == 0o600

    # The drift check matches the files that the install and the update wrote, and
    # shows a hand edit without undoing it.
    diff = node.run(["vq-node-admctl", "diff"], check=False)
    assert (diff.returncode, diff.stdout, diff.stderr) == (0, "", "")
    path = node.path("/etc/haproxy/haproxy.cfg")
    original = open(path).read()
    with open(path, "a") as f:
        f.write("# tuned by hand\n")
    try:
        diff = node.run(["vq-node-admctl", "diff"], check=False)
        assert diff.returncode == 1, diff.stderr
        assert "--- /etc/haproxy/haproxy.cfg\n" in diff.stdout
        assert "\n-# tuned by hand\n" in diff.stdout
        assert open(path).read() == original + "# tuned by hand\n"
    finally:
        with open(path, "w") as f:
            f.write(original)

    # The metrics file appears once the node exporter's directory is there.
    node.run(["mkdir", "-p", "/var/lib/prometheus/node-exporter"])
    restart_daemon(node)
    text = node.run(["cat", "/var/lib/prometheus/node-exporter/vq_node_adm.prom"]).stdout
    assert "vq_node_adm_tasks_running 0\n" in text and "vq_node_adm_build_info{" in text, text


def preflight(node):
    res = node.run(["vq-node-admctl", "preflight", "--json"], check=False)
    doc = json.loads(res.stdout)
    checks = {c["name"]: (c["result"], c["reason"]) for c in doc["checks"]}
    assert res.returncode == (1 if doc["failed"] else 0), res
    return checks


def test_preflight_and_support_bundle_read_the_real_node(world):
    node = world["node"]

    def holds(*cmd):
        return node.run(list(cmd), check=False).returncode == 0

    # Each check against the node's own tools: what the kernel, swapon and
    # sysctl say there, and the services that the install started.
    checks = preflight(node)
    assert len(checks) == 12, checks
    swap = node.run(["swapon", "--show", "--noheadings"]).stdout.strip()
    expect = {
        "swap": "FAIL" if swap else "PASS",
        "cgroup-v2": "PASS" if holds("test", "-e", "/sys/fs/cgroup/cgroup.controllers") else "FAIL",
        "module-overlay": "PASS" if holds("test", "-e", "/sys/module/overlay") else "FAIL",
        "module-br_netfilter": "PASS" if holds("test", "-e", "/sys/module/br_netfilter") else "FAIL",
        "port-6443": "PASS", "port-10250": "PASS", "dpkg": "PASS", "route": "PASS",
    }
    for key in ("net.ipv4.ip_forward", "net.bridge.bridge-nf-call-iptables"):
        value = node.run(["sysctl", "-n", key], check=False).stdout.strip()
        expect["sysctl-" + key] = "PASS" if value == "1" else "FAIL"
    assert {name: checks[name][0] for name in expect} == expect, checks
    assert checks["port-6443"][1] == "127.0.0.1:6443 is held by haproxy", checks
    assert checks["clock"][0] in ("PASS", "WARN") and checks["disk-/var/lib"][0] != "FAIL", checks

    # The route as a cut-off task leaves it: real nft and the real switch.
    node.run(["nft", "add", "chain", "ip", "nat", "apt-proxy-out"])
    node.run(["sysctl", "-qw", "net.ipv4.conf.all.route_localnet=1"])
    try:
        assert preflight(node)["route"] == (
            "FAIL", "the package manager's temporary route is open (chain ip nat apt-proxy-out, "
                    "net.ipv4.conf.all.route_localnet = 1): no task is running, so one that did "
                    "not finish left it")
    finally:
        node.run(["nft", "delete", "chain", "ip", "nat", "apt-proxy-out"])
        node.run(["sysctl", "-qw", "net.ipv4.conf.all.route_localnet=0"])
    assert preflight(node)["route"][0] == "PASS"

    # The bundle: read back with tar, every entry but the closed route's chains
    # there, nothing of the token or the CA.
    res = node.run(["vq-node-admctl", "support-bundle", "--out", "/root/bundle.tar.gz"])
    assert res.stdout == "/root/bundle.tar.gz\n", res
    bundle = node.path("/root/bundle.tar.gz")
    assert stat.S_IMODE(os.stat(bundle).st_mode) == 0o600
    subprocess.run(["tar", "-tzf", bundle], check=True, capture_output=True)
    with tarfile.open(bundle, "r:gz") as tar:
        text = {m.name.split("/", 1)[1]: tar.extractfile(m).read().decode(errors="replace")
                for m in tar.getmembers()}
    manifest = json.loads(text["manifest.json"])
    failed = {e["path"] for e in manifest["entries"] if e["status"] != "ok"}
    assert failed == {f"network/nft-apt-proxy-{c}.txt" for c in ("out", "post", "guard")}, manifest
    assert '"msg":"task called"' in text["journal/vq-node-adm.log"]
    assert "ActiveState=active" in text["units/kubelet.state"]
    assert "ActiveState=active" in text["units/haproxy.state"]
    assert re.search(r"^hi +kubelet ", text["packages/dpkg-query.txt"], re.M), text[
        "packages/dpkg-query.txt"][:2000]
    assert "kubelet" in text["packages/holds.txt"].split()
    assert text["node-files/diff.txt"] == "(exit status 0)\n"
    assert "/etc/kubernetes/kubelet-bootstrap.conf" in text["node-files/modes.txt"]
    assert '"opts"' in text["history/tasks.jsonl"]
    assert "vq_node_adm_build_info{" in text["metrics/vq_node_adm.prom"]
    assert f"VERSION_CODENAME={SUITE}" in text["system/os-release"]
    note_secrets(CA_CERT, TOKEN)
    assert {n: leaked_secrets(t) for n, t in text.items() if leaked_secrets(t)} == {}
    node.run(["rm", "/root/bundle.tar.gz"])


def test_certificates_rotate_without_a_restart(world):
    node = world["node"]
    tls, mine = "/etc/vq-node-adm/tls", "/root/pki"
    config = node.path("/etc/vq-node-adm/vq-node-adm.yaml")
    original = open(config).read()
    node.run(["mkdir", "-p", "-m", "0700", tls, mine])
    with tempfile.TemporaryDirectory(prefix="vq-pki-") as root:
        pki = Pki(root)

        def put(directory, name, source):
            """A new file renamed over the old one, as a node's tools replace them."""
            tmp = node.path(f"{directory}/.new")
            shutil.copyfile(pki.path(source), tmp)
            os.chmod(tmp, 0o600)
            os.replace(tmp, node.path(f"{directory}/{name}"))

        def health(ca, client):
            return node.run(["vq-node-admctl", "--address", "127.0.0.1:50051", "--ca",
                             f"{mine}/{ca}.crt", "--cert",
                             f"{mine}/{client}.crt", "--key", f"{mine}/{client}.key", "health"],
                            check=False)

        for name in ("ca.crt", "client.crt", "client.key", "other-ca.crt", "stranger.crt",
                     "stranger.key"):
            put(mine, name, name)
        put(tls, "server.crt", "server.crt")
        put(tls, "server.key", "server.key")
        put(tls, "clients.crt", "ca.crt")
        try:
            with open(config, "w") as f:
                f.write(original.replace("  protocol: tcp\n", (
                    "  protocol: tcp\n  tls:\n"
                    f"    cert_file: {tls}/server.crt\n    key_file: {tls}/server.key\n"
                    f"    client_ca_file: {tls}/clients.crt\n"), 1))
            restart_daemon(node)
            pid = main_pid(node)
            assert health("ca", "client").stdout == "SERVING\n"
            assert health("other-ca", "stranger").returncode != 0

            put(tls, "server.key", "other-server.key")
            put(tls, "server.crt", "other-server.crt")
            put(tls, "clients.crt", "other-ca.crt")
            with timed("certificate rotation"):
                wait_for("the new certificates served",
                           lambda: health("other-ca", "stranger").stdout == "SERVING\n", 30)
            assert health("ca", "client").returncode != 0
            assert main_pid(node) == pid
            assert "reloaded the TLS files" in [e["msg"] for e in daemon_log(node)]
        finally:
            with open(config, "w") as f:
                f.write(original)
            restart_daemon(node)
    assert ctl(node, "health") == {"status": "SERVING"}


def test_allowed_clients_alone_may_call_tasks(world):
    node = world["node"]
    tls, mine = "/etc/vq-node-adm/tls", "/root/pki"
    with open(node.path(CONFIG)) as f:
        current = f.read()
    with tempfile.TemporaryDirectory(prefix="vq-pki-") as root:
        pki = Pki(root)
        node.run(["mkdir", "-p", "-m", "0700", tls, mine])
        for directory, name, source in ((tls, "server.crt", "server.crt"),
                                        (tls, "server.key", "server.key"),
                                        (tls, "clients.crt", "ca.crt"), (mine, "ca.crt", "ca.crt"),
                                        *((mine, f, f) for f in ("client.crt", "client.key",
                                                                 "named-client.crt",
                                                                 "named-client.key"))):
            shutil.copyfile(pki.path(source), node.path(f"{directory}/{name}"))
            os.chmod(node.path(f"{directory}/{name}"), 0o600)

        def call(client, *args):
            return node.run(["vq-node-admctl", "--address", "127.0.0.1:50051", "--ca",
                             f"{mine}/ca.crt", "--cert", f"{mine}/{client}.crt", "--key",
                             f"{mine}/{client}.key", *args], check=False)

        with configured(node, current.replace("  protocol: tcp\n", (
                "  protocol: tcp\n  tls:\n"
                f"    cert_file: {tls}/server.crt\n    key_file: {tls}/server.key\n"
                f"    client_ca_file: {tls}/clients.crt\n    allowed_clients: [client]\n"), 1)):
            # Verified but not listed: health only.
            assert call("named-client", "health").stdout == "SERVING\n"
            res = call("named-client", "reboot", "--task-id", "refused-1")
            assert res.returncode != 0 and "PERMISSION_DENIED" in res.stderr, res.stderr
            assert not reboot_scheduled(node)
            refused = [e for e in daemon_log(node) if e["msg"] == "task refused"]
            assert [(e["client"], e["method"]) for e in refused][-1:] == [
                ("CN=named-client", "RebootNode")]
            # The listed client gets in; its reboot is called off at once.
            res = call("client", "reboot", "--task-id", "allowed-1")
            try:
                assert res.returncode == 0, res.stderr
                assert reboot_scheduled(node)
            finally:
                node.run(["shutdown", "-c"], check=False)
            called = [e for e in daemon_log(node) if e["msg"] == "task called"]
            assert called and called[-1]["client"] == "CN=client", called[-1:]
    assert ctl(node, "health") == {"status": "SERVING"}


def drift(node):
    res = node.run(["vq-node-admctl", "diff"], check=False)
    return res.returncode, res.stdout, res.stderr


def haproxy_status(node):
    return node.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "haproxy"]).stdout.strip()


# Polls health every 0.1 s inside the node and prints "TIME STATUS EXE" per
# poll, EXE the daemon's program file, "... (deleted)" while the old version runs;
# ends once the new version has answered SERVING for a second, or after 60 s.
HEALTH_POLL = r"""
pid=$1; end=$(($(date +%s) + 60)); first=
while [ "$(date +%s)" -lt "$end" ]; do
  t=$(date +%s.%N)
  out=$(vq-node-admctl --timeout 1 health 2>/dev/null | tr -d '\n')
  exe=$(readlink "/proc/$pid/exe")
  echo "$t ${out:-none} $exe"
  if [ "$out" = SERVING ] && [ "$exe" = /usr/bin/vq-node-adm ]; then
    first=${first:-$t}
    awk -v t="$t" -v first="$first" 'BEGIN { exit !(t - first >= 1) }' && exit 0
  fi
  sleep 0.1
done
exit 1
"""


def longest_stretch_without_serving(node, pid, since):
    """The longest time in seconds between two SERVING answers, the first stretch
    from `since` (the update's answer, on the node's clock), until the new version
    has served for a second."""
    res = node.run(["sh", "-c", HEALTH_POLL, "poll", pid], check=False, timeout=120)
    polls = [line.split(" ", 2) for line in res.stdout.splitlines()]
    assert res.returncode == 0, f"the new version did not serve for a second:\n{res.stdout}"
    served = [since] + [float(t) for t, status, _ in polls if status == "SERVING"]
    return max(b - a for a, b in zip(served, served[1:]))


def test_update_packages_upgrades_the_daemon_and_haproxy_over_changed_shipped_files(world):
    node, v = world["node"], world["versions"]
    pid = node.run(["systemctl", "show", "-P", "MainPID", "vq-node-adm"]).stdout.strip()
    # The operator's edits of the daemon's configuration and of a template, which
    # the next version ships changed too; the node's haproxy.cfg is the daemon's
    # render, and the next haproxy ships a changed one. dpkg would prompt for all.
    edited = {}
    for path, text in ((node_repository.SELF_CONFIG, "# the node's own setting\n"),
                       (node_repository.SELF_CHANGED_TEMPLATE, "{{/* tuned on this node */}}\n")):
        with open(node.path(path), "a") as f:
            f.write(text)
        edited[path] = open(node.path(path)).read()
    task = install_task(world, "update", containerd_version=v["containerd.io"][1],
                        kube_version=v["kubelet"][1], haproxy_version=v["haproxy-next"])
    # A package update opens no route: the set-up node reaches its mirror itself.
    world["repo"].start(node, "127.0.0.1")
    with timed("package update with the daemon's own upgrade"):
        got = ctl(node, "update-packages", task=task)
    answered = time.time()
    assert got == {"task_id": "update", "code": 0,
                   "message": "packages have been successfully updated"}
    gap = longest_stretch_without_serving(node, pid, answered)
    TIMINGS.append(("longest stretch without SERVING across the self-upgrade", gap))
    assert gap <= 1.0
    # The new version runs in the same process: systemd saw no restart.
    assert node.run(["systemctl", "show", "-P", "MainPID", "vq-node-adm"]).stdout.strip() == pid
    assert node.run(["readlink", f"/proc/{pid}/exe"]).stdout.strip() == "/usr/bin/vq-node-adm"
    assert node.run(["systemctl", "is-active", "vq-node-adm"]).stdout.strip() == "active"
    assert installed_versions(node, "vq-node-adm", "vq-node-health", "containerd.io",
                              "kubelet", "haproxy") == {
        "vq-node-adm": v["vq-node-adm"], "vq-node-health": v["vq-node-health"],
        "containerd.io": v["containerd.io"][1], "kubelet": v["kubelet"][1],
        "haproxy": v["haproxy-next"]}
    assert "a new version is installed, restarting" in [
        e["msg"] for e in daemon_log(node)]
    assert node.run(["systemctl", "show", "-P", "NRestarts", "vq-node-adm"]).stdout.strip() == "0", \
        node.run(["journalctl", "--no-pager", "-b", "-u", "vq-node-adm"]).stdout[-6000:]
    # Each package went in at its first attempt: a prompt that came back would
    # fail one, even where the repair then configured it.
    assert [e for e in daemon_log(node) if e.get("task_id") == "update" and e["msg"] in (
        "failed to install package", "package tool said",
        "dpkg state is broken, repairing it")] == []
    assert node.run(["dpkg", "--audit"]).stdout.strip() == ""
    assert {"containerd.io", "haproxy", "kubelet", "vq-node-adm"} <= set(
        node.run(["apt-mark", "showhold"]).stdout.split())
    # The operator's edits stay, the shipped versions beside them.
    for path, text in edited.items():
        assert open(node.path(path)).read() == text
        assert "shipped with the next version" in open(node.path(path + ".dpkg-dist")).read()
    # haproxy runs on the daemon's render, Debian's new file beside it.
    cfg = node_repository.HAPROXY_CONFIG
    assert "shipped with the next version" in open(node.path(cfg + ".dpkg-dist")).read()
    assert "shipped with the next version" not in open(node.path(cfg)).read()
    assert drift(node) == (0, "", "")
    node.run(["haproxy", "-c", "-f", cfg])
    assert node.run(["systemctl", "is-active", "haproxy"], check=False).stdout.strip() == "active"


def test_a_package_left_unconfigured_at_a_prompt_is_repaired_by_the_next_task(world):
    node, v = world["node"], world["versions"]
    # What the daemon did before it kept the node's files: no dpkg options, and
    # nothing on standard input to answer the prompt that the changed
    # haproxy.cfg brings (the node's render against each version's own).
    node.run(["apt-mark", "unhold", "haproxy"])
    old = node.run(["apt-get", "install", "-y", "--allow-downgrades", f"haproxy={v['haproxy']}*"],
                   input="", check=False)
    assert old.returncode != 0
    assert "end of file on stdin at conffile prompt" in old.stdout + old.stderr, old
    assert haproxy_status(node) == "iU"
    assert node.run(["dpkg", "--audit"]).stdout.strip() != ""

    task = install_task(world, "repair", containerd_version=v["containerd.io"][1],
                        kube_version=v["kubelet"][1])
    with timed("package update repairing an unconfigured haproxy"):
        got = ctl(node, "update-packages", task=task)
    assert got == {"task_id": "repair", "code": 0,
                   "message": "packages have been successfully updated"}
    assert node.run(["dpkg", "--audit"]).stdout.strip() == ""
    assert haproxy_status(node) == "hi"
    assert installed_versions(node, "haproxy") == {"haproxy": v["haproxy"]}
    assert drift(node) == (0, "", "")
    node.run(["haproxy", "-c", "-f", node_repository.HAPROXY_CONFIG])
    assert node.run(["systemctl", "is-active", "haproxy"], check=False).stdout.strip() == "active"


def main_pid(node):
    return node.run(["systemctl", "show", "-P", "MainPID", "vq-node-adm"]).stdout.strip()


def test_systemd_waits_for_readiness_shows_the_status_and_restarts_a_wedged_daemon(world):
    node = world["node"]
    # Type=notify: the start returns once the daemon serves, so no retry is needed.
    restart_daemon(node)
    assert node.run(["vq-node-admctl", "health"], check=False).stdout == "SERVING\n"
    status = node.run(["systemctl", "status", "--no-pager", "vq-node-adm"], check=False).stdout
    assert re.search(r"^\s*Status: \"serving; no task running\"$", status, re.M), status
    # A short watchdog for this test only; SIGSTOP leaves the process alive but mute.
    dropin = pathlib.Path(node.path("/etc/systemd/system/vq-node-adm.service.d/watchdog.conf"))
    dropin.parent.mkdir(parents=True, exist_ok=True)
    dropin.write_text("[Service]\nWatchdogSec=4s\n")
    try:
        node.run(["systemctl", "daemon-reload"])
        restart_daemon(node)
        pid = main_pid(node)
        node.run(["kill", "-STOP", pid])
        with timed("watchdog restart of a stopped daemon"):
            wait_for("a restart by the watchdog",
                       lambda: main_pid(node) not in (pid, "0", ""), 90)
            wait_for("health from the restarted daemon", lambda: node.run(
                ["vq-node-admctl", "health"], check=False).stdout == "SERVING\n", 30)
        assert "Watchdog timeout" in node.run(
            ["journalctl", "--no-pager", "-b", "-u", "vq-node-adm"]).stdout
    finally:
        dropin.unlink()
        node.run(["systemctl", "daemon-reload"])
        restart_daemon(node)
    assert ctl(node, "health") == {"status": "SERVING"}


def test_reboot_brings_the_node_back(world):
    node = world["node"]
    assert ctl(node, "reboot", "--task-id", "reboot")["code"] == 0
    with timed("reboot (the daemon schedules it a minute ahead)"):
        assert node.wait_down(150) in (0, 133)
        node.boot()
    for unit in ("containerd", "haproxy", "kubelet", "rsyslog", "vq-node-adm"):
        assert node.run(["systemctl", "is-active", unit], check=False).stdout.strip() == "active"
    assert ctl(node, "health") == {"status": "SERVING"}
