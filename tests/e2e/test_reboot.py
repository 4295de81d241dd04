"""The reboot task through the real binary, with a stand-in shutdown program."""
import datetime
import signal

import grpc
import pytest

from fakenode import WAIT, health_pb2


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
    assert errors[0]["error"] == "shutdown: No such file or directory"


def test_a_second_reboot_waits_for_the_first_and_health_stays_quick(sandbox, serving):
    # Each shutdown call waits for its release: the second reboot waits for the
    # first to end before it schedules its own.
    sandbox.answer("shutdown", hold=True)
    d, client = serving()
    first = client.reboot_future("a")
    sandbox.wait_for_calls(1)
    second = client.reboot_future("b")
    assert d.wait_for_message("waiting for task a to end")["task_id"] == "b"
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    assert len(sandbox.calls()) == 1
    sandbox.release("shutdown")
    assert first.result().code == 0 and second.result().code == 0
    assert sandbox.calls() == [["shutdown", "-r", "+1"]] * 2


def test_sigint_during_reboot_lets_the_answer_arrive(sandbox, serving):
    sandbox.answer("shutdown", hold=True)
    d, client = serving()
    pending = client.reboot_future("drain")
    sandbox.wait_for_calls(1)
    d.signal(signal.SIGINT)
    d.wait_for_message("got a signal")
    assert not pending.done()
    sandbox.release("shutdown")
    resp = pending.result()
    assert (resp.task_id, resp.code) == ("drain", 0)
    assert d.wait() == 0
    msgs = d.messages()
    assert ("debug", "GRPC-server has been stopped") in msgs
    assert ("debug", "force stop GRPC-server") not in msgs


def log_time(entry):
    return datetime.datetime.strptime(entry["ts"], "%Y-%m-%dT%H:%M:%S.%f%z")


def test_forced_stop_after_thirty_seconds(sandbox, serving):
    sandbox.answer("shutdown", hold=True)
    d, client = serving()
    pending = client.reboot_future("stuck")
    sandbox.wait_for_calls(1)
    d.signal(signal.SIGTERM)
    assert d.wait(30 + WAIT) == 0
    with pytest.raises(grpc.RpcError):
        pending.result(timeout=WAIT)
    entries = {e["msg"]: e for e in d.entries()}
    assert "GRPC-server has been stopped" not in entries
    # Measured by the daemon's own clock: the grace period is the daemon's, the
    # test's scheduling has no part in it.
    grace = log_time(entries["force stop GRPC-server"]) - log_time(entries["got a signal"])
    assert 30 <= grace.total_seconds() < 40, grace
