"""Stand-ins for what the agent talks to: the inference service, a forwarding proxy and a
serial instrument. Each listens on loopback only and is stopped by the fixture that made it."""

import http.client
import os
import select
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urlsplit

from conftest import poll


@dataclass
class Answer:
    """What the fake service answers to one method; hang=True holds the request unanswered
    until the client gives up (or the fake stops); headers are sent besides Content-Type and
    Content-Length; with drip, the body goes out one byte every drip seconds."""
    status: int = 200
    body: bytes = b"{}"
    hang: bool = False
    headers: tuple = ()  # (name, value) pairs
    drip: float = 0.0


@dataclass
class Recorded:
    method: str
    target: str
    version: str
    headers: list  # (name, value) as received, values read as Latin-1
    body: bytes
    client: tuple  # (address, port) of the connection that carried it

    def header_names(self) -> set:
        return {name.lower() for name, _ in self.headers}

    def header(self, name: str) -> str:
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        assert len(values) == 1, f"{name} given {len(values)} times: {self.headers}"
        return values[0]


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False


def _start(server) -> threading.Thread:
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    return thread


class _ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # so that a client that wanted to keep the connection could

    def do_GET(self):
        self.server.fake.serve(self)

    do_POST = do_GET

    def log_message(self, *args):
        pass


class FakeService:
    """Records every request and answers each method from `answers`, or a (method, target)
    from `routes` when it is there."""

    def __init__(self, tls_context=None):
        self.answers = {"GET": Answer(200, b'{"gpu": "ready"}'),
                        "POST": Answer(200, b'{"label": "normal", "score": 0.25}')}
        self.routes = {}
        self.requests = []
        self.held = []  # seconds from each hung request to the client closing its connection
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._server = _Server(("127.0.0.1", 0), _ServiceHandler)
        self._server.fake = self
        self._scheme = "http"
        if tls_context is not None:
            self._server.socket = tls_context.wrap_socket(self._server.socket, server_side=True)
            self._scheme = "https"
        self.port = self._server.server_address[1]
        self._thread = _start(self._server)

    @property
    def url(self) -> str:
        return f"{self._scheme}://127.0.0.1:{self.port}"

    def serve(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else b""
        record = Recorded(handler.command, handler.path, handler.request_version,
                          list(handler.headers.items()), body, handler.client_address)
        with self._lock:
            self.requests.append(record)
        answer = self.routes.get((handler.command, handler.path), self.answers[handler.command])
        if answer.hang:
            self._hold(handler)
            return
        handler.send_response(answer.status)
        handler.send_header("Content-Type", "application/json")
        for name, value in answer.headers:
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(answer.body)))
        handler.end_headers()
        if answer.drip:
            self._drip(handler, answer)
        else:
            handler.wfile.write(answer.body)

    def _drip(self, handler, answer):
        try:
            for i in range(len(answer.body)):
                if self._stopping.wait(answer.drip):
                    break
                handler.wfile.write(answer.body[i:i + 1])
        except OSError:
            pass  # the client gave up
        handler.close_connection = True

    def _hold(self, handler):
        start = time.monotonic()
        connection = handler.connection
        while not self._stopping.is_set():
            readable, _, _ = select.select([connection], [], [], 0.05)
            if readable and not connection.recv(1, 0):
                with self._lock:
                    self.held.append(time.monotonic() - start)
                break
        handler.close_connection = True

    def received(self, method=None) -> list:
        with self._lock:
            return [r for r in self.requests if method is None or r.method == method]

    def wait_requests(self, method, count=1, timeout=10.0) -> list:
        found = poll(lambda: len(self.received(method)) >= count and self.received(method),
                     timeout)
        assert found, f"{count} {method} request(s) expected, got {self.received()}"
        return found

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()


class _ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        proxy = self.server.proxy
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with proxy.lock:
            proxy.targets.append((self.command, self.path))
        parts = urlsplit(self.path)
        forwarded = {n: v for n, v in self.headers.items()
                     if n.lower() not in ("proxy-connection", "connection")}
        upstream = http.client.HTTPConnection("127.0.0.1", proxy.upstream_port, timeout=10)
        try:
            upstream.request(self.command, parts.path + (f"?{parts.query}" if parts.query else ""),
                             body=body or None, headers=forwarded)
            answer = upstream.getresponse()
            data = answer.read()
        finally:
            upstream.close()
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.getheader("Content-Type", "application/json"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_POST = do_GET

    def log_message(self, *args):
        pass


class ForwardingProxy:
    """A plain HTTP proxy that sends every absolute-URI request on to one upstream port."""

    def __init__(self, upstream_port: int):
        self.upstream_port = upstream_port
        self.targets = []  # (method, request target as received)
        self.lock = threading.Lock()
        self._server = _Server(("127.0.0.1", 0), _ProxyHandler)
        self._server.proxy = self
        self.port = self._server.server_address[1]
        self._thread = _start(self._server)

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


class Instrument:
    """A virtual serial line made by socat: the agent opens `port`, the test plays the
    instrument on the other end."""

    def __init__(self, folder: Path):
        self.port = folder / "dev"
        self._end = folder / "instr"
        self._socat = subprocess.Popen(
            ["socat", "-d", "-d", f"pty,raw,echo=0,link={self.port}",
             f"pty,raw,echo=0,link={self._end}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        assert poll(lambda: self.port.exists() and self._end.exists(), 5.0), "socat made no ptys"
        self._fd = os.open(self._end, os.O_RDWR | os.O_NOCTTY)
        self._received = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._replies = {}  # command bytes -> reply bytes
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()

    def write(self, data: bytes):
        os.write(self._fd, data)

    def reply(self, command: bytes, answer):
        """From now on every `command` that arrives is answered with `answer`: bytes, or a
        function that gives the bytes of each answer."""
        with self._lock:
            self._replies[command] = answer

    def received(self) -> bytes:
        with self._lock:
            return bytes(self._received)

    def _read_loop(self):
        pending = b""
        while not self._stop.is_set():
            readable, _, _ = select.select([self._fd], [], [], 0.05)
            if not readable:
                continue
            try:
                data = os.read(self._fd, 4096)
            except OSError:
                return
            with self._lock:
                self._received += data
                replies = dict(self._replies)
            pending += data
            for command, answer in replies.items():
                while command in pending:
                    pending = pending.split(command, 1)[1]
                    os.write(self._fd, answer() if callable(answer) else answer)

    def vanish(self):
        """The instrument is unplugged: its line disappears."""
        if self._socat.poll() is None:
            self._socat.send_signal(signal.SIGTERM)
            self._socat.wait(5)

    def close(self):
        self._stop.set()
        self._reader.join(2)
        os.close(self._fd)
        if self._socat.poll() is None:
            self._socat.kill()
        self._socat.wait(5)
        self._socat.stderr.close()
