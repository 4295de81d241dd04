"""The fake node: a private directory with a bin/ of recording stand-ins for the
host programs (Sandbox), and the daemon's view of the machine (Node): the node's
directories each on a fresh tmpfs, /proc/cpuinfo and /proc/meminfo of a known
machine, and optionally a cloud-init listener. A Node mounts, so it belongs
inside the namespaces of isolation.py.

    sandbox = Sandbox(root)
    node = Node(sandbox)
    sandbox.answer("apt-get", stderr="E: no\\n", exit=100, args=["update"])
    ... run the daemon with sandbox.env() ...
    sandbox.calls()   # [["apt-get", "update"], ...]
    node.cleanup()
"""
import json
import os
import subprocess

from .cloud_init import CloudInit
from .layout import CLIENT_PROGRAMS, FAKE_PROGRAM, FAKE_PROGRAMS, NODE_DIRS
from .machine import TEST_MACHINE
from .poll import WAIT, complete_lines, wait_until

# Passed through to the daemon, for sanitized builds.
SANITIZER_OPTIONS = ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"]


class Sandbox:
    """A private directory with a bin/ of fake programs and their scenario. Every
    program is a link to fake, which tells them apart by its name."""

    def __init__(self, root, fake=FAKE_PROGRAM):
        self.root = root
        self.fake = fake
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

    def client_env(self, programs=CLIENT_PROGRAMS):
        """An environment for vq-node-admctl: stand-ins for `programs`, recording
        and answering as the daemon's do, ahead of the machine's PATH, so that
        the client's own tools (sh, diff) stay real."""
        client_bin = os.path.join(self.root, "client-bin")
        os.makedirs(client_bin, exist_ok=True)
        for prog in programs:
            link = os.path.join(client_bin, prog)
            if not os.path.lexists(link):
                os.symlink(self.fake, link)
        return {**os.environ, "PATH": client_bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                "FAKE_DIR": self.fake_dir}

    def env(self):
        """The daemon's whole environment: the stand-ins alone on PATH."""
        env = {"PATH": self.bin, "FAKE_DIR": self.fake_dir, "HOME": self.root, "TZ": "UTC"}
        env.update({k: os.environ[k] for k in SANITIZER_OPTIONS if k in os.environ})
        return env


class Node:
    """The daemon's view of the machine: empty node directories, /proc/cpuinfo
    and /proc/meminfo of machine (set_meminfo changes it), and optionally a
    cloud-init listener."""

    def __init__(self, sandbox, machine=TEST_MACHINE):
        self.mounts = []
        for path, mode in NODE_DIRS.items():
            os.makedirs(path, exist_ok=True)
            self._mount("-t", "tmpfs", "-o", f"mode={mode:o}", "tmpfs", path)
        self.meminfo = sandbox.write("meminfo", machine.meminfo())
        self._mount("--bind", sandbox.write("cpuinfo", machine.cpuinfo()), "/proc/cpuinfo")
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
