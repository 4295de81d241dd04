"""The operator's node reports of vq-node-admctl on the fake node after a real
install by the daemon: the support bundle (read back with tar, checked for the
task's secrets with the log's leak check) and the preflight checks, with the
node's tools (journalctl, systemctl, dpkg, nft, ss, timedatectl) as stand-ins."""
import io
import json
import os
import stat
import subprocess
import tarfile

from harness import (CA_CERT, TASK_CONFIG, TOKEN, WAIT, install_task, leaked_secrets, note_secrets,
                     wait_until)
from harness import NODE_FILE_MODES
from test_ctl import INSTALL_YAML, address

CTL = os.environ["VQ_CTL"]
TOP = "vq-node-adm-support/"


def ctl(sandbox, *args, cwd=None):
    return subprocess.run([CTL, *args], capture_output=True, text=True, timeout=WAIT * 2,
                          env=sandbox.client_env(), cwd=cwd)


def installed(sandbox, node, serving):
    """The daemon after a successful install of INSTALL_YAML, and its configuration."""
    node.listen_cloud_init()
    d, _ = serving(extra=TASK_CONFIG + "metrics:\n  textfile: "
                   "/var/lib/prometheus/node-exporter/vq_node_adm.prom\n")
    task = sandbox.write("install.yaml", INSTALL_YAML)
    proc = ctl(sandbox, "--address", address(d), "install", "--task", task)
    assert proc.returncode == 0, proc.stderr
    return d, os.path.join(sandbox.root, "config.yaml")


def members(path):
    with tarfile.open(path, "r:gz") as tar:
        return {m.name: (m.mode, tar.extractfile(m).read().decode()) for m in tar.getmembers()}


def test_support_bundle_holds_the_node_without_its_secrets(sandbox, node, serving):
    d, config = installed(sandbox, node, serving)
    note_secrets(CA_CERT, TOKEN)
    # The journal: the daemon's real log, and a careless unit that logged the
    # token and the CA.
    careless = f"kubelet[9]: bootstrap with {TOKEN}\n{CA_CERT.decode()}"
    sandbox.answer("journalctl", stdout=d.stdout() + careless)
    sandbox.answer("apt-mark", stdout="containerd.io\nhaproxy\nkubelet\n")
    sandbox.answer("nft", stderr="Error: No such file or directory\n", exit=1)
    out = os.path.join(sandbox.root, "bundle.tar.gz")
    before = len(sandbox.calls())

    proc = ctl(sandbox, "support-bundle", "--out", out, "--config", config)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, out + "\n", "")
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o600
    # The host's tar reads it whole.
    listed = subprocess.run(["tar", "-tzf", out], capture_output=True, text=True, check=True)
    got = members(out)
    assert sorted(listed.stdout.split()) == sorted(got)
    assert all(mode == 0o600 for mode, _ in got.values())

    manifest = json.loads(got[TOP + "manifest.json"][1])
    ok = {e["path"] for e in manifest["entries"] if e["status"] == "ok"}
    assert {TOP + p for p in ok} | {TOP + "manifest.json"} == set(got)
    failed = {e["path"]: e["status"] for e in manifest["entries"] if e["status"] != "ok"}
    assert failed == {f"network/nft-apt-proxy-{c}.txt": "failed: Error: No such file or directory"
                      for c in ("out", "post", "guard")}

    text = {name[len(TOP):]: content for name, (_, content) in got.items()}
    assert '"task_id":"inst-1"' in text["history/tasks.jsonl"]
    assert "vq_node_adm_tasks_total" in text["metrics/vq_node_adm.prom"]
    assert text["config/vq-node-adm.yaml"] == node.read(config)
    assert text["node-files/diff.txt"] == "(exit status 0)\n"
    assert text["packages/holds.txt"] == "containerd.io\nhaproxy\nkubelet\n"
    assert json.loads(text["node-files/node-files.json"])["KubeletBootstrapToken"] == "REDACTED"
    modes = {line.split()[-1]: int(line.split()[0][1:], 8)
             for line in text["node-files/modes.txt"].splitlines()}
    assert {p: modes.get(p) for p in NODE_FILE_MODES} == NODE_FILE_MODES
    assert text["journal/vq-node-adm.log"].endswith("bootstrap with REDACTED\nREDACTED\n")
    assert "task called" in text["journal/vq-node-adm.log"]
    leaks = {name: leaked_secrets(content) for name, content in text.items()
             if leaked_secrets(content)}
    assert leaks == {}

    calls = sandbox.calls()[before:]
    assert [c[-1] for c in calls if c[:2] == ["systemctl", "show"]] == [
        "containerd.service", "haproxy.service", "kubelet.service", "rsyslog.service",
        "vq-node-adm.service"]
    # Read-only: the programs that report, and nothing that changes the node.
    assert {c[0] for c in calls} == {"journalctl", "systemctl", "dpkg-query", "apt-mark", "dpkg",
                                     "nft"}
    assert {c[1] for c in calls if c[0] in ("systemctl", "dpkg", "nft")} == {
        "show", "--audit", "list"}


def test_support_bundle_refuses_an_existing_file_and_names_its_default(sandbox, node, serving):
    d, config = installed(sandbox, node, serving)
    taken = sandbox.write("taken.tar.gz", "keep")
    proc = ctl(sandbox, "support-bundle", "--out", taken, "--config", config)
    assert proc.returncode == 2 and "file exists" in proc.stderr, proc.stderr
    assert node.read(taken) == "keep"

    proc = ctl(sandbox, "support-bundle", "--config", config, cwd=sandbox.root)
    assert proc.returncode == 0, proc.stderr
    name = proc.stdout.strip()
    assert name.startswith("vq-node-adm-support-") and name.endswith("Z.tar.gz"), name
    assert TOP + "manifest.json" in members(os.path.join(sandbox.root, name))


def preflight(sandbox, *args):
    proc = ctl(sandbox, "preflight", "--json", *args)
    assert proc.stderr == ""
    doc = json.loads(proc.stdout)
    return proc.returncode, {c["name"]: (c["result"], c["reason"]) for c in doc["checks"]}


def test_preflight_after_install_and_with_the_route_left_open(sandbox, node, serving):
    installed(sandbox, node, serving)
    sandbox.answer("ss", stdout="LISTEN 0 4096 127.0.0.1:6443 0.0.0.0:* "
                   'users:(("haproxy",pid=812,fd=7))\n')
    sandbox.answer("timedatectl", stdout="yes\n")
    sandbox.answer("nft", stderr="Error: No such file or directory\n", exit=1)
    status, checks = preflight(sandbox)
    assert len(checks) == 12
    assert checks["port-6443"] == ("PASS", "127.0.0.1:6443 is held by haproxy")
    assert checks["port-10250"] == ("PASS", "port 10250 is free for kubelet")
    assert checks["clock"][0] == "PASS"
    assert checks["dpkg"] == ("PASS", "dpkg's state is clean")
    assert checks["route"] == ("PASS", "the package manager's temporary route is closed")
    # The rest are this machine's kernel and disk, seen from the sandbox.
    assert status == (1 if any(r == "FAIL" for r, _ in checks.values()) else 0)

    # A task cut off with the route in place, on a node with another server on
    # the kubelet's port and a package half configured.
    sandbox.answer("nft", stdout="table ip nat {\n\tchain apt-proxy-out {\n\t}\n}\n",
                   args=["list", "table", "ip", "nat"])
    sandbox.answer("ss", stdout="LISTEN 0 511 *:10250 *:* users:((\"nginx\",pid=5,fd=6))\n")
    sandbox.answer("dpkg", stdout="The following packages are only half configured:\n kubelet\n")
    status, checks = preflight(sandbox)
    assert status == 1
    assert checks["route"] == ("FAIL", "the package manager's temporary route is open (chain ip "
                                       "nat apt-proxy-out): no task is running, so one that did "
                                       "not finish left it")
    assert checks["port-10250"] == ("FAIL", "*:10250 is held by nginx, not kubelet")
    assert checks["dpkg"][0] == "FAIL"

    proc = ctl(sandbox, "preflight")
    assert proc.returncode == 1
    assert "FAIL  route " in proc.stdout and proc.stdout.endswith(" warned\n"), proc.stdout


def test_preflight_warns_of_the_route_while_an_install_runs(sandbox, node, serving):
    node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    # The install waits in the package manager, its route in place.
    sandbox.answer("apt-get", hold=True)
    sandbox.answer("nft", stdout="table ip nat {\n\tchain apt-proxy-out {\n\t}\n}\n",
                   args=["list", "table", "ip", "nat"])
    install = client.install_future(install_task(task_id="inst-running"))
    wait_until(lambda: any(c[:2] == ["apt-get", "update"] for c in sandbox.calls()),
               lambda: f"the install should be in the package manager: {sandbox.calls()}")
    _, checks = preflight(sandbox)
    assert checks["route"] == ("WARN", "the package manager's temporary route is open (chain ip "
                                       "nat apt-proxy-out) while InstallNodeComponents "
                                       "inst-running runs")
    sandbox.release("apt-get")
    assert install.result(timeout=WAIT).code == 0
    assert preflight(sandbox)[1]["route"][0] == "FAIL"
