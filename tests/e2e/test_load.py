"""The daemon under load: many health checks at once while tasks wait on the
host, and its memory once the load has passed."""
import os
import subprocess
import time

import pytest

from fakenode import SANITIZED, WAIT, Client, health_pb2, wait_until

CHECKS = 1000
TASKS = 10
CHANNELS = 10
MIB = 1024
# The runtime's threads with the main thread, idle, on any machine.
IDLE_THREADS = 10


def grpc_linked_in(pid):
    """Whether the gRPC runtime is part of the daemon's binary: only there does
    the link's wrap of its CPU count (src/app/runtime_cpus.h) reach it. The
    ThreadSanitizer build loads Debian's shared libraries, which its
    suppressions name."""
    with open(f"/proc/{pid}/maps") as f:
        return not any("/libgrpc" in line for line in f)


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


@pytest.mark.parametrize("configured_cpus", [None, 64], ids=["this machine", "64 CPUs"])
def test_idle_threads_do_not_grow_with_the_machine(sandbox, serving, configured_cpus):
    """The runtime sizes its pools from the configured CPUs, which glibc reads
    from /sys/devices/system/cpu/possible: a 64-CPU node is that file."""
    possible = "/sys/devices/system/cpu/possible"
    if configured_cpus:
        subprocess.run(["mount", "--bind", sandbox.write("possible", f"0-{configured_cpus - 1}\n"),
                        possible], check=True)
    try:
        assert os.sysconf("SC_NPROCESSORS_CONF") == (configured_cpus or os.cpu_count())
        d, client = serving(debug=False)
        if not grpc_linked_in(d.proc.pid):
            pytest.skip("the gRPC runtime is a shared library of this build: its CPU count "
                        "is not wrapped")
        clients = [Client(d.port) for _ in range(CHANNELS)]
        try:
            for c in clients + [client]:
                assert c.check().status == health_pb2.HealthCheckResponse.SERVING
            assert threads(d.proc.pid) <= IDLE_THREADS
        finally:
            for c in clients:
                c.close()
    finally:
        if configured_cpus:
            subprocess.run(["umount", possible], check=True)


def test_health_checks_while_tasks_run(sandbox, serving):
    # The running task waits in shutdown until released.
    sandbox.answer("shutdown", hold=True)
    d, client = serving(debug=False)
    clients = [Client(d.port) for _ in range(CHANNELS)]
    try:
        # Idle: the runtime's threads and the first call's allocations in place.
        for c in clients:
            assert c.check().status == health_pb2.HealthCheckResponse.SERVING
        idle = d.status_kib("VmRSS")

        # One runs, the others wait for their turn.
        tasks = [client.reboot_future(f"load-{i}") for i in range(TASKS)]
        sandbox.wait_for_calls(1)
        wait_until(lambda: sum(e["msg"].startswith("waiting for task load-")
                               for e in d.entries()) == TASKS - 1,
                   lambda: f"{TASKS - 1} calls should wait: {d.messages()}", timeout=WAIT)
        checks = [clients[i % CHANNELS].unary_future(
            "/grpc.health.v1.Health/Check", health_pb2.HealthCheckRequest(service=""),
            health_pb2.HealthCheckResponse, timeout=WAIT) for i in range(CHECKS)]
        deadline = time.monotonic() + WAIT
        statuses = [c.result(timeout=max(deadline - time.monotonic(), 0)).status
                    for c in checks]
        assert statuses == [health_pb2.HealthCheckResponse.SERVING] * CHECKS
        assert not any(t.done() for t in tasks), "the tasks wait until released"

        sandbox.release("shutdown")
        answers = [t.result(timeout=WAIT) for t in tasks]
        assert [(a.task_id, a.code, a.message) for a in answers] == [
            (f"load-{i}", 0, "reboot scheduled in 1 minute") for i in range(TASKS)]
        assert sandbox.calls() == [["shutdown", "-r", "+1"]] * TASKS

        # Back near idle once the calls are over (the level of an idle daemon is
        # about 17 MiB; the load takes it up by 1 to 15 MiB). The 4 MiB allowed
        # are what the runtime keeps by design: its pool of idle worker threads
        # with their stacks, and the buffers of the ten connections still open.
        # Memory that the allocator kept in the arenas of the calls' threads
        # would show as more.
        allowed = idle + 4 * MIB
        if not SANITIZED:
            wait_until(lambda: d.status_kib("VmRSS") <= allowed,
                       lambda: f"VmRSS {d.status_kib('VmRSS')} KiB, idle {idle} KiB",
                       timeout=WAIT)
        assert client.check().status == health_pb2.HealthCheckResponse.SERVING
    finally:
        for c in clients:
            c.close()
