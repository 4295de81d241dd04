"""A new version of the program file: once an upgrade has replaced it and no task
is running, the daemon stops gracefully and exits with 75, on which its service
unit starts the new version; a plain stop still ends with 0."""
import os
import shutil
import signal

import pytest

from harness import BIN


@pytest.fixture
def program(sandbox):
    """A copy of the daemon in a directory of its own, as the package installs it."""
    directory = os.path.join(sandbox.root, "usr-bin")
    os.makedirs(directory)
    path = os.path.join(directory, "vq-node-adm")
    shutil.copy2(BIN, path)
    return path


def upgrade(path):
    """Puts a new program file in place the way dpkg does: beside it, then renamed."""
    shutil.copy2(BIN, path + ".dpkg-new")
    os.rename(path + ".dpkg-new", path)


def test_idle_daemon_restarts_for_the_new_version(sandbox, serving, program):
    d, client = serving(binary=program)
    # Another file of the directory changing is no new version.
    with open(os.path.join(os.path.dirname(program), "kubelet"), "w") as f:
        f.write("x")
    assert client.check().status == 1
    assert d.proc.poll() is None
    upgrade(program)
    entry = d.wait_for_message("a new version is installed, restarting")
    assert (entry["level"], entry["path"]) == ("info", program)
    assert d.wait() == 75
    assert ("debug", "GRPC-server has been stopped") in d.messages()


def upgraded_during_a_task(sandbox, serving, program, task_id):
    """A daemon whose program file is replaced while a reboot task waits in its
    shutdown command: (daemon, client, the task's pending answer)."""
    sandbox.answer("shutdown", hold=True)
    d, client = serving(binary=program)
    pending = client.reboot_future(task_id)
    sandbox.wait_for_calls(1)
    upgrade(program)
    return d, client, pending


def test_running_task_ends_before_the_restart(sandbox, serving, program):
    d, client, pending = upgraded_during_a_task(sandbox, serving, program, "during-upgrade")
    # The task still runs and the daemon still answers health checks.
    assert client.check().status == 1
    assert d.proc.poll() is None
    assert "a new version is installed, restarting" not in [m for _, m in d.messages()]
    sandbox.release("shutdown")
    resp = pending.result()
    assert (resp.task_id, resp.code) == ("during-upgrade", 0)
    d.wait_for_message("a new version is installed, restarting")
    assert d.wait() == 75


def test_signal_after_an_upgrade_is_a_plain_stop(sandbox, serving, program):
    d, _, pending = upgraded_during_a_task(sandbox, serving, program, "stop")
    d.signal(signal.SIGTERM)
    d.wait_for_message("got a signal")
    sandbox.release("shutdown")
    assert pending.result().code == 0
    assert d.wait() == 0
    assert "a new version is installed, restarting" not in [m for _, m in d.messages()]
