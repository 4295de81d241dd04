"""Hostile values in the fields of the three node-changing tasks, through the
real binary: each bad value is refused before anything changes (no node file
written, no host command beyond the install's rsyslog restart), and each
unusual but good value renders node files that their own checkers accept.

One daemon per test serves the whole sample on one node: a valid install first
gives every node file, against which each refused call is compared."""
import os
import tomllib

import pytest
import yaml

from harness import (TASK_CONFIG, config_pb2, install_task, nodegroups_pb2, options_task,
                     update_task)
from harness.file_checks import (UnitVerifier, containerd_dump, haproxy_check,
                                 kubeconfig_view, rsyslog_check)

NODE_FILE_DIRS = ("/etc/kubernetes", "/etc/containerd", "/etc/haproxy", "/etc/systemd/system",
                  "/etc/rsyslog.d")
RECORD = "/var/lib/vq-node-adm/node-files.json"
RSYSLOG = "/etc/rsyslog.d/to-masters.conf"
RSYSLOG_RESTART = [["systemctl", "daemon-reload"], ["systemctl", "restart", "rsyslog.service"]]

# A sample per field, each a value that a node's programs would reject or
# misread: (field, value, the field that the refusal names).
BAD_NODE_VALUES = [
    ("task_id", "t" * 257, "task_id"),
    ("task_id", "a\nb", "task_id"),
    ("containerd_version", "1.7*", "containerd_version"),
    ("haproxy_version", "2.8 -o x", "haproxy_version"),
    ("kube_version", "latest", "kube_version"),
    ("kube_version", "1.31\u0085", "kube_version"),
    ("root_ca_cert", b"c" * (64 * 1024 + 1), "root_ca_cert"),
    ("kube_master_ips", ["10.0.0.11", "10.0.0.12 --x"], "kube_master_ips"),
    ("kube_master_ips", ["10.0.0.11", "10.0.0.9\n*.* @@evil.example:514"], "kube_master_ips"),
    ("kube_master_ips", ["10.0.0.11", "fd00::1"], "kube_master_ips"),
    ("kube_master_ips", ["10.0.0.11", 'x" port="1'], "kube_master_ips"),
    ("kube_master_ips", [f"10.0.1.{i}" for i in range(17)], "kube_master_ips"),
    ("kubelet_bootstrap_token", "#c", "kubelet_bootstrap_token"),
    ("kubelet_bootstrap_token", "a\u2028exec: x", "kubelet_bootstrap_token"),
    ("kubelet_bootstrap_token", "a&b+c", "kubelet_bootstrap_token"),
    ("kubelet_bootstrap_token", "t" * 4097, "kubelet_bootstrap_token"),
    ("region", "x --kubeconfig=/path/of/the/caller", "region"),
    ("region", "%x", "region"),
    ("availability_zone", "z\u2029", "availability_zone"),
    ("availability_zone", "z" * 64, "availability_zone"),
    ("feature_gates", ["a ; b"], "feature_gates"),
    ("feature_gates", ["Foo=false"], "feature_gates"),
    ("feature_gates", ["G"] * 257, "feature_gates"),
    ("nodegroup_type", 99, "nodegroup_type"),
    ("containerd_config", {"mirrors": {"../x": "https://m.example"}}, "containerd_config.mirrors"),
    ("containerd_config", {"mirrors": {'a"b': "https://m.example"}}, "containerd_config.mirrors"),
    ("containerd_config", {"mirrors": {"docker.io": "https://m.example/?a=1&b=2"}},
     "containerd_config.mirrors"),
    ("containerd_config", {"mirrors": {"docker.io": "ftp://m.example"}},
     "containerd_config.mirrors"),
]

# Unusual values that a node reads as they are, each in an install of its own.
GOOD_NODE_VALUES = [
    ("kube_master_ips", [f"10.0.1.{i}" for i in range(16)]),
    ("kubelet_bootstrap_token", "123456.1234567890123456"),
    ("kubelet_bootstrap_token", "yes"),
    ("region", "a"),
    ("availability_zone", "Z_z.z-" + "9" * 57),
    ("feature_gates", ["A", "Gate2"]),
    ("kube_version", "v1.29"),
    ("nodegroup_type", nodegroups_pb2.DEDICATED_GPU),
    ("containerd_config", {"mirrors": {"registry.example:5000": "http://10.0.0.5:5000/v2?ns=x"}}),
]

BAD_OPTIONS_VALUES = [
    ("task_id", "o" * 257),
    ("kube_version", "1.x"),
    ("region", "a b"),
    ("availability_zone", "z\u0085"),
    ("feature_gates", ["KubeletTracing", "x --kubeconfig=/y"]),
]


def node_files():
    """Every node file's bytes and identity; an atomic rewrite gives a new inode."""
    files = {}
    paths = [RECORD] if os.path.exists(RECORD) else []
    for top in NODE_FILE_DIRS:
        paths += [os.path.join(d, n) for d, _, names in os.walk(top) for n in names]
    for path in paths:
        st = os.stat(path)
        with open(path, "rb") as f:
            files[path] = (f.read(), st.st_ino, st.st_mtime_ns)
    return files


def with_field(builder, field, value):
    if field == "containerd_config":
        value = config_pb2.Containerd(**value)
    return builder(**{field: value})


def expect_unchanged(before, after, rsyslog_rewritten):
    """The install rewrites its rsyslog file before the check, with the same text
    when the address list is good; nothing else may change."""
    if rsyslog_rewritten:
        assert after[RSYSLOG][0] == before[RSYSLOG][0]
        before = {p: v for p, v in before.items() if p != RSYSLOG}
        after = {p: v for p, v in after.items() if p != RSYSLOG}
    assert after == before


def check_node_files(verifier, sent):
    """Every node file read back by its own checker, with the values sent."""
    view = kubeconfig_view(open("/etc/kubernetes/kubelet-bootstrap.conf").read())
    assert [u["user"] for u in view["users"]] == [{"token": sent.kubelet_bootstrap_token}]
    config = yaml.safe_load(open("/etc/kubernetes/kubelet-config.conf"))
    assert config.get("featureGates", {}) == {g: True for g in sent.feature_gates}
    haproxy = open("/etc/haproxy/haproxy.cfg").read()
    haproxy_check(haproxy)
    servers = [line.split()[2] for line in haproxy.splitlines()
               if line.split()[:1] == ["server"]]
    assert servers == [f"{ip}:6443" for ip in sent.kube_master_ips]
    rsyslog_check(open(RSYSLOG).read())
    containerd_dump(open("/etc/containerd/config.toml").read())
    for registry, mirror in sent.containerd_config.mirrors.items():
        path = f"/etc/containerd/certs.d/{registry}/hosts.toml"
        if os.path.exists(path):
            assert mirror in tomllib.loads(open(path).read())["host"]
    unit = open("/etc/systemd/system/kubelet.service").read()
    if verifier.reason is None:
        assert not verifier.errors(unit)
    labels = (f"topology.kubernetes.io/region={sent.region.lower()},"
              f"topology.kubernetes.io/zone={sent.availability_zone.lower()},")
    assert labels in unit


@pytest.fixture
def installed(sandbox, node, serving):
    """A node after a valid install, and the client of its daemon."""
    cloud_init = node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    assert client.install(install_task()).code == 0
    return d, client, cloud_init


def test_install_refuses_every_bad_value_before_anything_changes(sandbox, installed):
    _, client, cloud_init = installed
    for field, value, named in BAD_NODE_VALUES:
        before, calls, words = node_files(), len(sandbox.calls()), len(cloud_init.received())
        resp = client.install(with_field(install_task, field, value))
        assert resp.code == 13, (field, value, resp.message)
        assert resp.message.startswith(
            f"InstallNodeComponentsTask has invalid parameters: task field {named}"), resp.message
        assert sandbox.calls()[calls:] == RSYSLOG_RESTART, (field, value)
        expect_unchanged(before, node_files(), rsyslog_rewritten=named != "kube_master_ips")
        assert cloud_init.received()[words:] == [b"FAIL"]


def test_other_tasks_refuse_every_bad_value_before_anything_changes(sandbox, installed):
    d, client, _ = installed
    for field, value, named in BAD_NODE_VALUES:
        before, calls = node_files(), len(sandbox.calls())
        resp = client.update_packages(with_field(update_task, field, value))
        assert resp.code == 13, (field, value, resp.message)
        assert resp.message.startswith(
            f"UpdatePackagesTask has invalid parameters: task field {named}"), resp.message
        assert sandbox.calls()[calls:] == []
        expect_unchanged(before, node_files(), rsyslog_rewritten=False)
    for field, value in BAD_OPTIONS_VALUES:
        before, calls = node_files(), len(sandbox.calls())
        if field == "feature_gates":
            task = options_task(gates=value)
        else:
            task = options_task(gates=["KubeletTracing"], **{field: value})
        resp = client.update_kubelet_options(task)
        assert (resp.code, resp.message) == (13, "UpdateKubeletOptionsTask has invalid parameters")
        assert sandbox.calls()[calls:] == []
        expect_unchanged(before, node_files(), rsyslog_rewritten=False)
        refusal = [e for e in d.entries() if e["msg"] == resp.message][-1]
        assert refusal["error"].startswith(f"task field {field}"), refusal


def test_good_unusual_values_render_files_their_checkers_accept(sandbox, installed, tmp_path):
    _, client, _ = installed
    verifier = UnitVerifier(tmp_path / "systemd-root")
    for field, value in GOOD_NODE_VALUES:
        task = with_field(install_task, field, value)
        resp = client.install(task)
        assert resp.code == 0, (field, value, resp.message)
        check_node_files(verifier, task)
