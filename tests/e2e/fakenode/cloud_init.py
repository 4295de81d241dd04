"""A listener on the cloud-init socket, which the daemon tells how an install
ended. Connections wait in its queue until received() reads each one to its end,
so nothing runs beside the caller."""
import os
import socket

from .layout import CLOUD_INIT_SOCKET
from .poll import WAIT


class CloudInit:
    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(CLOUD_INIT_SOCKET)
        self.sock.listen(16)
        self.sock.setblocking(False)
        self.got = []

    def received(self):
        """What every connection so far sent, one bytes value per connection."""
        while True:
            try:
                conn, _ = self.sock.accept()
            except BlockingIOError:
                return list(self.got)
            with conn:
                conn.settimeout(WAIT)
                data = b""
                while chunk := conn.recv(256):
                    data += chunk
                self.got.append(data)

    def close(self):
        self.sock.close()
        os.unlink(CLOUD_INIT_SOCKET)
