"""What the fault tests share: an install task that succeeds on the fake node,
and the daemon's error entries and health."""
from conftest import CA_CERT, health_pb2, pb

TOKEN = "07401b.f395accd246ae52d"
INSTALLED = "Node components have been successfully installed"


def install_task(**changes):
    fields = dict(task_id="fault", containerd_version="1.7.22-1", haproxy_version="2.8.5-1",
                  kube_version="1.31.2-1.1", root_ca_cert=CA_CERT,
                  kube_master_ips=["10.0.0.11"], kubelet_bootstrap_token=TOKEN,
                  region="RU-Central-1", availability_zone="ru-central-1B")
    fields.update(changes)
    return pb.InstallNodeComponentsTask(**fields)


def errors(d, msg):
    return [e for e in d.entries() if e["level"] == "error" and e["msg"] == msg]


def still_serving(d, client):
    assert d.proc.poll() is None
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
