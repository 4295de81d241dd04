#!/usr/bin/python3
"""Measures the daemon, and the minimal grpc++ health server beside it, and prints
one table: for each figure the median and the range (min-max) over the runs, and
where the reference has the figure, the median of the ratios daemon/reference
measured in the same run.

Each run starts the reference and then the daemon afresh, in private mount,
network and PID namespaces on the test harness's fake node (tests/harness),
with instant stand-ins for the host programs. The template rows come from the
template engine's benchmark, one repetition per run.

Usage: perf_table.py [--runs N] [--quick] [--checks N] [--build-dir DIR]
Needs root (for the namespaces) and h2load (Debian's nghttp2-client).
Exit status 77 when it cannot make the namespaces.
"""
import argparse
import fcntl
import json
import os
import platform
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import grpc

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))

# Its protocol modules and client are loaded on first use, once the build
# directory is known and VQ_BIN and VQ_PYGEN name what it holds.
import harness  # noqa: E402

SCRATCH = "/run/vq-bench"
# The memory rows' fixed load, the tasks that run beside the busy health row, and
# the tasks that wait at once for the per-task rows.
MEMORY_CHECKS = 10000
BUSY_TASKS = 4
MANY_TASKS = 10
# A health check's request: an uncompressed gRPC message of length 0, which is
# the empty HealthCheckRequest.
CHECK_BODY = b"\0\0\0\0\0"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, help="runs per figure (default 5, quick 1)")
    parser.add_argument("--quick", action="store_true",
                        help="one run with small counts: checks that the harness works")
    parser.add_argument("--checks", type=int,
                        help="health checks per h2load run (default 50000, quick 2000)")
    parser.add_argument("--task-calls", type=int,
                        help="install and update calls per run (default 10, quick 1)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    args.runs = args.runs or (1 if args.quick else 5)
    args.checks = args.checks or (2000 if args.quick else 50000)
    args.task_calls = args.task_calls or (1 if args.quick else 10)
    args.build_dir = os.path.abspath(args.build_dir)
    return args


# ---------------------------------------------------------------- /proc readers

def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def memory_mib(pid):
    """(VmRSS, Pss) in MiB."""
    rss = int(status_fields(pid)["VmRSS"][0])
    pss = None
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss / 1024, pss / 1024


def threads(pid):
    return int(status_fields(pid)["Threads"][0])


def cpu_seconds(pid):
    """utime + stime of the process's own threads, not of its children."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    # Fields 14 and 15 of stat(5); the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


# ---------------------------------------------------------------- measurements

def port_open(port):
    """One non-blocking connect: whether something listens on the port."""
    with socket.socket() as s:
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", port))
        if err == 115:  # EINPROGRESS
            select.select([], [s], [], 1)
            err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        return err == 0


def time_to_serving(port, started, proc):
    """Seconds from started (just before the exec) to the first SERVING answer.
    The port is polled with plain connects, so that no channel sits in gRPC's
    reconnect backoff; each check then goes on a fresh channel."""
    while not port_open(port):
        if proc.poll() is not None:
            raise RuntimeError(f"the server exited with status {proc.returncode}")
        time.sleep(0.0005)
    while True:
        client = harness.Client(port)
        try:
            status = client.check().status
        except grpc.RpcError:
            status = None
        finally:
            client.close()
        if status == harness.health_pb2.HealthCheckResponse.SERVING:
            return time.monotonic() - started
        if proc.poll() is not None:
            raise RuntimeError(f"the server exited with status {proc.returncode}")


def percentile(sorted_values, p):
    index = min(len(sorted_values) - 1, max(0, round(p / 100 * len(sorted_values)) - 1))
    return sorted_values[index]


def h2load(port, checks, workdir, pid):
    """checks health checks over 16 connections of 10 streams each: throughput,
    latency percentiles (ms) and the server's CPU time per check (us)."""
    body = os.path.join(workdir, "check.body")
    with open(body, "wb") as f:
        f.write(CHECK_BODY)
    log = os.path.join(workdir, "h2load.log")
    cmd = ["h2load", "-n", str(checks), "-c", "16", "-m", "10", "-d", body,
           "-H", "content-type: application/grpc", "-H", "te: trailers", "--log-file", log,
           f"http://127.0.0.1:{port}/grpc.health.v1.Health/Check"]
    cpu_before = cpu_seconds(pid)
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    cpu = cpu_seconds(pid) - cpu_before
    done = re.search(r"^requests: .* (\d+) succeeded, (\d+) failed, (\d+) errored", out.stdout,
                     re.M)
    rate = re.search(r"^finished in [^,]+, ([\d.]+) req/s", out.stdout, re.M)
    if out.returncode != 0 or not done or not rate or int(done.group(1)) != checks:
        raise RuntimeError(f"h2load did not complete {checks} checks:\n{out.stdout}{out.stderr}")
    with open(log) as f:
        times = sorted(int(line.split("\t")[2]) / 1000 for line in f if line.strip())
    return {"rate": float(rate.group(1)), "p50": percentile(times, 50),
            "p90": percentile(times, 90), "p99": percentile(times, 99),
            "cpu": cpu / checks * 1e6}


def union_ns(intervals, lo, hi):
    """The length of the union of the intervals, clipped to [lo, hi]."""
    total = 0
    end = lo
    for start, stop in sorted(intervals):
        start, stop = max(start, end), min(stop, hi)
        if stop > start:
            total += stop - start
            end = stop
    return total


class HeldTasks:
    """Reboot tasks whose shutdown call waits until release(): the fake program
    waits for a shared lock on hold-shutdown, which this holds exclusively. The
    daemon runs one task at a time, so the first is in its shutdown call and the
    others wait for their turn."""

    def __init__(self, sandbox, client, daemon):
        self.sandbox = sandbox
        self.client = client
        self.daemon = daemon
        self.lock = open(os.path.join(sandbox.fake_dir, "hold-shutdown"), "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.pending = []
        # Shutdown calls and waits of earlier held tasks are in the records too.
        self.before = self.shutdown_calls()
        self.waits_before = self.waits()

    def shutdown_calls(self):
        return sum(c[0] == "shutdown" for c in self.sandbox.calls())

    def waits(self):
        return self.daemon.stdout().count('"msg":"waiting for task')

    def start(self, count):
        for _ in range(count):
            self.pending.append(self.client.reboot_future(f"held-{len(self.pending)}"))
        want_waits = self.waits_before + len(self.pending) - 1
        harness.wait_until(
            lambda: self.shutdown_calls() > self.before and self.waits() >= want_waits,
            lambda: f"of {len(self.pending)} held tasks, not one in its shutdown call "
                    f"and the others waiting")

    def release(self):
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()
        for call in self.pending:
            if call.result().code != 0:
                raise RuntimeError(f"a held reboot task failed: {call.result()}")
        os.unlink(os.path.join(self.sandbox.fake_dir, "hold-shutdown"))


def timed_tasks(daemon, sandbox, calls, send, expect):
    """calls tasks in a row: mean wall time of a call (ms), the daemon's own CPU
    time per call (ms) and the mean wall time beyond the host programs' (ms)."""
    intervals = os.path.join(sandbox.fake_dir, "intervals")
    walls = []
    beyond = []
    cpu_before = cpu_seconds(daemon.proc.pid)
    for _ in range(calls):
        open(intervals, "w").close()
        began = time.monotonic_ns()
        resp = send()
        ended = time.monotonic_ns()
        if resp.code != 0 or resp.message != expect:
            raise RuntimeError(f"task failed: {resp}\n{daemon.stdout()[-4000:]}")
        with open(intervals) as f:
            spans = [tuple(map(int, line.split()[:2])) for line in f if line.strip()]
        walls.append((ended - began) / 1e6)
        beyond.append((ended - began - union_ns(spans, began, ended)) / 1e6)
    cpu = (cpu_seconds(daemon.proc.pid) - cpu_before) / calls * 1e3
    return statistics.mean(walls), cpu, statistics.mean(beyond)


# ---------------------------------------------------------------- one run

def measure_reference(args, workdir, out):
    port = harness.free_port()
    began = time.monotonic()
    proc = subprocess.Popen([args.reference, f"127.0.0.1:{port}"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        out["startup"] = time_to_serving(port, began, proc) * 1e3
        time.sleep(max(0.0, began + 1 - time.monotonic()))
        out["rss_idle"], out["pss_idle"] = memory_mib(proc.pid)
        out["threads_idle"] = threads(proc.pid)
        h2load(port, MEMORY_CHECKS, workdir, proc.pid)
        out["rss_checks"], out["pss_checks"] = memory_mib(proc.pid)
        for key, value in h2load(port, args.checks, workdir, proc.pid).items():
            out["idle_" + key] = value
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=harness.WAIT)


def measure_daemon(args, workdir, out):
    root = tempfile.mkdtemp(prefix="run-", dir=workdir)
    sandbox = harness.Sandbox(root, fake=args.fake)
    node = harness.Node(sandbox)
    cloud_init = node.listen_cloud_init()
    port = harness.free_port()
    config = sandbox.write("config.yaml",
                           harness.config_text(port, debug=False, extra=harness.TASK_CONFIG))
    client = None
    began = time.monotonic()
    daemon = harness.Daemon(sandbox, ["--config", config], args.bin)
    pid = daemon.proc.pid
    try:
        out["startup"] = time_to_serving(port, began, daemon.proc) * 1e3
        time.sleep(max(0.0, began + 1 - time.monotonic()))
        out["rss_idle"], out["pss_idle"] = memory_mib(pid)
        out["threads_idle"] = threads(pid)
        h2load(port, MEMORY_CHECKS, workdir, pid)
        out["rss_checks"], out["pss_checks"] = memory_mib(pid)

        client = harness.Client(port)
        install = harness.install_task()
        out["install_wall"], out["install_cpu"], out["install_beyond"] = timed_tasks(
            daemon, sandbox, 1, lambda: client.install(install), harness.INSTALLED)
        out["rss_install"], out["pss_install"] = memory_mib(pid)
        out["threads_install"] = threads(pid)

        # What a task holds while it waits in its host program, and what is left
        # once the tasks have ended.
        held = HeldTasks(sandbox, client, daemon)
        try:
            held.start(1)
            out["rss_task"] = memory_mib(pid)[0]
            out["threads_task"] = threads(pid)
            held.start(MANY_TASKS - 1)
            out["rss_tasks"] = memory_mib(pid)[0]
            out["threads_tasks"] = threads(pid)
            out["rss_per_task"] = (out["rss_tasks"] - out["rss_task"]) / (MANY_TASKS - 1) * 1024
        finally:
            held.release()
        out["rss_tasks_done"] = memory_mib(pid)[0]
        out["threads_tasks_done"] = threads(pid)

        held = HeldTasks(sandbox, client, daemon)
        try:
            held.start(BUSY_TASKS)
            for key, value in h2load(port, args.checks, workdir, pid).items():
                out["busy_" + key] = value
        finally:
            held.release()
        for key, value in h2load(port, args.checks, workdir, pid).items():
            out["idle_" + key] = value

        # The first install above ran on a fresh daemon and a fresh node; these
        # are the steady state, and the figure is the mean of all of them.
        if args.task_calls > 1:
            more = timed_tasks(daemon, sandbox, args.task_calls - 1,
                               lambda: client.install(install), harness.INSTALLED)
            for i, key in enumerate(("install_wall", "install_cpu", "install_beyond")):
                out[key] = (out[key] + more[i] * (args.task_calls - 1)) / args.task_calls
        cloud_init.received()
        open(os.path.join(sandbox.fake_dir, "installed"), "w").close()
        update = harness.update_task()
        out["update_wall"], out["update_cpu"], out["update_beyond"] = timed_tasks(
            daemon, sandbox, args.task_calls, lambda: client.update_packages(update),
            harness.UPDATED)
    finally:
        if client:
            client.close()
        daemon.stop()
        cloud_init.received()
        node.cleanup()
        shutil.rmtree(root, ignore_errors=True)


def measure_templates(args):
    """Per template, its rendering times (us) over the runs, one repetition each."""
    cmd = [args.template_bench, "--benchmark_filter=^BM_Render(Kubelet|Containerd|Haproxy|Rsyslog)",
           f"--benchmark_min_time={0.01 if args.quick else 0.2}",
           f"--benchmark_repetitions={args.runs}", "--benchmark_format=json"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=True)
    scale = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
        name = b.get("label") or b.get("run_name", b["name"])
        times.setdefault(name, []).append(b["real_time"] * scale[b["time_unit"]])
    return times


# ---------------------------------------------------------------- the table

# key, what it is, unit, digits after the point
ROWS = [
    ("rss_idle", "VmRSS 1 s after start", "MiB", 1),
    ("pss_idle", "Pss 1 s after start", "MiB", 1),
    ("rss_checks", f"VmRSS after {MEMORY_CHECKS:,} health checks", "MiB", 1),
    ("pss_checks", f"Pss after {MEMORY_CHECKS:,} health checks", "MiB", 1),
    ("rss_install", "VmRSS after one complete install", "MiB", 1),
    ("pss_install", "Pss after one complete install", "MiB", 1),
    ("threads_idle", "threads, idle", "", 0),
    ("threads_install", "threads after one complete install", "", 0),
    ("rss_task", "VmRSS, one task waiting in its host program", "MiB", 1),
    ("threads_task", "threads, one task waiting in its host program", "", 0),
    ("rss_tasks", f"VmRSS, one task in its host program, {MANY_TASKS - 1} waiting their turn",
     "MiB", 1),
    ("threads_tasks", f"threads, one task in its host program, {MANY_TASKS - 1} waiting their turn",
     "", 0),
    ("rss_per_task", "VmRSS per further waiting task", "KiB", 0),
    ("rss_tasks_done", f"VmRSS after those {MANY_TASKS} tasks ended", "MiB", 1),
    ("threads_tasks_done", f"threads after those {MANY_TASKS} tasks ended", "", 0),
    ("startup", "exec to first SERVING answer", "ms", 1),
    ("idle_rate", "health checks per second, idle", "1/s", 0),
    ("idle_p50", "health check latency p50, idle", "ms", 2),
    ("idle_p90", "health check latency p90, idle", "ms", 2),
    ("idle_p99", "health check latency p99, idle", "ms", 2),
    ("idle_cpu", "server CPU per health check, idle", "us", 1),
    ("busy_rate", f"health checks per second, {BUSY_TASKS} tasks running", "1/s", 0),
    ("busy_p50", f"health check latency p50, {BUSY_TASKS} tasks running", "ms", 2),
    ("busy_p90", f"health check latency p90, {BUSY_TASKS} tasks running", "ms", 2),
    ("busy_p99", f"health check latency p99, {BUSY_TASKS} tasks running", "ms", 2),
    ("busy_cpu", f"server CPU per health check, {BUSY_TASKS} tasks running", "us", 1),
    ("install_wall", "InstallNodeComponents: wall time", "ms", 1),
    ("install_cpu", "InstallNodeComponents: daemon CPU time", "ms", 1),
    ("install_beyond", "InstallNodeComponents: wall time beyond host programs", "ms", 1),
    ("update_wall", "UpdatePackages: wall time", "ms", 1),
    ("update_cpu", "UpdatePackages: daemon CPU time", "ms", 1),
    ("update_beyond", "UpdatePackages: wall time beyond host programs", "ms", 1),
]


def summary(values, digits):
    if not values:
        return ""
    text = f"{statistics.median(values):,.{digits}f}"
    if len(values) > 1:
        text += f" ({min(values):,.{digits}f}-{max(values):,.{digits}f})"
    return text


def print_table(header, rows):
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        print("| " + " | ".join(cells) + " |")


def table(daemon_runs, reference_runs, templates):
    rows = []
    for key, what, unit, digits in ROWS:
        ours = [run[key] for run in daemon_runs if key in run]
        theirs = [run[key] for run in reference_runs if key in run]
        ratios = [d[key] / r[key] for d, r in zip(daemon_runs, reference_runs)
                  if key in d and key in r and r[key]]
        label = f"{what} ({unit})" if unit else what
        rows.append([label, summary(ours, digits), summary(theirs, digits),
                     f"{statistics.median(ratios):.2f}" if ratios else ""])
    for name, times in templates.items():
        rows.append([f"render {name} (us)", summary(times, 1), "", ""])
    print_table(["figure", "vq-node-adm median (min-max)", "reference median (min-max)",
                 "ratio"], rows)


def build_type(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            text = f.read()
        chosen = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", text, re.M).group(1)
    except (OSError, AttributeError):
        return "unknown"
    if chosen == "None" and "VQ_DEBIAN_FLAGS:BOOL=ON" in text:
        return "Debian's build flags (the release preset)"
    # Left empty, the project's CMakeLists.txt picks its own default.
    return chosen or "RelWithDebInfo (the default)"


def cpu_model():
    with open("/proc/cpuinfo") as f:
        found = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M)
    return found.group(1) if found else platform.machine()


def match_configured_cpus(workdir):
    """Under a narrowed CPU affinity (taskset), both servers are made to see a
    machine of that many CPUs: the gRPC runtime sizes its pools from the
    configured CPUs (sysconf(_SC_NPROCESSORS_CONF), which glibc reads from
    /sys/devices/system/cpu/possible), not from the affinity, so a 2-CPU
    affinity alone would leave the reference with the pools of the whole machine."""
    cpus = len(os.sched_getaffinity(0))
    if cpus >= os.sysconf("SC_NPROCESSORS_CONF"):
        return
    possible = os.path.join(workdir, "possible")
    with open(possible, "w") as f:
        f.write(f"0-{cpus - 1}\n")
    subprocess.run(["mount", "--bind", possible, "/sys/devices/system/cpu/possible"], check=True)


def main():
    args = parse_args()
    args.bin = os.path.join(args.build_dir, "src", "app", "vq-node-adm")
    args.reference = os.path.join(args.build_dir, "bench", "reference_health_server")
    args.fake = os.path.join(args.build_dir, "bench", "fake_host_program")
    args.template_bench = os.path.join(args.build_dir, "bench", "template_bench")
    pygen = os.path.join(args.build_dir, "tests", "e2e", "pygen")
    missing = [p for p in (args.bin, args.reference, args.fake, args.template_bench, pygen)
               if not os.path.exists(p)]
    if missing:
        sys.exit("bench: not built: " + ", ".join(missing))
    harness.enter(["/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]],
                   lambda: harness.not_run([
                       "BENCHMARK NOT RUN: it needs root and mount/network/PID namespaces",
                       "(unshare). Run it as root; it changes nothing on the machine."]))
    if not shutil.which("h2load"):
        sys.exit("bench: h2load is missing (Debian's nghttp2-client; scripts/setup.sh "
                 "installs it)")

    # Read before the fake node hides the machine's own /proc/cpuinfo.
    machine = f"{len(os.sched_getaffinity(0))} CPUs ({cpu_model()}), Linux {platform.release()}"
    harness.isolate(SCRATCH)
    workdir = os.path.join(SCRATCH, "work")
    os.makedirs(workdir)
    match_configured_cpus(workdir)
    os.environ.update(VQ_BIN=args.bin, VQ_PYGEN=pygen)

    # The client library's own start-up, once, outside every figure.
    warm = harness.Client(harness.free_port())
    try:
        warm.unary("/grpc.health.v1.Health/Check", harness.health_pb2.HealthCheckRequest(),
                   harness.health_pb2.HealthCheckResponse, timeout=0.1)
    except grpc.RpcError:
        pass
    warm.close()

    print(f"Machine: {machine}\nBuild type: {build_type(args.build_dir)}", flush=True)
    daemon_runs = []
    reference_runs = []
    began = time.monotonic()
    for i in range(args.runs):
        reference_runs.append({})
        measure_reference(args, workdir, reference_runs[-1])
        daemon_runs.append({})
        measure_daemon(args, workdir, daemon_runs[-1])
        print(f"run {i + 1} of {args.runs} done after {time.monotonic() - began:.0f} s",
              file=sys.stderr, flush=True)
    templates = measure_templates(args)
    print(f"Runs: {args.runs}; {args.checks:,} checks per h2load run (16 connections x 10 "
          f"streams); {args.task_calls} install and update calls per run\n")
    table(daemon_runs, reference_runs, templates)
    return 0


if __name__ == "__main__":
    sys.exit(main())
