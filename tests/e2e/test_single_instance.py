"""One instance per user: a second start finds the running one through the lock file in the
data folder, asks it to show its dashboard and ends; a killed instance's lock is taken over.
And the program's own routes: quit, show, pause."""

import fcntl
import re
import signal
import time

import pytest

from conftest import (HEADLESS, free_port, log_messages, log_path, config_path, poll,
                      write_settings)

BROWSER_LINE = r"\[INFO\] Browser mode\. Ctrl\+C to stop\.$"
HEADLESS_LINE = r"\[INFO\] Headless\. Ctrl\+C to stop\.$"
# The wait loop tests the stop request once a second.
STOP_SECONDS = 10.0


def lock_file(home):
    return home / ".local" / "share" / "zarvo-desktop" / "instance.lock"


def calls_of(browser_calls) -> list:
    return browser_calls.read_text().splitlines() if browser_calls.exists() else []


def already_running(done, port) -> None:
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [f"ZARVO Desktop is already running: http://127.0.0.1:{port}"]


def post(agent, target, body=b"{}", headers=()):
    return agent.request(target, method="POST", body=body, headers=headers)


def sampling_paused(agent) -> bool:
    answer = agent.request("/api/sampling")
    assert answer.status == 200, answer
    return answer.json()["paused"]


# ---------------------------------------------------------------------------- the second start


@pytest.mark.parametrize("fixed", [False, True], ids=["port 0", "fixed port"])
def test_a_second_start_shows_the_first_in_the_browser_and_ends(launch, run_cli, browser_calls,
                                                                fixed):
    args = ("--port", str(free_port() if fixed else 0))
    first = launch(*args)  # no DISPLAY: browser mode
    first.wait_line(BROWSER_LINE)
    assert poll(lambda: calls_of(browser_calls), 5.0) == [first.url]

    already_running(run_cli(*args), first.port)

    assert poll(lambda: len(calls_of(browser_calls)) == 2, 5.0), calls_of(browser_calls)
    assert calls_of(browser_calls) == [first.url, first.url]
    assert first.running()


# (first start, second start): neither a headless second start nor a headless first one opens
# anything.
@pytest.mark.parametrize("first_args, second_args", [
    (HEADLESS, HEADLESS), (("--port", "0"), HEADLESS), (HEADLESS, ("--port", "0"))],
    ids=["headless, headless", "browser, headless", "headless, browser"])
def test_a_headless_start_on_either_side_opens_nothing(launch, run_cli, browser_calls,
                                                       first_args, second_args):
    first = launch(*first_args)
    first.wait_line(BROWSER_LINE if first_args != HEADLESS else HEADLESS_LINE)
    opened = poll(lambda: calls_of(browser_calls), 5.0) if first_args != HEADLESS else []

    already_running(run_cli(*second_args), first.port)

    time.sleep(0.5)  # a browser call would come at once
    assert calls_of(browser_calls) == (opened or [])
    assert first.running()


def test_one_sampler_runs_for_two_starts(launch, run_cli, home, fake_service):
    service = fake_service()
    write_settings(home, api_key="k-0123456789", api_url=service.url, service="voltmere",
                   backend="psutil", sample_hz=20, infer_interval=2)
    first = launch()
    service.wait_requests("POST", 1)

    already_running(run_cli(*HEADLESS), first.port)
    before = len(service.received("POST"))
    time.sleep(6.5)
    sent = len(service.received("POST")) - before
    # One every 2 s: three or four in the time; a second sampler would double that.
    assert 2 <= sent <= 4, sent


def test_the_lock_of_a_killed_instance_is_taken_over(launch, home):
    first = launch()
    assert f"pid={first.proc.pid}" in lock_file(home).read_text()
    first.proc.send_signal(signal.SIGKILL)
    first.wait_exit()

    second = launch()  # waits for its Dashboard line: it did not end as "already running"
    second.wait_line(HEADLESS_LINE)
    assert lock_file(home).read_text() == f"port={second.port} pid={second.proc.pid}\n"
    second.poll_state(lambda s: s["running"], what="running")


def test_a_holder_that_does_not_answer_fails_the_start(run_cli, home):
    path = lock_file(home)
    path.parent.mkdir(parents=True)
    port = free_port()  # nothing listens there
    with open(path, "w") as held:
        held.write(f"port={port} pid=4242\n")
        held.flush()
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        done = run_cli(*HEADLESS, timeout=15.0)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines() == [
        f"zarvo-desktop: another ZARVO Desktop holds {path} (process 4242) but does not answer on"
        f" port {port}"]


def test_other_homes_are_other_instances(launch, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    first, second = launch(), launch(home=other)
    assert first.port != second.port
    for agent in (first, second):
        agent.poll_state(lambda s: s["running"], what="running")


# ---------------------------------------------------------------------------- quit, show, pause


@pytest.mark.parametrize("args, last_line", [(HEADLESS, "Headless. Ctrl+C to stop."),
                                             (("--port", "0"), "Browser mode. Ctrl+C to stop.")],
                         ids=["headless", "browser"])
def test_quit_from_the_page_stops_in_order_with_status_0(launch, home, args, last_line):
    agent = launch(*args)
    agent.wait_line(re.escape(last_line) + "$")
    url = agent.url

    answer = post(agent, "/api/quit", headers=[("Origin", url), ("Sec-Fetch-Site", "same-origin")])
    assert (answer.status, answer.json()) == (200, {"ok": True}), answer

    assert agent.wait_exit(STOP_SECONDS) == 0, agent.stderr
    messages = log_messages(agent.lines())
    # As for a signal: the stop itself logs nothing.
    assert messages[:4] == [("INFO", "ZARVO Desktop v1.2.0 starting"),
                            ("INFO", f"Log: {log_path(home)}"),
                            ("INFO", f"Config: {config_path(home)}"),
                            ("INFO", f"Dashboard: {url}")]
    assert messages[-1] == ("INFO", last_line), messages
    # The lock is free again: the next start is the instance.
    launch(*HEADLESS).poll_state(lambda s: s["running"], what="running")


@pytest.mark.parametrize("headers", [
    [("Origin", "http://evil.example")],
    [("Origin", "null")],
    [("Sec-Fetch-Site", "cross-site")],
], ids=["other origin", "null origin", "cross-site"])
def test_quit_show_and_pause_from_another_site_are_refused(launch, browser_calls, headers):
    agent = launch("--port", "0")
    agent.wait_line(BROWSER_LINE)
    assert poll(lambda: calls_of(browser_calls), 5.0)
    for target, body in (("/api/quit", b"{}"), ("/api/show", b"{}"),
                         ("/api/pause", b'{"paused": true}')):
        assert post(agent, target, body, headers).status == 403, target
    time.sleep(1.5)  # the wait loop would have seen a stop request by now
    assert agent.running()
    assert sampling_paused(agent) is False
    assert calls_of(browser_calls) == [agent.url]


def test_show_opens_the_browser_where_there_is_no_window_and_nothing_headless(
        launch, tmp_path, browser_calls):
    browser = launch("--port", "0")
    browser.wait_line(BROWSER_LINE)
    assert poll(lambda: calls_of(browser_calls), 5.0) == [browser.url]
    assert post(browser, "/api/show").json() == {"ok": True}
    assert poll(lambda: len(calls_of(browser_calls)) == 2, 5.0)

    other = tmp_path / "other"
    other.mkdir()
    headless = launch(home=other)
    assert post(headless, "/api/show").json() == {"ok": True}
    time.sleep(0.5)
    assert calls_of(browser_calls) == [browser.url, browser.url]


def metrics_paused(agent) -> int:
    found = re.search(r"^zarvo_paused ([01])$", agent.request("/metrics").body.decode(), re.M)
    assert found, "no zarvo_paused in /metrics"
    return int(found.group(1))


def test_pause_and_resume_are_told_by_the_route_and_the_metrics(launch):
    agent = launch()
    assert (sampling_paused(agent), metrics_paused(agent)) == (False, 0)

    assert post(agent, "/api/pause", b'{"paused": true}').json() == {"ok": True, "paused": True}
    assert (sampling_paused(agent), metrics_paused(agent)) == (True, 1)
    agent.wait_line(r"\[INFO\] Sampling paused$")

    for body in (b'{"paused": "false"}', b'{"paused": 0}', b"{}"):
        assert post(agent, "/api/pause", body).status == 400, body
    assert sampling_paused(agent) is True

    assert post(agent, "/api/pause", b'{"paused": false}').json() == {"ok": True, "paused": False}
    assert (sampling_paused(agent), metrics_paused(agent)) == (False, 0)


def test_a_lock_file_that_cannot_be_made_leaves_the_program_running_unguarded(launch, tmp_path):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("a file where the data folder's parent should be")
    agent = launch(env={"XDG_DATA_HOME": str(blocker)})
    agent.poll_state(lambda s: s["running"], what="running")
    lock = blocker / "zarvo-desktop" / "instance.lock"
    assert [m for level, m in log_messages(agent.lines())
            if level == "WARNING" and "instance lock" in m] == [
        f"cannot open the instance lock {lock}: Not a directory; a second start will not find"
        " this one"], agent.stderr
