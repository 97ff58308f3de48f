"""Orderly stop on SIGINT and SIGTERM, and the browser run mode that only a signal ends."""

import re
import signal

import pytest

from conftest import config_path, log_messages, log_path, poll

pytestmark = pytest.mark.worker_control

# "Within about a second": a signal wakes the waiting main thread at once (an
# event, not a poll); the rest is the orderly stop, with room for a loaded machine.
STOP_SECONDS = 3.0
HEADLESS_LINE = r"\[INFO\] Headless\. Ctrl\+C to stop\.$"
BROWSER_LINE = r"\[INFO\] Browser mode\. Ctrl\+C to stop\.$"


def first_lines(agent) -> list:
    return [("INFO", "ZARVO Desktop v1.2.0 starting"),
            ("INFO", f"Log: {log_path(agent.home)}"),
            ("INFO", f"Config: {config_path(agent.home)}"),
            ("INFO", f"Dashboard: {agent.url}")]


@pytest.mark.parametrize("signals", [
    [signal.SIGINT],
    [signal.SIGTERM],
    [signal.SIGINT, signal.SIGTERM],
    [signal.SIGTERM, signal.SIGTERM],
], ids=["INT", "TERM", "INT+TERM", "TERM+TERM"])
def test_signal_stops_headless_agent_with_status_0(launch, browser_calls, signals):
    agent = launch()
    agent.wait_line(HEADLESS_LINE)
    agent.poll_state(lambda s: s["running"], what="running")

    for signum in signals:  # a second one arrives while the first stop is under way
        agent.send_signal(signum)

    assert agent.wait_exit(STOP_SECONDS) == 0, f"<< {signals}: {agent.stderr}"
    # The stop logs nothing, and headless mode never opens a browser.
    assert log_messages(agent.lines()) == first_lines(agent) + [
        ("INFO", "Headless. Ctrl+C to stop.")], f"<< {signals}"
    assert not browser_calls.exists(), f"<< {signals}"


def test_signals_all_through_the_stop_still_end_with_status_0(launch):
    # Signals sent back to back until the process is gone: whichever moment of
    # the stop one lands in, even the last, it must not end the process itself.
    for _ in range(5):
        agent = launch()
        agent.wait_line(HEADLESS_LINE)
        sent = 0
        while agent.running():
            agent.send_signal(signal.SIGTERM)
            sent += 1
        assert agent.wait_exit(STOP_SECONDS) == 0, f"after {sent} signals: {agent.stderr}"


def test_without_window_component_the_browser_shows_the_dashboard(launch, browser_calls):
    agent = launch("--port", "0")  # no --no-window, and no DISPLAY in the environment

    agent.wait_line(BROWSER_LINE)
    messages = log_messages(agent.lines())
    assert messages[:4] == first_lines(agent)
    # The status icon's one line: this environment names no session bus.
    assert messages[4] == ("INFO", "No status icon: no session bus "
                                   "(DBUS_SESSION_BUS_ADDRESS is not set)"), messages
    assert len(messages) == 7 and messages[6] == ("INFO", "Browser mode. Ctrl+C to stop."), messages
    level, text = messages[5]
    assert level == "INFO" and re.search(r"not installed", text, re.I) and re.search(
        r"browser", text, re.I), messages[5]

    def calls():
        return browser_calls.exists() and browser_calls.read_text().splitlines()

    assert poll(calls, 5.0) == [agent.url]
    # Runs on after the browser launcher has finished: readings keep coming.
    first = agent.poll_state(lambda s: s["timestamp"], what="a reading")["timestamp"]
    agent.poll_state(lambda s: s["timestamp"] not in ("", first), what="a later reading")
    assert agent.running()
    assert calls() == [agent.url], "the browser was opened more than once"

    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit(STOP_SECONDS) == 0, agent.stderr
