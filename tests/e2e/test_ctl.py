"""The operator client vq-node-admctl against the real daemon on the fake node:
each command with its output and exit status, task files in YAML and JSON, the
client's own failures, and offline rendering compared with what the daemon writes."""
import base64
import json
import os
import pty
import re
import select
import shutil
import socket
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
    proc = ctl("-o", "json", "--address", address(d), "install", "--task", "-",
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


TASK_COMMANDS = ("install", "update-packages", "update-kubelet-options")
# The two tasks that carry the node's settings.
NODE_TASKS = ("install", "update-packages")

# the commands it is for, a task file, the line that names what is wrong (after
# "task file PATH: ")
BAD_TASK_FILES = [
    (NODE_TASKS, "task_id: t\nkube_master_ips: 10.0.0.11\n",
     "line 2: kube_master_ips: expected a list"),
    (["update-kubelet-options"], "task_id: t\nkube_master_ips: [10.0.0.11]\n",
     'line 2: unknown field "kube_master_ips" in UpdateKubeletOptionsTask'),
    (NODE_TASKS, "task_id: t\nnodegroup_type: GPUX\n",
     'line 2: nodegroup_type: unknown value "GPUX"; the values: STANDARD (0), GPU (1), SGX (2), '
     "DEDICATED (3), DEDICATED_GPU (4)"),
    (TASK_COMMANDS, "task_id: t\nkube_version: 1.31.2\ntask_id: u\n",
     'line 3: duplicate key "task_id"'),
    (TASK_COMMANDS, '{"task_id": "t",\n "task_id": "u"}', 'line 2: duplicate key "task_id"'),
    (TASK_COMMANDS, 'task_id: ""\nkube_version: 1.31.2\n', "task_id is missing or empty"),
    (TASK_COMMANDS, "kube_version: 1.31.2\n", "task_id is missing or empty"),
]


@pytest.mark.parametrize("command", TASK_COMMANDS)
def test_malformed_task_file_sends_nothing(sandbox, serving, command):
    d, _ = serving()
    bad = os.path.join(sandbox.root, "bad.yaml")
    for commands, text, line in BAD_TASK_FILES:
        if command not in commands:
            continue
        sandbox.write("bad.yaml", text)
        proc = ctl("--address", address(d), command, "--task", bad)
        assert (proc.returncode, proc.stderr) == (2, f"vq-node-admctl: task file {bad}: {line}\n")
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
        assert proc.stderr == (f"vq-node-admctl: cannot call {nobody}: UNAVAILABLE: nothing "
                               "listens there (connection refused)\n")
    no_socket = f"unix://{sandbox.root}/none.sock"
    proc = ctl("--address", no_socket, "health")
    assert (proc.returncode, proc.stderr) == (
        3, f"vq-node-admctl: cannot call {no_socket}: UNAVAILABLE: no socket there (no such file "
           "or directory)\n")

    # A daemon that does not answer in time.
    sandbox.answer("shutdown", hold=True)
    d, _ = serving()
    # Global options go before or after the command; a timeout in seconds or with a unit.
    for args in (["--address", address(d), "--timeout", "1", "reboot", "--task-id", "slow"],
                 ["reboot", "--task-id", "slow", "--address", address(d), "--timeout", "500ms"]):
        began = time.monotonic()
        proc = ctl(*args)
        assert proc.returncode == 3
        assert proc.stderr.startswith(f"vq-node-admctl: cannot call {address(d)}: "
                                      "DEADLINE_EXCEEDED"), proc.stderr
        # Where to look for the end of a task that went on without its caller.
        assert proc.stderr.endswith("; the task may still be running on the node, and "
                                    "`vq-node-admctl history` there shows how it ended\n")
        assert proc.stderr.count("\n") == 1, proc.stderr
        assert time.monotonic() - began < WAIT
    sandbox.release("shutdown")


def test_health_gives_up_on_a_silent_daemon_after_10_seconds():
    # A listener that takes connections and never says a word.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        began = time.monotonic()
        proc = ctl("--address", f"127.0.0.1:{silent.getsockname()[1]}", "health")
        waited = time.monotonic() - began
    assert proc.returncode == 3
    assert "DEADLINE_EXCEEDED" in proc.stderr and "may still be running" not in proc.stderr
    # The health check's own time limit, not a task's 900 s.
    assert 9 < waited < WAIT, waited


ADDRESS_FORMS = "give HOST:PORT (a port from 1 to 65535), [IPv6]:PORT or unix://PATH"

# command line, the one line on standard error
USAGE_ERRORS = [
    (["--address", "127.0.0.1:115587", "health"],
     f'--address: invalid address "127.0.0.1:115587": {ADDRESS_FORMS}'),
    (["health", "--address", "127.0.0.1"], f'--address: invalid address "127.0.0.1": {ADDRESS_FORMS}'),
    (["--address", "127.0.0.1:-15485", "reboot", "--task-id", "r"],
     f'--address: invalid address "127.0.0.1:-15485": {ADDRESS_FORMS}'),
    (["helth"], "unknown command helth; did you mean health?"),
    (["--timeout", "5s", "instal", "--task", "t"], "unknown command instal; did you mean install?"),
    (["history", "--last", "0"], '--last: give a whole number from 1 to 1000000, got "0"'),
    (["render", "--task", "t", "--templates", TEMPLATES, "--out", "o", "--cpus", "0",
      "--memory-mib", "1"], '--cpus: give a whole number from 1 to 65536, got "0"'),
    (["history", "--address", "127.0.0.1:50051"],
     "history reads this machine and calls no daemon, so it takes no --address; run it on the "
     "node itself"),
    (["--address", "127.0.0.1:50051", "render", "--task", "t", "--templates", TEMPLATES, "--out",
      "o"], "render reads this machine and calls no daemon, so it takes no --address; run it on "
            "the node itself"),
    (["preflight", "--address", "127.0.0.1:50051"],
     "preflight reads this machine and calls no daemon, so it takes no --address; run it on "
     "the node itself"),
    (["-o", "yaml", "health"], "--output: yaml not in {text,json}"),
    (["--json", "-o", "text", "health"], "--json and -o text contradict each other"),
    (["reboot", "--task-id", ""], "--task-id: must not be empty"),
]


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
        assert proc.stderr == (
            f'vq-node-admctl: --timeout: invalid timeout "{bad}": '
            "give seconds (30, 2.5) or a duration with a unit (500ms, 5s, 2m, 1h)\n")
    for args, line in USAGE_ERRORS:
        proc = ctl(*args)
        assert (proc.returncode, proc.stdout, proc.stderr) == (2, "", f"vq-node-admctl: {line}\n")
    # diff keeps 2 for a node without a saved record: its usage errors are 13.
    proc = ctl("diff", "--address", "127.0.0.1:50051")
    assert proc.returncode == 13
    assert proc.stderr == ("vq-node-admctl: diff reads this machine and calls no daemon, so it "
                           "takes no --address; run it on the node itself\n")


def test_help_shows_an_example_and_version_names_both_programs(sandbox):
    proc = ctl("install", "--help")
    assert proc.returncode == 0
    assert "Example:\n  vq-node-admctl install --task install-task.yaml" in proc.stdout
    # dpkg as a stand-in that knows the package in one state or another.
    stub = os.path.join(sandbox.root, "dpkg-bin")
    os.mkdir(stub)
    query = os.path.join(stub, "dpkg-query")
    env = dict(os.environ, PATH=f"{stub}:{os.environ['PATH']}")
    for shown, line in [("ii 0.1.0-1", "vq-node-adm package 0.1.0-1"),
                        ("rc 0.1.0-1", "vq-node-adm package: not installed")]:
        with open(query, "w") as f:
            f.write(f"#!/bin/sh\n[ \"$*\" = '--show --showformat=${{db:Status-Abbrev}}${{Version}} "
                    f"vq-node-adm' ] && printf '{shown}'\n")
        os.chmod(query, 0o755)
        proc = subprocess.run([CTL, "--version"], capture_output=True, text=True, env=env,
                              timeout=WAIT)
        assert (proc.returncode, proc.stdout, proc.stderr) == (
            0, f"vq-node-admctl 0.1.0\n{line}\n", "")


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


# server requires client certificates, the client's TLS options, exit status, what the
# one line on standard error says after "cannot call ADDRESS: " (PKI names a file)
TLS_CASES = [
    ("server-tls", False, ["--ca", "ca.crt"], 0, None),
    ("plain-text-to-tls", False, [], 3,
     "UNAVAILABLE: the server closed the connection: it may speak TLS only (give --ca)"),
    ("server-of-another-ca", False, ["--ca", "other-ca.crt"], 3,
     "UNAVAILABLE: the client refused the server's certificate: not signed by the CA of --ca "
     "PKI/other-ca.crt (or expired)"),
    ("mutual", True, ["--ca", "ca.crt", "--cert", "client.crt", "--key", "client.key"], 0, None),
    ("mutual-without-certificate", True, ["--ca", "ca.crt"], 3,
     "UNAVAILABLE: the server refused the connection: it asks for a client certificate (give "
     "--cert and --key)"),
    ("mutual-certificate-of-another-ca", True,
     ["--ca", "ca.crt", "--cert", "stranger.crt", "--key", "stranger.key"], 3,
     "UNAVAILABLE: the server refused the client certificate of --cert PKI/stranger.crt: not "
     "signed by a CA that it trusts"),
]

# the client's TLS options, the one line on standard error (PKI names a file), all exit 2
TLS_FILE_ERRORS = [
    (["--ca", "absent.crt"], "--ca: open PKI/absent.crt: no such file or directory"),
    (["--ca", "ca.key"], "--ca PKI/ca.key holds no PEM certificate"),
    (["--ca", "ca.crt", "--cert", "client.key", "--key", "client.key"],
     "--cert PKI/client.key holds no PEM certificate"),
    (["--ca", "ca.crt", "--cert", "client.crt", "--key", "client.crt"],
     "--key PKI/client.crt holds no PEM private key without a passphrase"),
    (["--ca", "ca.crt", "--cert", "client.crt", "--key", "stranger.key"],
     "--key PKI/stranger.key does not match the certificate of --cert PKI/client.crt"),
]


def pki_args(pki, args):
    return [pki.path(a) if a.endswith((".crt", ".key")) else a for a in args]


@pytest.mark.parametrize("client_ca,tls_args,status,why", [c[1:] for c in TLS_CASES],
                         ids=[c[0] for c in TLS_CASES])
def test_client_tls(sandbox, start, pki, client_ca, tls_args, status, why):
    _, port = start_tls(sandbox, start, pki, client_ca=client_ca)
    proc = ctl("--address", f"127.0.0.1:{port}", *pki_args(pki, tls_args), "reboot", "--task-id",
               "tls-1")
    assert proc.returncode == status, proc.stderr
    if status == 0:
        assert proc.stdout == lines("tls-1", 0, "reboot scheduled in 1 minute")
        assert sandbox.calls() == [["shutdown", "-r", "+1"]]
        return
    assert sandbox.calls() == []
    # One line of the client's, no runtime log lines.
    assert proc.stderr == (f"vq-node-admctl: cannot call 127.0.0.1:{port}: "
                           f"{why.replace('PKI', pki.root)}\n")


def test_client_tls_files_checked_before_calling(sandbox, start, pki):
    _, port = start_tls(sandbox, start, pki, client_ca=True)
    for args, line in TLS_FILE_ERRORS:
        proc = ctl("--address", f"127.0.0.1:{port}", *pki_args(pki, args), "health")
        assert (proc.returncode, proc.stderr) == (
            2, f"vq-node-admctl: {line.replace('PKI', pki.root)}\n"), args


def test_client_tls_refuses_a_server_certificate_for_another_name(sandbox, start, pki):
    _, port = start_tls(sandbox, start, pki)
    # /etc is the fake node's overlay: the name is known here alone.
    with open("/etc/hosts", "a") as f:
        f.write("127.0.0.1 elsewhere.test\n")
    proc = ctl("--address", f"elsewhere.test:{port}", "--ca", pki.path("ca.crt"), "health")
    assert proc.returncode == 3
    assert proc.stderr == (f"vq-node-admctl: cannot call elsewhere.test:{port}: UNAVAILABLE: the "
                           "client refused the server's certificate: it is not for the host called "
                           f"(elsewhere.test:{port})\n")


class Terminal:
    """The client run with standard error on a pseudo-terminal, standard output a
    pipe; shown is what the terminal got so far."""

    def __init__(self, args):
        self.leader, follower = pty.openpty()
        self.proc = subprocess.Popen([CTL, *args], stdout=subprocess.PIPE, stderr=follower,
                                     text=True)
        os.close(follower)
        self.shown = ""

    def read_until(self, done=lambda shown: False):
        """Reads until done(shown) or the client closed the terminal."""
        deadline = time.monotonic() + WAIT
        while not done(self.shown):
            assert time.monotonic() < deadline, repr(self.shown)
            if select.select([self.leader], [], [], 1)[0]:
                try:
                    data = os.read(self.leader, 4096)
                except OSError:  # EIO: the client has ended
                    data = b""
                if not data:
                    break
                self.shown += data.decode(errors="replace")
        return self.shown

    def finish(self):
        self.read_until()
        out, _ = self.proc.communicate(timeout=WAIT)
        os.close(self.leader)
        return self.proc.returncode, out, self.shown


def test_waiting_line_on_a_terminal_only(sandbox, serving):
    sandbox.answer("shutdown", hold=True)
    d, _ = serving()
    # Nothing with JSON output, nor when standard error is no terminal: each
    # waits past the line's first second, to its time limit.
    for output in (["--json"], ["-o", "json"]):
        term = Terminal(["--address", address(d), *output, "--timeout", "1.5", "reboot",
                         "--task-id", "slow-1"])
        status, out, shown = term.finish()
        assert (status, out) == (3, "")
        assert shown.startswith("vq-node-admctl: cannot call") and "waiting" not in shown, shown
    proc = ctl("--address", address(d), "--timeout", "1.5", "reboot", "--task-id", "slow-2")
    assert proc.returncode == 3
    assert proc.stderr.startswith("vq-node-admctl: cannot call") and "waiting" not in proc.stderr

    term = Terminal(["--address", address(d), "reboot", "--task-id", "slow-3"])
    term.read_until(lambda shown: "slow-3: 2s" in shown)
    sandbox.release("shutdown")
    status, out, shown = term.finish()
    assert status == 0
    # Rewritten in place each second, and cleared before the answer.
    assert shown.startswith("\rwaiting for RebootNode slow-3: 1s\x1b[K"
                            "\rwaiting for RebootNode slow-3: 2s\x1b[K"), repr(shown)
    assert re.fullmatch(r"(\rwaiting for RebootNode slow-3: \ds\x1b\[K)+\r\x1b\[K", shown), \
        repr(shown)
    # The answer on standard output alone.
    assert out == lines("slow-3", 0, "reboot scheduled in 1 minute")


HISTORY = "/var/lib/vq-node-adm/tasks.jsonl"


def test_history_shows_stored_texts_escaped_and_skips_a_damaged_line(node):
    forged = {"seq": 1, "task_id": "r-1\n2  x  -  RebootNode", "kind": "RebootNode",
              "peer": "ipv4:127.0.0.1:1", "client": "", "started": "2027-01-03T10:00:00.000Z",
              "state": "ended", "ended": "2027-01-03T10:00:00.010Z", "code": 0,
              "message": "\x1b[2Jscreen wiped"}
    good = dict(forged, seq=3, task_id="r-3", message="reboot scheduled in 1 minute")
    os.makedirs(os.path.dirname(HISTORY), exist_ok=True)
    with open(HISTORY, "w") as f:
        f.write(json.dumps(forged) + "\n" + '{"seq": 2, "task_id": "cut-\n' + json.dumps(good) + "\n")
    proc = ctl("history")
    assert proc.returncode == 0, proc.stderr
    rows = proc.stdout.splitlines()
    assert len(rows) == 3, proc.stdout
    assert " r-1\\n2  x  -  RebootNode " in rows[1] and rows[1].endswith(" \\x1b[2Jscreen wiped")
    assert rows[2].split()[:2] == ["3", "2027-01-03T10:00:00.000Z"]
    assert "\x1b" not in proc.stdout
    assert proc.stderr.startswith(f"vq-node-admctl: warning: {HISTORY}: line 2 skipped, not a task "
                                  "record: ") and proc.stderr.count("\n") == 1, proc.stderr
    # -o json as --json: the file's objects, the damaged line left out.
    proc = ctl("history", "-o", "json", "--last", "1")
    assert [json.loads(line) for line in proc.stdout.splitlines()] == [good]
