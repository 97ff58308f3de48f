"""The serial backend against a virtual instrument: one line per sample, the command written
before each read, the read time-out, an unplugged port, and the numbers sent on."""

import json
import threading
import time

import pytest

from conftest import poll, write_settings

KEY = "k-0123456789"


def start(launch, home, instrument, address, **settings):
    values = {"api_key": KEY, "api_url": address, "backend": "serial",
              "serial_port": str(instrument.port), "serial_baud": 9600, "serial_timeout": 0.3,
              "sample_hz": 4, "infer_interval": 300}
    values.update(settings)
    write_settings(home, **values)
    return launch()


def readings_seen(agent, count, timeout=5.0) -> list:
    """The distinct non-empty readings the state shows, in order, until `count` of them."""
    seen, stamps = [], set()

    def collect():
        state = agent.state()
        if state["latest_reading"] and state["timestamp"] not in stamps:
            stamps.add(state["timestamp"])
            items = list(state["latest_reading"].items())
            if not seen or seen[-1] != items:
                seen.append(items)
        return len(seen) >= count

    poll(collect, timeout)
    return seen


def silent_rounds(agent, rounds=2):
    """Waits until the agent has sampled the silent line a few times."""
    return agent.poll_state(lambda s: s["running"] and s["buffer_size"] >= rounds
                            and s["latest_reading"] == {}, what="empty readings")


# written bytes -> the readings that follow, in order, as (key, value) pairs
LINES = {
    "values and text": (b"23.5, 48.2,OK\r\n",
                        [[("raw", "23.5, 48.2,OK"), ("ch0", 23.5), ("ch1", 48.2),
                          ("ch2_raw", "OK")]]),
    "empty field": (b"1,,2\n", [[("raw", "1,,2"), ("ch0", 1.0), ("ch1_raw", ""),
                                 ("ch2", 2.0)]]),
    "malformed UTF-8": (b"4\xff5, 6\n", [[("raw", "4\ufffd5, 6"), ("ch0_raw", "4\ufffd5"),
                                         ("ch1", 6.0)]]),
    "partial line, then silence": (b"12.5,ab", [[("raw", "12.5,ab"), ("ch0", 12.5),
                                                 ("ch1_raw", "ab")]]),
    "two lines, one per sample": (b"7\n8,x\n", [[("raw", "7"), ("ch0", 7.0)],
                                                [("raw", "8,x"), ("ch0", 8.0),
                                                 ("ch1_raw", "x")]]),
}


@pytest.mark.parametrize("case", LINES.keys())
def test_line_becomes_reading(launch, home, instrument, case):
    data, expected = LINES[case]
    agent = start(launch, home, instrument, "http://127.0.0.1:1")
    state = silent_rounds(agent)
    assert state["backend"] == "serial", state

    instrument.write(data)

    assert readings_seen(agent, len(expected)) == expected, f"<< {data!r}"
    # Silence again once the line has been taken.
    silent_rounds(agent, rounds=1)


COMMANDS = {"R": b"R", "MEAS?": b"MEAS?", "µ": "µ".encode()}


@pytest.mark.parametrize("command", COMMANDS.keys())
def test_command_is_written_before_each_read(launch, home, instrument, command):
    sent = COMMANDS[command]
    instrument.reply(sent, b"7.25,on\n")
    agent = start(launch, home, instrument, "http://127.0.0.1:1", serial_read_cmd=command)

    seen = readings_seen(agent, 1)
    poll(lambda: len(instrument.received()) >= 2 * len(sent), 5.0)

    assert seen[0] == [("raw", "7.25,on"), ("ch0", 7.25), ("ch1_raw", "on")], f"<< {command}"
    received = instrument.received()
    # Exactly the command's bytes once per sample: no line end, nothing else.
    assert received and received == sent * (len(received) // len(sent)), (
        f"<< {command}: {received!r}")


def test_read_time_out_counts_from_the_start_of_the_read(launch, home, instrument):
    # A byte every 0.3 s and never a line feed: a read that gives up 1 s after it began
    # holds a few bytes; one that waited for a pause in the bytes would hold them all.
    agent = start(launch, home, instrument, "http://127.0.0.1:1", serial_timeout=1.0,
                  sample_hz=10)
    silent_rounds(agent, rounds=1)
    done = threading.Event()

    def drip():
        for _ in range(12):
            instrument.write(b"7")
            time.sleep(0.3)
        done.set()

    dripper = threading.Thread(target=drip, daemon=True)
    dripper.start()
    seen = []

    def collect():
        raw = agent.state()["latest_reading"].get("raw")
        if raw and (not seen or seen[-1] != raw):
            seen.append(raw)
        return done.is_set()

    poll(collect, 10.0)
    dripper.join()

    assert len(seen) >= 2, seen
    assert all(set(raw) == {"7"} and len(raw) <= 6 for raw in seen), seen


def test_unplugged_instrument_gives_serial_error_and_sampling_goes_on(launch, home,
                                                                     instrument):
    instrument.reply(b"R", b"1.5\n")
    agent = start(launch, home, instrument, "http://127.0.0.1:1", serial_read_cmd="R")
    agent.poll_state(lambda s: s["latest_reading"].get("ch0") == 1.5, what="a line")

    instrument.vanish()

    state = agent.poll_state(lambda s: "serial_error" in s["latest_reading"],
                             what="serial_error")
    reading = state["latest_reading"]
    assert list(reading) == ["serial_error"], reading
    assert isinstance(reading["serial_error"], str) and reading["serial_error"], reading
    stamps = set()
    later = agent.poll_state(lambda s: stamps.add(s["timestamp"]) or len(stamps) >= 3,
                             what="more rounds after the port vanished")
    assert later["running"] and list(later["latest_reading"]) == ["serial_error"], later
    assert agent.running()


# instrument's answer -> the body sent to the service
PAYLOADS = {
    "numbers and text": (b"12.5, 512, nan, -inf, 1e-05, OK,\n",
                         b'{"ch0": 12.5, "ch1": 512.0, "ch2": NaN, "ch3": -Infinity, '
                         b'"ch4": 1e-05}'),
    "text only": (b"OK,ready\n", b"{}"),
}


@pytest.mark.parametrize("case", PAYLOADS.keys())
def test_only_the_numbers_of_a_serial_reading_are_sent(launch, home, instrument,
                                                       fake_service, case):
    answer, body = PAYLOADS[case]
    service = fake_service()
    instrument.reply(b"R", answer)
    agent = start(launch, home, instrument, service.url, serial_read_cmd="R", serial_timeout=1.0,
                  infer_interval=0)

    posts = service.wait_requests("POST", count=2)

    assert [p.body for p in posts] == [body] * len(posts), f"<< {case}"
    reading = agent.poll_state(lambda s: s["latest_reading"])["latest_reading"]
    assert reading["raw"] == answer.decode().strip(), f"<< {case}: {reading}"
    assert list(json.loads(posts[0].body)) == [k for k, v in reading.items()
                                               if not isinstance(v, str)], f"<< {case}"


def test_named_channels_head_the_csv_and_name_alert_rules(launch, home, instrument):
    instrument.reply(b"R", b"85.5, 101.3,OK\n")
    agent = start(launch, home, instrument, "http://127.0.0.1:1", serial_read_cmd="R",
                  serial_channels="temperature \u00b0C, pressure kPa, state",
                  alert_1="temperature above 80", alert_2="ch1 above 100",
                  alert_3="pressure below 100")
    agent.poll_state(lambda s: s["latest_reading"].get("ch0") == 85.5, what="a line")
    # The readings keep their keys; the settings answer says what the names stand for.
    assert list(agent.state()["latest_reading"]) == ["raw", "ch0", "ch1", "ch2_raw"]
    assert agent.request("/api/settings").json()["channels"] == [
        {"key": "ch0", "name": "temperature", "unit": "\u00b0C"},
        {"key": "ch1", "name": "pressure", "unit": "kPa"},
        {"key": "ch2", "name": "state", "unit": ""}]

    # A rule naming a channel fires on its key's value, and keeps its own text.
    assert poll(lambda: len(agent.request("/api/alerts").json()["alerts"]) >= 2, 10.0)
    alerts = agent.request("/api/alerts").json()["alerts"]
    assert sorted((a["rule"], a["value"]) for a in alerts) == [
        ("ch1 above 100", "101.3"), ("temperature above 80", "85.5")], alerts
    tested = agent.request("/api/alerts/test", method="POST",
                           body=json.dumps({"rule": "pressure above 100"}).encode()).json()
    assert (tested["holds"], tested["value"]) == (True, "101.3"), tested

    # The CSV: the keys by default, as before; the names and units with names=1, the rows alike.
    plain = agent.request("/api/history.csv?range=60").body.decode().split("\r\n")
    named = agent.request("/api/history.csv?range=60&names=1").body.decode().split("\r\n")
    assert plain[0].startswith("time,raw,ch0,ch1,ch2_raw"), plain[0]
    assert named[0] == plain[0].replace(
        "ch0,ch1,ch2_raw", "temperature (\u00b0C),pressure (kPa),state (text)"), named[0]
    assert named[1] == plain[1] and "85.5,101.3,OK" in plain[1], (plain[1], named[1])
    sheet = agent.request("/api/history.csv?range=60&form=sheet&names=1").body.decode()
    assert sheet.startswith("time (UTC),raw,temperature (\u00b0C),pressure (kPa),state (text)"), (
        sheet[:200])
    assert agent.request("/api/history.csv?range=60&names=yes").status == 400

    # Renamed from the settings view: in force at once, the program still running.
    answer = agent.request("/api/settings", method="POST",
                           body=json.dumps({"serial_channels": "level m"}).encode()).json()
    assert answer["ok"] is True and answer["restart_needed"] == [], answer
    header = agent.request("/api/history.csv?range=60&names=1").body.decode().split("\r\n")[0]
    assert header.startswith("time,raw,level (m),ch1,ch2_raw"), header
    tested = agent.request("/api/alerts/test", method="POST",
                           body=json.dumps({"rule": "level above 80"}).encode()).json()
    assert tested["holds"] is True, tested
