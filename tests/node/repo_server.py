#!/usr/bin/python3
"""Serves the node's apt repository as the node's HTTP proxy would.

usage: repo_server.py DIR ADDRESS PORT [REQUEST_LOG]

apt on the node talks to its proxy, so requests carry an absolute URI
(GET http://node-repo.test/./Packages HTTP/1.1); the host part is ignored and
the path is looked up under DIR. GET and HEAD of a regular file answer 200,
anything else 404 (403 for a path with '..', 405 for another method).
Connections are kept alive, and apt's pipelined requests are answered in turn.

With REQUEST_LOG, every request appends the line "METHOD PATH STATUS" to it at
once, PATH being the normalised path ("/Packages"), so that a test can see
whether and what apt fetched. Nothing is printed; SIGTERM stops the server.
"""
import http.server
import os
import signal
import socket
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "node-repo"
    sys_version = ""

    def _target(self):
        """The normalised path and the file it names, or a status to refuse with."""
        path = urllib.parse.urlsplit(self.path).path if "://" in self.path else self.path
        path = urllib.parse.unquote(path.split("?", 1)[0])
        parts = [p for p in path.split("/") if p not in ("", ".")]
        shown = "/" + "/".join(parts)
        if ".." in parts or "\0" in path:
            return shown, None, 403
        file = os.path.join(self.server.root, *parts)
        if not parts or not os.path.isfile(file):
            return shown, None, 404
        return shown, file, 200

    def _answer(self, with_body):
        shown, file, status = self._target()
        if status != 200:
            self._status_only(shown, status)
            return
        try:
            f = open(file, "rb")
        except OSError:
            self._status_only(shown, 404)
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self._record(shown, 200)
            if with_body and size:
                self.connection.sendfile(f)

    def _status_only(self, shown, status):
        body = ("%d %s\n" % (status, self.responses[status][0])).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        if status == 405:
            # Its body, if any, is left unread: the connection cannot go on.
            self.send_header("Allow", "GET, HEAD")
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self._record(shown, status)
        if self.command != "HEAD":
            self.wfile.write(body)

    def _record(self, shown, status):
        self.server.record("%s %s %d" % (self.command, shown, status))

    def do_GET(self):
        self._answer(True)

    def do_HEAD(self):
        self._answer(False)

    def __getattr__(self, name):
        # Any other method: answered on the same connection, not dropped.
        if name.startswith("do_"):
            return lambda: self._status_only(self._target()[0], 405)
        raise AttributeError(name)

    def send_error(self, code, message=None, explain=None):
        # A request apt could not have sent (a bad request line, an oversized
        # header); the connection is closed after it.
        self.server.record("%s %s %d" % (self.command or "-", getattr(self, "path", None) or "-", code))
        super().send_error(code, message, explain)

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root, address, port, log_path):
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        self.root = root
        self.log = open(log_path, "a", encoding="utf-8") if log_path else None
        self.log_lock = threading.Lock()
        super().__init__((address, port), Handler)

    def record(self, line):
        if self.log:
            with self.log_lock:
                self.log.write(line + "\n")
                self.log.flush()

    def handle_error(self, request, client_address):
        # A client that went away mid-answer is no fault of the server's.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: repo_server.py DIR ADDRESS PORT [REQUEST_LOG]")
    root, address, port = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    server = Server(root, address, port, sys.argv[4] if len(sys.argv) == 5 else None)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
