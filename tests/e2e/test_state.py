"""The agent state served at /api/state: its members, the host readings and the API key."""

import datetime
import re
import time

import pytest

from conftest import config_path, log_path

MEMBERS = ["running", "service", "backend", "agent_version", "infer_interval",
           "seconds_until_next", "buffer_size", "latest_reading", "last_inference", "api_url",
           "api_key_masked", "log_path", "has_api_key", "config_path", "timestamp"]
CORE_READING = ["cpu_percent", "mem_percent", "mem_used_mb", "disk_percent", "net_bytes_sent",
                "net_bytes_recv"]
UTC_STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00$")


def parse_stamp(text: str) -> datetime.datetime:
    assert UTC_STAMP.match(text), f"bad time stamp {text!r}"
    return datetime.datetime.fromisoformat(text)


def test_first_answer_already_names_log_and_settings_files(launch, home):
    agent = launch()

    state = agent.state()

    assert list(state) == MEMBERS
    assert state["log_path"] == str(log_path(home))
    assert state["config_path"] == str(config_path(home))
    assert state["agent_version"] == "1.2.0"
    if not state["running"]:
        assert (state["latest_reading"], state["timestamp"]) == ({}, ""), state


def test_local_metrics_worker_publishes_host_readings(launch):
    agent = launch()

    state = agent.poll_state(lambda s: s["running"], what="running")
    body = agent.request("/api/state").body.decode("ascii")

    assert list(state) == MEMBERS
    assert {k: state[k] for k in MEMBERS if k not in ("latest_reading", "timestamp", "log_path",
                                                       "config_path")} == {
        "running": True, "service": "voltmere", "backend": "psutil", "agent_version": "1.2.0",
        "infer_interval": 300, "seconds_until_next": 300, "buffer_size": 0,
        "last_inference": None, "api_url": "https://api.zarvo.example", "api_key_masked": "",
        "has_api_key": False}
    reading = state["latest_reading"]
    assert list(reading)[:6] == CORE_READING, reading
    for key in ("cpu_percent", "mem_percent", "disk_percent"):
        assert isinstance(reading[key], float) and 0 <= reading[key] <= 100, f"<< {key}: {reading}"
    assert isinstance(reading["mem_used_mb"], float) and reading["mem_used_mb"] > 0, reading
    assert round(reading["mem_used_mb"], 1) == reading["mem_used_mb"], reading
    for key in ("net_bytes_sent", "net_bytes_recv"):
        # Whole numbers in the JSON text itself: 512, never 512.0.
        assert re.search(rf'"{key}": \d+[,}}]', body), f"<< {key}: {body}"
    assert all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in reading.values())
    assert "_ts" not in reading
    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs(parse_stamp(state["timestamp"]) - now) < datetime.timedelta(minutes=1), state
    # The writer's separators: a blank after every comma and colon.
    assert body.startswith('{"running": true, "service": "voltmere", "backend": "psutil"'), body


def test_a_new_reading_about_every_second(launch):
    agent = launch()
    stamps = []

    def three_stamps(state):
        if state["timestamp"] and state["timestamp"] not in stamps:
            stamps.append(state["timestamp"])
        return len(stamps) >= 3

    agent.poll_state(three_stamps, timeout=6.0, what="three readings")

    times = [parse_stamp(s) for s in stamps]
    gaps = [(b - a).total_seconds() for a, b in zip(times, times[1:])]
    # One second of waiting plus a 0.1 s processor window between two publications.
    assert all(0.95 <= gap <= 3.0 for gap in gaps), gaps


LONG_KEY = "0123456789abcdefghijklmnopqrstuv"  # 32 code points
# 32 code points, far more bytes.
WIDE_KEY = "äöüßéèêëïîôœùûÿçåøæñ€漢字aé✓xy2345"

# name -> (api_key line in the settings file or None, has_api_key, api_key_masked)
API_KEYS = {
    "missing": (None, False, ""),
    "empty": ('api_key: ""', False, ""),
    "null": ("api_key:", False, ""),
    "placeholder": ('api_key: "YOUR_API_KEY_HERE"', False, ""),
    "placeholder in lower case": ('api_key: "your_api_key_here"', True, "********"),
    "blanks only": ('api_key: "   "', True, "********"),
    "1 character": ('api_key: "k"', True, "********"),
    "31 ASCII": (f'api_key: "{LONG_KEY[:31]}"', True, "********"),
    "31 code points, 60 bytes": (f'api_key: "{WIDE_KEY[:31]}"', True, "********"),
    "32 ASCII": (f'api_key: "{LONG_KEY}"', True, "0123456789****stuv"),
    "35 ASCII": (f'api_key: "{LONG_KEY}xyz"', True, "0123456789****vxyz"),
    "32 code points": (f'api_key: "{WIDE_KEY}"', True, "äöüßéèêëïî****2345"),
    "33 code points": (f'api_key: "漢{WIDE_KEY}"', True, "漢äöüßéèêëï****2345"),
}


@pytest.mark.parametrize("case", API_KEYS.keys())
def test_api_key_is_shown_masked(launch, home, case):
    line, has_key, masked = API_KEYS[case]
    settings = config_path(home)
    settings.parent.mkdir()
    # An address where nothing listens, so that a worker with a key reaches no service.
    settings.write_text((line + "\n" if line else "") + 'api_url: "http://127.0.0.1:1"\n',
                        encoding="utf-8")

    agent = launch()
    state = agent.poll_state(
        lambda s: (s["has_api_key"], s["api_key_masked"]) == (has_key, masked)
        and (has_key or s["running"]), what=f"{has_key}, {masked!r} << {line}")
    body = agent.request("/api/state").body

    # Characters outside ASCII travel as \u escapes.
    assert body.isascii(), f"<< {line}: {body!r}"
    assert list(state) == MEMBERS
    key = line.split('"')[1] if line and '"' in line else ""
    if len(key) >= 32:
        assert key not in str(state), f"<< {line}: the whole key is shown"


def test_live_answer_holds_the_state_and_its_neighbours_answers(launch):
    agent = launch()
    agent.poll_state(lambda s: s["timestamp"], what="a reading")
    paused = agent.request("/api/pause", method="POST", body=b'{"paused": true}')
    assert paused.status == 200, paused
    time.sleep(1.5)  # a reading taken as the pause came is published by now
    state_body = agent.request("/api/state").body

    live = agent.request("/api/live")
    with_anomalies = agent.request("/api/live?anomalies=900")

    assert live.status == 200 and with_anomalies.status == 200, (live, with_anomalies)
    # The state's own bytes, as /api/state gives them, nothing added to it.
    assert live.body.startswith(b'{"state": ' + state_body + b', "network": '), live
    answer = live.json()
    assert list(answer) == ["state", "network", "alerts", "sampling"]
    assert list(answer["state"]) == MEMBERS
    assert answer["sampling"] == agent.request("/api/sampling").json() == {"paused": True}
    assert answer["alerts"] == agent.request("/api/alerts").json()
    names = [entry["name"] for entry in agent.request("/api/host/network").json()["interfaces"]]
    assert [entry["name"] for entry in answer["network"]["interfaces"]] == names
    anomalies = with_anomalies.json()
    assert list(anomalies) == ["state", "network", "alerts", "sampling", "anomalies"]
    assert anomalies["state"] == answer["state"]
    expected = agent.request("/api/anomalies?range=900").json()
    assert list(anomalies["anomalies"]) == list(expected)
    assert anomalies["anomalies"]["enabled"] == expected["enabled"]


def test_live_answer_is_refused_and_allowed_as_the_state_is(launch):
    agent = launch()
    port = agent.port
    cases = [
        # (what, request keyword arguments)
        ("the own Host", {}),
        ("localhost", {"host": f"localhost:{port}"}),
        ("no Host", {"host": None}),
        ("another site's Host", {"host": f"evil.example:{port}"}),
        ("a rebinding name", {"host": f"127.0.0.1.evil.example:{port}"}),
        ("another site's page", {"headers": [("Origin", "http://evil.example"),
                                             ("Sec-Fetch-Site", "cross-site")]}),
        ("HEAD", {"method": "HEAD"}),
        ("POST", {"method": "POST", "body": b"{}"}),
    ]
    for what, arguments in cases:
        state = agent.request("/api/state", **arguments)
        for target in ("/api/live", "/api/live?anomalies=60"):
            live = agent.request(target, **arguments)
            assert live.status == state.status, (what, target, live, state)
            drop = ("Date", "Content-Length")
            assert ([name for name in live.header_names() if name not in drop] ==
                    [name for name in state.header_names() if name not in drop]), (what, live)
            # Only the dashboard's own page may read either answer.
            assert (live.header("Access-Control-Allow-Origin") ==
                    state.header("Access-Control-Allow-Origin")), (what, live)
            assert (live.body == b"") == (state.body == b""), (what, live)
    assert agent.request("/api/live?anomalies=0").status == 400
