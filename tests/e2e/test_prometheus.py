"""Many machines: the dashboard on a fixed port from the settings, scraped by a Prometheus in
agent mode with the shipped agent.yml and unit, which forwards every sample to a central
Prometheus with the remote-write receiver; and the shipped files pass promtool's checks."""

import http.client
import json
import os
import re
import shlex
import shutil
import subprocess
import urllib.parse
from pathlib import Path

import pytest

from conftest import free_port, poll, write_settings

SHIPPED = Path(__file__).resolve().parents[2] / "packaging" / "prometheus"
DESKTOP = "lab-test"
# Bounds for things that take seconds (start-up, the first samples sent on); polling returns
# as soon as they happen.
START_SECONDS = 30.0
ARRIVAL_SECONDS = 60.0


def tool(name: str) -> str:
    path = shutil.which(name)
    assert path, f"{name} is missing: scripts/setup.sh installs Debian's prometheus"
    return path


PROMTOOL_CHECKS = [
    ["check", "config", "--agent", "agent.yml"],
    ["check", "config", "central.yml"],
    ["check", "rules", "rules.yml"],
    # The two alerts fire when they should and stay quiet otherwise.
    ["test", "rules", "rules_test.yml"],
]


@pytest.mark.parametrize("args", PROMTOOL_CHECKS, ids=" ".join)
def test_promtool_accepts_the_shipped_files(args):
    done = subprocess.run([tool("promtool"), *args], cwd=SHIPPED, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, f"promtool {' '.join(args)}:\n{done.stdout}{done.stderr}"


def test_systemd_accepts_the_agent_unit(tmp_path):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        pytest.skip("systemd-analyze is not installed")
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    done = subprocess.run(
        [analyze, "--user", "--man=no", "verify", str(SHIPPED / "zarvo-prometheus-agent.service")],
        env={**os.environ, "XDG_RUNTIME_DIR": str(runtime)}, capture_output=True, text=True,
        timeout=60)
    assert done.returncode == 0 and not done.stderr.strip(), done.stdout + done.stderr


# ---------------------------------------------------------------------------- helpers


def substituted(text: str, replacements) -> str:
    """text with each (old, new) replaced; old must stand in it exactly once."""
    for old, new in replacements:
        assert text.count(old) == 1, f"the shipped file should hold {old!r} once:\n{text}"
        text = text.replace(old, new)
    return text


def unit_command(unit_text: str, flag_values: dict) -> list:
    """The unit's ExecStart as arguments, with the values of the named --flag=value options
    replaced: all must be there, and no systemd specifier may be left."""
    joined = unit_text.replace("\\\n", " ")
    lines = [line for line in joined.splitlines() if line.startswith("ExecStart=")]
    assert len(lines) == 1, f"want one ExecStart line: {lines}"
    args, replaced = [], set()
    for arg in shlex.split(lines[0][len("ExecStart="):]):
        name, equals, _ = arg.partition("=")
        if equals and name in flag_values:
            arg = f"{name}={flag_values[name]}"
            replaced.add(name)
        args.append(arg)
    assert replaced == set(flag_values), f"ExecStart lacks {set(flag_values) - replaced}: {args}"
    assert not [a for a in args if "%" in a or "$" in a], f"specifiers left in {args}"
    return args


def http_get(port: int, target: str):
    """(status, body) of a GET on 127.0.0.1, with no proxy in the way."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", target)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def query(port: int, promql: str) -> list:
    """The result vector of an instant query on the Prometheus at port."""
    status, body = http_get(port, "/api/v1/query?" + urllib.parse.urlencode({"query": promql}))
    answer = json.loads(body)
    assert status == 200 and answer["status"] == "success", f"{promql}: {status} {answer}"
    return answer["data"]["result"]


def metric_names(text: str) -> set:
    return {re.match(r"[a-zA-Z_:][a-zA-Z0-9_:]*", line).group(0)
            for line in text.splitlines() if line and not line.startswith("#")}


class Prometheus:
    """One prometheus process on 127.0.0.1, its output in a file for the failure messages."""

    def __init__(self, name: str, args: list, port: int, folder: Path, env: dict):
        self.name, self.port = name, port
        self.log_path = folder / f"{name}.log"
        with self.log_path.open("wb") as log:
            self.proc = subprocess.Popen(args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True)

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")[-4000:]

    def check_running(self):
        assert self.proc.poll() is None, (
            f"{self.name} ended with status {self.proc.returncode}:\n{self.log()}")

    def wait_ready(self):
        def ready():
            self.check_running()
            try:
                return http_get(self.port, "/-/ready")[0] == 200
            except OSError:
                return False

        assert poll(ready, START_SECONDS), f"{self.name} not ready:\n{self.log()}"

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


@pytest.fixture
def start_prometheus(tmp_path, agent_env):
    """start_prometheus(name, args, port) runs prometheus with args (the program first) and
    waits until it is ready; every one is killed at teardown."""
    started = []

    def _start(name: str, args: list, port: int) -> Prometheus:
        server = Prometheus(name, args, port, tmp_path, agent_env)
        started.append(server)
        server.wait_ready()
        return server

    yield _start
    for server in started:
        server.kill()


# ---------------------------------------------------------------------------- the path


def test_a_desktop_reaches_the_central_server_with_its_label(tmp_path, home, launch,
                                                             start_prometheus):
    dashboard_port, central_port, agent_port = free_port(), free_port(), free_port()
    write_settings(home, dashboard_port=dashboard_port)
    # No --port: the settings choose it, as when the program is started at login.
    dashboard = launch("--no-window")
    assert dashboard.port == dashboard_port, dashboard.stderr
    dashboard.poll_state(lambda s: s["running"] and s["latest_reading"], what="a host reading")
    served = dashboard.request("/metrics")
    assert served.status == 200, served
    dashboard_names = metric_names(served.body.decode("utf-8"))
    assert {"zarvo_up", "zarvo_cpu_percent"} <= dashboard_names, dashboard_names

    prometheus = tool("prometheus")
    central = start_prometheus("central", [
        prometheus, f"--config.file={SHIPPED / 'central.yml'}",
        "--web.enable-remote-write-receiver", f"--storage.tsdb.path={tmp_path / 'central-data'}",
        f"--web.listen-address=127.0.0.1:{central_port}"], central_port)

    agent_config = tmp_path / "prometheus-agent.yml"
    agent_config.write_text(substituted((SHIPPED / "agent.yml").read_text(), [
        ("desktop: lab-01", f"desktop: {DESKTOP}"),
        ('targets: ["127.0.0.1:17321"]', f'targets: ["127.0.0.1:{dashboard_port}"]'),
        ("url: http://prometheus.lab.example:9090/api/v1/write",
         f"url: http://127.0.0.1:{central_port}/api/v1/write"),
        ("scrape_interval: 15s", "scrape_interval: 1s"),
    ]))
    command = unit_command((SHIPPED / "zarvo-prometheus-agent.service").read_text(), {
        "--config.file": agent_config,
        "--storage.agent.path": tmp_path / "agent-data",
        "--web.listen-address": f"127.0.0.1:{agent_port}",
    })
    assert command[0] == "/usr/bin/prometheus", command
    agent = start_prometheus("agent", [prometheus, *command[1:]], agent_port)

    # Every series the dashboard serves, and the agent's up for its scrape, arrive with the
    # desktop's label.
    label = f'desktop="{DESKTOP}"'
    arrived = set()

    def all_arrived():
        central.check_running()
        agent.check_running()
        found = query(central_port, f"group by (__name__) ({{{label}}})")
        arrived.update(series["metric"]["__name__"] for series in found)
        return dashboard_names | {"up"} <= arrived

    assert poll(all_arrived, ARRIVAL_SECONDS), (
        f"missing on the central server: {sorted(dashboard_names | {'up'} - arrived)};\n"
        f"agent:\n{agent.log()}")

    instance = f"127.0.0.1:{dashboard_port}"
    for name in ("zarvo_up", "up"):
        found = query(central_port, f"{name}{{{label}}}")
        assert [(s["metric"], s["value"][1]) for s in found] == [
            ({"__name__": name, "desktop": DESKTOP, "instance": instance, "job": "zarvo"}, "1")
        ], found
    cpu = query(central_port, f"zarvo_cpu_percent{{{label}}}")
    assert len(cpu) == 1 and 0 <= float(cpu[0]["value"][1]) <= 100, cpu
