"""The reboot task through the real binary, with a stand-in shutdown program."""
import signal
import time

import grpc
import pytest

from conftest import health_pb2


def test_reboot_schedules_shutdown(sandbox, serving):
    d, client = serving()
    resp = client.reboot("task-1")
    assert (resp.task_id, resp.code, resp.message) == ("task-1", 0,
                                                       "reboot scheduled in 1 minute")
    assert sandbox.calls() == [["shutdown", "-r", "+1"]]
    got = [e for e in d.entries() if e["msg"] == "got task RebootNode"]
    assert len(got) == 1 and got[0]["level"] == "info" and got[0]["task_id"] == "task-1"


def test_reboot_failure_logs_the_programs_complaint(sandbox, serving):
    sandbox.answer("shutdown", stderr="Failed to talk to init daemon.\n", exit=1)
    d, client = serving()
    resp = client.reboot("")
    assert (resp.task_id, resp.code, resp.message) == ("", 13, "failed to schedule reboot")
    errors = [e for e in d.entries() if e["level"] == "error"]
    assert len(errors) == 1
    assert errors[0]["msg"] == "failed to schedule reboot"
    assert errors[0]["task_id"] == ""
    assert errors[0]["error"] == "Failed to talk to init daemon.\n"


def test_reboot_without_shutdown_program(sandbox, serving):
    sandbox.remove_program("shutdown")
    d, client = serving()
    resp = client.reboot("t")
    assert (resp.code, resp.message) == (13, "failed to schedule reboot")
    errors = [e for e in d.entries() if e["level"] == "error"]
    assert errors[0]["error"] == ""


def test_calls_run_side_by_side_and_health_stays_quick(sandbox, serving):
    sandbox.answer("shutdown", sleep=2)
    _, client = serving()
    began = time.monotonic()
    first = client.reboot_future("a")
    second = client.reboot_future("b")
    time.sleep(0.3)
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    assert time.monotonic() - began < 1.5
    assert first.result().code == 0 and second.result().code == 0
    assert time.monotonic() - began < 3.5, "the two tasks ran one after the other"


def test_sigint_during_reboot_lets_the_answer_arrive(sandbox, serving):
    sandbox.answer("shutdown", sleep=3)
    d, client = serving()
    pending = client.reboot_future("drain")
    time.sleep(0.5)
    d.signal(signal.SIGINT)
    resp = pending.result()
    assert (resp.task_id, resp.code) == ("drain", 0)
    assert d.wait(10) == 0
    msgs = d.messages()
    assert ("debug", "GRPC-server has been stopped") in msgs
    assert ("debug", "force stop GRPC-server") not in msgs


def test_forced_stop_after_thirty_seconds(sandbox, serving):
    sandbox.answer("shutdown", sleep=3600)
    d, client = serving()
    pending = client.reboot_future("stuck")
    time.sleep(0.5)
    began = time.monotonic()
    d.signal(signal.SIGTERM)
    assert d.wait(40) == 0
    took = time.monotonic() - began
    assert 29 <= took <= 35, took
    with pytest.raises(grpc.RpcError):
        pending.result(timeout=5)
    msgs = d.messages()
    assert ("debug", "force stop GRPC-server") in msgs
    assert ("debug", "GRPC-server has been stopped") not in msgs
