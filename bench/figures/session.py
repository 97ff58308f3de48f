"""What every figure needs: the built programs, a scratch folder, the processes of the run.

Every wait here is bounded; every process started through a Session is stopped when the
session ends, however it ends (an error, Ctrl+C, SIGTERM).
"""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")  # the unit of /proc/PID/stat's CPU times

AGENT_START_LIMIT_S = 20
STOP_LIMIT_S = 5


class BenchError(Exception):
    """A measurement that could not be taken; the message says why."""


def say(text):
    """Progress goes to stderr, so that stdout holds the table only."""
    print(text, file=sys.stderr, flush=True)


def sleep_until(moment, at_most_s):
    """Sleeps until time.monotonic() reaches `moment`, never longer than `at_most_s`."""
    time.sleep(min(max(moment - time.monotonic(), 0), at_most_s))


def name_values(text):
    """The "name value" lines the helpers print, as a dict of strings."""
    pairs = (line.split(" ", 1) for line in text.splitlines())
    return {pair[0]: pair[1] for pair in pairs if len(pair) == 2}


def free_ports(count):
    """`count` distinct TCP ports on 127.0.0.1 that were free a moment ago."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for listener in sockets:
            listener.bind(("127.0.0.1", 0))
        return [listener.getsockname()[1] for listener in sockets]
    finally:
        for listener in sockets:
            listener.close()


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise BenchError(f"no VmRSS for process {pid}")


def stat_ticks(pid):
    """User + system CPU time of process `pid` from /proc/PID/stat, in clock ticks."""
    line = Path(f"/proc/{pid}/stat").read_text()
    fields = line[line.rindex(") ") + 2:].split()  # from field 3 on; the name may hold spaces
    return int(fields[11]) + int(fields[12])


def get_state(port):
    """The body of GET /api/state, or "" when there was no answer.

    http.client rather than urllib: urllib would follow an http_proxy of the environment.
    """
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", "/api/state")
        return connection.getresponse().read().decode()
    except (OSError, http.client.HTTPException):
        return ""
    finally:
        connection.close()


class Session:
    """One bench run: the programs of `build_dir`, a scratch folder and the processes started.

    Use it as a context manager: leaving it stops those processes and removes the folder.
    """

    def __init__(self, build_dir, quick, before_dir=None):
        self.quick = quick
        self.agent = build_dir / "bin" / "zarvo-desktop"
        # The program of an earlier build, for the figures that show it beside this one.
        self.before_dir = before_dir
        self.before = before_dir / "bin" / "zarvo-desktop" if before_dir is not None else None
        self.reference_server = build_dir / "bench" / "zarvo_bench_reference_server"
        self.probe = build_dir / "bench" / "zarvo_bench_probe"
        self.instrument = build_dir / "bench" / "zarvo_bench_instrument"
        self.sample_cost = build_dir / "bench" / "zarvo_bench_sample_cost"
        self.store_feed = build_dir / "bench" / "zarvo_bench_store_feed"
        self.host_cost = build_dir / "bench" / "zarvo_bench_host_cost"
        self.work = None
        self._started = []

    def __enter__(self):
        self.work = Path(tempfile.mkdtemp(prefix="zarvo-bench."))
        # Both end the run through SystemExit, so that __exit__ still cleans up.
        signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        return self

    def __exit__(self, *_):
        for process in self._started:
            self.stop(process)
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, args, log_path, env=None):
        """Starts `args` in the background, its output to `log_path`."""
        with open(log_path, "wb") as log:
            process = subprocess.Popen([str(arg) for arg in args], stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT, env=env)
        self._started.append(process)
        return process

    def stop(self, process):
        """SIGTERM, then SIGKILL after STOP_LIMIT_S; a process already gone is fine."""
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(STOP_LIMIT_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def helper(self, args, timeout_s=600):
        """Runs a helper to its end; returns (it succeeded, its standard output)."""
        try:
            done = subprocess.run([str(arg) for arg in args], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, text=True, timeout=timeout_s)
        except subprocess.TimeoutExpired as timeout:
            return False, timeout.stdout or ""
        return done.returncode == 0, done.stdout

    def cpu_ns(self, pid):
        """CPU time of process `pid` from its process CPU clock: /proc's figure unrounded."""
        ok, out = self.helper([self.probe, "cpu", pid], timeout_s=10)
        if not ok:
            raise BenchError(f"no CPU clock for process {pid}")
        return int(out)

    def make_home(self, name, settings=None):
        """A fresh HOME; with `settings`, that text as its settings file (else first start)."""
        home = self.work / name
        home.mkdir()
        if settings is not None:
            (home / ".zarvo").mkdir()
            (home / ".zarvo" / "config.yaml").write_text(settings)
        return home

    def start_agent(self, home, port, binary=None):
        """Starts the agent (or `binary`) headless with HOME `home`; returns once it logs its
        dashboard."""
        env = {name: value for name, value in os.environ.items()
               if name not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                               "XDG_CACHE_HOME")}
        env["HOME"] = str(home)
        log = home / "output.log"
        agent = self.start([binary or self.agent, "--no-window", "--port", port], log, env)
        ready = f"Dashboard: http://127.0.0.1:{port}"
        deadline = time.monotonic() + AGENT_START_LIMIT_S
        while time.monotonic() < deadline and agent.poll() is None:
            if ready in log.read_text(errors="replace"):
                return agent
            time.sleep(0.01)
        tail = "\n".join(log.read_text(errors="replace").splitlines()[-20:])
        raise BenchError(f"the agent did not come up; its output:\n{tail}")

    def start_reference(self, port):
        """Starts the reference server; returns once it accepts connections."""
        server = self.start([self.reference_server, port], self.work / f"reference-{port}.log")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return server
            except OSError:
                time.sleep(0.01)
        raise BenchError("the reference server did not come up")

