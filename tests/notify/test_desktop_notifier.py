"""The desktop notifier on Linux, end to end: notify_driver fires alerts through the
freedesktop notification service of a private D-Bus, where a fake service records the
Notify calls. Nothing here talks to the user's own session bus: every run of the driver
is given the private bus's address, or none, or a dead one.
"""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
RUN_SECONDS = 60
UNAVAILABLE = "[info] Desktop notifications unavailable: "

# A bus of the session kind that starts no services: no service of this machine can
# come up on it in place of the fake.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def driver_path() -> str:
    path = os.environ.get("ZARVO_NOTIFY_DRIVER", "")
    if not path or not Path(path).is_file():
        pytest.fail(f"ZARVO_NOTIFY_DRIVER must name the built notify_driver (got {path!r})")
    return path


def stop(process: subprocess.Popen) -> None:
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture
def private_bus(tmp_path):
    """The address of a dbus-daemon of this test's own."""
    config = tmp_path / "bus.conf"
    config.write_text(BUS_CONFIG.format(socket=tmp_path / "bus"), encoding="utf-8")
    daemon = subprocess.Popen(
        ["dbus-daemon", f"--config-file={config}", "--print-address", "--nofork"],
        stdout=subprocess.PIPE, text=True)
    try:
        address = daemon.stdout.readline().strip()
        assert address, "dbus-daemon printed no address"
        yield address
    finally:
        stop(daemon)


@pytest.fixture
def start_service(private_bus, tmp_path):
    """Starts the fake notification service with the given capabilities; gives the
    list of its Notify calls, read when called."""
    services = []

    def start(*capabilities):
        record = tmp_path / f"calls-{len(services)}.jsonl"
        record.touch()
        service = subprocess.Popen(
            [sys.executable, str(HERE / "fake_notification_server.py"), private_bus,
             str(record), *capabilities],
            stdout=subprocess.PIPE, text=True)
        services.append(service)
        assert service.stdout.readline().strip() == "ready", "the fake service did not start"
        return lambda: [json.loads(line) for line in record.read_text("utf-8").splitlines()]

    yield start
    for service in services:
        stop(service)


def run_driver(address, *arguments):
    env = {name: value for name, value in os.environ.items()
           if name != "DBUS_SESSION_BUS_ADDRESS"}
    if address is not None:
        env["DBUS_SESSION_BUS_ADDRESS"] = address
    return subprocess.run([driver_path(), *arguments], env=env, capture_output=True, text=True,
                          timeout=RUN_SECONDS)


def reading(**members):
    return ["--reading", json.dumps(members)]


def test_one_call_per_rule_that_starts_to_hold_with_the_expected_arguments(
        private_bus, start_service):
    calls = start_service("body", "actions")
    result = run_driver(
        private_bus,
        "--rule", "ch0 above 5", "--rule", "inference.label equals overheat",
        *reading(ch0=7.5), *reading(ch0=8.0), *reading(ch0=9.0),
        "--inference", json.dumps({"label": "overheat", "score": 0.93}))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "fired: ch0 above 5 = 7.5", "fired: inference.label equals overheat = overheat"]
    assert UNAVAILABLE not in result.stderr

    recorded = calls()
    assert len(recorded) == 2, recorded
    for call, rule, value in zip(recorded, ["ch0 above 5", "inference.label equals overheat"],
                                 ["7.5", "overheat"]):
        body = call.pop("body")
        assert call == {
            "app_name": "ZARVO Desktop", "replaces_id": 0, "app_icon": "zarvo-desktop",
            "summary": "ZARVO Desktop", "actions": [], "hints": {}, "expire_timeout": -1,
        }
        first, second = body.split("\n")
        assert first == rule
        assert re.fullmatch(re.escape(value) + r" at \d\d:\d\d:\d\d", second), body


@pytest.mark.parametrize("capabilities, shown", [
    (["body"], "ch0_raw equals <ok> & on"),
    (["body", "body-markup"], "ch0_raw equals &lt;ok&gt; &amp; on"),
])
def test_body_is_escaped_for_services_that_read_markup(
        private_bus, start_service, capabilities, shown):
    calls = start_service(*capabilities)
    result = run_driver(private_bus, "--rule", "ch0_raw equals <ok> & on",
                        *reading(ch0_raw="<ok> & on"))
    assert result.returncode == 0, result.stderr
    [call] = calls()
    assert call["body"].split("\n")[0] == shown


@pytest.mark.parametrize("bus, reason", [
    ("unset", "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"),
    ("dead", "cannot connect to the session bus: "),
    ("no service", "no notification service: "),
])
def test_without_a_notification_service_one_info_line_and_success(
        request, tmp_path, bus, reason):
    address = {
        "unset": lambda: None,
        "dead": lambda: f"unix:path={tmp_path / 'no-bus-here'}",
        "no service": lambda: request.getfixturevalue("private_bus"),
    }[bus]()
    result = run_driver(address, "--rule", "ch0 above 5", "--rule", "ch1 above 5",
                        *reading(ch0=6, ch1=6), *reading(ch0=1, ch1=1), *reading(ch0=6, ch1=6))
    assert result.returncode == 0, result.stderr
    assert len(result.stdout.splitlines()) == 2, result.stdout
    unavailable = [line for line in result.stderr.splitlines() if "unavailable" in line]
    assert len(unavailable) == 1, result.stderr
    assert unavailable[0].startswith(UNAVAILABLE + reason), unavailable[0]
