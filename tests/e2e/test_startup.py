"""Start-up: the command line, the configuration file and the failures before and
while the server starts, with their exact standard-error texts and exit statuses."""
import os
import re
import socket

import pytest

from harness import WAIT, config_text, free_port

PREFIX = "application is exiting after error: "
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def test_missing_config_file(sandbox, start):
    d = start(["--config", "/nonexistent/vq.yaml"])
    assert d.wait() == 1
    assert d.stderr() == (PREFIX + "config file /nonexistent/vq.yaml can't be read: "
                          "stat /nonexistent/vq.yaml: no such file or directory\n")
    assert d.stdout() == ""


def test_default_config_path(sandbox, start):
    d = start([])
    assert d.wait() == 1
    assert d.stderr() == (PREFIX + "config file /etc/vq-node-adm/vq-node-adm.yaml can't be "
                          "read: stat /etc/vq-node-adm/vq-node-adm.yaml: no such file or "
                          "directory\n")
    # /etc is an overlay inside the sandbox: the default file can be laid there.
    os.makedirs("/etc/vq-node-adm", exist_ok=True)
    port = free_port()
    with open("/etc/vq-node-adm/vq-node-adm.yaml", "w") as f:
        f.write(config_text(port))
    try:
        d = start([])
        d.wait_for_message(f"Starting GRPC-server at 127.0.0.1:{port}")
    finally:
        os.unlink("/etc/vq-node-adm/vq-node-adm.yaml")


def test_config_is_a_directory(sandbox, start):
    d = start(["--config", sandbox.root])
    assert d.wait() == 1
    assert d.stderr() == PREFIX + f"read {sandbox.root}: is a directory\n"


def test_port_given_as_letters(sandbox, start):
    cfg = sandbox.write("c.yaml", "server:\n  ip: 127.0.0.1\n  port: seven\n  protocol: tcp\n")
    d = start(["--config", cfg])
    assert d.wait() == 1
    err = d.stderr()
    assert err.startswith(PREFIX + "yaml: line 3: ")
    assert "server.port" in err and err.endswith("\n") and err.count("\n") == 1


def test_log_directory_missing(sandbox, start):
    cfg = sandbox.write("c.yaml", "log:\n  file: /nonexistent/dir/vq.log\n")
    d = start(["--config", cfg])
    assert d.wait() == 1
    lines = d.stderr().splitlines(keepends=True)
    assert len(lines) == 2
    assert re.fullmatch(STAMP + f"Config loaded from: {cfg}\n", lines[0])
    assert lines[1] == (PREFIX + "directory /nonexistent/dir doesn't exist: "
                        "stat /nonexistent/dir: no such file or directory\n")


@pytest.mark.parametrize("text", ["", "# to be filled in\n"], ids=["no bytes", "comment only"])
def test_empty_config_file_is_named_empty(sandbox, start, text):
    cfg = sandbox.write("c.yaml", text)
    d = start(["--config", cfg])
    assert d.wait() == 1
    assert d.stderr() == PREFIX + f"config file {cfg} is empty\n"
    assert d.stdout() == ""


def test_tls_section_of_misspelled_keys_is_refused(sandbox, start):
    cfg = sandbox.write("c.yaml", config_text(free_port(), extra=(
        "  tls:\n    cert: /etc/vq-node-adm/tls/server.crt\n"
        "    key: /etc/vq-node-adm/tls/server.key\n")))
    d = start(["--config", cfg])
    assert d.wait() == 1
    assert d.stderr() == (PREFIX + "yaml: line 9: server.tls has neither cert_file nor key_file, "
                          "only the unknown key cert\n")
    assert d.stdout() == ""


def test_unknown_keys_and_plain_text_beyond_loopback_are_warned_of(sandbox, start):
    port = free_port()
    notify_path = os.path.join(sandbox.root, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(notify_path)
    notify.settimeout(WAIT)
    env = {"NOTIFY_SOCKET": notify_path}
    prom = os.path.join(sandbox.root, "vq_node_adm.prom")
    metrics = f"metrics:\n  textfile: {prom}\n"
    text = (f"log:\n  use_stdout: true\n  colour: red\n"
            f"server:\n  ipp: 127.0.0.1\n  port: {port}\n  protocol: tcp\n"
            f"pakage_mgr:\n  install_attempts: 2\n" + metrics)
    d = start(["--config", sandbox.write("c.yaml", text)], env=env)
    d.wait_for_message(f"Starting GRPC-server at :{port}")
    open_words = f"tasks are served without authentication on :{port}"
    # Said for as long as it lasts: in the service's status and in the metrics.
    assert notify.recv(4096) == b"READY=1"
    assert notify.recv(4096).decode() == f"STATUS=serving; no task running; {open_words}"
    with open(prom) as f:
        assert (f'vq_node_adm_unauthenticated_listener{{address=":{port}"}} 1\n'
                in f.read())
    warnings = [e["msg"] for e in d.entries() if e["level"] == "warn"]
    assert warnings == [
        "unknown configuration key log.colour at line 3 is ignored",
        "unknown configuration key server.ipp at line 5 is ignored",
        "unknown configuration key pakage_mgr at line 8 is ignored",
        open_words,
    ]

    # The loopback address alone: nothing to warn of.
    d.stop()
    assert notify.recv(4096) == b"STOPPING=1"
    d = start(["--config", sandbox.write("c.yaml", config_text(port, extra=metrics))], env=env)
    d.wait_serving(port)
    assert [e for e in d.entries() if e["level"] == "warn"] == []
    assert [notify.recv(4096) for _ in range(2)] == [b"READY=1",
                                                     b"STATUS=serving; no task running"]
    with open(prom) as f:
        assert "unauthenticated" not in f.read()
    notify.close()


def listen_failure(d):
    assert d.wait() == 1
    entries = d.entries()
    assert [(e["level"], e["msg"]) for e in entries] == [
        ("debug", "Wait for interrupt"),
        ("error", "failed to listen"),
        ("error", "error starting GRPC server"),
        ("fatal", "error starting vq-node-adm app"),
    ]
    inner = entries[1]["error"]
    assert entries[2]["error"] == inner
    assert entries[3]["error"] == "error starting GRPC server: " + inner
    return inner


def test_port_in_use(sandbox, start):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        d = start(["--config", sandbox.write("c.yaml", config_text(port))])
        inner = listen_failure(d)
    assert inner.endswith("bind: address already in use")


@pytest.mark.parametrize("ip,protocol,want", [
    ("::1", "tcp", "too many colons in address"),
    ("127.0.0.1", "", "unknown network"),
    ("127.0.0.1", "udp", "unknown network"),
])
def test_unusable_address(sandbox, start, ip, protocol, want):
    text = (f"log:\n  use_stdout: true\n  debug: true\n"
            f"server:\n  ip: \"{ip}\"\n  port: 7000\n  protocol: \"{protocol}\"\n")
    d = start(["--config", sandbox.write("c.yaml", text)])
    assert want in listen_failure(d)


def test_help(sandbox, start):
    for flag in ("-h", "--help"):
        d = start([flag])
        assert d.wait() == 0
        out = d.stdout()
        assert out.startswith("vq-node-adm receives requests from vq-master-adm to "
                              "install/upgrade node components\n")
        assert "--config" in out and "path to application config" in out
        assert "/etc/vq-node-adm/vq-node-adm.yaml" in out
        assert d.stderr() == ""


@pytest.mark.parametrize("args", [["--bogus"], ["--config"]])
def test_command_line_errors(sandbox, start, args):
    d = start(args)
    assert d.wait() == 1
    err = d.stderr()
    assert err.startswith("Error: ")
    message = err[len("Error: "):err.index("\n")]
    assert "Usage: vq-node-adm" in err
    assert err.endswith("\n" + message) or err.endswith(message)
    assert not err.endswith("\n")
    assert d.stdout() == ""


def test_equals_form_and_positional_arguments(sandbox, start):
    port = free_port()
    cfg = sandbox.write("c.yaml", config_text(port))
    d = start([f"--config={cfg}", "extra", "words"])
    d.wait_for_message(f"Starting GRPC-server at 127.0.0.1:{port}")
