"""The server's life and the health service, seen from a client."""
import re
import signal

import grpc
import pytest

from fakenode import Client, config_text, free_port, health_pb2, wait_until

TS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})"


def test_log_lines_of_a_run_and_sigterm(serving):
    d, client = serving()
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    # An idle Python channel reads the server's GOAWAY only at its next poll, some
    # seconds later, and the graceful stop waits for it; close it first.
    client.close()
    d.signal(signal.SIGTERM)
    assert d.wait() == 0
    entries = d.entries()
    assert [(e["level"], e["msg"]) for e in entries] == [
        ("debug", "Wait for interrupt"),
        ("info", f"Starting GRPC-server at 127.0.0.1:{d.port}"),
        ("debug", "got a signal"),
        ("debug", "GRPC-server has been stopped"),
    ]
    assert entries[2]["sig"] == "terminated"
    for e in entries:
        assert list(e)[:4] == ["level", "ts", "caller", "msg"]
        assert re.fullmatch(TS, e["ts"])
        assert re.fullmatch(r"[\w.-]+/[\w.-]+\.cc:\d+", e["caller"])


def test_stop_without_debug_writes_only_the_start(serving):
    d, _ = serving(debug=False)
    d.signal(signal.SIGINT)
    assert d.wait() == 0
    assert d.messages() == [("info", f"Starting GRPC-server at 127.0.0.1:{d.port}")]


@pytest.mark.parametrize("service", ["", "vqnodeadm.VQNodeAdm", "no.such.Service"])
def test_health_check_serves_every_name(serving, service):
    _, client = serving()
    assert client.check(service).status == health_pb2.HealthCheckResponse.SERVING


def test_health_watch_and_list_are_refused(serving):
    _, client = serving()
    watch = client.channel.unary_stream(
        "/grpc.health.v1.Health/Watch",
        request_serializer=lambda m: m.SerializeToString(),
        response_deserializer=health_pb2.HealthCheckResponse.FromString)
    with pytest.raises(grpc.RpcError) as err:
        list(watch(health_pb2.HealthCheckRequest(), timeout=5))
    assert err.value.code() == grpc.StatusCode.UNIMPLEMENTED
    assert err.value.details() == "Watching is not supported"

    with pytest.raises(grpc.RpcError) as err:
        client.unary("/grpc.health.v1.Health/List", health_pb2.HealthListRequest(),
                     health_pb2.HealthListResponse, timeout=5)
    assert err.value.code() == grpc.StatusCode.UNIMPLEMENTED
    assert err.value.details() == "Listing is not supported"


def test_unknown_method_is_unimplemented(serving):
    _, client = serving()
    with pytest.raises(grpc.RpcError) as err:
        client.unary("/vqnodeadm.VQNodeAdm/NoSuchTask", health_pb2.HealthCheckRequest(),
                     health_pb2.HealthCheckResponse, timeout=5)
    assert err.value.code() == grpc.StatusCode.UNIMPLEMENTED


def test_empty_ip_listens_on_all_addresses(sandbox, start):
    port = free_port()
    d = start(["--config", sandbox.write("c.yaml", config_text(port, ip=""))])
    d.wait_for_message(f"Starting GRPC-server at :{port}")
    client = Client(port)
    try:
        assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    finally:
        client.close()


def test_second_signal_during_stop_changes_nothing(sandbox, serving):
    sandbox.answer("shutdown", hold=True)
    d, client = serving()
    pending = client.reboot_future("slow")
    sandbox.wait_for_calls(1)
    d.signal(signal.SIGINT)
    d.wait_for_message("got a signal")
    d.signal(signal.SIGINT)
    d.signal(signal.SIGTERM)
    sandbox.release("shutdown")
    assert pending.result().code == 0
    assert d.wait() == 0
    assert [m for _, m in d.messages()].count("got a signal") == 1
    assert d.messages()[-1] == ("debug", "GRPC-server has been stopped")


def test_tasks_run_one_at_a_time_while_health_answers(sandbox, serving):
    sandbox.answer("shutdown", hold=True)
    d, client = serving()
    pending = [client.reboot_future(f"t{i}") for i in range(12)]
    # One reaches the host program; the eleven others wait for it.
    sandbox.wait_for_calls(1)
    wait_until(lambda: len([e for e in d.entries()
                            if re.fullmatch(r"waiting for task t\d+ to end", e["msg"])]) == 11,
               lambda: f"eleven calls should wait: {d.messages()}")
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    assert len(sandbox.calls()) == 1
    sandbox.release("shutdown")
    assert [p.result().task_id for p in pending] == [f"t{i}" for i in range(12)]
    assert all(p.result().code == 0 for p in pending)
    assert sandbox.calls() == [["shutdown", "-r", "+1"]] * 12
