"""The operator client vq-node-admctl against the real daemon on the fake node:
each command with its output and exit status, task files in YAML and JSON, the
client's own failures, and offline rendering compared with what the daemon writes."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from fakenode import (CA_CERT, INSTALLED, KEEP_CONFIG, MASTERS, TASK_CONFIG, TEMPLATES, TEST_MACHINE, TOKEN,
                      WAIT, free_port)
from test_install import TRANSCRIPT
from test_tls import pki, start_tls  # noqa: F401 (pki is a fixture)

CTL = os.environ["VQ_CTL"]

# The install task of fakenode.install_task, written by hand as an operator would: YAML,
# the CA as PEM text, a version that YAML alone would read as a number.
INSTALL_YAML = f"""task_id: inst-1
containerd_version: 1.7.22-1
haproxy_version: 2.8.5-1
kube_version: 1.31.2-1.1
kube_master_ips: [{", ".join(MASTERS)}]
kubelet_bootstrap_token: {TOKEN}
region: RU-Central-1
availability_zone: ru-central-1B
feature_gates: [KubeletTracing]
nodegroup_type: GPU
install_nvidia_device_plugin: yes
containerd_config:
  mirrors:
    docker.io: https://mirror.example
root_ca_cert: |
""" + "".join(f"  {line}\n" for line in CA_CERT.decode().splitlines())

UPDATE_JSON = json.dumps({
    "task_id": "upd-1", "containerd_version": "1.7.23-1", "haproxy_version": "2.8.6-1",
    "kube_version": "1.31.3-1.1", "root_ca_cert": CA_CERT.decode(),
    "kube_master_ips": ["10.0.0.11"], "kubelet_bootstrap_token": TOKEN,
    "region": "RU-Central-1", "availability_zone": "ru-central-1B", "nodegroup_type": 4})

# The fake /proc's machine: 8 CPUs, 15996 MiB.
MACHINE = ["--cpus", str(TEST_MACHINE.cpus), "--memory-mib", str(TEST_MACHINE.memory_mib)]


def ctl(*args, stdin=None, timeout=WAIT * 2):
    return subprocess.run([CTL, *args], input=stdin, capture_output=True, text=True,
                          timeout=timeout)


def address(d):
    return f"127.0.0.1:{d.port}"


def lines(task_id, code, message):
    return f"task_id: {task_id}\ncode: {code}\nmessage: {message}\n"


def got_tasks(d):
    return [e for e in d.entries() if e["msg"].startswith("got task")]


def test_health_and_reboot(sandbox, serving):
    d, _ = serving()
    proc = ctl("--address", address(d), "health")
    assert (proc.returncode, proc.stdout) == (0, "SERVING\n"), proc.stderr
    # Global options after the command name as well.
    proc = ctl("health", "--json", "--address", address(d))
    assert proc.returncode == 0 and json.loads(proc.stdout) == {"status": "SERVING"}

    proc = ctl("--address", address(d), "reboot", "--task-id", "r-1")
    assert (proc.returncode, proc.stdout) == (0, lines("r-1", 0, "reboot scheduled in 1 minute"))
    assert sandbox.calls() == [["shutdown", "-r", "+1"]]


def test_install_from_yaml(sandbox, node, serving):
    cloud_init = node.listen_cloud_init()
    d, _ = serving(extra=TASK_CONFIG)
    task = sandbox.write("install.yaml", INSTALL_YAML)
    proc = ctl("--json", "--address", address(d), "install", "--task", task)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {"task_id": "inst-1", "code": 0, "message": INSTALLED}
    # The daemon got every field: the same host calls and files as from the
    # protocol's own client.
    assert sandbox.calls() == TRANSCRIPT
    assert cloud_init.received() == [b"SUCCESS"]
    assert node.read("/etc/kubernetes/pki/ca.crt", "rb") == CA_CERT
    assert "--feature-gates=KubeletTracing=true" in node.read(
        "/etc/systemd/system/kubelet.service")


def test_failing_step_exits_13(sandbox, node, serving):
    node.listen_cloud_init()
    sandbox.answer("apt-get", stderr="simulated failure\n", exit=1,
                   args=["install", "-y", "--allow-downgrades", *KEEP_CONFIG, "kubelet=1.31.2-1.1*"])
    d, _ = serving(extra=TASK_CONFIG)
    proc = ctl("--address", address(d), "install", "--task", "-", stdin=INSTALL_YAML)
    assert proc.returncode == 13, proc.stderr
    message = ("failed to install node packages: failed to install package "
               "kubelet=1.31.2-1.1 after 1 attempts, last error simulated failure")
    assert proc.stdout == lines("inst-1", 13, message)
    # The history and the JSON output name the step at which it stopped.
    [record] = map(json.loads, node.read("/var/lib/vq-node-adm/tasks.jsonl").splitlines())
    assert (record["code"], record["stopped_at"]) == (13, "install_node_packages")
    proc = ctl("--json", "--address", address(d), "install", "--task", "-",
               stdin=INSTALL_YAML)
    assert proc.returncode == 13, proc.stderr
    assert json.loads(proc.stdout) == {"task_id": "inst-1", "code": 13,
                                       "message": message + "\n",
                                       "stopped_at": "install_node_packages"}


def test_update_packages_and_kubelet_options(sandbox, node, serving):
    d, _ = serving(extra=TASK_CONFIG)
    task = sandbox.write("update.json", UPDATE_JSON)
    proc = ctl("--address", address(d), "update-packages", "--task", task)
    assert (proc.returncode, proc.stdout) == (
        0, lines("upd-1", 0, "packages have been successfully updated")), proc.stderr
    record = json.loads(node.read("/var/lib/vq-node-adm/node-files.json"))
    assert record["NodegroupType"] == 4
    assert base64.b64decode(record["RootCACert"]) == CA_CERT

    absent = sandbox.write("absent.yaml", "task_id: opt-1\nkube_version: v1.31.3\n")
    proc = ctl("--address", address(d), "update-kubelet-options", "--task", absent)
    assert (proc.returncode, proc.stdout) == (1, lines("opt-1", 1, "kubelet options is not set"))

    gates = sandbox.write("gates.yaml", "task_id: opt-2\nkube_version: v1.31.3\n"
                                        "kubelet_options:\n  feature_gates: [NewGate]\n")
    proc = ctl("--address", address(d), "--json", "update-kubelet-options", "--task", gates)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {"task_id": "opt-2", "code": 0,
                                       "message": "Kubelet options updated successfully"}
    assert "--feature-gates=NewGate=true" in node.read("/etc/systemd/system/kubelet.service")


@pytest.mark.parametrize("command", ["install", "update-packages", "update-kubelet-options"])
def test_malformed_task_file_sends_nothing(sandbox, serving, command):
    d, _ = serving()
    bad = sandbox.write("bad.yaml", "task_id: t\nkube_master_ips: 10.0.0.11\n")
    proc = ctl("--address", address(d), command, "--task", bad)
    assert proc.returncode == 2
    assert proc.stderr.startswith(f"vq-node-admctl: task file {bad}: line 2: "), proc.stderr
    proc = ctl("--address", address(d), command, "--task", sandbox.root + "/none.json")
    assert proc.returncode == 2 and "no such file or directory" in proc.stderr
    # The daemon still answers, and never saw a task.
    assert ctl("--address", address(d), "health").returncode == 0
    assert got_tasks(d) == [] and sandbox.calls() == []


def test_unreachable_daemon_and_timeout(sandbox, serving):
    nobody = f"127.0.0.1:{free_port()}"
    for args in (["health"], ["reboot", "--task-id", "r"]):
        proc = ctl("--address", nobody, *args)
        assert (proc.returncode, proc.stdout) == (3, "")
        assert proc.stderr.startswith(f"vq-node-admctl: cannot call {nobody}: UNAVAILABLE"), \
            proc.stderr

    # A daemon that does not answer in time.
    sandbox.answer("shutdown", hold=True)
    d, _ = serving()
    # Global options go before or after the command; a timeout in seconds or with a unit.
    for args in (["--address", address(d), "--timeout", "1", "reboot", "--task-id", "slow"],
                 ["reboot", "--task-id", "slow", "--address", address(d), "--timeout", "500ms"]):
        began = time.monotonic()
        proc = ctl(*args)
        assert proc.returncode == 3
        assert f"cannot call {address(d)}: DEADLINE_EXCEEDED" in proc.stderr
        assert time.monotonic() - began < WAIT
    sandbox.release("shutdown")


def test_usage_errors_exit_2():
    for args in ([], ["reboot"], ["install"], ["health", "--bogus"],
                 ["health", "--cert", "c.pem", "--key", "k.pem"],
                 ["render", "--task", "t", "--templates", TEMPLATES, "--out", "o", "--cpus", "2"]):
        proc = ctl(*args)
        assert proc.returncode == 2, (args, proc.stdout, proc.stderr)
    # A bad timeout is one line that names the accepted forms.
    for bad in ("5x", "0", "1e999"):
        proc = ctl("health", "--timeout", bad)
        assert proc.returncode == 2
        assert proc.stderr.splitlines()[0] == (
            f'--timeout: invalid timeout "{bad}": '
            "give seconds (30, 2.5) or a duration with a unit (500ms, 5s, 2m, 1h)"), proc.stderr


def tree(root):
    """Every path under root, with its mode and, for a file, its bytes."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            data = None
            if name in filenames:
                with open(path, "rb") as f:
                    data = f.read()
            found[rel] = (oct(st.st_mode), data)
    return found


def test_render_writes_what_the_daemon_writes(sandbox, node, serving):
    node.listen_cloud_init()
    d, _ = serving(extra=TASK_CONFIG)
    task = sandbox.write("install.yaml", INSTALL_YAML)
    assert ctl("--address", address(d), "install", "--task", task).returncode == 0
    uuid = json.loads(node.read("/var/lib/vq-node-adm/node-files.json"))["NodeUUID"]

    out = os.path.join(sandbox.root, "out")
    proc = ctl("render", "--task", task, "--templates", TEMPLATES, "--out", out,
               "--node-uuid", uuid, *MACHINE)
    assert (proc.returncode, proc.stderr) == (0, "")
    rendered = tree(out)
    # The node files as the daemon left them, at the same paths, and nothing more.
    written = {rel: (oct(os.lstat("/" + rel).st_mode),
                     node.read("/" + rel, "rb") if data is not None else None)
               for rel, (_, data) in rendered.items() if os.path.lexists("/" + rel)}
    assert written == rendered
    for top in ("etc/kubernetes", "etc/containerd", "etc/haproxy", "etc/systemd/system",
                "etc/rsyslog.d"):
        assert all(os.path.join(top, rel) in rendered for rel in tree("/" + top)), top
    files = sorted(rel for rel, (_, data) in rendered.items() if data is not None)
    assert files == sorted([
        "etc/containerd/config.toml", "etc/containerd/certs.d/docker.io/hosts.toml",
        "etc/haproxy/haproxy.cfg", "etc/kubernetes/pki/ca.crt",
        "etc/kubernetes/kubelet-config.conf", "etc/kubernetes/kubelet-bootstrap.conf",
        "etc/systemd/system/kubelet.service", "etc/rsyslog.d/to-masters.conf"])
    # The templates are read where they are: nothing of the tree lands in the output.
    assert not os.path.lexists(os.path.join(out, "etc/vq-node-adm"))


def test_diff_shows_a_node_file_edited_after_the_install(sandbox, node, serving):
    node.listen_cloud_init()
    d, _ = serving(extra=TASK_CONFIG)
    task = sandbox.write("install.yaml", INSTALL_YAML)
    assert ctl("--address", address(d), "install", "--task", task).returncode == 0
    # The daemon's own configuration names the templates.
    config = os.path.join(sandbox.root, "config.yaml")
    proc = ctl("diff", "--config", config)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")

    path = "/etc/kubernetes/kubelet-config.conf"
    text = node.read(path)
    with open(path, "w") as f:
        f.write(text.replace("cgroupDriver: systemd\n", "cgroupDriver: cgroupfs\n", 1))
    assert node.read(path) != text
    proc = ctl("diff", "--config", config)
    assert (proc.returncode, proc.stderr) == (1, "")
    assert proc.stdout.startswith(f"--- {path}\n+++ {path}\n@@ ")
    assert "\n-cgroupDriver: cgroupfs\n+cgroupDriver: systemd\n" in proc.stdout
    assert proc.stdout.count("\n--- ") == 0, proc.stdout
    # Only looked at: the edit is still there.
    assert "cgroupDriver: cgroupfs" in node.read(path)


# template changed, what is appended to it, the line the error must name
BROKEN = [
    ("haproxy.cfg.gotpl", "{{ if }}\n", "failed to parse template {path}"),
    ("1.31/kubelet-config.conf.gotpl", "{{ .NoSuchField }}\n", "failed to execute template"),
]


@pytest.mark.parametrize("name,appended,log_line", BROKEN, ids=["parse", "execute"])
def test_render_names_the_failing_template_and_line(name, appended, log_line):
    with tempfile.TemporaryDirectory() as tmp:
        templates = os.path.join(tmp, "templates")
        shutil.copytree(TEMPLATES, templates)
        path = os.path.join(templates, name)
        with open(path, "a") as f:
            f.write(appended)
        with open(path) as f:
            line = len(f.read().splitlines())
        out = os.path.join(tmp, "out")
        task = os.path.join(tmp, "task.yaml")
        with open(task, "w") as f:
            f.write(INSTALL_YAML)
        proc = ctl("render", "--task", task, "--templates", templates, "--out", out, *MACHINE)
        assert proc.returncode == 13
        assert f"error: {log_line.format(path=path)}" in proc.stderr
        assert f"\nvq-node-admctl: {path}:{line}: failed to render node files: " in proc.stderr
        assert not os.path.lexists(os.path.join(out, "etc/vq-node-adm"))


def test_render_refuses_a_malformed_task():
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        proc = ctl("render", "--task", "-", "--templates", TEMPLATES, "--out", out, *MACHINE,
                   stdin="nodegroup_type: [GPU]\n")
        assert proc.returncode == 2
        assert "task file standard input: line 1: nodegroup_type" in proc.stderr
        assert not os.path.exists(out)


# A line of the task file replaced, and what the refusal says: the install's own
# check, required fields first.
RENDER_REFUSALS = [
    ("feature_gates: [KubeletTracing]", 'feature_gates: ["KubeletTracing\\nauthentication:"]',
     "task field feature_gates holds a control character"),
    ("region: RU-Central-1", 'region: "x --kubeconfig=/y"',
     'task field region: "x --kubeconfig=/y" is not a label value (at most 63 letters, digits, '
     "'-', '_' and '.', starting and ending with a letter or digit)"),
    (f"kubelet_bootstrap_token: {TOKEN}", "kubelet_bootstrap_token: ''",
     "kubelete bootstap token is empty"),
]


@pytest.mark.parametrize("line,replacement,refusal", RENDER_REFUSALS,
                         ids=["control-character", "label-value", "required-field"])
def test_render_refuses_what_the_install_refuses(line, replacement, refusal):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        assert line in INSTALL_YAML
        proc = ctl("render", "--task", "-", "--templates", TEMPLATES, "--out", out, *MACHINE,
                   stdin=INSTALL_YAML.replace(line, replacement))
        assert proc.returncode == 13, proc.stderr
        assert proc.stderr == f"vq-node-admctl: {refusal}\n"
        assert not os.path.exists(out)


# server requires client certificates, the client's TLS options, exit status
TLS_CASES = [
    ("server-tls", False, ["--ca", "ca.crt"], 0),
    ("plain-text-to-tls", False, [], 3),
    ("server-of-another-ca", False, ["--ca", "other-ca.crt"], 3),
    ("mutual", True, ["--ca", "ca.crt", "--cert", "client.crt", "--key", "client.key"], 0),
    ("mutual-without-certificate", True, ["--ca", "ca.crt"], 3),
    ("mutual-certificate-of-another-ca", True,
     ["--ca", "ca.crt", "--cert", "stranger.crt", "--key", "stranger.key"], 3),
    ("unreadable-ca", False, ["--ca", "absent.crt"], 2),
]


@pytest.mark.parametrize("client_ca,tls_args,status", [c[1:] for c in TLS_CASES],
                         ids=[c[0] for c in TLS_CASES])
def test_client_tls(sandbox, start, pki, client_ca, tls_args, status):
    _, port = start_tls(sandbox, start, pki, client_ca=client_ca)
    args = [pki.path(a) if a.endswith((".crt", ".key")) else a for a in tls_args]
    proc = ctl("--address", f"127.0.0.1:{port}", *args, "reboot", "--task-id", "tls-1")
    assert proc.returncode == status, proc.stderr
    if status == 0:
        assert proc.stdout == lines("tls-1", 0, "reboot scheduled in 1 minute")
        assert sandbox.calls() == [["shutdown", "-r", "+1"]]
    else:
        assert sandbox.calls() == []
    if status == 3:
        assert f"cannot call 127.0.0.1:{port}: UNAVAILABLE" in proc.stderr
