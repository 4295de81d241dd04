"""Malformed input from the network: request bodies made by hand, sent as raw
bytes through the gRPC client, and broken HTTP/2 on a plain socket. The daemon
answers with the runtime's error or the task's own answer, never crashes, and
serves the next health check."""
import socket
import struct

import grpc
import pytest

from harness import WAIT, health_pb2, pb

REBOOT = "/vqnodeadm.VQNodeAdm/RebootNode"
INSTALL = "/vqnodeadm.VQNodeAdm/InstallNodeComponents"
KUBELET = "/vqnodeadm.VQNodeAdm/UpdateKubeletOptions"
UPDATE = "/vqnodeadm.VQNodeAdm/UpdatePackages"
MIB = 1024 * 1024


def varint(n):
    n &= (1 << 64) - 1  # negative numbers as ten bytes, as protobuf sends them
    out = b""
    while True:
        low = n & 0x7F
        n >>= 7
        if n:
            out += bytes([low | 0x80])
        else:
            return out + bytes([low])


def key(field, wire):
    return varint(field << 3 | wire)


def text(field, data):
    return key(field, 2) + varint(len(data)) + data


def number(field, n):
    return key(field, 0) + varint(n)


def raw_call(client, method, body):
    call = client.channel.unary_unary(method, request_serializer=None,
                                      response_deserializer=None)
    return call(body, timeout=WAIT)


def still_serving(d, client):
    assert d.proc.poll() is None, d.stderr()
    assert client.check().status == health_pb2.HealthCheckResponse.SERVING


# Bodies that do not decode, and one over the runtime's 4 MiB limit: refused by
# the runtime before any handler runs.
REFUSED = [
    ("length past the end", REBOOT, text(1, b"abc")[:-1], grpc.StatusCode.INTERNAL),
    ("truncated varint", INSTALL, key(11, 0) + b"\xff\xff", grpc.StatusCode.INTERNAL),
    ("end of a group never opened", REBOOT, key(1, 4), grpc.StatusCode.INTERNAL),
    ("wire type 7", UPDATE, key(1, 7) + b"\x00", grpc.StatusCode.INTERNAL),
    ("field number 0", REBOOT, key(0, 0) + b"\x01", grpc.StatusCode.INTERNAL),
    ("nested message that does not decode", KUBELET, text(5, b"\xff"),
     grpc.StatusCode.INTERNAL),
    ("over 4 MiB", REBOOT, text(1, b"a" * (4 * MIB)), grpc.StatusCode.RESOURCE_EXHAUSTED),
]


@pytest.mark.parametrize("name,method,body,status", REFUSED, ids=[r[0] for r in REFUSED])
def test_bodies_the_runtime_refuses(sandbox, serving, name, method, body, status):
    d, client = serving()
    with pytest.raises(grpc.RpcError) as err:
        raw_call(client, method, body)
    assert err.value.code() == status, err.value.details()
    assert not [e for e in d.entries() if e["msg"].startswith("got task")]
    assert sandbox.calls() == []
    still_serving(d, client)


def test_text_that_is_not_utf8(sandbox, node, serving):
    d, client = serving()
    # proto3 text fields must hold UTF-8: the runtime refuses the request whole,
    # in a plain field, a list and a nested message alike.
    for method, body in [(REBOOT, text(1, b"id-\xff\xfe")),
                         (INSTALL, text(1, b"ok") + text(6, b"10.0.0.\xc0")),
                         (KUBELET, text(5, text(1, b"Gate\xed\xa0\x80")))]:
        with pytest.raises(grpc.RpcError) as err:
            raw_call(client, method, body)
        assert err.value.code() == grpc.StatusCode.INTERNAL, (method, err.value.details())
    assert sandbox.calls() == []
    # The bytes field takes any bytes; the task answers on its own terms.
    resp = pb.NodeComponentsResponse.FromString(
        raw_call(client, INSTALL, text(1, b"bin") + text(5, b"\xff\x00\xfe")))
    assert (resp.task_id, resp.code) == ("bin", 13)
    assert resp.message == ("InstallNodeComponentsTask has invalid parameters: "
                            "kube master ips list is empty")
    still_serving(d, client)


def test_unknown_fields_are_passed_over(sandbox, serving):
    d, client = serving()
    unknown = (number(99, 7) + text(100, b"\xff\xff not text") + key(101, 5) + b"\x01\x02\x03\x04"
               + key(102, 1) + b"\x00" * 8 + key(103, 3) + number(1, 5) + key(103, 4)
               + number(536870911, 1))
    resp = pb.RebootNodeResponse.FromString(raw_call(client, REBOOT,
                                                     unknown + text(1, b"unk") + unknown))
    assert (resp.task_id, resp.code, resp.message) == ("unk", 0, "reboot scheduled in 1 minute")
    # A known field with the wrong wire type counts as unknown: the id stays empty.
    resp = pb.RebootNodeResponse.FromString(raw_call(client, REBOOT, number(1, 5)))
    assert (resp.task_id, resp.code) == ("", 0)
    assert sandbox.calls() == [["shutdown", "-r", "+1"]] * 2
    still_serving(d, client)


@pytest.mark.parametrize("value,name", [(7, "7"), (-1, "-1"), (2**31 - 1, "2147483647")])
def test_enum_numbers_outside_the_enumeration(sandbox, node, serving, value, name):
    d, client = serving()
    resp = pb.NodeComponentsResponse.FromString(
        raw_call(client, INSTALL, text(1, b"enum") + number(11, value)))
    assert (resp.task_id, resp.code) == ("enum", 13)
    assert resp.message.startswith("InstallNodeComponentsTask has invalid parameters: ")
    lines = [e for e in d.entries() if e.get("task_id") == "enum"]
    assert lines and all(e["nodegroup_type"] == name for e in lines)
    still_serving(d, client)


def test_empty_bodies_reach_the_handlers(sandbox, node, serving):
    d, client = serving()
    answers = {
        KUBELET: (pb.UpdateKubeletOptionsTaskResponse, 1, "kubelet options is not set"),
        REBOOT: (pb.RebootNodeResponse, 0, "reboot scheduled in 1 minute"),
    }
    for method, (response, code, message) in answers.items():
        resp = response.FromString(raw_call(client, method, b""))
        assert (resp.task_id, resp.code, resp.message) == ("", code, message)
    still_serving(d, client)


# Raw HTTP/2: the client's connection preface, frames and HPACK literals.
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, GOAWAY = 0, 1, 3, 4, 7
END_STREAM, END_HEADERS = 0x1, 0x4


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


def literal(name, value):
    # Literal header field without indexing, new name, no Huffman coding.
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def grpc_headers(path, extra=()):
    fields = [(b":method", b"POST"), (b":scheme", b"http"), (b":path", path.encode()),
              (b":authority", b"localhost"), (b"content-type", b"application/grpc"),
              (b"te", b"trailers"), *extra]
    return frame(HEADERS, END_HEADERS, 1, b"".join(literal(n, v) for n, v in fields))


def read_frames(sock, until):
    """Frames from the server until until(kind, flags, stream) holds or the
    connection ends (a time-out fails the test); returns the frames read and
    whether the connection ended."""
    frames = []
    buf = b""
    sock.settimeout(WAIT)
    while True:
        while len(buf) >= 9:
            length = int.from_bytes(buf[:3], "big")
            if len(buf) < 9 + length:
                break
            kind, flags = buf[3], buf[4]
            stream = int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF
            frames.append((kind, flags, stream))
            buf = buf[9 + length:]
            if until(kind, flags, stream):
                return frames, False
        chunk = sock.recv(65536)
        if not chunk:
            return frames, True
        buf += chunk


def stream_ended(kind, flags, stream):
    """The call on stream 1 is over: its trailers, its reset, or the connection's."""
    return (stream == 1 and (kind == RST_STREAM or (kind == HEADERS and flags & END_STREAM))
            or kind == GOAWAY)


def until_closed(kind, flags, stream):
    return False


SETUP = PREFACE + frame(SETTINGS, 0, 0, b"")
# name, bytes, what ends it: the connection ("closed") or the call ("call ends"),
# and whether the runtime may hand the call to a handler. The runtime takes a
# message flagged as compressed with no encoding or an unknown one as it is.
RAW = [
    ("HTTP/1.1 request", b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "closed", False),
    ("noise instead of the preface", bytes(range(256)) * 64, "closed", False),
    ("frame over the size limit", SETUP + struct.pack(">I", 0x00FFFFFF)[1:]
     + bytes([DATA, 0]) + struct.pack(">I", 1), "closed", False),
    ("settings on a stream", PREFACE + frame(SETTINGS, 0, 1, b"\x00" * 6), "closed", False),
    ("headers that do not decode",
     SETUP + frame(HEADERS, END_HEADERS | END_STREAM, 1, b"\xff\xff\xff\xff\xff"),
     "call ends", False),
    # A message prefix that promises more than the stream holds.
    ("message cut short", SETUP + grpc_headers(REBOOT)
     + frame(DATA, END_STREAM, 1, b"\x00\x00\x00\x01\x00" + b"abc"), "call ends", False),
    ("compressed flag without an encoding", SETUP + grpc_headers(REBOOT)
     + frame(DATA, END_STREAM, 1, b"\x01\x00\x00\x00\x02" + text(1, b"")), "call ends", True),
    ("unknown encoding", SETUP + grpc_headers(REBOOT, [(b"grpc-encoding", b"no-such-zip")])
     + frame(DATA, END_STREAM, 1, b"\x01\x00\x00\x00\x02" + text(1, b"")), "call ends", True),
]


@pytest.mark.parametrize("name,data,ends,may_run", RAW, ids=[r[0] for r in RAW])
def test_raw_http2(sandbox, serving, name, data, ends, may_run):
    d, client = serving()
    with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as sock:
        sock.sendall(data)
        if ends == "closed":
            _, closed = read_frames(sock, until_closed)
            assert closed
        else:
            frames, closed = read_frames(sock, stream_ended)
            assert closed or stream_ended(*frames[-1]), frames
    if not may_run:
        assert sandbox.calls() == []
    still_serving(d, client)


def test_connections_that_stall_do_not_hold_up_others(sandbox, serving):
    d, client = serving()
    stalled = []
    try:
        # Half a preface, a preface without settings, and a call whose body never
        # comes: each waits on the runtime's own time-outs, beside the others.
        for _ in range(50):
            for data in (PREFACE[:10], PREFACE, PREFACE + frame(SETTINGS, 0, 0, b"")
                         + grpc_headers(REBOOT)):
                sock = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
                sock.sendall(data)
                stalled.append(sock)
        still_serving(d, client)
        assert client.reboot("beside").code == 0
    finally:
        for sock in stalled:
            sock.close()
    still_serving(d, client)
