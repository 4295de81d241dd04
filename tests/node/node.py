"""A booted Debian node: the cached image under a fresh overlay, the package
under test installed with dpkg before the first boot, booted by systemd-nspawn in
a network namespace of its own and driven through nsenter. Its /run/vq-node-adm
is a directory of the tests, where they listen as cloud-init."""
import os
import re
import signal
import subprocess
import time

APT_PROXY = "http://127.0.0.1:3128/"
REPO_URL = "http://node-repo.test/"
# The first control-plane address of the tasks, where the repository listens; a
# loopback address inside the node, reachable only through the daemon's route.
MASTER = "127.0.0.2"
# A real node has an address of global scope on its network card; without one the
# kernel drops the masqueraded packets.
NODE_ADDRESS = "127.0.0.9/32"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

ADDRESS_UNIT = f"""[Unit]
Description=the node's address
DefaultDependencies=no
Before=network.target

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=ip address add {NODE_ADDRESS} dev lo scope global

[Install]
WantedBy=multi-user.target
"""


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class Node:
    def __init__(self, image, scratch, deb, log=print):
        self.scratch = scratch
        self.root = os.path.join(scratch, "root")
        self.run_dir = os.path.join(scratch, "run-vq-node-adm")
        self.log = log
        self.nspawn = None
        self.leader = None
        self.boots = 0
        for d in ("upper", "work", "root", "run-vq-node-adm"):
            os.makedirs(os.path.join(scratch, d))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={image},upperdir={scratch}/upper,workdir={scratch}/work",
                        self.root], check=True)
        self._prepare(deb)

    def _prepare(self, deb):
        r = self.root
        # apt knows only the tests' repository, through the proxy address that the
        # daemon's route leads to the control plane.
        for stale in ("etc/apt/sources.list", "etc/apt/sources.list.d/debian.sources"):
            if os.path.exists(os.path.join(r, stale)):
                os.unlink(os.path.join(r, stale))
        write(f"{r}/etc/apt/sources.list.d/node-repo.list", f"deb [trusted=yes] {REPO_URL} ./\n")
        write(f"{r}/etc/apt/apt.conf.d/90node-proxy", f'Acquire::http::Proxy "{APT_PROXY}";\n')
        write(f"{r}/etc/systemd/system/node-address.service", ADDRESS_UNIT)
        os.symlink("/etc/systemd/system/node-address.service",
                   f"{r}/etc/systemd/system/multi-user.target.wants/node-address.service")
        write(f"{r}/etc/hostname", "node\n")
        # No login prompt on the test's terminal.
        os.symlink("/dev/null", f"{r}/etc/systemd/system/console-getty.service")
        self._nspawn_run(["--bind-ro", f"{deb}:/tmp/package.deb"],
                         ["dpkg", "-i", "/tmp/package.deb"])

    def _nspawn_args(self):
        return ["systemd-nspawn", "--quiet", "--directory", self.root, "--register=no",
                "--keep-unit", "--private-network", "--bind", f"{self.run_dir}:/run/vq-node-adm"]

    def _nspawn_run(self, extra, cmd):
        res = subprocess.run(self._nspawn_args() + extra + cmd, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True)
        if res.returncode != 0:
            raise AssertionError(f"{' '.join(cmd)} in the node's root exited with "
                                 f"{res.returncode}:\n{res.stdout}{res.stderr}")

    def boot(self, timeout=120):
        """Boots the node and waits until systemd has started everything."""
        self.boots += 1
        console = open(os.path.join(self.scratch, f"console-{self.boots}.log"), "wb")
        started = time.monotonic()
        self.nspawn = subprocess.Popen(self._nspawn_args() + ["--boot"], stdin=subprocess.DEVNULL,
                                       stdout=console, stderr=subprocess.STDOUT)
        console.close()
        self.leader = None
        deadline = time.monotonic() + timeout
        while self.leader is None:
            if self.nspawn.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"the node did not start: {self.console()}")
            self.leader = self._child_of(self.nspawn.pid)
            time.sleep(0.05)
        # Until systemd has its bus, systemctl cannot ask it.
        while (res := self.run(["systemctl", "is-system-running", "--wait"], check=False,
                               timeout=timeout)).stdout.strip() in ("", "offline"):
            if self.nspawn.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"the node's systemd did not answer: {res.stderr}\n"
                                     f"{self.console()}")
            time.sleep(0.1)
        state = res.stdout.strip()
        self.log(f"node: booted ({state}) in {time.monotonic() - started:.1f} s")
        return state

    @staticmethod
    def _child_of(pid):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/status") as f:
                    status = f.read()
            except OSError:
                continue
            # The node's init once it runs in its own PID namespace.
            if f"\nPPid:\t{pid}\n" in status and re.search(r"\nNSpid:\t\d+\t1\n", status):
                return int(entry)
        return None

    def console(self):
        with open(os.path.join(self.scratch, f"console-{self.boots}.log"), "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    def enter(self, namespaces=("-m", "-u", "-i", "-n", "-p")):
        return ["nsenter", "-t", str(self.leader), *namespaces, "--"]

    def run(self, cmd, input=None, check=True, timeout=300):
        """Runs cmd inside the node, returns the completed process (text)."""
        res = subprocess.run(self.enter() + ["env", "-i", f"PATH={PATH}", "LANG=C.UTF-8", *cmd],
                             input=input, text=True, capture_output=True, timeout=timeout)
        if check and res.returncode != 0:
            raise AssertionError(f"{' '.join(cmd)} exited with {res.returncode}:\n"
                                 f"{res.stdout}\n{res.stderr}")
        return res

    def popen(self, cmd, **kw):
        return subprocess.Popen(self.enter() + ["env", "-i", f"PATH={PATH}", *cmd], **kw)

    def in_network(self, cmd, **kw):
        """A process of the host's file system in the node's network namespace."""
        return subprocess.Popen(self.enter(("-n",)) + cmd, **kw)

    def path(self, node_path):
        """The node's file as the host sees it through the overlay."""
        return os.path.join(self.root, node_path.lstrip("/"))

    def wait_down(self, timeout):
        """Waits until the node has gone down (a reboot ends systemd-nspawn)."""
        code = self.nspawn.wait(timeout=timeout)
        self.leader = None
        return code

    def power_cut(self):
        """Ends every process of the node at once, as a power cut does."""
        os.kill(self.leader, signal.SIGKILL)
        self.wait_down(30)

    def shut_down(self):
        if self.nspawn is not None and self.nspawn.poll() is None:
            if self.leader is not None:
                # systemd takes SIGRTMIN+4 as a request to power off.
                os.kill(self.leader, signal.SIGRTMIN + 4)
            try:
                self.nspawn.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.nspawn.kill()
                self.nspawn.wait()
        subprocess.run(["umount", "--lazy", self.root], check=False)
