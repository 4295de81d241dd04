"""What the fault tests share: the daemon's error entries and health."""
from harness import health_pb2


def errors(d, msg):
    return [e for e in d.entries() if e["level"] == "error" and e["msg"] == msg]


def still_serving(d, client):
    assert d.proc.poll() is None
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
