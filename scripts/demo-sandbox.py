#!/usr/bin/python3
"""The sandbox part of scripts/demo.sh; runs as root inside a private mount, network
and PID namespace, which scripts/demo.sh sets up.

It makes a fake node: overlays over /etc and /var/lib and a tmpfs over every
directory that an install writes, so that nothing reaches the machine; a known
/proc/cpuinfo and /proc/meminfo; the host programs replaced by recording
stand-ins that answer with success; a cloud-init listener on the daemon's socket.
Then it starts the daemon on the shipped templates, sends it one install task
with vq-node-admctl, prints what happened and stops the daemon with SIGTERM.

Usage: demo-sandbox.py --bin DAEMON --ctl CLIENT --task FILE --templates DIR
Exit status 0 when the install answered code 0, cloud-init heard SUCCESS and the
daemon stopped cleanly; 1 otherwise.
"""
import argparse
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "tests", "e2e")
sys.path.insert(0, E2E)

from namespace_setup import (CLOUD_INIT_SOCKET, FAKE_PROGRAMS, NODE_DIRS,  # noqa: E402
                             isolate, mount)

FAKE_PROGRAM = os.path.join(E2E, "fake_program.py")
SCRATCH = "/run/vq-demo"
ADDRESS = "127.0.0.1:50051"
# A machine with 4 CPUs and 8 GiB of memory.
CPUINFO = "".join(f"processor\t: {i}\nvendor_id\t: GenuineIntel\n\n" for i in range(4))
MEMINFO = "MemTotal:        8388608 kB\nMemFree:         4194304 kB\n"
# Lines shown of each written file.
HEAD_LINES = 6
WAIT = 60


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def section(title):
    print(f"\n== {title}")


def make_node():
    """Scratch space, the overlays and tmpfs mounts, the fake /proc files."""
    isolate(SCRATCH)
    for d in ("bin", "fake/scenario"):
        os.makedirs(os.path.join(SCRATCH, d))
    for path, mode in NODE_DIRS.items():
        os.makedirs(path, exist_ok=True)
        mount("-t", "tmpfs", "-o", f"mode={mode:o}", "tmpfs", path)
    mount("--bind", write(f"{SCRATCH}/cpuinfo", CPUINFO), "/proc/cpuinfo")
    mount("--bind", write(f"{SCRATCH}/meminfo", MEMINFO), "/proc/meminfo")
    for prog in FAKE_PROGRAMS:
        os.symlink(FAKE_PROGRAM, os.path.join(SCRATCH, "bin", prog))


class CloudInit:
    """Accepts connections on the cloud-init socket and keeps what each one sent."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(CLOUD_INIT_SOCKET)
        self.sock.listen(4)
        self.got = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            conn, _ = self.sock.accept()
            with conn:
                conn.settimeout(WAIT)
                data = b""
                while chunk := conn.recv(256):
                    data += chunk
                self.got.append(data.decode(errors="replace"))


def log_entries(path):
    entries = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.endswith("\n"):
                try:
                    entries.append(json.loads(line))
                except json.JSONDecodeError:
                    pass
    return entries


def start_daemon(binary, templates):
    config = write(f"{SCRATCH}/vq-node-adm.yaml", (
        "log:\n  use_stdout: true\n"
        f"node:\n  templates_dir: {json.dumps(templates)}\n"
        "server:\n  ip: 127.0.0.1\n  port: 50051\n  protocol: tcp\n"))
    env = {"PATH": f"{SCRATCH}/bin", "FAKE_DIR": f"{SCRATCH}/fake", "HOME": SCRATCH, "TZ": "UTC"}
    log_path = f"{SCRATCH}/daemon.log"
    with open(log_path, "wb") as out, open(f"{SCRATCH}/daemon.stderr", "wb") as err:
        proc = subprocess.Popen([binary, "--config", config], stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL, env=env)
    started = f"Starting GRPC-server at {ADDRESS}"
    deadline = time.monotonic() + WAIT
    while not any(e.get("msg") == started for e in log_entries(log_path)):
        if proc.poll() is not None or time.monotonic() > deadline:
            with open(f"{SCRATCH}/daemon.stderr", encoding="utf-8", errors="replace") as f:
                sys.exit(f"demo: the daemon did not start:\n{f.read()}")
        time.sleep(0.05)
    return proc, log_path


def shell_word(arg):
    """arg as a shell reads it, in the plainest quoting that holds it."""
    if arg and all(c.isalnum() or c in "-_.,:=/+@%" for c in arg):
        return arg
    if "'" not in arg:
        return f"'{arg}'"
    return '"' + "".join("\\" + c if c in '"\\$`' else c for c in arg) + '"'


def show_calls():
    section("Host commands the daemon ran (simulated, in order)")
    path = f"{SCRATCH}/fake/calls.jsonl"
    calls = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f if line.strip()]
    for call in calls:
        print("  " + " ".join(shell_word(arg) for arg in call))
    return calls


def show_files():
    section(f"Files the daemon wrote (mode, size, the first {HEAD_LINES} lines)")
    count = 0
    for top in sorted(NODE_DIRS):
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                st = os.lstat(path)
                if not stat.S_ISREG(st.st_mode):
                    continue
                count += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                print(f"\n  {path}  ({stat.S_IMODE(st.st_mode):04o}, {st.st_size} bytes)")
                for line in lines[:HEAD_LINES]:
                    print(f"    | {line}")
                if len(lines) > HEAD_LINES:
                    print(f"    | ... {len(lines) - HEAD_LINES} more lines")
            if not dirnames and not filenames and dirpath != top:
                mode = stat.S_IMODE(os.stat(dirpath).st_mode)
                print(f"\n  {dirpath}/  (empty directory, {mode:04o})")
    return count


def show_reservations():
    """The kubelet's reservations, which the daemon computed from the fake /proc."""
    path = "/etc/kubernetes/kubelet-config.conf"
    if not os.path.exists(path):
        return
    section("The kubelet's reservations for this machine (" + path + ")")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith(("systemReserved:", "kubeReserved:")):
            print("  " + " ".join(part.strip() for part in lines[i:i + 3]))


def stop_daemon(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def main():
    parser = argparse.ArgumentParser()
    for opt in ("--bin", "--ctl", "--task", "--templates"):
        parser.add_argument(opt, required=True)
    args = parser.parse_args()
    binary, ctl, task, templates = (os.path.abspath(p) for p in
                                    (args.bin, args.ctl, args.task, args.templates))

    make_node()
    cloud_init = CloudInit()
    proc, log_path = start_daemon(binary, templates)
    print(f"The daemon is listening on {ADDRESS} inside the sandbox "
          f"(a 4-CPU, 8 GiB machine; templates {templates}).")

    section(f"vq-node-admctl --address {ADDRESS} install --task {args.task}")
    call = subprocess.run([ctl, "--address", ADDRESS, "install", "--task", task],
                          capture_output=True, text=True, timeout=WAIT * 5)
    for line in (call.stdout + call.stderr).splitlines():
        print("  " + line)
    print(f"  (exit status {call.returncode})")

    calls = show_calls()
    files = show_files()

    section("What cloud-init received on " + CLOUD_INIT_SOCKET)
    deadline = time.monotonic() + 5
    while not cloud_init.got and call.returncode == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    for message in cloud_init.got or ["(nothing)"]:
        print("  " + message)

    show_reservations()

    section("Daemon log: warnings and errors")
    entries = log_entries(log_path)
    problems = [e for e in entries if e.get("level") not in ("debug", "info")]
    for e in problems:
        fields = {k: v for k, v in e.items() if k not in ("level", "ts", "caller", "msg")}
        print(f"  {e['level']}: {e.get('msg', '')} {json.dumps(fields)}")
    if problems:
        print(f"  {len(problems)} of {len(entries)} entries")
    else:
        print(f"  none ({len(entries)} entries in all)")

    status = stop_daemon(proc)
    section("Stop")
    print(f"  SIGTERM sent; the daemon exited with status {status}")

    ok = call.returncode == 0 and cloud_init.got == ["SUCCESS"] and status == 0
    print(f"\nDemo {'succeeded' if ok else 'FAILED'}: {len(calls)} host commands, "
          f"{files} files written, nothing changed outside the sandbox.")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
