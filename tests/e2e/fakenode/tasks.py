"""The task requests that the tests and the benchmark send, and the answers of
success: each builder takes field=value changes to its standard task. The test
CA goes into the tasks, so it is noted as a secret that the log must not show."""
import os

from .layout import PACKAGE
from .leaks import note_secrets
from .protocol import config_pb2, nodegroups_pb2, pb

# A self-signed certificate with the common name the daemon expects of a cluster
# CA; its validity period is not checked.
with open(os.path.join(os.path.dirname(PACKAGE), "testdata", "ca.crt"), "rb") as _f:
    CA_CERT = _f.read()
note_secrets(cert=CA_CERT)

MASTERS = ["10.0.0.11", "10.0.0.12"]
TOKEN = "07401b.f395accd246ae52d"
INSTALLED = "Node components have been successfully installed"
UPDATED = "packages have been successfully updated"
# The options of every node package's install line: dpkg keeps the configuration
# files changed on the node instead of stopping at its prompt.
KEEP_CONFIG = ["-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"]


def install_task(**changes):
    """A GPU node with two masters, a feature gate and a registry mirror: every
    part of the install has something to do."""
    fields = dict(
        task_id="inst-1", containerd_version="1.7.22-1", haproxy_version="2.8.5-1",
        kube_version="1.31.2-1.1", root_ca_cert=CA_CERT, kube_master_ips=MASTERS,
        kubelet_bootstrap_token=TOKEN, region="RU-Central-1", availability_zone="ru-central-1B",
        feature_gates=["KubeletTracing"], nodegroup_type=nodegroups_pb2.GPU,
        install_nvidia_device_plugin=True,
        containerd_config=config_pb2.Containerd(mirrors={"docker.io": "https://mirror.example"}))
    fields.update(changes)
    return pb.InstallNodeComponentsTask(**fields)


def plain_install_task(**changes):
    """A standard node with one master and nothing optional."""
    fields = dict(task_id="fault", containerd_version="1.7.22-1", haproxy_version="2.8.5-1",
                  kube_version="1.31.2-1.1", root_ca_cert=CA_CERT,
                  kube_master_ips=["10.0.0.11"], kubelet_bootstrap_token=TOKEN,
                  region="RU-Central-1", availability_zone="ru-central-1B")
    fields.update(changes)
    return pb.InstallNodeComponentsTask(**fields)


def update_task(**changes):
    """Newer versions of the node's packages for a dedicated node."""
    fields = dict(
        task_id="upd-1", containerd_version="1.7.23-1", haproxy_version="2.8.6-1",
        kube_version="1.31.3-1.1", root_ca_cert=CA_CERT, kube_master_ips=["10.0.0.11"],
        kubelet_bootstrap_token=TOKEN, region="RU-Central-1", availability_zone="ru-central-1B",
        nodegroup_type=nodegroups_pb2.DEDICATED)
    fields.update(changes)
    return pb.UpdatePackagesTask(**fields)


def options_task(gates=None, **changes):
    """A kubelet-options update; without gates, one that carries no options."""
    fields = dict(task_id="opt-1", kube_version="v1.31.3", region="RU-Central-1",
                  availability_zone="ru-central-1C")
    if gates is not None:
        fields["kubelet_options"] = pb.KubeletOptions(feature_gates=gates)
    fields.update(changes)
    return pb.UpdateKubeletOptionsTask(**fields)


def reboot_task(task_id):
    return pb.RebootNodeTask(task_id=task_id)
