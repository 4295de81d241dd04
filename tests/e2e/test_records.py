"""What a task leaves behind besides its answer: the task history that
`vq-node-admctl history` prints and the metrics file for the node exporter."""
import json
import os
import shutil
import stat
import subprocess

from fakenode import TASK_CONFIG, WAIT, config_pb2, install_task

CTL = os.environ["VQ_CTL"]
HISTORY = "/var/lib/vq-node-adm/tasks.jsonl"
METRICS = "/var/lib/prometheus/node-exporter/vq_node_adm.prom"


def ctl(*args):
    return subprocess.run([CTL, *args], capture_output=True, text=True, timeout=WAIT)


def history():
    proc = ctl("history", "--json")
    assert proc.returncode == 0, proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()]


def test_history_shows_each_task_with_its_code_and_caller(sandbox, node, serving):
    d, client = serving()
    assert client.reboot("r-1").code == 0
    sandbox.answer("shutdown", stderr="no bus\n", exit=1)
    assert client.reboot("r-2").code == 13

    records = history()
    assert [(r["task_id"], r["kind"], r["state"], r["code"], r["message"]) for r in records] == [
        ("r-1", "RebootNode", "ended", 0, "reboot scheduled in 1 minute"),
        ("r-2", "RebootNode", "ended", 13, "failed to schedule reboot"),
    ]
    assert all(r["peer"].startswith("ipv4:127.0.0.1:") and r["client"] == "" for r in records)
    assert stat.S_IMODE(os.stat(HISTORY).st_mode) == 0o600

    proc = ctl("history", "--last", "1")
    assert proc.returncode == 0, proc.stderr
    heading, row = proc.stdout.splitlines()
    assert heading.split() == ["SEQ", "STARTED", "ENDED", "KIND", "TASK_ID", "STATE", "CODE",
                               "PEER", "CLIENT", "MESSAGE"]
    assert row.split()[3:7] == ["RebootNode", "r-2", "ended", "13"]
    assert ctl("history", "--last", "0").returncode == 2


def test_credentials_in_a_mirror_url_are_redacted_everywhere(sandbox, node, serving):
    # certs.d has room for the registry's directory and no file: the failure to
    # write its hosts.toml quotes the mirror.
    os.makedirs("/etc/containerd/certs.d")
    node._mount("-t", "tmpfs", "-o", "nr_inodes=2,mode=755", "tmpfs", "/etc/containerd/certs.d")
    mirror = "https://ops:s3cr3t-pw@mirror.example/v2"
    d, client = serving(extra=TASK_CONFIG)
    resp = client.install(install_task(
        task_id="mirror", containerd_config=config_pb2.Containerd(mirrors={"docker.io": mirror})))
    assert resp.code == 13
    shown = "https://REDACTED@mirror.example/v2"
    assert shown in resp.message
    log = d.stdout()
    assert shown in log
    with open(HISTORY) as f:
        kept = f.read()
    assert shown in kept
    for text in (resp.message, log, kept):
        assert "s3cr3t-pw" not in text and "ops:" not in text


def test_a_task_cut_off_by_the_daemons_death_is_interrupted(sandbox, node, serving):
    sandbox.answer("shutdown", hold=True)
    d, client = serving()
    try:
        pending = client.reboot_future("cut")  # kept: a dropped call is cancelled
        sandbox.wait_for_calls(1)
        assert [(r["task_id"], r["state"]) for r in history()] == [("cut", "running")]
        d.kill()
        assert pending.exception(timeout=WAIT) is not None
        serving()
        assert [(r["task_id"], r["state"]) for r in history()] == [("cut", "interrupted")]
    finally:
        sandbox.release("shutdown")


def test_metrics_file_counts_the_tasks_and_promtool_accepts_it(sandbox, node, serving):
    d, client = serving()
    assert client.reboot("m-1").code == 0
    assert client.reboot("m-2").code == 0
    with open(METRICS) as f:
        text = f.read()
    assert 'vq_node_adm_tasks_total{kind="RebootNode",code="0"} 2\n' in text
    assert "vq_node_adm_tasks_running 0\n" in text
    assert 'vq_node_adm_build_info{version="' in text
    assert 'vq_node_adm_last_task_duration_seconds{kind="RebootNode"} ' in text
    # scripts/setup.sh installs Debian's prometheus package for its promtool.
    promtool = shutil.which("promtool")
    assert promtool, "promtool is missing: run scripts/setup.sh"
    with open(METRICS) as f:
        proc = subprocess.run([promtool, "check", "metrics"], stdin=f, capture_output=True,
                              text=True, timeout=WAIT)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
