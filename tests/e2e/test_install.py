"""The install task through the real binary: stand-in host programs, the node's
directories on tmpfs, a fake /proc, the shipped templates and a cloud-init
listener."""
import base64
import json
import os
import re
import time

import pytest

from fakenode import (CA_CERT, INSTALLED, KEEP_CONFIG, MASTERS, TASK_CONFIG, TOKEN, WAIT, fill_file_system,
                      health_pb2, install_task, wait_until)
from node_file_modes import NODE_DIR_MODES, NODE_FILE_MODES

def chain(name, hook, kind="nat", priority=-100):
    spaces = "  " if name == "apt-proxy-out" else " "
    return ["sh", "-c", f"nft 'add chain ip nat {name} {{type {kind} hook {hook} priority "
                        f"{priority}; policy accept; comment{spaces}\"proxy for apt\";}}'"]


GUARD_RULE = ["nft", "add", "rule", "ip", "nat", "apt-proxy-guard", "iifname", "!=", "lo", "ip",
              "daddr", "127.0.0.0/8", "counter", "drop"]
DELETE = {name: ["nft", "delete", "chain", "ip", "nat", f"apt-proxy-{name}"]
          for name in ("out", "post", "guard")}
LOCALNET_OFF = ["sysctl", "-w", "net.ipv4.conf.all.route_localnet=0"]
# The pre-setup network closed whole: route_localnet off before the guard goes.
CLOSE = [DELETE["out"], DELETE["post"], LOCALNET_OFF, DELETE["guard"]]
RECORD = "/var/lib/vq-node-adm/pre-setup-network"


PROXY_RULES = [
    ["nft", "add", "table", "ip", "nat"],
    chain("apt-proxy-out", "output"),
    ["nft", "add", "rule", "ip", "nat", "apt-proxy-out", "fib", "saddr", "type", "local", "tcp",
     "dport", "3128", "counter", "dnat", "to", MASTERS[0]],
    chain("apt-proxy-post", "postrouting"),
    ["nft", "add", "rule", "ip", "nat", "apt-proxy-post", "fib", "saddr", "type", "local",
     "tcp", "dport", "3128", "counter", "masquerade"],
    chain("apt-proxy-guard", "prerouting", kind="filter", priority=-300),
    GUARD_RULE,
    ["sysctl", "-w", "net.ipv4.conf.all.route_localnet=1"],
]
PACKAGES = [("containerd.io", "1.7.22-1"), ("haproxy", "2.8.5-1"), ("kubelet", "1.31.2-1.1")]
TRANSCRIPT = (
    [["systemctl", "daemon-reload"], ["systemctl", "restart", "rsyslog.service"]]
    + PROXY_RULES
    + [["lslocks", "-J"], ["apt-mark", "hold", "vq-node-adm"], ["lslocks", "-J"],
       ["apt-get", "update"]]
    + [c for name, version in PACKAGES
       for c in (["dpkg", "-l", name], ["lslocks", "-J"],
                 ["apt-get", "install", "-y", "--allow-downgrades", *KEEP_CONFIG,
                  f"{name}={version}*"])]
    + [c for name, _ in reversed(PACKAGES) for c in (["lslocks", "-J"], ["apt-mark", "hold", name])]
    + CLOSE
    + [["systemctl", "daemon-reload"]]
    + [["systemctl", verb, unit] for unit in ("containerd.service", "haproxy.service",
                                              "kubelet.service")
       for verb in ("enable", "restart")])


def entries_with(d, msg):
    return [e for e in d.entries() if e["msg"] == msg]


def test_complete_install(sandbox, node, serving):
    cloud_init = node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task())
    assert (resp.task_id, resp.code, resp.message) == ("inst-1", 0, INSTALLED)
    assert sandbox.calls() == TRANSCRIPT
    assert cloud_init.received() == [b"SUCCESS"]

    modes = {**NODE_FILE_MODES, **NODE_DIR_MODES}
    assert {path: node.mode(path) for path in modes} == modes

    assert node.read("/etc/kubernetes/pki/ca.crt", "rb") == CA_CERT
    assert 'default_runtime_name = "nvidia"' in node.read("/etc/containerd/config.toml")
    assert "https://mirror.example" in node.read("/etc/containerd/certs.d/docker.io/hosts.toml")
    for path in ("/etc/haproxy/haproxy.cfg", "/etc/rsyslog.d/to-masters.conf"):
        text = node.read(path)
        assert all(ip in text for ip in MASTERS), path
    config = node.read("/etc/kubernetes/kubelet-config.conf")
    # The reservations of the fake /proc: 8 CPUs, 15996 MiB.
    assert 'systemReserved:\n  cpu: "26m"\n  memory: "799Mi"\n' in config
    assert 'kubeReserved:\n  cpu: "62m"\n  memory: "1863Mi"\n' in config
    assert '"KubeletTracing": true' in config
    bootstrap = node.read("/etc/kubernetes/kubelet-bootstrap.conf")
    assert f"token: '{TOKEN}'\n" in bootstrap
    assert base64.b64encode(CA_CERT).decode() in bootstrap
    unit = node.read("/etc/systemd/system/kubelet.service")
    assert "--feature-gates=KubeletTracing=true" in unit
    assert "topology.kubernetes.io/region=ru-central-1," in unit
    assert "node.vq/nodegroup-type=gpu" in unit

    record = json.loads(node.read("/var/lib/vq-node-adm/node-files.json"))
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                        record["NodeUUID"])
    assert record["KubeletBootstrapToken"] == TOKEN

    task_lines = [e for e in d.entries() if "task_id" in e]
    assert [e["msg"] for e in task_lines[:2]] == ["task called", "got task InstallNodeComponents"]
    assert task_lines[0]["peer"].startswith("ipv4:127.0.0.1:") and "client" not in task_lines[0]
    assert all((e["task_id"], e["nodegroup_type"]) == ("inst-1", "GPU") for e in task_lines)
    assert len(entries_with(d, INSTALLED)) == 1


# name, how the step is made to fail, the answer's message (a prefix where it
# ends in "..."), the last host call of the failing step, and the calls after it:
# whatever of the pre-setup network is open is closed before the answer
STOPS = [
    ("validation", {"region": ""}, None,
     "InstallNodeComponentsTask has invalid parameters: cluster region value is empty",
     ["systemctl", "restart", "rsyslog.service"], []),
    ("pre-setup network", {}, ("nft", ["add", "table", "ip", "nat"]),
     "failed to configure pre-setup network: simulated failure\n",
     ["nft", "add", "table", "ip", "nat"], []),
    ("guard", {}, ("nft", GUARD_RULE[1:]),
     "failed to configure pre-setup network: simulated failure\n", GUARD_RULE,
     [DELETE["out"], DELETE["post"], DELETE["guard"]]),
    ("hold own package", {}, ("lslocks", None),
     "failed to hold vq-node-adm: simulated failure\n", ["lslocks", "-J"], CLOSE),
    ("node packages", {}, ("apt-get", ["install", "-y", "--allow-downgrades", *KEEP_CONFIG,
                                       "kubelet=1.31.2-1.1*"]),
     "failed to install node packages: failed to install package kubelet=1.31.2-1.1 after 1 "
     "attempts, last error simulated failure\n", ["apt-mark", "hold", "containerd.io"], CLOSE),
    ("reservations", {}, "meminfo",
     "failed to calculate reserve resources: could not find MemTotal in /proc/meminfo",
     ["apt-mark", "hold", "containerd.io"], CLOSE),
    ("node files", {"root_ca_cert": b"not a certificate"}, None,
     "failed to write node files: error writing root CA certificate: ...",
     ["apt-mark", "hold", "containerd.io"], CLOSE),
    ("drop pre-setup network", {}, ("nft", DELETE["out"][1:]),
     "failed to remove pre-setup network configuration: simulated failure\n",
     DELETE["out"], [DELETE["post"], LOCALNET_OFF, DELETE["guard"]]),
    ("services", {}, ("systemctl", ["restart", "kubelet.service"]),
     "failed to start systemd services: failed to restart kubelet.service: simulated failure\n",
     ["systemctl", "restart", "kubelet.service"], []),
]


@pytest.mark.parametrize("name,changes,failing,message,last_call,then", STOPS,
                         ids=[s[0] for s in STOPS])
def test_stopping_step(sandbox, node, serving, name, changes, failing, message, last_call,
                       then):
    cloud_init = node.listen_cloud_init()
    if failing == "meminfo":
        node.set_meminfo("MemFree:         1234 kB\n")
    elif failing:
        prog, args = failing
        sandbox.answer(prog, stderr="simulated failure\n", exit=1, args=args)
    d, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task(**changes))
    assert resp.code == 13
    if message.endswith("..."):
        assert resp.message.startswith(message[:-3]), resp.message
    else:
        assert resp.message == message
    calls = sandbox.calls()
    assert calls[len(calls) - len(then) - 1:] == [last_call] + then
    assert cloud_init.received() == [b"FAIL"]
    # A close that failed keeps the record for the next start.
    assert os.path.exists(RECORD) == (name == "drop pre-setup network")
    step = message.split(":")[0]
    errors = [e for e in d.entries() if e["level"] == "error" and e["msg"] == step]
    assert len(errors) == 1 and resp.message == f"{step}: {errors[0]['error']}"


@pytest.mark.parametrize("changes,inner", [
    ({"kube_master_ips": []}, "kube master ips list is empty"),
    ({"kubelet_bootstrap_token": "", "region": ""}, "kubelete bootstap token is empty"),
], ids=["no masters", "no token and no region"])
def test_validation_after_log_forwarding(sandbox, node, serving, changes, inner):
    cloud_init = node.listen_cloud_init()
    _, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task(**changes))
    assert (resp.code, resp.message) == (
        13, "InstallNodeComponentsTask has invalid parameters: " + inner)
    assert sandbox.calls() == [["systemctl", "daemon-reload"],
                               ["systemctl", "restart", "rsyslog.service"]]
    forwarding = node.read("/etc/rsyslog.d/to-masters.conf")
    assert all((ip in forwarding) == bool(changes.get("kube_master_ips", MASTERS))
               for ip in MASTERS)
    assert cloud_init.received() == [b"FAIL"]


def test_rsyslog_failure_does_not_change_success(sandbox, node, serving):
    cloud_init = node.listen_cloud_init()
    sandbox.answer("systemctl", stderr="Unit rsyslog.service not found.\n", exit=5,
                   args=["restart", "rsyslog.service"])
    d, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task())
    assert (resp.code, resp.message) == (0, INSTALLED)
    assert cloud_init.received() == [b"SUCCESS"]
    [err] = entries_with(d, "failed to restart rsyslog service")
    assert err["level"] == "error"
    assert err["error"].endswith("Unit rsyslog.service not found.\n")


def test_missing_cloud_init_listener_does_not_change_the_answer(sandbox, node, serving):
    d, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task())
    assert (resp.code, resp.message) == (0, INSTALLED)
    cause = "dial unix /var/run/vq-node-adm/unix.sock: connect: no such file or directory"
    [dial] = entries_with(d, "failed to dial")
    assert dial["error"] == cause
    [notify] = entries_with(
        d, "failed to notify cloud-init about successful end of packages installation")
    assert notify["error"] == "failed to dial: " + cause


def history_states(node):
    return {r["task_id"]: r["state"]
            for r in map(json.loads, node.read("/var/lib/vq-node-adm/tasks.jsonl").splitlines())}


def test_a_second_install_waits_for_the_first(sandbox, node, serving):
    # What a caller does when it retries after its deadline: the second install
    # must not touch the node (the proxy chains, the files) while the first runs.
    cloud_init = node.listen_cloud_init()
    sandbox.answer("apt-get", hold=True)
    d, client = serving(extra=TASK_CONFIG)
    first = client.install_future(install_task(task_id="a", kube_master_ips=["10.0.1.1"],
                                               kubelet_bootstrap_token="aaaaaa.aaaaaaaaaaaaaaaa"))
    wait_until(lambda: ["apt-get", "update"] in sandbox.calls(),
               lambda: f"the first install should be in the package manager: {sandbox.calls()}")
    second = client.install_future(install_task(task_id="b", kube_master_ips=["10.0.2.1"],
                                                kubelet_bootstrap_token="bbbbbb.bbbbbbbbbbbbbbbb"))
    waiting = d.wait_for_message("waiting for task a to end")
    assert waiting["task_id"] == "b" and waiting["level"] == "info"
    assert history_states(node) == {"a": "running", "b": "waiting"}
    calls = sandbox.calls()
    time.sleep(0.5)
    assert sandbox.calls() == calls, "the waiting install ran a host program"
    started = time.monotonic()
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    assert time.monotonic() - started < 5
    assert not first.done() and not second.done()

    sandbox.release("apt-get")
    assert (first.result(timeout=WAIT).code, second.result(timeout=WAIT).code) == (0, 0)
    assert cloud_init.received() == [b"SUCCESS", b"SUCCESS"]
    # The first ran whole, closing its route, before the second set up its own.
    def transcript(master):
        return [[master if arg == MASTERS[0] else arg for arg in c] for c in TRANSCRIPT]

    assert sandbox.calls() == transcript("10.0.1.1") + transcript("10.0.2.1")
    # The node holds the later install's files and record, whole.
    assert "10.0.2.1" in node.read("/etc/haproxy/haproxy.cfg")
    assert "10.0.1.1" not in node.read("/etc/haproxy/haproxy.cfg")
    assert "bbbbbb." in node.read("/etc/kubernetes/kubelet-bootstrap.conf")
    record = json.loads(node.read("/var/lib/vq-node-adm/node-files.json"))
    assert record["KubeMasterIPs"] == ["10.0.2.1"]
    assert history_states(node) == {"a": "ended", "b": "ended"}


def test_a_reboot_during_an_install_waits_for_its_end(sandbox, node, serving):
    node.listen_cloud_init()
    sandbox.answer("apt-get", hold=True)
    d, client = serving(extra=TASK_CONFIG)
    install = client.install_future(install_task(task_id="i"))
    wait_until(lambda: ["apt-get", "update"] in sandbox.calls(),
               lambda: f"the install should be in the package manager: {sandbox.calls()}")
    reboot = client.reboot_future("r")
    assert d.wait_for_message("waiting for task i to end")["task_id"] == "r"
    time.sleep(0.5)
    assert ["shutdown", "-r", "+1"] not in sandbox.calls()
    sandbox.release("apt-get")
    assert install.result(timeout=WAIT).code == 0
    assert (reboot.result(timeout=WAIT).code, reboot.result().message) == (
        0, "reboot scheduled in 1 minute")
    # The reboot is scheduled once, after the install's last host program.
    assert sandbox.calls() == TRANSCRIPT + [["shutdown", "-r", "+1"]]


def test_full_file_system_leaves_the_previous_file(sandbox, node, serving):
    # /etc/haproxy on a tmpfs of two pages, filled up around the node's current file.
    node._mount("-t", "tmpfs", "-o", "size=8k,mode=755", "tmpfs", "/etc/haproxy")
    previous = "# the node's current haproxy configuration\n"
    with open("/etc/haproxy/haproxy.cfg", "w") as f:
        f.write(previous)
    fill_file_system("/etc/haproxy")
    cloud_init = node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task())
    assert resp.code == 13
    assert resp.message == ("failed to write node files: failed to write haproxy config: "
                            "write /etc/haproxy/haproxy.cfg: no space left on device")
    assert cloud_init.received() == [b"FAIL"]
    assert node.read("/etc/haproxy/haproxy.cfg") == previous
    assert sorted(os.listdir("/etc/haproxy")) == ["filler", "haproxy.cfg"]
    # The files before it in the set were written whole; the kubelet's are not touched.
    assert "[plugins" in node.read("/etc/containerd/config.toml")
    assert not os.path.exists("/etc/kubernetes/kubelet-config.conf")


def test_temporary_files_of_killed_writes_go_at_the_next_install(sandbox, node, serving):
    # What a daemon killed in the middle of its writes left: hidden files of a
    # writer that no longer runs. One of a writer that still runs (this test's
    # process) stays.
    left = ["/etc/haproxy/.haproxy.cfg.tmp99999.0", "/etc/kubernetes/.kubelet.conf.tmp99999.7"]
    running = f"/etc/haproxy/.haproxy.cfg.tmp{os.getpid()}.1"
    for path in left + [running]:
        with open(path, "w") as f:
            f.write("cut short")
    node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    assert client.install(install_task()).code == 0
    assert [p for p in left if os.path.exists(p)] == []
    assert os.path.exists(running)
    assert [n for n in os.listdir("/etc/haproxy") if ".tmp" in n] == [os.path.basename(running)]


NAT_LISTING = ("table ip nat {\n\tchain apt-proxy-out {\n\t}\n\tchain apt-proxy-post {\n\t}\n"
               "\tchain apt-proxy-guard {\n\t}\n}\n")


def test_route_left_by_a_killed_daemon_is_closed_at_the_next_start(sandbox, node, serving):
    sandbox.answer("apt-get", hold=True)
    sandbox.answer("nft", stdout=NAT_LISTING, args=["list", "table", "ip", "nat"])
    d, client = serving(extra=TASK_CONFIG)
    try:
        pending = client.install_future(install_task())
        wait_until(lambda: ["apt-get", "update"] in sandbox.calls(),
                   lambda: f"the install should be in the package manager: {sandbox.calls()}")
        assert os.path.exists(RECORD)
        d.kill()
        assert pending.exception(timeout=WAIT) is not None
        before = len(sandbox.calls())
        d, _ = serving(extra=TASK_CONFIG)
        assert sandbox.calls()[before:] == [["nft", "list", "table", "ip", "nat"]] + CLOSE
        assert not os.path.exists(RECORD)
        [warn] = entries_with(d, "closing the pre-setup network that an interrupted install "
                                 "left open")
        assert warn["level"] == "warn" and warn["record"] == RECORD
    finally:
        sandbox.release("apt-get")

    # Without the record a start runs no host program at all.
    d.stop()
    before = len(sandbox.calls())
    serving(extra=TASK_CONFIG)
    assert sandbox.calls()[before:] == []
