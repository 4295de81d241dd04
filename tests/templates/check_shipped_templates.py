"""Renders the shipped template tree through the daemon's own writers for a
matrix of nodes (every Kubernetes minor version, the node group kinds, with and
without registry mirrors and feature gates) and reads every file with the real
checker of its format: containerd, kubectl, haproxy, rsyslogd, systemd-analyze,
a YAML and a TOML parser.

Environment: VQ_CTL, the vq-node-admctl client whose render command writes the
files; VQ_TEMPLATES, the tree (default: the checkout's templates/)."""
import base64
import dataclasses
import itertools
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import tomllib

import pytest
import yaml

HERE = pathlib.Path(__file__).resolve().parent
# The format checkers are the end-to-end tests' own.
sys.path.insert(0, str(HERE.parent / "e2e"))
from fakenode.file_checks import (UnitVerifier, containerd_dump, haproxy_check,  # noqa: E402
                                  kubeconfig_view, rsyslog_check, tool)
TEMPLATES = pathlib.Path(os.environ.get("VQ_TEMPLATES", HERE.parent.parent / "templates"))

VERSIONS = {"1.29": "v1.29.4", "1.30": "1.30", "1.31": "1.31.0", "1.32": "v1.32.1"}
SANDBOX_IMAGE = {"1.29": "registry.k8s.io/pause:3.9", "1.30": "registry.k8s.io/pause:3.9",
                 "1.31": "registry.k8s.io/pause:3.10", "1.32": "registry.k8s.io/pause:3.10"}
# (node group type, GPU device plugin wanted)
NODEGROUPS = [("STANDARD", False), ("GPU", True), ("DEDICATED_GPU", True), ("SGX", False)]
MIRRORS = {"docker.io": "https://mirror.example.net/v2/docker",
           "registry-a:5000": "https://mirror.example.net/registry-a"}
GATES = ("KubeletTracing", "UserNamespacesSupport")
MASTERS = ("10.0.0.11", "10.0.0.12", "10.0.0.13")
REGISTRY_DIRS = "/etc/containerd/certs.d"
NODE_UUID = "0f8b3c2e-7a41-4d5e-9b6a-2c1d3e4f5a6b"
TOKEN = "07401b.f395accd246ae52d"
# The machine's size, and the reservations worked out for it: four different
# numbers, so that a swapped pair shows.
CPUS, MEMORY_MIB = 8, 15996
SYSTEM_MEM, SYSTEM_CPU, KUBE_MEM, KUBE_CPU = 799, 26, 1863, 62
# Capitals, so that the lower-casing on the way to the unit shows.
REGION, ZONE = "RU-Central-1", "ru-central-1B"

NODE_FILES = ("/etc/containerd/config.toml", "/etc/haproxy/haproxy.cfg",
              "/etc/kubernetes/kubelet-config.conf", "/etc/kubernetes/kubelet-bootstrap.conf",
              "/etc/systemd/system/kubelet.service", "/etc/rsyslog.d/to-masters.conf")

# What the control plane sends is plain; the engine's HTML escaping must leave
# no trace in any file.
ESCAPED = re.compile(r"&(#\d+|lt|gt|amp|quot);")


@dataclasses.dataclass(frozen=True)
class Node:
    minor: str
    nodegroup: str = "STANDARD"
    plugin: bool = False
    mirrors: bool = False
    gates: bool = False
    preemptible: bool = False
    masters: tuple = MASTERS

    @property
    def id(self):
        parts = [self.minor, self.nodegroup]
        parts += [name for name, on in (("plugin", self.plugin), ("mirrors", self.mirrors),
                                        ("gates", self.gates),
                                        ("preemptible", self.preemptible)) if on]
        return "-".join(parts)

    @property
    def registry_dirs(self):
        return tuple(map(int, self.minor.split("."))) >= (1, 31)

    @property
    def gpu_runtime(self):
        return self.plugin and self.nodegroup in ("GPU", "DEDICATED_GPU")

    @property
    def dedicated(self):
        return self.nodegroup in ("DEDICATED", "DEDICATED_GPU")

    @property
    def mirror_map(self):
        return MIRRORS if self.mirrors else {}

    @property
    def gate_list(self):
        return list(GATES) if self.gates else []


NODES = [Node(minor, nodegroup, plugin, mirrors, gates, preemptible=mirrors != gates)
         for minor, (nodegroup, plugin), mirrors, gates
         in itertools.product(VERSIONS, NODEGROUPS, (False, True), (False, True))]
node_matrix = pytest.mark.parametrize("node", NODES, ids=lambda node: node.id)


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kwargs)


@pytest.fixture(scope="session")
def scratch():
    with tempfile.TemporaryDirectory(prefix="vq-templates-") as path:
        yield pathlib.Path(path)


@pytest.fixture(scope="session")
def ca_pem(scratch):
    """A freshly made root CA with the common name that the writers insist on."""
    key, cert = scratch / "ca.key", scratch / "ca.crt"
    proc = run([tool("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(key), "-out", str(cert),
                "-subj", "/CN=kubernetes", "-days", "1"])
    assert proc.returncode == 0, proc.stderr
    return cert.read_bytes()


@pytest.fixture(scope="session")
def render(scratch, ca_pem):
    """Renders the file set of a node once and returns the root it went to."""
    binary = os.environ.get("VQ_CTL")
    if not binary or not os.access(binary, os.X_OK):
        pytest.fail("VQ_CTL must name the vq-node-admctl client (ctest sets it)")
    rendered = {}

    def node_root(node):
        if node not in rendered:
            root = scratch / "nodes" / f"{node.id}-{len(rendered)}"
            task = {
                "task_id": node.id, "kube_version": VERSIONS[node.minor],
                "root_ca_cert": ca_pem.decode(), "kube_master_ips": list(node.masters),
                "kubelet_bootstrap_token": TOKEN, "region": REGION, "availability_zone": ZONE,
                "feature_gates": node.gate_list, "nodegroup_type": node.nodegroup,
                "install_nvidia_device_plugin": node.plugin, "preemptible": node.preemptible,
                "containerd_config": {"mirrors": node.mirror_map},
            }
            task_file = scratch / f"{root.name}.json"
            task_file.write_text(json.dumps(task))
            proc = run([binary, "render", "--task", str(task_file), "--templates", str(TEMPLATES),
                        "--out", str(root), "--node-uuid", NODE_UUID, "--cpus", str(CPUS),
                        "--memory-mib", str(MEMORY_MIB)])
            assert proc.returncode == 0, f"rendering {node.id} failed:\n{proc.stderr}"
            rendered[node] = root
        return rendered[node]

    return node_root


@pytest.fixture(scope="session")
def unit_verifier(scratch):
    return UnitVerifier(scratch / "systemd-root")


def read(root, path):
    return (root / path.lstrip("/")).read_text()


def exec_start(unit_text):
    """The ExecStart command line of a unit, continuation lines joined, split."""
    joined = re.sub(r"\\\n", " ", unit_text)
    lines = [line for line in joined.splitlines() if line.startswith("ExecStart=")]
    assert len(lines) == 1, unit_text
    return shlex.split(lines[0][len("ExecStart="):])


def seconds(duration):
    match = re.fullmatch(r"(?:(\d+)m)?(?:(\d+)s)?", duration)
    assert match and duration, duration
    return int(match[1] or 0) * 60 + int(match[2] or 0)


@node_matrix
def test_containerd_config_loads_with_the_nodes_runtime_and_registries(render, node):
    dump = containerd_dump(read(render(node), "/etc/containerd/config.toml"))
    assert dump["version"] == 2
    cri = dump["plugins"]["io.containerd.grpc.v1.cri"]
    assert cri["sandbox_image"] == SANDBOX_IMAGE[node.minor]
    runtimes = cri["containerd"]["runtimes"]
    assert runtimes["runc"]["runtime_type"] == "io.containerd.runc.v2"
    assert runtimes["runc"]["options"]["SystemdCgroup"] is True
    if node.gpu_runtime:
        assert cri["containerd"]["default_runtime_name"] == "nvidia"
        assert runtimes["nvidia"]["runtime_type"] == "io.containerd.runc.v2"
        assert runtimes["nvidia"]["options"] == {
            "BinaryName": "/usr/bin/nvidia-container-runtime", "SystemdCgroup": True}
    else:
        assert cri["containerd"]["default_runtime_name"] == "runc"
        assert "nvidia" not in runtimes

    registry = cri["registry"]
    if node.registry_dirs:
        assert registry["config_path"] == REGISTRY_DIRS
        assert registry.get("mirrors", {}) == {}
    else:
        assert registry["config_path"] == ""
        assert registry.get("mirrors", {}) == {
            name: {"endpoint": [mirror]} for name, mirror in node.mirror_map.items()}


@node_matrix
def test_registry_host_files_send_pulls_to_the_mirror(render, node):
    certs = render(node) / REGISTRY_DIRS.lstrip("/")
    if not node.registry_dirs:
        assert not certs.exists()
        return
    # Without mirrors the directory may be absent as well as empty.
    registries = sorted(p.name for p in certs.iterdir()) if certs.exists() else []
    assert registries == sorted(node.mirror_map)
    for name, mirror in node.mirror_map.items():
        hosts = tomllib.loads((certs / name / "hosts.toml").read_text())
        upstream = "registry-1.docker.io" if name == "docker.io" else name
        assert hosts == {"server": f"https://{upstream}",
                         "host": {mirror: {"capabilities": ["pull", "resolve"]}}}


@node_matrix
def test_kubelet_config_carries_the_nodes_values(render, node):
    text = read(render(node), "/etc/kubernetes/kubelet-config.conf")
    cfg = yaml.safe_load(text)
    assert cfg["apiVersion"] == "kubelet.config.k8s.io/v1beta1"
    assert cfg["kind"] == "KubeletConfiguration"
    assert cfg["authentication"]["x509"]["clientCAFile"] == "/etc/kubernetes/pki/ca.crt"
    assert cfg["clusterDNS"] == ["10.96.0.10"]
    assert cfg["cgroupDriver"] == "systemd"
    assert cfg["staticPodPath"] == "/etc/kubernetes/manifests"
    assert cfg["systemReserved"] == {"cpu": f"{SYSTEM_CPU}m", "memory": f"{SYSTEM_MEM}Mi"}
    assert cfg["kubeReserved"] == {"cpu": f"{KUBE_CPU}m", "memory": f"{KUBE_MEM}Mi"}
    assert cfg.get("featureGates") == ({gate: True for gate in GATES} if node.gates else None)
    assert cfg.get("providerID") == (f"vq-dedicated://{NODE_UUID}" if node.dedicated else None)
    # A preemptible machine is stopped about 30 s after its notice.
    grace = seconds(cfg["shutdownGracePeriod"])
    assert (grace <= 30) == node.preemptible, cfg["shutdownGracePeriod"]
    assert seconds(cfg["shutdownGracePeriodCriticalPods"]) < grace
    # The maximum image age is a kubelet field from 1.30 on (gated off in 1.29).
    assert ("imageMaximumGCAge" in cfg) == (node.minor != "1.29")


@node_matrix
def test_kubelet_unit_runs_the_kubelet_with_the_nodes_flags(render, node):
    text = read(render(node), "/etc/systemd/system/kubelet.service")
    argv = exec_start(text)
    assert argv[0] == "/usr/bin/kubelet"
    flags = dict(arg[2:].split("=", 1) for arg in argv[1:])
    assert len(flags) == len(argv) - 1, argv
    labels = dict(label.split("=", 1) for label in flags.pop("node-labels").split(","))
    expected = {
        "bootstrap-kubeconfig": "/etc/kubernetes/kubelet-bootstrap.conf",
        "kubeconfig": "/etc/kubernetes/kubelet-kubeconfig.conf",
        "config": "/etc/kubernetes/kubelet-config.conf",
        "pod-infra-container-image": SANDBOX_IMAGE[node.minor],
    }
    if not node.dedicated:
        expected["cloud-provider"] = "external"
    if node.gates:
        expected["feature-gates"] = ",".join(f"{gate}=true" for gate in GATES)
    assert flags == expected
    assert labels == {"topology.kubernetes.io/region": REGION.lower(),
                      "topology.kubernetes.io/zone": ZONE.lower(),
                      "node.vq/nodegroup-type": node.nodegroup.lower()}


@node_matrix
def test_kubelet_unit_passes_systemd_verification(render, node, unit_verifier):
    if unit_verifier.reason:
        pytest.skip("KUBELET UNIT NOT VERIFIED with systemd-analyze: " + unit_verifier.reason)
    text = read(render(node), "/etc/systemd/system/kubelet.service")
    assert unit_verifier.errors(text) == "", text


@pytest.mark.parametrize("minor", VERSIONS)
def test_bootstrap_kubeconfig_holds_the_ca_and_the_token(render, ca_pem, minor):
    text = read(render(Node(minor)), "/etc/kubernetes/kubelet-bootstrap.conf")
    view = kubeconfig_view(text)
    context = next(c["context"] for c in view["contexts"] if c["name"] == view["current-context"])
    cluster = next(c["cluster"] for c in view["clusters"] if c["name"] == context["cluster"])
    user = next(u["user"] for u in view["users"] if u["name"] == context["user"])
    assert base64.b64decode(cluster["certificate-authority-data"], validate=True) == ca_pem
    assert cluster["server"] == "https://127.0.0.1:6443"
    assert user == {"token": TOKEN}


# The daemon takes one to sixteen IPv4 addresses.
MASTER_LISTS = {
    "three": MASTERS,
    "one": ("10.0.0.12",),
    "sixteen": tuple(f"10.0.1.{i}" for i in range(16)),
}


@pytest.mark.parametrize("masters", MASTER_LISTS.values(), ids=MASTER_LISTS.keys())
def test_haproxy_balances_the_api_over_the_masters_in_order(render, masters):
    text = read(render(Node("1.31", masters=masters)), "/etc/haproxy/haproxy.cfg")
    haproxy_check(text)
    lines = [line.split() for line in text.splitlines()]
    assert ["bind", "127.0.0.1:6443"] in lines
    servers = [words[2] for words in lines if words[:1] == ["server"]]
    assert servers == [f"{master}:6443" for master in masters]
    assert any(words[:1] == ["default-server"] and "check" in words for words in lines)


@pytest.mark.parametrize("masters", MASTER_LISTS.values(), ids=MASTER_LISTS.keys())
def test_rsyslog_forwards_to_every_master_in_order(render, masters):
    text = read(render(Node("1.31", masters=masters)), "/etc/rsyslog.d/to-masters.conf")
    rsyslog_check(text)
    assert re.findall(r'type="omfwd" target="([^"]*)"', text) == list(masters)


@node_matrix
def test_no_file_shows_html_escaping(render, node):
    root = render(node)
    files = [root / path.lstrip("/") for path in NODE_FILES]
    files += (root / REGISTRY_DIRS.lstrip("/")).glob("*/hosts.toml")
    for path in files:
        text = path.read_text()
        assert not ESCAPED.search(text), f"{path}:\n{text}"
