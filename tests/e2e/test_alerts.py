"""Alert rules from the settings, watching the program's readings and inference answers:
desktop notifications through a fake freedesktop notification service on a private D-Bus,
the recent alerts, a rule tested from the page, and a desktop without a bus."""

import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import free_port, log_messages, poll, write_settings
from fakes import Answer
from test_control import origin_cases
from test_host import SPIN

NOTIFY_TESTS = Path(__file__).resolve().parent.parent / "notify"
sys.path.insert(0, str(NOTIFY_TESTS))
from test_desktop_notifier import BUS_CONFIG, stop  # noqa: E402

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"
OVERHEAT = b'{"label": "overheat", "score": 0.97}'
NORMAL = b'{"label": "normal", "score": 0.1}'


@pytest.fixture
def bus(tmp_path):
    """A private session bus with a fake notification service; gives (address, calls)."""
    config = tmp_path / "bus.conf"
    config.write_text(BUS_CONFIG.format(socket=tmp_path / "bus"), encoding="utf-8")
    daemon = subprocess.Popen(
        ["dbus-daemon", f"--config-file={config}", "--print-address", "--nofork"],
        stdout=subprocess.PIPE, text=True)
    record = tmp_path / "calls.jsonl"
    record.touch()
    service = None
    try:
        address = daemon.stdout.readline().strip()
        service = subprocess.Popen(
            [sys.executable, str(NOTIFY_TESTS / "fake_notification_server.py"), address,
             str(record), "body"], stdout=subprocess.PIPE, text=True)
        assert service.stdout.readline().strip() == "ready"
        yield address, lambda: [json.loads(line) for line in record.read_text().splitlines()]
    finally:
        if service is not None:
            stop(service)
        stop(daemon)


def start(launch, home, address, bus_address, **settings):
    write_settings(home, **{"api_key": KEY, "api_url": address, "sample_hz": 20,
                            "infer_interval": 1, **settings})
    env = {"DBUS_SESSION_BUS_ADDRESS": bus_address} if bus_address else {}
    agent = launch(env=env)
    agent.poll_state(lambda s: s["running"], what="running")
    return agent


def test_an_inference_rule_fires_once_and_stays_quiet_while_it_holds(launch, home, fake_service,
                                                                    bus):
    address, calls = bus
    service = fake_service()
    service.answers["POST"] = Answer(200, OVERHEAT)
    rule = "inference.label equals overheat"
    # A hand-edited interval of 0 sends every reading: many answers in little time.
    agent = start(launch, home, service.url, address, alert_1=rule, infer_interval=0)

    assert poll(lambda: len(calls()) == 1, 10.0), calls()
    [call] = calls()
    assert call["summary"] == "ZARVO Desktop" and call["app_name"] == "ZARVO Desktop"
    first, second = call["body"].split("\n")
    assert first == rule and re.fullmatch(r"overheat at \d\d:\d\d:\d\d", second), call["body"]
    [alert] = agent.request("/api/alerts").json()["alerts"]
    assert alert["rule"] == rule and alert["value"] == "overheat"
    assert isinstance(alert["time"], (int, float))

    # Two more answers that hold: no repeat.
    held = len(service.received("POST"))
    service.wait_requests("POST", held + 2)
    # It clears (one quiet log line) and holds again within the quiet time: still quiet.
    service.answers["POST"] = Answer(200, NORMAL)
    agent.wait_line(r"\[INFO\] Alert back to normal: " + re.escape(rule))
    service.answers["POST"] = Answer(200, OVERHEAT)
    again = len(service.received("POST"))
    service.wait_requests("POST", again + 2)
    assert len(calls()) == 1, calls()
    assert len(agent.request("/api/alerts").json()["alerts"]) == 1


def test_a_reading_rule_with_a_duration_fires_once_it_has_held_that_long(launch, home,
                                                                       fake_service, bus):
    address, calls = bus
    service = fake_service()
    rule = "cpu_percent above -1 for 2 s"
    agent = start(launch, home, service.url, address, alert_1=rule, infer_interval=300)
    agent.poll_state(lambda s: "cpu_percent" in s["latest_reading"], what="a reading")
    first_time = agent.request("/api/history").json()["timestamps"][0]

    assert poll(lambda: len(calls()) == 1, 10.0), calls()
    [alert] = agent.request("/api/alerts").json()["alerts"]
    assert alert["rule"] == rule
    # The program's own clock: fired no sooner than 2 s after the first reading that held.
    assert alert["time"] >= first_time + 2 - 0.1, (alert, first_time)


def test_an_alert_keeps_the_processes_on_top_when_it_fired(launch, home, fake_service, bus):
    address, calls = bus
    service = fake_service()
    # A child that keeps four cores busy: on top by CPU when the alert fires, even on a
    # computer busy with other work.
    busy = subprocess.Popen([sys.executable, "-c", SPIN])
    try:
        # Spinning before the first reading, which fires the alert.
        assert poll(lambda: int(Path(f"/proc/{busy.pid}/stat").read_text().rsplit(")", 1)[1]
                                .split()[11]) > 20, 10.0)
        agent = start(launch, home, service.url, address, alert_1="cpu_percent above -1",
                      infer_interval=300)
        assert poll(lambda: agent.request("/api/alerts").json()["alerts"], 10.0)
        [alert] = agent.request("/api/alerts").json()["alerts"]
    finally:
        busy.kill()
        busy.wait()
    by_cpu = alert["processes"]["by_cpu"]
    by_memory = alert["processes"]["by_memory"]
    assert 1 <= len(by_cpu) <= 5 and 1 <= len(by_memory) <= 5, alert
    assert by_cpu[0]["pid"] == busy.pid, by_cpu
    assert all(set(process) == {"pid", "name", "cpu_percent", "rss_bytes"}
               for process in by_cpu + by_memory), alert
    cpu = [process["cpu_percent"] for process in by_cpu]
    memory = [process["rss_bytes"] for process in by_memory]
    assert cpu == sorted(cpu, reverse=True) and memory == sorted(memory, reverse=True), alert


def test_rules_change_with_the_settings(launch, home, fake_service, bus):
    address, calls = bus
    service = fake_service()
    agent = start(launch, home, service.url, address, infer_interval=300)
    agent.poll_state(lambda s: "cpu_percent" in s["latest_reading"], what="a reading")
    assert calls() == []

    answer = agent.request("/api/settings", method="POST",
                           body=json.dumps({"alert_4": "cpu_percent above -1"}).encode())
    assert answer.json()["ok"] is True

    assert poll(lambda: len(calls()) == 1, 10.0), calls()
    assert calls()[0]["body"].startswith("cpu_percent above -1\n")


def test_without_a_session_bus_one_info_line_and_a_healthy_program(launch, home, fake_service):
    service = fake_service()
    service.answers["POST"] = Answer(200, OVERHEAT)
    agent = start(launch, home, service.url, None, alert_1="inference.label equals overheat",
                  alert_2="cpu_percent above -1", infer_interval=0)
    agent.wait_line(r"Desktop notifications unavailable: no session bus")
    service.wait_requests("POST", 3)

    unavailable = [t for _, t in log_messages(agent.lines()) if "unavailable" in t]
    assert len(unavailable) == 1, agent.stderr
    assert [level for level, t in log_messages(agent.lines()) if "unavailable" in t] == ["INFO"]
    assert len(agent.request("/api/alerts").json()["alerts"]) == 2
    state = agent.state()
    assert state["running"] and state["last_inference"]["label"] == "overheat"

    # "Test now" says why no notification was shown.
    answer = agent.request("/api/alerts/test", method="POST",
                           body=json.dumps({"rule": "cpu_percent above -1"}).encode()).json()
    assert answer["holds"] is True and answer["notified"] is False, answer
    assert answer["notify_error"].startswith("no notification service on this desktop: no session bus"), answer


def test_a_rule_is_tested_on_the_newest_reading_and_answer(launch, home, fake_service, bus):
    address, calls = bus
    service = fake_service()
    agent = start(launch, home, service.url, address)
    agent.poll_state(lambda s: s["last_inference"] is not None and "cpu_percent" in s["latest_reading"],
                     what="a reading and an answer")

    def test(rule, headers=()):
        return agent.request("/api/alerts/test", method="POST", headers=headers,
                             body=json.dumps({"rule": rule}).encode())

    answer = test("cpu_percent abovee 3").json()
    assert answer["ok"] is False and "abovee" in answer["error"]
    assert test("inference.label equals overheat").json() == {
        "ok": True, "holds": False, "value": None}
    assert calls() == []
    assert test("inference.label equals normal").json() == {
        "ok": True, "holds": True, "value": "normal", "notified": True}
    assert poll(lambda: len(calls()) == 1, 5.0), calls()
    assert calls()[0]["body"].startswith("Test: inference.label equals normal\nnormal at ")
    # A test is not an alert that fired.
    assert agent.request("/api/alerts").json() == {"alerts": []}

    for headers, allowed in origin_cases(agent.port):
        if not allowed:
            assert test("inference.label equals normal", headers).status == 403, headers
    assert len(calls()) == 1
