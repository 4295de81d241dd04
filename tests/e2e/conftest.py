"""Fixtures for the end-to-end tests: a sandbox with fake host programs, the real
daemon started from its binary, and a gRPC client on loopback."""
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import grpc
import pytest

sys.path.insert(0, os.environ["VQ_PYGEN"])

from pkg.vqnodeadm import vq_node_adm_pb2 as pb  # noqa: E402


def _load_health():
    # Its package path, grpc.health.v1, is shadowed by the grpc library itself.
    path = os.path.join(os.environ["VQ_PYGEN"], "grpc", "health", "v1", "health_pb2.py")
    spec = importlib.util.spec_from_file_location("vq_health_pb2", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


health_pb2 = _load_health()

BIN = os.environ["VQ_BIN"]
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_program.py")

# Programs the daemon may run; each gets the recording stand-in.
FAKE_PROGRAMS = ["shutdown", "systemctl", "apt-get", "apt-mark", "dpkg", "lslocks", "nft",
                 "sh", "sysctl"]

# How long a test waits for something that should happen at once: generous, so
# that a slow or sanitized build on a busy machine still passes. Tests wait for
# a log entry or a recorded call, never for a fixed time.
WAIT = 60

# Passed through to the daemon, for sanitized builds.
SANITIZER_OPTIONS = ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]
SANITIZER_REPORT = re.compile(r"[A-Za-z]+Sanitizer|runtime error: ")


def wait_until(what, describe, timeout=WAIT, gone=None):
    """Polls what() until it returns a true value and returns it; fails after
    timeout seconds, or once gone() says it can no longer happen."""
    deadline = time.monotonic() + timeout
    while True:
        # Asked first, so that a last look follows the end.
        ended = gone is not None and gone()
        got = what()
        if got:
            return got
        if ended or time.monotonic() > deadline:
            raise AssertionError(describe())
        time.sleep(0.02)


def complete_lines(path):
    """The lines of a file that another process is still appending to, without a
    last line that is not yet complete."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return [line for line in text.split("\n")[:-1] if line.strip()]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sandbox:
    """A private directory with a bin/ of fake programs and their scenario."""

    def __init__(self, root):
        self.root = root
        self.bin = os.path.join(root, "bin")
        self.fake_dir = os.path.join(root, "fake")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.fake_dir, "scenario"))
        for prog in FAKE_PROGRAMS:
            os.symlink(FAKE, os.path.join(self.bin, prog))

    def answer(self, prog, stdout="", stderr="", exit=0, sleep=0, hold=False):
        """How prog answers from now on; with hold=True each call waits for
        release(prog) before it answers."""
        scenario = {"stdout": stdout, "stderr": stderr, "exit": exit, "sleep": sleep}
        if hold:
            scenario["until"] = self._release_path(prog)
        with open(os.path.join(self.fake_dir, "scenario", prog + ".json"), "w") as f:
            json.dump(scenario, f)

    def release(self, prog):
        open(self._release_path(prog), "w").close()

    def _release_path(self, prog):
        return os.path.join(self.fake_dir, "release-" + prog)

    def remove_program(self, prog):
        os.unlink(os.path.join(self.bin, prog))

    def calls(self):
        return [json.loads(line) for line in complete_lines(os.path.join(self.fake_dir,
                                                                         "calls.jsonl"))]

    def wait_for_calls(self, count, timeout=WAIT):
        """Waits until the fake programs have been called count times (a held
        call counts once it started) and returns the calls."""
        return wait_until(lambda: len(self.calls()) >= count and self.calls(),
                          lambda: f"expected {count} calls, got {self.calls()}", timeout)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def env(self):
        env = {"PATH": self.bin, "FAKE_DIR": self.fake_dir, "HOME": self.root, "TZ": "UTC"}
        env.update({k: os.environ[k] for k in SANITIZER_OPTIONS if k in os.environ})
        return env


class Daemon:
    """The real binary, started in the sandbox with its output kept in files."""

    def __init__(self, sandbox, args):
        self.sandbox = sandbox
        self.out_path = os.path.join(sandbox.root, "daemon.stdout")
        self.err_path = os.path.join(sandbox.root, "daemon.stderr")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([BIN] + args, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, env=sandbox.env())

    def wait(self, timeout=WAIT):
        return self.proc.wait(timeout=timeout)

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def entries(self):
        """The JSON log entries written on standard output so far."""
        return [json.loads(line) for line in complete_lines(self.out_path)]

    def messages(self):
        return [(e["level"], e["msg"]) for e in self.entries()]

    def wait_for_entry(self, pattern, timeout=WAIT):
        """Waits for a log entry whose message matches the regular expression
        pattern as a whole, and returns the first such entry."""
        def found():
            return next((e for e in self.entries() if re.fullmatch(pattern, e["msg"])), None)

        return wait_until(found, lambda: self._no_entry(pattern), timeout,
                          gone=lambda: self.proc.poll() is not None)

    def wait_for_message(self, msg, timeout=WAIT):
        return self.wait_for_entry(re.escape(msg), timeout)

    def _no_entry(self, pattern):
        return (f"no log entry matching {pattern!r}; stdout:\n{self.stdout()}\n"
                f"stderr:\n{self.stderr()}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def sandbox():
    root = tempfile.mkdtemp(prefix="vq-e2e-")
    yield Sandbox(root)
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def start(sandbox):
    """start(args) runs the binary with the given arguments."""
    started = []

    def run(args):
        d = Daemon(sandbox, args)
        started.append(d)
        return d

    yield run
    for d in started:
        d.kill()
    # A sanitized daemon reports on standard error, which not every test reads.
    reports = [d.stderr() for d in started if SANITIZER_REPORT.search(d.stderr())]
    if reports:
        pytest.fail("sanitizer report from the daemon:\n" + "\n".join(reports), pytrace=False)


def config_text(port, ip="127.0.0.1", debug=True, extra=""):
    return (f"log:\n  use_stdout: true\n  debug: {str(debug).lower()}\n"
            f"server:\n  ip: \"{ip}\"\n  port: {port}\n  protocol: tcp\n{extra}")


class Client:
    def __init__(self, port):
        self.channel = grpc.insecure_channel(f"127.0.0.1:{port}")

    def unary(self, method, request, response_type, timeout=60):
        call = self.channel.unary_unary(method, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=response_type.FromString)
        return call(request, timeout=timeout)

    def unary_future(self, method, request, response_type, timeout=120):
        call = self.channel.unary_unary(method, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=response_type.FromString)
        return call.future(request, timeout=timeout)

    def check(self, service=""):
        return self.unary("/grpc.health.v1.Health/Check",
                          health_pb2.HealthCheckRequest(service=service),
                          health_pb2.HealthCheckResponse)

    def reboot(self, task_id):
        return self.unary("/vqnodeadm.VQNodeAdm/RebootNode", pb.RebootNodeTask(task_id=task_id),
                          pb.RebootNodeResponse)

    def reboot_future(self, task_id):
        return self.unary_future("/vqnodeadm.VQNodeAdm/RebootNode",
                                 pb.RebootNodeTask(task_id=task_id), pb.RebootNodeResponse)

    def close(self):
        self.channel.close()


@pytest.fixture
def serving(sandbox, start):
    """A daemon listening on a free loopback port with debug logging on standard
    output, and a client for it: serving(debug=True) -> (daemon, client)."""
    clients = []

    def run(debug=True):
        port = free_port()
        cfg = sandbox.write("config.yaml", config_text(port, debug=debug))
        d = start(["--config", cfg])
        d.port = port
        d.wait_for_message(f"Starting GRPC-server at 127.0.0.1:{port}")
        c = Client(port)
        clients.append(c)
        return d, c

    yield run
    for c in clients:
        c.close()


__all__ = ["Client", "config_text", "free_port", "health_pb2", "pb", "signal"]
