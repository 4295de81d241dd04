"""A gRPC client of the daemon on the loopback, through python3-grpcio: the
health check and each task call, waiting or as a future. Every request's token
and CA certificate are noted as secrets that the daemon's log must not show.

    client = Client(port)
    client.check().status == health_pb2.HealthCheckResponse.SERVING
    client.install(install_task()).code == 0
    client.close()
"""
import grpc

from .leaks import note_request
from .protocol import health_pb2, pb
from .tasks import reboot_task


class Client:
    def __init__(self, port, credentials=None):
        """Plain text, or TLS with grpc.ssl_channel_credentials; port is the
        loopback port, or a whole target such as "unix:///run/x.sock"."""
        target = port if isinstance(port, str) else f"127.0.0.1:{port}"
        self.channel = (grpc.secure_channel(target, credentials) if credentials
                        else grpc.insecure_channel(target))

    def unary(self, method, request, response_type, timeout=60):
        note_request(request)
        call = self.channel.unary_unary(method, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=response_type.FromString)
        return call(request, timeout=timeout)

    def unary_future(self, method, request, response_type, timeout=120):
        note_request(request)
        call = self.channel.unary_unary(method, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=response_type.FromString)
        return call.future(request, timeout=timeout)

    def check(self, service=""):
        return self.unary("/grpc.health.v1.Health/Check",
                          health_pb2.HealthCheckRequest(service=service),
                          health_pb2.HealthCheckResponse)

    def reboot(self, task_id):
        return self.unary("/vqnodeadm.VQNodeAdm/RebootNode", reboot_task(task_id),
                          pb.RebootNodeResponse)

    def reboot_future(self, task_id):
        return self.unary_future("/vqnodeadm.VQNodeAdm/RebootNode", reboot_task(task_id),
                                 pb.RebootNodeResponse)

    def install(self, task, timeout=120):
        return self.unary("/vqnodeadm.VQNodeAdm/InstallNodeComponents", task,
                          pb.NodeComponentsResponse, timeout)

    def install_future(self, task):
        return self.unary_future("/vqnodeadm.VQNodeAdm/InstallNodeComponents", task,
                                 pb.NodeComponentsResponse)

    def update_packages(self, task, timeout=120):
        return self.unary("/vqnodeadm.VQNodeAdm/UpdatePackages", task, pb.UpdatePackagesResponse,
                          timeout)

    def update_kubelet_options(self, task, timeout=60):
        return self.unary("/vqnodeadm.VQNodeAdm/UpdateKubeletOptions", task,
                          pb.UpdateKubeletOptionsTaskResponse, timeout)

    def close(self):
        self.channel.close()
