"""A listener on the cloud-init socket, which the daemon tells how an install
ended. Connections wait in its queue until received() reads each one to its end,
so nothing runs beside the caller."""
import os
import socket

from .layout import CLOUD_INIT_SOCKET
from .poll import WAIT


class CloudInit:
    def __init__(self, path=CLOUD_INIT_SOCKET):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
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

    def words(self):
        """What every connection so far sent, as text: the status words."""
        return [data.decode() for data in self.received()]

    def close(self):
        self.sock.close()
        os.unlink(self.path)
