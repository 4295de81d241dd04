#!/usr/bin/python3
"""The sandbox part of scripts/demo.sh; runs as root, and runs itself again inside a
private mount, network and PID namespace.

It makes the test harness's fake node (tests/harness): overlays over /etc
and /var/lib and a tmpfs over every directory that an install writes, so that
nothing reaches the machine; the /proc/cpuinfo and /proc/meminfo of a 4-CPU,
8 GiB machine; the host programs replaced by recording stand-ins that answer with
success; a cloud-init listener on the daemon's socket. Then it starts the daemon
on the shipped templates, sends it one install task with vq-node-admctl, prints
what happened and stops the daemon with SIGTERM.

With --shell it starts the daemon the same way and, instead of the install, runs
a shell in the sandbox (interactive on a terminal, else reading commands from
standard input) in a directory holding the example task files, with
vq-node-admctl on PATH, the daemon's configuration at its default path and
stand-ins for the node's tools, so that every vq-node-admctl command works
against the sandboxed daemon. Leaving the shell stops the daemon; the sandbox
goes with the namespaces.

Usage: demo-sandbox.py --bin DAEMON --ctl CLIENT --task FILE --templates DIR [--shell]
Exit status 0 when the install answered code 0, cloud-init heard SUCCESS and the
daemon stopped cleanly (with --shell: when the daemon stopped cleanly); 1
otherwise, also when the namespaces cannot be made.
"""
import argparse
import glob
import json
import os
import shutil
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import harness  # noqa: E402

SCRATCH = "/run/vq-demo"
# As the shipped configuration listens: root's local socket alone, the client's
# default address.
SOCKET = "/run/vq-node-adm/control.sock"
ADDRESS = f"unix://{SOCKET}"
MACHINE = harness.DEMO_MACHINE
# Lines shown of each written file.
HEAD_LINES = 6
DEFAULT_CONFIG = "/etc/vq-node-adm/vq-node-adm.yaml"
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")


def section(title):
    print(f"\n== {title}")


def make_node():
    """The private machine, and on it the fake node of the demo's machine with a
    cloud-init listener."""
    harness.isolate(SCRATCH)
    sandbox = harness.Sandbox(os.path.join(SCRATCH, "node"))
    node = harness.Node(sandbox, MACHINE)
    return sandbox, node.listen_cloud_init()


def start_daemon(sandbox, binary, templates):
    config = sandbox.write("vq-node-adm.yaml", "log:\n  use_stdout: true\n  debug: false\n"
                           f"server:\n  unix_socket: {SOCKET}\n" + harness.node_config(templates))
    # Also at the default path (/etc is an overlay here), which diff and
    # support-bundle read.
    os.makedirs(os.path.dirname(DEFAULT_CONFIG), exist_ok=True)
    shutil.copyfile(config, DEFAULT_CONFIG)
    daemon = harness.Daemon(sandbox, ["--config", config], binary)
    try:
        daemon.wait_for_message(f"Starting GRPC-server at {SOCKET}")
    except AssertionError:
        sys.exit(f"demo: the daemon did not start:\n{daemon.stderr()}")
    return daemon


def shell_word(arg):
    """arg as a shell reads it, in the plainest quoting that holds it."""
    if arg and all(c.isalnum() or c in "-_.,:=/+@%" for c in arg):
        return arg
    if "'" not in arg:
        return f"'{arg}'"
    return '"' + "".join("\\" + c if c in '"\\$`' else c for c in arg) + '"'


def show_calls(sandbox):
    section("Host commands the daemon ran (simulated, in order)")
    calls = sandbox.calls()
    for call in calls:
        print("  " + " ".join(shell_word(arg) for arg in call))
    return calls


def show_files():
    section(f"Files the daemon wrote (mode, size, the first {HEAD_LINES} lines)")
    count = 0
    for top in sorted(harness.NODE_DIRS):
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


def shell(sandbox, ctl):
    """Runs a shell in the sandbox until it ends; answers its exit status."""
    work = os.path.join(SCRATCH, "work")
    os.makedirs(work)
    for example in sorted(glob.glob(os.path.join(EXAMPLES, "*.yaml"))):
        shutil.copy(example, work)
    client_bin = os.path.join(SCRATCH, "client-bin")
    os.makedirs(client_bin)
    os.symlink(ctl, os.path.join(client_bin, "vq-node-admctl"))
    # The node's tools answer as on a node where nothing is wrong (nft lists a
    # table ip nat without the daemon's chains), the clock synchronised.
    sandbox.answer("timedatectl", stdout="yes\n")
    env = sandbox.client_env()
    env.update(PATH=client_bin + ":" + env["PATH"], HOME=work, PS1="(vq-demo) \\w# ",
               VQ_DEMO_SANDBOX="1")
    tasks = " ".join(sorted(os.path.basename(p) for p in glob.glob(os.path.join(work, "*.yaml"))))
    print(f"""
A shell in the sandbox: vq-node-admctl talks to the daemon on {ADDRESS}; the node's
tools (systemctl, journalctl, dpkg, nft, ...) are stand-ins; the task files here:
{tasks}. Try:

  vq-node-admctl install --task install-task.yaml
  vq-node-admctl history
  vq-node-admctl preflight

Leave it with exit (or Ctrl-D): that stops the daemon and removes the sandbox.
""", flush=True)
    return subprocess.run(["bash", "--norc", "--noprofile"], cwd=work, env=env).returncode


def main():
    parser = argparse.ArgumentParser()
    for opt in ("--bin", "--ctl", "--task", "--templates"):
        parser.add_argument(opt, required=True)
    parser.add_argument("--shell", action="store_true")
    args = parser.parse_args()
    harness.enter([sys.executable, os.path.abspath(__file__), *sys.argv[1:]], lambda: sys.exit(
        "demo: this machine does not allow mount, network and PID namespaces (unshare)"))
    binary, ctl, task, templates = (os.path.abspath(p) for p in
                                    (args.bin, args.ctl, args.task, args.templates))

    sandbox, cloud_init = make_node()
    daemon = start_daemon(sandbox, binary, templates)
    print(f"The daemon is listening on {ADDRESS} inside the sandbox "
          f"(a {MACHINE.cpus}-CPU, {MACHINE.mem_total_kib >> 20} GiB machine; "
          f"templates {templates}).")
    if args.shell:
        shell_status = shell(sandbox, ctl)
        status = daemon.stop()
        print(f"\nLeft the shell (exit status {shell_status}); SIGTERM sent, the daemon exited "
              f"with status {status}; the sandbox is gone with it.")
        return 0 if status == 0 else 1

    section(f"vq-node-admctl --address {ADDRESS} install --task {args.task}")
    call = subprocess.run([ctl, "--address", ADDRESS, "install", "--task", task],
                          capture_output=True, text=True, timeout=harness.WAIT * 5)
    for line in (call.stdout + call.stderr).splitlines():
        print("  " + line)
    print(f"  (exit status {call.returncode})")

    calls = show_calls(sandbox)
    files = show_files()

    section("What cloud-init received on " + harness.CLOUD_INIT_SOCKET)
    deadline = time.monotonic() + 5
    while not cloud_init.received() and call.returncode == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    heard = [message.decode(errors="replace") for message in cloud_init.received()]
    for message in heard or ["(nothing)"]:
        print("  " + message)

    show_reservations()

    section("Daemon log: warnings and errors")
    entries = daemon.entries()
    problems = [e for e in entries if e.get("level") not in ("debug", "info")]
    for e in problems:
        fields = {k: v for k, v in e.items() if k not in ("level", "ts", "caller", "msg")}
        print(f"  {e['level']}: {e.get('msg', '')} {json.dumps(fields)}")
    if problems:
        print(f"  {len(problems)} of {len(entries)} entries")
    else:
        print(f"  none ({len(entries)} entries in all)")

    status = daemon.stop()
    section("Stop")
    print(f"  SIGTERM sent; the daemon exited with status {status}")

    ok = call.returncode == 0 and heard == ["SUCCESS"] and status == 0
    print(f"\nDemo {'succeeded' if ok else 'FAILED'}: {len(calls)} host commands, "
          f"{files} files written, nothing changed outside the sandbox.")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
