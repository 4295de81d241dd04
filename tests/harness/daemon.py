"""The real daemon on the fake node: its configuration text, its start with the
sandbox's environment and its output kept in files, the wait until it serves,
its JSON log and its stop.

    port = free_port()
    config = sandbox.write("config.yaml", config_text(port, extra=TASK_CONFIG))
    d = Daemon(sandbox, ["--config", config], binary)
    d.wait_serving(port)
    d.wait_for_message("got task RebootNode")
    d.stop()   # SIGTERM; the exit status
"""
import json
import re
import signal
import socket
import subprocess

from .layout import TEMPLATES
from .poll import WAIT, complete_lines, wait_until

# A sanitizer's report on standard error.
SANITIZER_REPORT = re.compile(r"[A-Za-z]+Sanitizer|runtime error: ")


def is_sanitized(binary):
    """Whether binary was built with a sanitizer, whose allocator holds freed
    memory back on purpose: memory figures of such a build say nothing."""
    with open(binary, "rb") as f:
        text = f.read()
    return any(mark in text for mark in (b"__asan_init", b"__tsan_init"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config_text(port, ip="127.0.0.1", debug=True, extra=""):
    return (f"log:\n  use_stdout: true\n  debug: {str(debug).lower()}\n"
            f"server:\n  ip: \"{ip}\"\n  port: {port}\n  protocol: tcp\n{extra}")


def node_config(templates=TEMPLATES):
    """The configuration's node section: the tasks render templates."""
    return f"node:\n  templates_dir: {json.dumps(templates)}\n"


# The settings a task runs with in the tests and the benchmark: the shipped
# templates, and a package manager that gives up after one attempt and pauses
# for a second.
TASK_CONFIG = (node_config() + "package_mgr:\n  install_attempts: 1\n  install_timeout_sec: 1\n"
               "  package_update_attempts: 1\n")


class Daemon:
    """The binary, started in the sandbox with its output kept in files."""

    def __init__(self, sandbox, args, binary, env=None):
        """env: more environment variables, beside the sandbox's."""
        self.sandbox = sandbox
        self.out_path = f"{sandbox.root}/daemon.stdout"
        self.err_path = f"{sandbox.root}/daemon.stderr"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([binary] + args, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL,
                                         env={**sandbox.env(), **(env or {})})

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

    def wait_serving(self, port):
        """Waits until the daemon says that it listens on the loopback port."""
        self.port = port
        self.wait_for_message(f"Starting GRPC-server at 127.0.0.1:{port}")

    def status_kib(self, key):
        """A memory figure of /proc/PID/status, such as VmRSS or VmHWM, in KiB."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {key} in the daemon's status")

    def stop(self):
        """SIGTERM, and SIGKILL if that has not ended it in time: the exit status."""
        self.signal(signal.SIGTERM)
        try:
            return self.wait()
        except subprocess.TimeoutExpired:
            self.kill()
            return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
