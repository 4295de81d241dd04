"""The package-update and kubelet-options tasks through the real binary, on the
same fake node as the install tests."""
import base64
import json
import os
import re

from fakenode import CA_CERT, TASK_CONFIG, TOKEN, install_task, options_task, update_task

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
RESERVED = ('systemReserved:\n  cpu: "26m"\n  memory: "799Mi"\n'
            'kubeReserved:\n  cpu: "62m"\n  memory: "1863Mi"\n')
CONFIG = "/etc/kubernetes/kubelet-config.conf"
BOOTSTRAP = "/etc/kubernetes/kubelet-bootstrap.conf"
UNIT = "/etc/systemd/system/kubelet.service"
RECORD = "/var/lib/vq-node-adm/node-files.json"


def test_update_packages(sandbox, node, serving):
    cloud_init = node.listen_cloud_init()
    d, client = serving(extra=TASK_CONFIG)
    ids = []
    for _ in range(2):
        resp = client.update_packages(update_task())
        assert (resp.task_id, resp.code, resp.message) == (
            "upd-1", 0, "packages have been successfully updated")
        record = json.loads(node.read(RECORD))
        assert re.fullmatch(UUID, record["NodeUUID"])
        # A dedicated node names itself by its identifier.
        assert f'providerID: "vq-dedicated://{record["NodeUUID"]}"' in node.read(CONFIG)
        ids.append(record["NodeUUID"])
    assert ids[0] != ids[1]

    calls = sandbox.calls()
    installs = [c[-1] for c in calls if c[:2] == ["apt-get", "install"]]
    assert installs == ["containerd.io=1.7.23-1*", "haproxy=2.8.6-1*", "kubelet=1.31.3-1.1*",
                        "vq-node-adm", "vq-node-health"] * 2
    assert not [c for c in calls if c[0] in ("nft", "sysctl")]
    assert ["apt-mark", "hold", "vq-node-adm"] in calls  # held again after its update
    assert calls[-7:] == [["systemctl", "daemon-reload"]] + [
        ["systemctl", verb, unit] for unit in ("containerd.service", "haproxy.service",
                                               "kubelet.service")
        for verb in ("enable", "restart")]
    assert cloud_init.received() == []
    got = [e for e in d.entries() if e["msg"] == "got task UpdatePackages"]
    assert len(got) == 2 and not any("nodegroup_type" in e for e in got)


def test_update_packages_failure_wraps_the_cause(sandbox, node, serving):
    sandbox.answer("systemctl", stderr="Failed to connect to bus\n", exit=1,
                   args=["daemon-reload"])
    _, client = serving(extra=TASK_CONFIG)
    resp = client.update_packages(update_task())
    assert (resp.code, resp.message) == (
        13, "failed to start services: failed to reload systemd configuration: "
            "Failed to connect to bus\n")


def test_absent_options_are_not_an_update(sandbox, node, serving):
    _, client = serving(extra=TASK_CONFIG)
    resp = client.update_kubelet_options(options_task())
    assert (resp.task_id, resp.code, resp.message) == ("opt-1", 1, "kubelet options is not set")
    assert sandbox.calls() == []


def test_empty_options_switch_feature_gates_off(sandbox, node, serving):
    node.listen_cloud_init()
    _, client = serving(extra=TASK_CONFIG)
    assert client.install(install_task()).code == 0
    before = sandbox.calls()
    resp = client.update_kubelet_options(options_task(gates=[]))
    assert (resp.code, resp.message) == (0, "Kubelet options updated successfully")
    assert sandbox.calls()[len(before):] == [["systemctl", "daemon-reload"],
                                             ["systemctl", "restart", "kubelet.service"]]
    assert "featureGates" not in node.read(CONFIG)
    assert "--feature-gates" not in node.read(UNIT)
    assert RESERVED in node.read(CONFIG)


def test_options_without_a_record_leave_the_node_as_it_is(sandbox, node, serving):
    # Rendered from the task alone, the files would have no token, CA or
    # reservations: the update refuses instead.
    d, client = serving(extra=TASK_CONFIG)
    resp = client.update_kubelet_options(options_task(gates=["A"]))
    assert (resp.code, resp.message) == (13, "failed to write kubelet config file")
    assert sandbox.calls() == []
    for path in (CONFIG, BOOTSTRAP, UNIT, RECORD):
        assert not os.path.exists(path), path
    errors = [e for e in d.entries() if e["msg"] == "failed to write kubelet config file"]
    assert len(errors) == 1 and errors[0]["level"] == "error"
    assert errors[0]["error"].startswith(
        "the node has no saved record, the kubelet files are left as they are: open "
        + RECORD + ": no such file or directory")


def test_options_failures_answer_without_the_cause(sandbox, node, serving):
    node.listen_cloud_init()
    sandbox.answer("systemctl", stderr="Job for kubelet.service failed.\n", exit=1,
                   args=["restart", "kubelet.service"])
    d, client = serving(extra=TASK_CONFIG)
    # The install fails at its last step, the record of its files saved.
    assert client.install(install_task()).code == 13
    resp = client.update_kubelet_options(options_task(gates=["A"]))
    assert (resp.code, resp.message) == (13, "failed to restart kubelet service")
    resp = client.update_kubelet_options(options_task(gates=["A"], kube_version="1.99"))
    assert (resp.code, resp.message) == (13, "failed to write kubelet config file")
    answers = ("failed to restart kubelet service", "failed to write kubelet config file")
    errors = [e for e in d.entries() if e["level"] == "error" and e["msg"] in answers
              and "task_id" in e]
    assert [e["msg"] for e in errors][-2:] == ["failed to restart kubelet service",
                                               "failed to write kubelet config file"]
    assert errors[-2]["error"].endswith("Job for kubelet.service failed.\n")


def test_options_update_keeps_the_installed_node(sandbox, node, serving):
    node.listen_cloud_init()
    _, client = serving(extra=TASK_CONFIG)
    assert client.install(install_task()).code == 0
    uuid = json.loads(node.read(RECORD))["NodeUUID"]
    before = sandbox.calls()

    resp = client.update_kubelet_options(options_task(gates=["NewGate", "Other"],
                                                      preemptible=True))
    assert (resp.code, resp.message) == (0, "Kubelet options updated successfully")
    assert sandbox.calls()[len(before):] == [["systemctl", "daemon-reload"],
                                             ["systemctl", "restart", "kubelet.service"]]
    config = node.read(CONFIG)
    assert RESERVED in config
    assert '"NewGate": true' in config and '"KubeletTracing"' not in config
    assert "shutdownGracePeriod: 25s" in config  # preemptible now
    bootstrap = node.read(BOOTSTRAP)
    assert f"token: '{TOKEN}'\n" in bootstrap
    assert f"certificate-authority-data: {base64.b64encode(CA_CERT).decode()}\n" in bootstrap
    unit = node.read(UNIT)
    assert "--feature-gates=NewGate=true,Other=true" in unit
    assert "node.vq/nodegroup-type=gpu" in unit
    assert "topology.kubernetes.io/zone=ru-central-1c" in unit
    record = json.loads(node.read(RECORD))
    assert record["NodeUUID"] == uuid
    assert record["FeatureGates"] == ["NewGate", "Other"]
    assert node.mode(RECORD) == 0o600
