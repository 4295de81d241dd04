"""Fixtures for the end-to-end tests: a sandbox with fake host programs, the real
daemon started from its binary, a gRPC client on loopback, and a fake node (its
configuration directories on tmpfs, a fake /proc, a cloud-init listener)."""
import base64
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

from namespace_setup import CLOUD_INIT_SOCKET, FAKE_PROGRAMS, NODE_DIRS  # noqa: E402
from pkg.config import config_pb2  # noqa: E402
from pkg.nodegroups import nodegroup_types_pb2 as nodegroups_pb2  # noqa: E402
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
# The template tree that ships with the daemon.
TEMPLATES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "templates")
# A self-signed certificate with the common name the daemon expects of a cluster
# CA; its validity period is not checked.
with open(os.path.join(HERE, "testdata", "ca.crt"), "rb") as _f:
    CA_CERT = _f.read()

# How long a test waits for something that should happen at once: generous, so
# that a slow or sanitized build on a busy machine still passes. Tests wait for
# a log entry or a recorded call, never for a fixed time.
WAIT = 60

# Passed through to the daemon, for sanitized builds.
SANITIZER_OPTIONS = ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"]
SANITIZER_REPORT = re.compile(r"[A-Za-z]+Sanitizer|runtime error: ")
# A sanitizer's allocator holds freed memory back on purpose: memory figures of
# such a build say nothing.
with open(BIN, "rb") as _f:
    SANITIZED = any(mark in _f.read() for mark in (b"__asan_init", b"__tsan_init"))

# What must never reach the daemon's log: a kubelet bootstrap token in its
# standard form (id.secret), a PEM block, or one in base64 (as in a kubeconfig).
SECRET_PATTERNS = re.compile(r"\b[a-z0-9]{6}\.[a-z0-9]{16}\b|-----BEGIN|LS0tLS1CRUdJTi")
# The tokens and CA certificates of the tasks sent through Client, and the
# test CA.
SECRETS = set()


def note_secrets(cert=b"", token=""):
    """Notes a task's token and the pieces of its CA certificate that a leak
    would show: the whole of it in base64 and each line of its base64 body."""
    # Shorter texts would match by chance; no real token is that short.
    SECRETS.update(t for t in (token, token.split(".")[-1]) if len(t) >= 8)
    if cert:
        SECRETS.add(base64.b64encode(cert).decode())
        for line in cert.decode("ascii", errors="replace").splitlines():
            if len(line) >= 16 and not line.startswith("-----"):
                SECRETS.add(line)


def leaked_secrets(text):
    found = {s for s in SECRETS if s in text}
    found.update(m.group(0) for m in SECRET_PATTERNS.finditer(text))
    return sorted(found)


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


def fill_file_system(directory):
    """Fills the file system of directory up to its last byte."""
    fd = os.open(os.path.join(directory, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"x" * 512):
            pass
    except OSError:
        pass
    finally:
        os.close(fd)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sandbox:
    """A private directory with a bin/ of fake programs and their scenario. Every
    program is a link to fake, which tells them apart by its name."""

    def __init__(self, root, fake=FAKE):
        self.root = root
        self.bin = os.path.join(root, "bin")
        self.fake_dir = os.path.join(root, "fake")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.fake_dir, "scenario"))
        for prog in FAKE_PROGRAMS:
            os.symlink(fake, os.path.join(self.bin, prog))

    def answer(self, prog, stdout="", stderr="", exit=0, sleep=0, hold=False, args=None, **more):
        """How prog answers from now on; with hold=True each call waits for
        release(prog) before it answers. With args, only the calls with exactly
        these arguments answer so, ahead of the answers given before. more holds
        the other keys of fake_program.py (stderr_bytes, signal, ignore_term)."""
        scenario = {"stdout": stdout, "stderr": stderr, "exit": exit, "sleep": sleep, **more}
        if hold:
            scenario["until"] = self._release_path(prog)
        path = os.path.join(self.fake_dir, "scenario", prog + ".json")
        if args is not None:
            scenario["args"] = list(args)
            rules = []
            if os.path.exists(path):
                with open(path) as f:
                    rules = json.load(f)
            scenario = [scenario] + (rules if isinstance(rules, list) else [rules])
        with open(path, "w") as f:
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

    def __init__(self, sandbox, args, binary=BIN):
        self.sandbox = sandbox
        self.out_path = os.path.join(sandbox.root, "daemon.stdout")
        self.err_path = os.path.join(sandbox.root, "daemon.stderr")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([binary] + args, stdout=out, stderr=err,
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

    def status_kib(self, key):
        """A memory figure of /proc/PID/status, such as VmRSS or VmHWM, in KiB."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {key} in the daemon's status")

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
    """start(args, binary=BIN) runs the binary with the given arguments."""
    started = []

    def run(args, binary=BIN):
        d = Daemon(sandbox, args, binary)
        started.append(d)
        return d

    yield run
    for d in started:
        d.kill()
    # A sanitized daemon reports on standard error, which not every test reads.
    reports = [d.stderr() for d in started if SANITIZER_REPORT.search(d.stderr())]
    if reports:
        pytest.fail("sanitizer report from the daemon:\n" + "\n".join(reports), pytrace=False)
    # Every test that ran the daemon: no task secret in any line it wrote.
    leaks = [(line, leaked_secrets(line)) for d in started
             for line in (d.stdout() + d.stderr()).splitlines() if leaked_secrets(line)]
    if leaks:
        pytest.fail("secrets in the daemon's log:\n" + "\n".join(
            f"{found}: {line[:300]}" for line, found in leaks[:5]), pytrace=False)


# The settings a task test runs with: the shipped templates, and a package
# manager that gives up after one attempt and pauses for a second.
TASK_CONFIG = (f"node:\n  templates_dir: \"{TEMPLATES}\"\n"
               "package_mgr:\n  install_attempts: 1\n  install_timeout_sec: 1\n"
               "  package_update_attempts: 1\n")


def config_text(port, ip="127.0.0.1", debug=True, extra=""):
    return (f"log:\n  use_stdout: true\n  debug: {str(debug).lower()}\n"
            f"server:\n  ip: \"{ip}\"\n  port: {port}\n  protocol: tcp\n{extra}")


def note_request(request):
    note_secrets(getattr(request, "root_ca_cert", b""),
                 getattr(request, "kubelet_bootstrap_token", ""))


note_secrets(cert=CA_CERT)


class Client:
    def __init__(self, port, credentials=None):
        """Plain text, or TLS with grpc.ssl_channel_credentials."""
        target = f"127.0.0.1:{port}"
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
        return self.unary("/vqnodeadm.VQNodeAdm/RebootNode", pb.RebootNodeTask(task_id=task_id),
                          pb.RebootNodeResponse)

    def reboot_future(self, task_id):
        return self.unary_future("/vqnodeadm.VQNodeAdm/RebootNode",
                                 pb.RebootNodeTask(task_id=task_id), pb.RebootNodeResponse)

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


@pytest.fixture
def serving(sandbox, start):
    """A daemon listening on a free loopback port with debug logging on standard
    output, and a client for it: serving(debug=True, extra="", binary=BIN) ->
    (daemon, client); extra is more configuration text."""
    clients = []

    def run(debug=True, extra="", binary=BIN):
        port = free_port()
        cfg = sandbox.write("config.yaml", config_text(port, debug=debug, extra=extra))
        d = start(["--config", cfg], binary)
        d.port = port
        d.wait_for_message(f"Starting GRPC-server at 127.0.0.1:{port}")
        c = Client(port)
        clients.append(c)
        return d, c

    yield run
    for c in clients:
        c.close()



# An 8-CPU machine with 15996 MiB: the kubelet reserves 799 MiB and 26 millicores
# for the system, 1863 MiB and 62 millicores for Kubernetes.
CPUINFO = "".join(f"processor\t: {i}\nvendor_id\t: GenuineIntel\n\n" for i in range(8))
MEMINFO = "MemTotal:       16379904 kB\nMemFree:         1234 kB\n"


class CloudInit:
    """A listener on the cloud-init socket. Connections wait in its queue until
    received() reads each one to its end."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(CLOUD_INIT_SOCKET)
        self.sock.listen(16)
        self.sock.setblocking(False)
        self.got = []

    def received(self):
        """What every connection so far sent, one bytes value per connection."""
        while True:
            try:
                conn, _ = self.sock.accept()
            except BlockingIOError:
                return list(self.got)
            with conn:
                conn.settimeout(WAIT)
                data = b""
                while chunk := conn.recv(256):
                    data += chunk
                self.got.append(data)

    def close(self):
        self.sock.close()
        os.unlink(CLOUD_INIT_SOCKET)


class Node:
    """The daemon's view of the machine: empty node directories, /proc/cpuinfo
    and /proc/meminfo of a known size (set_meminfo changes it), and optionally a
    cloud-init listener."""

    def __init__(self, sandbox):
        self.mounts = []
        for path, mode in NODE_DIRS.items():
            os.makedirs(path, exist_ok=True)
            self._mount("-t", "tmpfs", "-o", f"mode={mode:o}", "tmpfs", path)
        self.meminfo = sandbox.write("meminfo", MEMINFO)
        self._mount("--bind", sandbox.write("cpuinfo", CPUINFO), "/proc/cpuinfo")
        self._mount("--bind", self.meminfo, "/proc/meminfo")
        self.cloud_init = None

    def _mount(self, *args):
        subprocess.run(["mount", *args], check=True)
        self.mounts.append(args[-1])

    def listen_cloud_init(self):
        self.cloud_init = CloudInit()
        return self.cloud_init

    def set_meminfo(self, text):
        # Rewritten in place: the bind mount follows the file, not its name.
        with open(self.meminfo, "w") as f:
            f.write(text)

    def read(self, path, mode="r"):
        with open(path, mode) as f:
            return f.read()

    def mode(self, path):
        return os.stat(path).st_mode & 0o7777

    def cleanup(self):
        if self.cloud_init:
            self.cloud_init.close()
        for path in reversed(self.mounts):
            subprocess.run(["umount", "-l", path], check=True)


@pytest.fixture
def node(sandbox):
    n = Node(sandbox)
    yield n
    n.cleanup()


__all__ = ["CA_CERT", "Client", "TASK_CONFIG", "config_pb2", "config_text", "free_port",
           "health_pb2", "nodegroups_pb2", "pb", "signal"]
