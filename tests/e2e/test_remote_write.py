"""Remote write from the program itself: its series reach a central Prometheus with their
labels, the readings of an outage follow once the receiver is back, and what a receiver answers
(an error, a refusal, nothing at all) is handled as it should be, the token never logged."""

import json
import signal
import socket
import time
import urllib.parse

import pytest

from conftest import free_port, log_path, poll, write_settings
from fakes import Answer, FakeService
from test_prometheus import SHIPPED, http_get, query, start_prometheus, tool  # noqa: F401

LABELS = "desktop=lab-07, room=b2"
TOKEN = "rw-0123456789abcdefghijklmnopqrstuvwxyz"
WRITE_PATH = "/api/v1/write"
ARRIVAL_SECONDS = 60.0


def central(start_prometheus, tmp_path, port):
    """The shipped central server, with its out-of-order window, on 127.0.0.1:port."""
    return start_prometheus("central", [
        tool("prometheus"), f"--config.file={SHIPPED / 'central.yml'}",
        "--web.enable-remote-write-receiver", f"--storage.tsdb.path={tmp_path / 'central-data'}",
        f"--web.listen-address=127.0.0.1:{port}"], port)


def sending_to(home, url, **settings):
    write_settings(home, remote_write_url=url, remote_write_labels=LABELS, **settings)


def logged(agent) -> str:
    return agent.stderr + "\n" + log_path(agent.home).read_text(errors="replace")


def test_the_series_arrive_with_their_labels(tmp_path, home, launch, start_prometheus):
    port = free_port()
    server = central(start_prometheus, tmp_path, port)
    sending_to(home, f"http://127.0.0.1:{port}{WRITE_PATH}", remote_write_interval=1)
    agent = launch()
    agent.poll_state(lambda s: s["running"] and s["latest_reading"], what="a host reading")
    served = agent.request("/metrics").body.decode()
    node_figure = next((line.split("{")[0].split(" ")[0] for line in served.splitlines()
                        if line.startswith("node_")), None)
    wanted = ["zarvo_up", "zarvo_cpu_percent"] + ([node_figure] if node_figure else [])
    expected = {"job": "zarvo", "instance": socket.gethostname(), "desktop": "lab-07",
                "room": "b2"}

    def arrived():
        server.check_running()
        return all(query(port, f'{name}{{desktop="lab-07"}}') for name in wanted)

    assert poll(arrived, ARRIVAL_SECONDS), f"{wanted} not all on the receiver:\n{agent.stderr}"
    for name in wanted:
        found = query(port, f'{name}{{desktop="lab-07"}}')
        labels = {k: v for k, v in found[0]["metric"].items() if k != "__name__"}
        assert expected.items() <= labels.items(), (name, found)
    assert [s["value"][1] for s in query(port, 'zarvo_up{desktop="lab-07"}')] == ["1"]
    # /metrics tells that the sending works.
    metrics = agent.request("/metrics").body.decode()
    sent = [line for line in metrics.splitlines()
            if line.startswith("zarvo_remote_write_samples_total ")]
    assert sent and int(sent[0].split()[1]) > 0, metrics
    assert "zarvo_remote_write_last_success_timestamp_seconds " in metrics


def test_the_readings_of_an_outage_arrive_once_the_receiver_is_back(tmp_path, home, launch,
                                                                   start_prometheus):
    port = free_port()
    server = central(start_prometheus, tmp_path, port)
    # Live samples every 5 s: only the history sends the outage's readings at one a second.
    sending_to(home, f"http://127.0.0.1:{port}{WRITE_PATH}", remote_write_interval=5)
    agent = launch()
    assert poll(lambda: query(port, 'zarvo_cpu_percent{desktop="lab-07"}'), ARRIVAL_SECONDS), \
        agent.stderr
    server.proc.send_signal(signal.SIGTERM)
    server.proc.wait(30)
    # The port stays this test's through the outage: bound but not listening, so the
    # program's sends are refused as by a stopped server, and no other test takes it.
    with socket.socket() as held:
        held.bind(("127.0.0.1", port))
        outage_start = time.time()
        time.sleep(40)
        outage_end = time.time()
    server = central(start_prometheus, tmp_path, port)
    span = int(outage_end - outage_start) - 2
    at = outage_end - 1

    def counted():
        found = query_at(port, span, at)
        return found and float(found[0]["value"][1]) >= 0.8 * span and found

    found = poll(counted, ARRIVAL_SECONDS)
    assert found, f"the outage's readings did not arrive: {query_at(port, span, at)}\n{agent.stderr}"
    assert "Remote write: sending the readings of the" in agent.stderr


def test_a_program_stopped_during_an_outage_fills_it_when_started_again(tmp_path, home, launch,
                                                                      start_prometheus):
    port = free_port()
    server = central(start_prometheus, tmp_path, port)
    sending_to(home, f"http://127.0.0.1:{port}{WRITE_PATH}", remote_write_interval=5)
    agent = launch()
    assert poll(lambda: query(port, 'zarvo_cpu_percent{desktop="lab-07"}'), ARRIVAL_SECONDS), \
        agent.stderr
    server.proc.send_signal(signal.SIGTERM)
    server.proc.wait(30)
    with socket.socket() as held:
        held.bind(("127.0.0.1", port))
        outage_start = time.time()
        time.sleep(25)
        agent.send_signal(signal.SIGTERM)
        assert agent.wait_exit() == 0
        first_run_end = time.time()
        # Started again while the receiver still cannot be reached.
        again = launch()
        again.wait_line(r"\[WARNING\] Remote write to .* failed")
        time.sleep(5)
    server = central(start_prometheus, tmp_path, port)
    # The first run's part of the outage, which only the history on disk still holds.
    span = int(first_run_end - outage_start) - 2
    at = first_run_end - 1

    def counted():
        found = query_at(port, span, at)
        return found and float(found[0]["value"][1]) >= 0.8 * span and found

    found = poll(counted, ARRIVAL_SECONDS)
    assert found, f"the outage's readings did not arrive: {query_at(port, span, at)}\n{again.stderr}"
    assert "Remote write: sending the readings of the" in again.stderr


def query_at(port, span, at):
    """count_over_time of the readings' processor series over the `span` s before `at`."""
    status, body = http_get(port, "/api/v1/query?" + urllib.parse.urlencode({
        "query": f'count_over_time(zarvo_cpu_percent{{desktop="lab-07"}}[{span}s])',
        "time": f"{at:.3f}"}))
    answer = json.loads(body)
    assert status == 200, answer
    return answer["data"]["result"]


@pytest.fixture
def receiver():
    fake = FakeService()
    yield fake
    fake.stop()


def test_a_500_is_retried_with_the_same_samples_and_the_token_is_never_logged(home, launch,
                                                                           receiver):
    receiver.routes[("POST", WRITE_PATH)] = Answer(500, b"busy")
    sending_to(home, receiver.url + WRITE_PATH, remote_write_token=TOKEN)
    agent = launch()
    first = receiver.wait_requests("POST", 1, timeout=20)[0]
    receiver.routes[("POST", WRITE_PATH)] = Answer(204, b"")
    second = receiver.wait_requests("POST", 2, timeout=20)[1]
    assert second.body == first.body
    for name, value in [("Content-Encoding", "snappy"), ("Content-Type", "application/x-protobuf"),
                        ("X-Prometheus-Remote-Write-Version", "0.1.0"),
                        ("User-Agent", "zarvo-desktop/1.2.0"),
                        ("Authorization", f"Bearer {TOKEN}")]:
        assert first.header(name) == value, name
    agent.wait_line(r"\[WARNING\] Remote write to .* failed \(status 500: busy\)")
    assert poll(lambda: "zarvo_remote_write_failures_total 1" in
                agent.request("/metrics").body.decode(), 10)
    agent.wait_line(r"\[INFO\] Headless\.")
    agent.send_signal(signal.SIGTERM)
    agent.wait_exit()
    assert TOKEN not in logged(agent)


def test_a_400_drops_the_samples_with_one_warning_a_minute(home, launch, receiver):
    receiver.routes[("POST", WRITE_PATH)] = Answer(400, b"out of bounds")
    sending_to(home, receiver.url + WRITE_PATH, remote_write_interval=1)
    agent = launch()
    sent = receiver.wait_requests("POST", 4, timeout=20)
    # Each second's samples once, never the refused ones again.
    assert len({r.body for r in sent}) == len(sent)
    warnings = [line for line in agent.lines() if "the receiver refused" in line]
    assert len(warnings) == 1, agent.stderr
    assert "[WARNING]" in warnings[0] and "(status 400: out of bounds)" in warnings[0], warnings


def test_a_stop_during_a_hung_send_ends_the_program(home, launch, receiver):
    receiver.routes[("POST", WRITE_PATH)] = Answer(hang=True)
    sending_to(home, receiver.url + WRITE_PATH)
    agent = launch()
    agent.wait_line(r"\[INFO\] Headless\.")  # the signals are taken from here on
    receiver.wait_requests("POST", 1, timeout=20)
    agent.send_signal(signal.SIGTERM)
    # A bound against a hang, not a measure: the stop waits about 2 s for the send.
    assert agent.wait_exit(timeout=10) == 0
