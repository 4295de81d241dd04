"""The machine made private for a run of the real daemon: the program runs again
in new mount, network and PID namespaces, where the loopback is brought up, a
tmpfs over /run holds the scratch space, and overlays over /etc and /var/lib and
a tmpfs over /var/log take every write, so that nothing reaches the machine. A
program left running (a stand-in that never ends) goes with the PID namespace.

In a program that isolates itself:

    isolation.enter([sys.executable, __file__, *sys.argv[1:]], refused=...)
    isolation.isolate("/run/my-scratch")

As a wrapper, run by its path since it needs nothing else of the package:

    python3 harness/isolation.py --scratch /run/x --not-run "WHAT NOT RUN: ..." -- CMD ARG...

which exits 77, the test runner's skip status, after a banner of the
--not-run lines when this process may not make the namespaces; with --probe it
only says by its exit status whether it could (--no-net: mount and PID
namespaces only, as the real-node tier makes). Without a command and --probe it
only shows the banner and exits 77: every tier says "not run, and why" the same
way, from a shell script too.
"""
import argparse
import os
import subprocess
import sys

UNSHARE = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc", "--propagation",
           "private"]
UNSHARE_WITHOUT_NET = [arg for arg in UNSHARE if arg != "--net"]
# Set for the program run again inside the namespaces.
INSIDE = "VQ_HARNESS_INSIDE"
SKIPPED = 77


def namespaces_allowed(unshare=UNSHARE):
    """Whether this process may make the namespaces: root, and a kernel that lets it."""
    if os.geteuid() != 0:
        return False
    return subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode == 0


def inside():
    return os.environ.get(INSIDE) == "1"


def enter(argv, refused):
    """Replaces this process by argv inside new namespaces, unless it already runs
    inside them. refused() is called, and must not return, when the namespaces
    cannot be made."""
    if inside():
        return
    if not namespaces_allowed():
        refused()
        raise AssertionError("refused() returned")
    os.environ[INSIDE] = "1"
    os.execvp(UNSHARE[0], UNSHARE + ["--", *argv])


def say_not_run(lines):
    """Says loudly on standard error that something did not run, and why; returns
    the skip status for the caller to end with."""
    rule = "#" * 72
    sys.stderr.write("\n".join([rule, *("# " + line for line in lines), rule]) + "\n")
    sys.stderr.flush()
    return SKIPPED


def not_run(lines):
    """say_not_run(lines), then exits with the skip status."""
    sys.exit(say_not_run(lines))


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def isolate(scratch):
    """Run once inside the namespaces; scratch is a directory under /run that
    holds the overlays' upper layers and TMPDIR. /tmp stays as it is, since the
    checkout and its build may be there."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mount("-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run")
    for top in ("etc", "var-lib"):
        for layer in ("upper", "work"):
            os.makedirs(os.path.join(scratch, f"{top}-{layer}"))
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    os.chmod(tmp, 0o1777)
    os.environ["TMPDIR"] = tmp
    mount("-t", "overlay", "overlay", "-o",
          f"lowerdir=/etc,upperdir={scratch}/etc-upper,workdir={scratch}/etc-work", "/etc")
    # The node's state directory under /var/lib is made here too.
    mount("-t", "overlay", "overlay", "-o",
          f"lowerdir=/var/lib,upperdir={scratch}/var-lib-upper,workdir={scratch}/var-lib-work",
          "/var/lib")
    # A node with the node exporter, whose textfile directory the daemon writes.
    os.makedirs("/var/lib/prometheus/node-exporter", mode=0o755, exist_ok=True)
    mount("-t", "tmpfs", "tmpfs", "/var/log")


def main(argv):
    parser = argparse.ArgumentParser(prog="isolation.py",
                                     description="Runs a command on a private machine.")
    parser.add_argument("--scratch", default="/run/vq-harness")
    parser.add_argument("--not-run", action="append", default=[], metavar="LINE",
                        help="a line of the banner shown when the namespaces cannot be made")
    parser.add_argument("--probe", action="store_true",
                        help="only say by the exit status whether the namespaces can be made")
    parser.add_argument("--no-net", action="store_true",
                        help="probe for mount and PID namespaces only")
    parser.add_argument("command", nargs="*")
    args = parser.parse_args(argv)
    if args.probe:
        return 0 if namespaces_allowed(UNSHARE_WITHOUT_NET if args.no_net else UNSHARE) else 1
    if not args.command:
        if not args.not_run:
            parser.error("no command")
        return say_not_run(args.not_run)
    # Again as a script of its own: it needs nothing else of the package.
    enter([sys.executable, os.path.abspath(__file__), *argv], lambda: not_run(args.not_run))
    isolate(args.scratch)
    os.execvp(args.command[0], args.command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
