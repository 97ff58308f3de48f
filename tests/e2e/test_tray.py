"""The status icon on Linux: a StatusNotifierItem on a private session bus (dbus-daemon) with
a fake StatusNotifierWatcher (fake_tray.py); the test plays the tray's host, reading the
item's properties and clicking its menu (com.canonical.dbusmenu) as a desktop would. Nothing
here talks to the user's own session bus. The program runs in browser mode (no display) unless
a test gives it the Xvfb of the window tests."""

import json
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import poll, write_settings
from fakes import Answer

HERE = Path(__file__).resolve().parent
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
QUIT, OPEN, PAUSE = 4, 1, 2
KEY = "k-0123456789"
NO_TRAY = r"\[INFO\] No status icon: the desktop has no tray"
IGNORED = r"\[INFO\] close_to_tray and start_hidden ignored: no status icon"
TRAY_SECONDS = 10.0

# A bus of the session kind that starts no services: no service of this machine can come up
# on it in place of the fakes.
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

dbus = pytest.importorskip("dbus")


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture
def private_bus(tmp_path):
    config = tmp_path / "bus.conf"
    config.write_text(BUS_CONFIG.format(socket=tmp_path / "bus"), encoding="utf-8")
    daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--print-address",
                               "--nofork"], stdout=subprocess.PIPE, text=True)
    try:
        address = daemon.stdout.readline().strip()
        assert address, "dbus-daemon printed no address"
        yield address
    finally:
        stop(daemon)


class Tray:
    """The fake watcher, and the host's side: the items registered with it."""

    def __init__(self, address, record):
        self.address = address
        self.record = record
        self.process = None
        self.bus = dbus.bus.BusConnection(address)

    def start(self):
        self.record.touch()
        self.process = subprocess.Popen([sys.executable, str(HERE / "fake_tray.py"), self.address,
                                         str(self.record)], stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready", "the fake tray did not start"

    def registered(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text("utf-8").splitlines()]

    def item(self, agent):
        """The bus name of the one item registered, once it is."""
        found = poll(self.registered, TRAY_SECONDS)
        assert found, f"no item registered; stderr:\n{agent.stderr}"
        assert len(found) == 1, found
        return found[0]["service"]

    def get(self, service, name, interface=ITEM, path="/StatusNotifierItem"):
        proxy = self.bus.get_object(service, path, introspect=False)
        return dbus.Interface(proxy, PROPERTIES).Get(interface, name)

    def tooltip(self, service):
        _icon, _pixmaps, title, text = self.get(service, "ToolTip")
        return str(title), str(text)

    def menu(self, service):
        return dbus.Interface(self.bus.get_object(service, "/MenuBar", introspect=False), MENU)

    def labels(self, service):
        _revision, (_root, _props, children) = self.menu(service).GetLayout(0, -1, dbus.Array([], signature="s"))
        return [str(props.get("label", props.get("type", ""))) for _id, props, _ in children]

    def click(self, service, item):
        self.menu(service).Event(item, "clicked", dbus.String("", variant_level=1),
                                 dbus.UInt32(0))

    def activate(self, service):
        proxy = self.bus.get_object(service, "/StatusNotifierItem", introspect=False)
        dbus.Interface(proxy, ITEM).Activate(0, 0)

    def stop(self):
        if self.process is not None:
            stop(self.process)
        self.bus.close()


@pytest.fixture
def tray(private_bus, tmp_path):
    made = Tray(private_bus, tmp_path / "registered.jsonl")
    yield made
    made.stop()


@pytest.fixture
def started_tray(tray):
    tray.start()
    return tray


def bus_env(address, **more):
    return {"DBUS_SESSION_BUS_ADDRESS": address, **more}


def browser_calls_of(calls_file):
    return calls_file.read_text().splitlines() if calls_file.exists() else []



# ---------------------------------------------------------------------------- registration


def test_item_registers_with_its_properties_and_menu(launch, home, started_tray, browser_calls):
    agent = launch("--port", "0", env=bus_env(started_tray.address))
    service = started_tray.item(agent)

    assert re.fullmatch(rf"{re.escape(ITEM)}-{agent.proc.pid}-1", service), service
    get = lambda name: started_tray.get(service, name)  # noqa: E731
    assert (get("Category"), get("Id"), get("Title")) == (
        "SystemServices", "zarvo-desktop", "ZARVO Desktop")
    assert get("Status") == "Active"
    assert get("IconName") == "zarvo-desktop"
    [(width, height, pixels)] = get("IconPixmap")
    assert width == height and len(pixels) == width * height * 4
    assert get("Menu") == "/MenuBar"
    assert started_tray.labels(service) == ["Open dashboard", "Pause sampling", "separator",
                                            "Quit"]
    title, text = started_tray.tooltip(service)
    assert title == "ZARVO Desktop: Running" and text.startswith("No inference yet"), text
    assert [line for line in agent.lines() if "No status icon" in line] == []
    # Browser mode as before: the dashboard opened once at the start.
    assert poll(lambda: browser_calls_of(browser_calls), 5) == [agent.url]


def test_status_and_tooltip_follow_the_verdict_and_back(launch, home, started_tray,
                                                        fake_service):
    service_fake = fake_service()
    service_fake.answers["POST"] = Answer(200, b'{"anomaly": true, "score": 0.97}')
    write_settings(home, api_key=KEY, api_url=service_fake.url, sample_hz=5, infer_interval=1)
    agent = launch("--port", "0", env=bus_env(started_tray.address))
    item = started_tray.item(agent)

    assert poll(lambda: started_tray.get(item, "Status") == "NeedsAttention", TRAY_SECONDS), \
        agent.stderr
    assert started_tray.get(item, "IconName") == "dialog-warning"
    title, text = started_tray.tooltip(item)
    assert title == "ZARVO Desktop: Needs attention"
    lines = text.split("\n")
    assert re.fullmatch(r"Last verdict: Needs attention at \d\d:\d\d:\d\d", lines[0]), text
    assert lines[1].startswith("cpu_percent "), text

    service_fake.answers["POST"] = Answer(200, b'{"label": "normal"}')
    assert poll(lambda: started_tray.get(item, "Status") == "Active", TRAY_SECONDS)
    assert started_tray.tooltip(item)[0] == "ZARVO Desktop: Normal"

    service_fake.answers["POST"] = Answer(503, b'{"detail": "down"}')
    assert poll(lambda: started_tray.get(item, "IconName") == "dialog-error", TRAY_SECONDS)
    assert started_tray.get(item, "Status") == "Active"


def test_an_alert_without_a_notification_service_raises_the_attention(launch, home,
                                                                       started_tray):
    # The private bus has no notification service: the icon is where the alert shows.
    write_settings(home, alert_1="cpu_percent above -1")
    agent = launch("--port", "0", env=bus_env(started_tray.address))
    item = started_tray.item(agent)

    assert poll(lambda: started_tray.get(item, "Status") == "NeedsAttention", TRAY_SECONDS)
    assert "Alert: cpu_percent above -1" in started_tray.tooltip(item)[1].split("\n")
    agent.wait_line(r"\[INFO\] Desktop notifications unavailable: no notification service")


# ---------------------------------------------------------------------------- the menu


def test_menu_quit_ends_the_program_with_status_0(launch, started_tray):
    agent = launch("--port", "0", env=bus_env(started_tray.address))
    item = started_tray.item(agent)
    agent.poll_state(lambda s: s["running"], what="running")

    started_tray.click(item, QUIT)

    assert agent.wait_exit() == 0, agent.stderr
    agent.wait_line(r"\[INFO\] Quit from the status icon$")


def test_activate_and_open_show_the_dashboard_in_the_browser(launch, started_tray,
                                                             browser_calls):
    agent = launch("--port", "0", env=bus_env(started_tray.address))
    item = started_tray.item(agent)
    assert poll(lambda: browser_calls_of(browser_calls), 5) == [agent.url]

    started_tray.activate(item)
    assert poll(lambda: len(browser_calls_of(browser_calls)) == 2, 5), browser_calls_of(
        browser_calls)
    started_tray.click(item, OPEN)
    assert poll(lambda: len(browser_calls_of(browser_calls)) == 3, 5)
    assert browser_calls_of(browser_calls) == [agent.url] * 3


def test_pause_stops_the_readings_until_resume(launch, started_tray):
    agent = launch("--port", "0", env=bus_env(started_tray.address))
    item = started_tray.item(agent)
    agent.poll_state(lambda s: s["running"] and s["timestamp"], what="a reading")

    def paused_metric():
        found = re.search(r"^zarvo_paused ([01])$", agent.request("/metrics").body.decode(), re.M)
        assert found, "no zarvo_paused in /metrics"
        return found.group(1) == "1"

    started_tray.click(item, PAUSE)
    assert poll(paused_metric, TRAY_SECONDS)
    assert poll(lambda: started_tray.labels(item)[1] == "Resume sampling", TRAY_SECONDS)
    assert started_tray.tooltip(item)[0] == "ZARVO Desktop: Sampling paused"
    assert started_tray.get(item, "IconName") == "media-playback-pause"
    # A round already under way may still publish its reading; none comes after it.
    time.sleep(1.5)
    settled = agent.state()
    time.sleep(2.5)
    assert agent.state()["timestamp"] == settled["timestamp"] != ""
    assert settled["running"] is True and "paused" not in settled

    started_tray.click(item, PAUSE)
    agent.poll_state(lambda s: s["timestamp"] != settled["timestamp"], what="readings again")
    assert poll(lambda: started_tray.labels(item)[1] == "Pause sampling", TRAY_SECONDS)
    assert not paused_metric()
    changes = [m.group(1) for m in map(re.compile(r"\[INFO\] Sampling (paused|resumed)$").search,
                                       agent.lines()) if m]
    assert changes == ["paused", "resumed"], agent.stderr


# ---------------------------------------------------------------------------- no tray


@pytest.mark.parametrize("bus", ["no watcher", "no session bus"])
def test_without_a_tray_one_info_line_and_everything_else_works(launch, private_bus,
                                                                browser_calls, bus):
    env = bus_env(private_bus) if bus == "no watcher" else {}
    agent = launch("--port", "0", env=env)
    agent.poll_state(lambda s: s["running"] and s["latest_reading"], what="a reading")

    reason = NO_TRAY if bus == "no watcher" else r"\[INFO\] No status icon: no session bus"
    agent.wait_line(reason)
    assert len([line for line in agent.lines() if "No status icon" in line]) == 1, agent.stderr
    assert poll(lambda: browser_calls_of(browser_calls), 5) == [agent.url]
    assert agent.request("/metrics").status == 200
    agent.send_signal(15)
    assert agent.wait_exit() == 0


def test_a_tray_that_comes_later_gets_the_icon(launch, tray):
    agent = launch("--port", "0", env=bus_env(tray.address))
    agent.wait_line(NO_TRAY)

    tray.start()

    item = tray.item(agent)
    assert tray.get(item, "Status") == "Active"
    agent.wait_line(r"\[INFO\] Status icon shown in the tray$")


# ---------------------------------------------------------------------------- the window

from test_window import (  # noqa: E402  (the window tests' Xvfb and their X helpers)
    TITLE, WINDOW_SECONDS, display, find_window, send_delete_window, xdotool)


def visible_windows(agent, display_name):
    found = xdotool(display_name, "search", "--all", "--onlyvisible", "--pid",
                    str(agent.proc.pid), "--name", f"^{TITLE}$")
    return found.stdout.split()


def window_env_with(address, display_name):
    env = {"DISPLAY": display_name, "GDK_BACKEND": "x11"}
    if address is not None:
        env["DBUS_SESSION_BUS_ADDRESS"] = address
    return env


def test_close_to_tray_hides_the_window_and_the_icon_shows_it_again(
        launch, home, started_tray, display, browser_calls):
    write_settings(home, close_to_tray=True)
    agent = launch("--port", "0", env=window_env_with(started_tray.address, display))
    item = started_tray.item(agent)
    window = find_window(agent, display)

    send_delete_window(display, window)
    assert poll(lambda: visible_windows(agent, display) == [], WINDOW_SECONDS), agent.stderr
    time.sleep(1)
    assert agent.running()
    agent.poll_state(lambda s: s["running"], what="running")

    started_tray.activate(item)
    assert poll(lambda: visible_windows(agent, display) == [window], WINDOW_SECONDS)
    assert browser_calls_of(browser_calls) == []
    # Quit still ends it, hidden or not.
    started_tray.click(item, QUIT)
    assert agent.wait_exit() == 0, agent.stderr


def test_start_hidden_starts_with_the_window_hidden(launch, home, started_tray, display,
                                                    browser_calls):
    write_settings(home, start_hidden=True)
    agent = launch("--port", "0", env=window_env_with(started_tray.address, display))
    item = started_tray.item(agent)
    agent.poll_state(lambda s: s["running"], what="running")
    time.sleep(2)
    assert visible_windows(agent, display) == []

    started_tray.click(item, OPEN)
    assert poll(lambda: len(visible_windows(agent, display)) == 1, WINDOW_SECONDS), agent.stderr
    # Without close_to_tray, closing ends the program as by default.
    send_delete_window(display, visible_windows(agent, display)[0])
    assert agent.wait_exit() == 0, agent.stderr
    assert browser_calls_of(browser_calls) == []


def test_without_a_tray_close_to_tray_and_start_hidden_are_ignored(launch, home, private_bus,
                                                                   display):
    write_settings(home, close_to_tray=True, start_hidden=True)
    agent = launch("--port", "0", env=window_env_with(private_bus, display))
    window = find_window(agent, display)  # shown, though start_hidden asks otherwise

    assert len([line for line in agent.lines() if re.search(IGNORED, line)]) == 1, agent.stderr
    send_delete_window(display, window)
    assert agent.wait_exit() == 0, agent.stderr
