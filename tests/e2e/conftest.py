"""Shared fixtures: a temporary HOME, the agent process, and raw HTTP on 127.0.0.1.

Every test gets its own HOME and its own processes; every process a test starts is
killed at teardown whatever the test did with it.
"""

import json
import os
import re
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

LOG_LINE = re.compile(
    r"^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] (.*)$"
)
DASHBOARD_LINE = re.compile(r"\[INFO\] Dashboard: http://127\.0\.0\.1:(\d+)$")
HEADLESS = ("--no-window", "--port", "0")
POLL_SECONDS = 0.02
# Generous bounds for things that should happen "at once"; polling returns as soon as
# they do, so these only matter when the program is broken.
READY_SECONDS = 10.0
EXIT_SECONDS = 10.0


def binary_path() -> Path:
    path = os.environ.get("ZARVO_BINARY", "")
    if not path or not Path(path).is_file():
        pytest.fail(f"ZARVO_BINARY must name the built zarvo-desktop (got {path!r})")
    return Path(path)


def resource_dir() -> Path:
    return binary_path().parent / "resources"


def log_path(home: Path) -> Path:
    return home / ".local" / "share" / "zarvo-desktop" / "logs" / "zarvo-desktop.log"


def config_path(home: Path) -> Path:
    return home / ".zarvo" / "config.yaml"


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tree(folder: Path) -> list:
    """Everything below folder, as relative paths, for "nothing was created" checks."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def log_messages(lines) -> list:
    """(level, message) of every log-formatted line."""
    return [(m.group(2), m.group(3)) for m in map(LOG_LINE.match, lines) if m]


def poll(predicate, timeout: float):
    """Calls predicate until it gives something truthy; returns that, or None after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(POLL_SECONDS)


# ---------------------------------------------------------------------------- HTTP


class Response:
    def __init__(self, raw: bytes):
        self.raw = raw
        head, sep, self.body = raw.partition(b"\r\n\r\n")
        assert sep, f"answer without an end of its header section: {raw[:300]!r}"
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        parts = self.status_line.split(" ", 2)
        assert len(parts) >= 2 and parts[1].isdigit(), f"bad status line {self.status_line!r}"
        self.status = int(parts[1])
        self.headers = []
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            assert colon, f"bad header line {line!r} in {head!r}"
            self.headers.append((name, value.strip()))

    def header(self, name: str):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        assert len(values) <= 1, f"header {name} given {len(values)} times: {self.headers}"
        return values[0] if values else None

    def header_names(self) -> list:
        return [n for n, _ in self.headers]

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return f"<{self.status_line} {self.headers} body={self.body[:120]!r}>"


def exchange(port: int, data: bytes, timeout: float = 5.0) -> bytes:
    """Sends data and reads until the server closes the connection."""
    chunks = []
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        if data:
            s.sendall(data)
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                # The server may close with our body unread; what it sent still counts.
                if chunks:
                    break
                raise
            except socket.timeout:
                raise AssertionError(
                    f"connection not closed within {timeout} s after {b''.join(chunks)[:300]!r}"
                )
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


DEFAULT_HOST = object()


def request(port, target="/api/state", method="GET", host=DEFAULT_HOST, headers=(), body=b"",
            version="HTTP/1.0", timeout=5.0) -> Response:
    lines = [f"{method} {target} {version}"]
    if host is DEFAULT_HOST:
        host = f"127.0.0.1:{port}"
    if host is not None:
        lines.append(f"Host: {host}")
    lines += [f"{name}: {value}" for name, value in headers]
    if body:
        lines.append(f"Content-Length: {len(body)}")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
    return Response(exchange(port, data, timeout))


# ---------------------------------------------------------------------------- the agent


class Agent:
    """One running zarvo-desktop; its standard error is collected line by line. `prefix`
    runs it through a command that executes it in its place (setpriv as another user)."""

    def __init__(self, args, env, cwd, home, prefix=()):
        self.home = home
        self.args = list(args)
        self.proc = subprocess.Popen(
            [*prefix, str(binary_path()), *self.args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.err_lines = []
        self.out_lines = []
        self._open_streams = 2
        self._cond = threading.Condition()
        self._readers = [
            threading.Thread(target=self._pump, args=(stream, sink), daemon=True)
            for stream, sink in ((self.proc.stderr, self.err_lines),
                                 (self.proc.stdout, self.out_lines))
        ]
        for reader in self._readers:
            reader.start()
        self._port = None

    def _pump(self, stream, sink):
        for raw in stream:
            with self._cond:
                sink.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._cond.notify_all()
        with self._cond:
            self._open_streams -= 1
            self._cond.notify_all()

    def lines(self) -> list:
        with self._cond:
            return list(self.err_lines)

    @property
    def stderr(self) -> str:
        return "\n".join(self.lines())

    def wait_line(self, pattern, timeout: float = READY_SECONDS):
        """The first stderr line that matches pattern; fails when it does not come."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.err_lines:
                    match = regex.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if self._open_streams == 0 or left <= 0:
                    break
                self._cond.wait(left)
        raise AssertionError(
            f"no stderr line matching {pattern!r} (exit status {self.proc.poll()});"
            f" stderr:\n{self.stderr}")

    @property
    def port(self) -> int:
        if self._port is None:
            self._port = int(self.wait_line(DASHBOARD_LINE.pattern).group(1))
        return self._port

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def wait_exit(self, timeout: float = EXIT_SECONDS) -> int:
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout} s; stderr:\n{self.stderr}")
        for reader in self._readers:
            reader.join(2)
        return status

    def running(self) -> bool:
        return self.proc.poll() is None

    def send_signal(self, signum):
        self.proc.send_signal(signum)

    def request(self, target="/api/state", **kwargs) -> Response:
        return request(self.port, target, **kwargs)

    def state(self) -> dict:
        answer = self.request("/api/state")
        assert answer.status == 200, answer
        return answer.json()

    def poll_state(self, predicate, timeout: float = 5.0, what: str = "") -> dict:
        """The first state for which predicate holds; fails with the last state seen."""
        last = {}

        def attempt():
            nonlocal last
            last = self.state()
            return predicate(last)

        if poll(attempt, timeout):
            return last
        raise AssertionError(f"state never showed {what or predicate} within {timeout} s: {last}")

    def kill(self):
        if self.running():
            self.proc.kill()
        self.proc.wait()
        for reader in self._readers:
            reader.join(2)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


@pytest.fixture
def home(tmp_path) -> Path:
    folder = tmp_path / "home"
    folder.mkdir()
    return folder


@pytest.fixture
def workdir(tmp_path) -> Path:
    """The agent's working folder, apart from HOME so that stray files show up nowhere."""
    folder = tmp_path / "work"
    folder.mkdir()
    return folder


@pytest.fixture
def browser_calls(tmp_path) -> Path:
    """File in which the fake xdg-open records one line of arguments per call."""
    return tmp_path / "xdg-open.calls"


@pytest.fixture
def fake_bin(tmp_path, browser_calls) -> Path:
    """A folder first on PATH whose xdg-open only records how it was called."""
    folder = tmp_path / "bin"
    folder.mkdir()
    script = folder / "xdg-open"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{browser_calls}'\n")
    script.chmod(0o755)
    return folder


@pytest.fixture
def agent_env(home, fake_bin) -> dict:
    return {"HOME": str(home), "PATH": f"{fake_bin}:{os.environ.get('PATH', '/usr/bin:/bin')}",
            "LANG": "C.UTF-8"}


@pytest.fixture
def launch(agent_env, workdir, home):
    """launch(*args, ready=True, env=None, home=None, prefix=()) starts the agent (headless
    on a free port when no args are given) and, when ready, waits for its Dashboard line."""
    started = []

    def _launch(*args, ready=True, env=None, home=home, prefix=()):
        agent = Agent(args or HEADLESS, {**agent_env, "HOME": str(home), **(env or {})}, workdir,
                      home, prefix)
        started.append(agent)
        if ready:
            agent.port
        return agent

    yield _launch
    for agent in started:
        agent.kill()


@pytest.fixture
def run_cli(agent_env, workdir):
    """Runs the program to its end (help, bad command lines, failed start-ups)."""

    def _run(*args, timeout: float = EXIT_SECONDS):
        try:
            return subprocess.run([str(binary_path()), *args], env=agent_env, cwd=workdir,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=timeout, start_new_session=True)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"{args} still running after {timeout} s; stderr: {e.stderr!r}")

    return _run


# ---------------------------------------------------------------------------- inference and serial


def yaml_scalar(value) -> str:
    """One settings value as the settings file writes it: text double-quoted with escapes."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    return repr(value)


def write_settings(home: Path, **values):
    path = config_path(home)
    path.parent.mkdir(exist_ok=True)
    text = "".join(f"{key}: {yaml_scalar(value)}\n".replace(": \n", ":\n")
                   for key, value in values.items())
    path.write_text(text, encoding="utf-8")


def count_lines(agent, pattern) -> int:
    regex = re.compile(pattern)
    return sum(1 for line in agent.lines() if regex.search(line))


def wait_count(agent, pattern, count: int, timeout: float = READY_SECONDS) -> list:
    """Waits until `count` stderr lines match pattern; returns all lines seen by then."""
    if not poll(lambda: count_lines(agent, pattern) >= count, timeout):
        raise AssertionError(f"fewer than {count} lines matching {pattern!r}; stderr:\n"
                             f"{agent.stderr}")
    return agent.lines()


@pytest.fixture
def fake_service():
    """fake_service(tls_context=None) starts a recording inference service on 127.0.0.1."""
    from fakes import FakeService

    started = []

    def _start(tls_context=None):
        service = FakeService(tls_context)
        started.append(service)
        return service

    yield _start
    for service in started:
        service.stop()


@pytest.fixture
def instrument(tmp_path):
    """A virtual serial instrument: the agent opens instrument.port."""
    from fakes import Instrument

    folder = tmp_path / "serial"
    folder.mkdir()
    device = Instrument(folder)
    yield device
    device.close()
