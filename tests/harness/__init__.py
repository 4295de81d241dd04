"""The test harness that every tier above the unit tests shares: the fake node
that the end-to-end tests, the demo and the benchmark run the real daemon on,
and what the real-node tier takes from it too (the cloud-init listener, the
wait loop, the task values, the node-file modes, the test PKI, the banner for
"not run"), one idea to a module:

    isolation   the private machine: new namespaces, overlays and tmpfs, loopback
    machine     the machine's size, as the fake /proc tells it
    layout      the fake node's programs, directories and cloud-init socket
    node        the recording stand-ins for host programs (Sandbox; each is a
                link to fake_program.py), the node's directories and /proc (Node)
    cloud_init  a listener on the cloud-init socket
    daemon      the daemon's configuration, start, log and stop
    client      a gRPC client for the health check and the task calls
    tasks       the task requests
    task_values the values the tasks carry and the answers of success, shared
                with the real-node tier, which has no generated protocol
    node_file_modes  the mode of every node file and directory an install makes
    build       the build under test (VQ_BIN), and in protocol its generated
                protocol modules (VQ_PYGEN)
    poll, leaks waiting for another process; the secrets the log must not show
    pki         two CAs with server and client certificates, for TLS
    testdata    the cluster CA that the tasks carry

Callers put the directory above this package (tests/) on sys.path, or the test
runners on PYTHONPATH, and take the names from here: harness.Node, from harness
import Client. A name is loaded with its module on first use, so that the demo,
which talks through vq-node-admctl, and the real-node tier need neither grpc
nor the build's environment (VQ_BIN, VQ_PYGEN) that the client, the tasks and
build constants read.
"""
import importlib

_EXPORTS = {
    "isolation": ["enter", "isolate", "namespaces_allowed", "not_run", "say_not_run"],
    "machine": ["DEMO_MACHINE", "TEST_MACHINE", "Machine"],
    "layout": ["CLIENT_PROGRAMS", "CLOUD_INIT_SOCKET", "NODE_DIRS", "TEMPLATES"],
    "poll": ["WAIT", "wait_until"],
    "cloud_init": ["CloudInit"],
    "node": ["Node", "Sandbox", "fill_file_system"],
    "daemon": ["Daemon", "SANITIZER_REPORT", "TASK_CONFIG", "config_text", "free_port",
               "node_config"],
    "leaks": ["leaked_secrets", "note_secrets"],
    "build": ["BIN", "SANITIZED"],
    "protocol": ["config_pb2", "health_pb2", "nodegroups_pb2", "pb"],
    "client": ["Client"],
    "pki": ["Pki"],
    "node_file_modes": ["NODE_DIR_MODES", "NODE_FILE_MODES"],
    "task_values": ["CA_CERT", "INSTALLED", "KEEP_CONFIG", "MASTERS", "TOKEN", "UPDATED"],
    "tasks": ["install_task", "options_task", "plain_install_task", "reboot_task", "update_task"],
}
_MODULE_OF = {name: module for module, names in _EXPORTS.items() for name in names}

__all__ = sorted(_MODULE_OF)


def __getattr__(name):
    if name not in _MODULE_OF:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{_MODULE_OF[name]}"), name)
