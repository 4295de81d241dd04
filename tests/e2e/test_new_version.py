"""A new version of the program file: once an upgrade has replaced it and no task
is running, the daemon stops serving gracefully and runs the new version in the
same process, with the same arguments and none of the old descriptors; a plain
stop still ends with 0."""
import os
import re
import shutil
import signal
import time

import pytest

from harness import BIN, wait_until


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


def descriptors(pid):
    """The kinds of the process's open descriptors ("socket:[]", a file's path),
    sorted. The runtime closes the connection of the health check's own probe on
    a thread of its own, so a listed descriptor may be gone when read."""
    fds = f"/proc/{pid}/fd"
    kinds = []
    for fd in os.listdir(fds):
        try:
            kinds.append(re.sub(r"\[\d+\]", "[]", os.readlink(os.path.join(fds, fd))))
        except FileNotFoundError:
            pass
    return sorted(kinds)


def steady_descriptors(pid):
    """descriptors(pid) once two looks 50 ms apart agree, without the probe's
    connection that is still closing."""
    seen = [descriptors(pid)]

    def agree():
        time.sleep(0.05)
        seen.append(descriptors(pid))
        return seen[-1] == seen[-2]

    wait_until(agree, lambda: f"descriptors keep changing: {seen[-2:]}")
    return seen[-1]


def runs_new_version(d, program, starts):
    """Waits until the process runs the installed file and has listened `starts`
    times in all."""
    listened = f"Starting GRPC-server at 127.0.0.1:{d.port}"
    wait_until(lambda: os.readlink(f"/proc/{d.proc.pid}/exe") == program and [
        m for _, m in d.messages()].count(listened) == starts,
        lambda: f"not serving as the new version; stdout:\n{d.stdout()}\n{d.stderr()}",
        gone=lambda: d.proc.poll() is not None)


def test_idle_daemon_runs_the_new_version_in_place(sandbox, serving, program):
    d, client = serving(binary=program)
    # Another file of the directory changing is no new version.
    with open(os.path.join(os.path.dirname(program), "kubelet"), "w") as f:
        f.write("x")
    assert client.check().status == 1
    assert d.proc.poll() is None
    before = steady_descriptors(d.proc.pid)
    for starts in (2, 3):
        upgrade(program)
        runs_new_version(d, program, starts)
        assert client.check().status == 1
        # The same descriptors as the first start: the listening socket, the
        # runtime's own and the log's are not carried over.
        wait_until(lambda: descriptors(d.proc.pid) == before,
                   lambda: f"descriptors {descriptors(d.proc.pid)}, at the first "
                   f"start {before}")
    messages = d.messages()
    assert messages.count(("info", "a new version is installed, restarting")) == 2
    entry = d.wait_for_message("a new version is installed, restarting")
    assert entry["path"] == program
    assert ("debug", "GRPC-server has been stopped") in messages
    # The new version still takes the stop from the service manager.
    d.signal(signal.SIGTERM)
    assert d.wait() == 0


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
    runs_new_version(d, program, 2)
    assert client.check().status == 1


def test_signal_after_an_upgrade_is_a_plain_stop(sandbox, serving, program):
    d, _, pending = upgraded_during_a_task(sandbox, serving, program, "stop")
    d.signal(signal.SIGTERM)
    d.wait_for_message("got a signal")
    sandbox.release("shutdown")
    assert pending.result().code == 0
    assert d.wait() == 0
    assert "a new version is installed, restarting" not in [m for _, m in d.messages()]
