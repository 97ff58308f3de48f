"""The settings view's routes: every key the program reads with its value and default, changes
checked key by key and saved all or nothing, the key removed or shown only masked, the real
start-at-login state, and refusals of other sites."""

import json

import pytest
import yaml

from conftest import binary_path, config_path, free_port, log_messages, poll, write_settings
from test_control import origin_cases
from test_desktop_control import autostart_file, entry_text

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"
MASKED = f"{KEY[:10]}****{KEY[-4:]}"

DEFAULTS = {
    "api_url": "https://api.zarvo.example", "service": "voltmere", "backend": "psutil",
    "sample_hz": 1, "infer_interval": 300, "serial_port": "/dev/ttyUSB0", "serial_baud": 9600,
    "serial_timeout": 2.0, "serial_read_cmd": "", "serial_channels": "", "dashboard_port": 0,
    "history_days": 30,
    "metrics_users": "", "close_to_tray": False, "start_hidden": False,
    "remote_write_url": "", "remote_write_interval": 15, "remote_write_labels": "",
    "remote_write_token": "", "remote_write_backfill_hours": 24,
    "local_detection": True, "anomaly_threshold": 0.7, "sample_without_key": False,
}
TOKEN = "rw-0123456789abcdefghijklmnopqrstuvwxyz"


def post(agent, body, headers=()):
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    return agent.request("/api/settings", method="POST", body=data, headers=headers)


def start_local(launch, home, **settings):
    write_settings(home, **{"api_url": f"http://127.0.0.1:{free_port()}", **settings})
    agent = launch()
    agent.poll_state(lambda s: s["running"], what="running")
    return agent


def test_settings_show_every_key_with_its_value_and_default(launch, home):
    agent = start_local(launch, home, sample_hz=4, api_key=KEY, alert_2="cpu_percent above 9",
                        alert_1="inference.nope is maybe", remote_write_token=TOKEN)
    answer = agent.request("/api/settings")

    assert answer.status == 200 and answer.header("Content-Type") == "application/json"
    body = answer.json()
    shown = body["settings"]
    assert list(shown) == list(DEFAULTS)
    for name, default in DEFAULTS.items():
        assert shown[name]["default"] == default, name
    assert shown["sample_hz"] == {"value": 4, "default": 1, "set": True}
    assert shown["serial_baud"] == {"value": 9600, "default": 9600, "set": False}
    assert body["api_key_masked"] == MASKED and body["api_key_set"] is True
    assert body["alerts"] == [
        {"key": "alert_1", "rule": "inference.nope is maybe",
         "error": body["alerts"][0]["error"]},
        {"key": "alert_2", "rule": "cpu_percent above 9", "error": ""},
    ]
    assert body["alerts"][0]["error"] != ""
    assert body["channels"] == []  # serial_channels names none
    assert body["start_at_login"] is False
    assert KEY not in answer.body.decode()
    # The token too is a secret: shown masked as the key is, never in the clear.
    assert shown["remote_write_token"] == {"value": "", "default": "", "set": True,
                                           "masked": f"{TOKEN[:10]}****{TOKEN[-4:]}"}
    assert TOKEN not in answer.body.decode()


# key: (valid values and what the file then holds, invalid values)
KEY_CASES = {
    "api_url": ([("http://127.0.0.1:1", "http://127.0.0.1:1"), ("HTTPS://h.example/v1", None)],
                ["ftp://h", "h.example", "http://", "https:///x", 5]),
    "service": ([("maintenance", None), ("", None)], [5, ["a"]]),
    "backend": ([("serial", None), ("psutil", None)], ["Serial", "other", 1]),
    "sample_hz": ([(2.5, None), ("0.5", 0.5), (10, None)], [0, -1, "fast", True, 1e999]),
    "infer_interval": ([(1, None), ("60", 60)], [0, -5, 2.9, "1.5", False]),
    "serial_port": ([("/dev/ttyACM0", None), ("COM3", None)], ["", 3, "/dev/tty\u0000x"]),
    "serial_baud": ([(115200, None), ("19200", 19200)],
                    [9600.0, "9600.0", 0, -9600, 4294967296, True, "fast"]),
    "serial_timeout": ([(0, None), (0.5, None), ("3", 3.0)], [-1, 1e10, "soon"]),
    "serial_read_cmd": ([("READ?\n", None), ("", None)], [1, True]),
    "serial_channels": ([("temperature °C, , flow l / min", None), ("", None)],
                        ["a, a", "7up", "cpu_percent %", "ch3", 5]),
    "dashboard_port": ([(0, None), (65535, None), ("8080", 8080)], [-1, 65536, 80.5]),
    "history_days": ([(0, None), (3650, None)], [3651, -1, 1.5, "x"]),
    "metrics_users": ([("prometheus, node", None), ("", None)], [5, ["prometheus"]]),
    "close_to_tray": ([(True, None), ("False", False)], [1, "yes", "on"]),
    "start_hidden": ([(False, None), ("TRUE", True)], [0, "no"]),
    "local_detection": ([(False, None), ("true", True)], [1, "off"]),
    "anomaly_threshold": ([(0.5, None), ("0.9", 0.9), (1, None)], [0, -0.1, 1.5, "high", True]),
    "sample_without_key": ([(True, None), ("false", False)], [0, "yes"]),
    "alert_1": ([("cpu_percent above 90 for 30 s", None), ("  inference error ", "inference error")],
                ["cpu_percent abovee 3", 5]),
}


def test_each_invalid_value_is_refused_under_its_key_and_changes_nothing(launch, home):
    agent = start_local(launch, home)
    path = config_path(home)
    before = path.read_bytes()
    failures = []
    for name, (_, invalid) in KEY_CASES.items():
        for value in invalid:
            answer = post(agent, {name: value})
            body = answer.json()
            if (answer.status != 200 or body["ok"] is not False or list(body["errors"]) != [name]
                    or not body["errors"][name]):
                failures.append(f"<< {name}={value!r}: {answer.status_line} {body}")
    assert not failures, "\n".join(failures)
    assert path.read_bytes() == before


def test_each_valid_value_is_saved_as_the_program_reads_it(launch, home):
    agent = start_local(launch, home)
    path = config_path(home)
    rounds = max(len(valid) for valid, _ in KEY_CASES.values())
    for index in range(rounds):
        change = {name: valid[index][0] for name, (valid, _) in KEY_CASES.items()
                  if index < len(valid)}
        answer = post(agent, change)
        assert answer.json()["ok"] is True, f"<< {change}: {answer.body.decode()}"
        saved = yaml.safe_load(path.read_text())
        shown = answer.json()["settings"]["settings"]
        for name, (valid, _) in KEY_CASES.items():
            if index >= len(valid):
                continue
            value, stored = valid[index]
            expected = value if stored is None else stored
            assert saved[name] == expected, f"<< {name}={value!r}"
            if name in shown:
                assert shown[name] == {"value": expected, "default": DEFAULTS[name],
                                       "set": True}, f"<< {name}={value!r}"


def test_a_change_is_all_or_nothing(launch, home):
    agent = start_local(launch, home, sample_hz=1)
    path = config_path(home)
    before = path.read_bytes()

    answer = post(agent, {"sample_hz": 5, "serial_baud": "9600.0", "backend": "serial",
                          "unknown_key": 1, "alert_3": "cpu_percent above"})

    assert answer.json()["ok"] is False
    assert sorted(answer.json()["errors"]) == ["alert_3", "serial_baud", "unknown_key"]
    assert path.read_bytes() == before
    assert [t for _, t in log_messages(agent.lines()) if t.startswith("Settings saved")] == []
    assert agent.request("/api/settings").json()["settings"]["sample_hz"]["value"] == 1


def test_an_empty_change_saves_nothing_and_restarts_nothing(launch, home):
    agent = start_local(launch, home, note="by hand")
    path = config_path(home)
    path.write_text(path.read_text() + "# a comment\n")
    before = path.read_bytes()

    answer = post(agent, {})

    assert answer.json()["ok"] is True and answer.json()["restart_needed"] == []
    assert answer.json()["settings"] == agent.request("/api/settings").json()
    assert path.read_bytes() == before
    assert [t for _, t in log_messages(agent.lines()) if "Settings saved" in t] == []


def test_null_removes_a_key_and_its_default_applies(launch, home):
    agent = start_local(launch, home, infer_interval=60, alert_1="cpu_percent above 1")

    answer = post(agent, {"infer_interval": None, "alert_1": None})

    assert answer.json()["ok"] is True
    saved = yaml.safe_load(config_path(home).read_text())
    assert "infer_interval" not in saved and "alert_1" not in saved
    assert answer.json()["settings"]["settings"]["infer_interval"] == {
        "value": 300, "default": 300, "set": False}
    assert answer.json()["settings"]["alerts"] == []


def test_a_saved_key_is_shown_masked_only_and_an_empty_key_removes_it(launch, home):
    agent = start_local(launch, home)

    answer = post(agent, {"api_key": f"  {KEY} "})
    assert answer.json()["ok"] is True and KEY not in answer.body.decode()
    assert answer.json()["settings"]["api_key_masked"] == MASKED
    assert yaml.safe_load(config_path(home).read_text())["api_key"] == KEY
    agent.poll_state(lambda s: s["has_api_key"], what="the sampling worker")
    assert KEY not in agent.request("/api/settings").body.decode()

    answer = post(agent, {"api_key": ""})
    assert answer.json()["ok"] is True
    assert answer.json()["settings"]["api_key_set"] is False
    assert "api_key" not in yaml.safe_load(config_path(home).read_text())
    # Back to local metrics.
    agent.poll_state(lambda s: not s["has_api_key"] and s["running"], what="local metrics")
    assert not any(KEY in line for line in agent.lines())


def test_the_dashboard_port_takes_effect_at_the_next_start_and_says_so(launch, home):
    agent = start_local(launch, home)
    port = free_port()

    answer = post(agent, {"dashboard_port": port, "sample_hz": 2})

    assert answer.json()["ok"] is True and answer.json()["restart_needed"] == ["dashboard_port"]
    assert post(agent, {"metrics_users": "prometheus"}).json()["restart_needed"] == [
        "metrics_users"]
    assert post(agent, {"history_days": 7}).json()["restart_needed"] == ["history_days"]
    assert agent.request("/api/state").status == 200  # still served where it was
    assert post(agent, {"sample_hz": 3}).json()["restart_needed"] == []


@pytest.mark.parametrize("entry,expected", [
    (None, False),
    ("ours", True),
    ("another program", False),
    ("ours, hand-spaced", True),
], ids=["no entry", "entry for this program", "entry for another", "Exec with blanks"])
def test_start_at_login_is_read_from_the_entry(launch, home, entry, expected):
    program = str(binary_path().resolve())
    if entry is not None:
        autostart_file(home).parent.mkdir(parents=True)
        text = entry_text(program if entry != "another program" else "/usr/bin/other")
        if entry == "ours, hand-spaced":
            text = text.replace("Exec=", "Exec = ")
        autostart_file(home).write_text(text)
    agent = start_local(launch, home)

    assert agent.request("/api/settings").json()["start_at_login"] is expected

    # Switched from the page, the state follows the entry, not a remembered flag.
    agent.request("/api/startup", method="POST", body=json.dumps({"enabled": True}).encode())
    assert agent.request("/api/settings").json()["start_at_login"] is True
    autostart_file(home).unlink()
    assert agent.request("/api/settings").json()["start_at_login"] is False


def test_changes_from_other_sites_are_refused_and_change_nothing(launch, home):
    agent = start_local(launch, home)
    path = config_path(home)
    failures = []
    for headers, allowed in origin_cases(agent.port):
        before = path.read_bytes()
        # Served, the invalid change is answered with its error; refused, it gets 403.
        answer = post(agent, {"sample_hz": 0}, headers)
        if allowed and answer.json()["ok"] is not False:
            failures.append(f"<< {headers}: {answer.body.decode()}")
        if not allowed and (answer.status != 403 or path.read_bytes() != before):
            failures.append(f"<< {headers}: {answer.status_line}")
    assert not failures, "\n".join(failures)

    for host in ("attacker.example", f"127.0.0.1.nip.io:{agent.port}"):
        assert agent.request("/api/settings", host=host).status == 403, host
        assert post_with_host(agent, host).status == 403, host


def post_with_host(agent, host):
    return agent.request("/api/settings", method="POST", host=host,
                         body=json.dumps({"sample_hz": 9}).encode())


SERIAL_KINDS = ("/dev/serial/by-id/", "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS")


def test_serial_ports_list_the_configured_pty_and_only_serial_devices(launch, home, instrument):
    port = str(instrument.port)
    agent = start_local(launch, home, serial_port=port)

    answer = agent.request("/api/serial-ports")

    assert answer.status == 200 and answer.header("Content-Type") == "application/json"
    body = answer.json()
    assert body["configured"] == port
    mine = [p for p in body["ports"] if port in (p["path"], p["device"])]
    assert mine == [{"path": port, "device": port,
                     "description": "the configured port", "present": True}]
    others = [p for p in body["ports"] if p not in mine]
    assert all(p["path"].startswith(SERIAL_KINDS) and p["present"] for p in others), others

    instrument.vanish()
    assert poll_absent(agent, port)


def poll_absent(agent, port):
    def absent():
        ports = agent.request("/api/serial-ports").json()["ports"]
        return [p["present"] for p in ports if p["path"] == port] == [False]

    return poll(absent, 5.0)


def test_a_missing_configured_port_is_listed_as_absent(launch, home):
    agent = start_local(launch, home, serial_port="/dev/ttyUSB97")
    ports = agent.request("/api/serial-ports").json()["ports"]
    assert [p for p in ports if p["path"] == "/dev/ttyUSB97"] == [
        {"path": "/dev/ttyUSB97", "device": "/dev/ttyUSB97", "description": "the configured port",
         "present": False}]
