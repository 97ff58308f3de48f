"""Saving the key and service from the dashboard: refusals, what is written, the log line,
the worker restart, bodies that get no answer, and requests from other sites."""

import json
import socket

import pytest

from conftest import config_path, exchange, free_port, log_messages, request, write_settings

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"  # 38 code points: shown in part when masked


def post(agent, target, body, headers=()):
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    return agent.request(target, method="POST", body=data, headers=headers)


def raw_post(agent, target, body: bytes, content_length=None) -> bytes:
    """POSTs exactly as told and returns whatever came back (nothing, for an abandoned request)."""
    length = len(body) if content_length is None else content_length
    head = (f"POST {target} HTTP/1.0\r\nHost: 127.0.0.1:{agent.port}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()
    return exchange(agent.port, head + body)


def saved_lines(agent) -> list:
    return [text for _, text in log_messages(agent.lines()) if text.startswith("Config saved")]


def start_local(launch, home, **settings):
    """An agent on the local-metrics worker whose service address leads nowhere."""
    write_settings(home, **{"api_url": f"http://127.0.0.1:{free_port()}", **settings})
    agent = launch()
    agent.poll_state(lambda s: s["running"], what="running")
    return agent


REFUSED = {"ok": False, "error": "API key is required"}


@pytest.mark.parametrize("body", [None, b"", b"{}", b'{"api_key": "  \\t "}', b'{"api_key": null}',
                                  b'{"service": "maintenance"}'],
                         ids=["no body", "Content-Length 0", "empty object", "blank key",
                              "null key", "no key"])
def test_save_without_a_key_is_refused_and_changes_nothing(launch, home, body):
    agent = start_local(launch, home)
    before = config_path(home).read_bytes()

    if body is None:
        answer = agent.request("/api/config", method="POST")
    else:
        answer = request(agent.port, "/api/config", method="POST", body=body,
                         headers=[("Content-Length", "0")] if body == b"" else ())
    assert answer.status == 200, answer
    assert answer.header("Content-Type") == "application/json"
    assert answer.body == b'{"ok": false, "error": "API key is required"}'
    assert config_path(home).read_bytes() == before
    assert saved_lines(agent) == []
    assert agent.state()["has_api_key"] is False


# (settings file before, body, settings file after, answered service)
SAVES = [
    pytest.param(
        'service: "voltmere"\napi_url: "URL"\n',
        {"api_key": f"  {KEY}\t", "service": " maintenance "},
        f'service: "maintenance"\napi_url: "URL"\napi_key: "{KEY}"\n'
        'backend: "psutil"\ninfer_interval: 300\nsample_hz: 1\n',
        "maintenance", id="trimmed, defaults added at the end in order"),
    pytest.param(
        'api_url: "URL"\nservice: "maintenance"\n',
        {"api_key": KEY},
        f'api_url: "URL"\nservice: "voltmere"\napi_key: "{KEY}"\n'
        'backend: "psutil"\ninfer_interval: 300\nsample_hz: 1\n',
        "voltmere", id="no service: the default"),
    pytest.param(
        'api_url: "URL"\n',
        {"api_key": KEY, "service": ""},
        f'api_url: "URL"\napi_key: "{KEY}"\nservice: ""\n'
        'backend: "psutil"\ninfer_interval: 300\nsample_hz: 1\n',
        "", id="empty service saved empty"),
    pytest.param(
        'sample_hz: 4\napi_key: "old"\ninfer_interval: 60\nbackend: "psutil"\napi_url: "URL"\n'
        'service: "custom"\nextra: 1\n',
        {"api_key": KEY, "service": "custom2", "ignored": True},
        f'sample_hz: 4\napi_key: "{KEY}"\ninfer_interval: 60\nbackend: "psutil"\napi_url: "URL"\n'
        'service: "custom2"\nextra: 1\n',
        "custom2", id="present keys keep their places and values"),
    pytest.param(
        'api_url: "URL"\n"odd: key": 1\n"#hash": 2\n',
        {"api_key": KEY},
        f'api_url: "URL"\n"odd: key": 1\n"#hash": 2\napi_key: "{KEY}"\nservice: "voltmere"\n'
        'backend: "psutil"\ninfer_interval: 300\nsample_hz: 1\n',
        "voltmere", id="hand-edited keys that need quotes keep them"),
]


@pytest.mark.parametrize("before,body,after,service", SAVES)
def test_save_writes_the_settings_and_restarts_the_worker(launch, home, before, body, after,
                                                          service):
    address = f"http://127.0.0.1:{free_port()}"
    path = config_path(home)
    path.parent.mkdir()
    path.write_text(before.replace("URL", address))
    agent = launch()
    agent.poll_state(lambda s: s["running"], what="running")

    answer = post(agent, "/api/config", body)

    assert answer.status == 200, answer
    assert answer.json() == {"ok": True, "service": service, "restarted": True}
    assert list(answer.json()) == ["ok", "service", "restarted"]
    assert path.read_text() == after.replace("URL", address)
    # The sampling worker now runs with the new key and service.
    state = agent.poll_state(lambda s: s["has_api_key"] and s["service"] == service,
                             what="the new key in use")
    assert state["api_key_masked"] == f"{KEY[:10]}****{KEY[-4:]}"
    agent.wait_line(r"Config saved")
    assert saved_lines(agent) == [f"Config saved: service={service}, key={KEY[:10]}****"]


@pytest.mark.parametrize("key,shown", [
    ("0123456789", "*******"),
    ("0123456789A", "*******"),
    ("\u00e9" * 31, "*******"),
    ("0123456789abcdefghijklmnopqrstuv", "0123456789****"),
    ("\u00e9" * 32, "\u00e9" * 10 + "****"),
], ids=["10", "11", "31 accented", "32", "32 accented"])
def test_saved_key_is_logged_masked(launch, home, key, shown):
    agent = start_local(launch, home)
    assert post(agent, "/api/config", {"api_key": key, "service": "s"}).json()["ok"] is True
    agent.wait_line(r"Config saved")
    assert saved_lines(agent) == [f"Config saved: service=s, key={shown}"]
    assert key not in "\n".join(agent.lines())
    assert key not in (home / ".local/share/zarvo-desktop/logs/zarvo-desktop.log").read_text()


def test_placeholder_key_is_saved_and_runs_local_metrics(launch, home):
    agent = start_local(launch, home)
    assert post(agent, "/api/config", {"api_key": KEY}).json()["ok"] is True
    agent.poll_state(lambda s: s["has_api_key"], what="the sampling worker")

    answer = post(agent, "/api/config", {"api_key": "YOUR_API_KEY_HERE"})
    assert answer.json() == {"ok": True, "service": "voltmere", "restarted": True}
    assert 'api_key: "YOUR_API_KEY_HERE"' in config_path(home).read_text()
    state = agent.poll_state(lambda s: not s["has_api_key"] and s["api_key_masked"] == "",
                             what="back on local metrics")
    # The local-metrics worker goes on publishing readings.
    later = agent.poll_state(lambda s: s["timestamp"] > state["timestamp"], what="a new reading")
    assert later["latest_reading"]["cpu_percent"] >= 0


def test_unwritable_settings_file_gets_no_answer_and_changes_no_worker(launch, home):
    agent = start_local(launch, home)
    path = config_path(home)
    path.unlink()
    path.mkdir()  # a folder where the file must go: the replacement cannot happen
    (path / "keep").write_text("x")

    assert raw_post(agent, "/api/config", json.dumps({"api_key": KEY}).encode()) == b""

    state = agent.state()  # the next request is served
    assert (state["has_api_key"], state["api_key_masked"]) == (False, "")
    assert saved_lines(agent) == []
    agent.wait_line(r"/api/config|abandoned")  # stderr is read by another thread


@pytest.mark.parametrize("body,length", [
    (b"[]", None), (b'"text"', None), (b"1", None), (b"true", None), (b"null", None),
    (b"not json", None), (b'{"api_key": "x"', None), (b"{}", "abc"), (b"{}", "-1"),
], ids=["array", "text", "number", "true", "null", "not JSON", "cut short",
        "Content-Length not a number", "negative Content-Length"])
def test_body_that_is_not_a_json_object_gets_no_answer(launch, home, body, length):
    agent = start_local(launch, home)
    before = config_path(home).read_bytes()
    for target in ("/api/config", "/api/startup"):
        assert raw_post(agent, target, body, length) == b"", f"<< {target}"
        assert agent.state()["running"] is True, f"<< next request after {target}"
    assert config_path(home).read_bytes() == before
    assert not (home / ".config").exists()


def origin_cases(port):
    own = [("Origin", f"http://127.0.0.1:{port}")]
    return [
        ([], True),
        (own, True),
        ([("Origin", f"http://localhost:{port}")], True),
        ([("Sec-Fetch-Site", "same-origin")], True),
        ([("Sec-Fetch-Site", "none")], True),
        (own + [("Sec-Fetch-Site", "same-origin")], True),
        ([("Origin", "null")], False),
        ([("Origin", "http://attacker.example")], False),
        ([("Origin", f"http://127.0.0.1:{port + 1}")], False),
        ([("Origin", f"https://127.0.0.1:{port}")], False),
        ([("Sec-Fetch-Site", "cross-site")], False),
        ([("Sec-Fetch-Site", "same-site")], False),
        (own + [("Sec-Fetch-Site", "cross-site")], False),
    ]


def test_requests_from_other_sites_are_refused_and_change_nothing(launch, home, browser_calls):
    agent = start_local(launch, home)
    before = config_path(home).read_bytes()
    autostart = home / ".config" / "autostart" / "zarvo-desktop.desktop"
    failures = []
    for headers, allowed in origin_cases(agent.port):
        if allowed:
            continue
        label = f"<< {headers}"
        answers = [
            post(agent, "/api/config", {"api_key": KEY}, headers),
            post(agent, "/api/startup", {"enabled": True}, headers),
            agent.request("/api/open-logs", headers=headers),
        ]
        failures += [f"{label}: {a.status_line}" for a in answers if a.status != 403]
    assert not failures, "\n".join(failures)
    assert config_path(home).read_bytes() == before
    assert not autostart.exists()
    assert not browser_calls.exists()
    assert saved_lines(agent) == []

    for headers, allowed in origin_cases(agent.port):
        if allowed:
            answer = post(agent, "/api/startup", {"enabled": False}, headers)
            assert answer.json() == {"ok": True, "enabled": False}, f"<< {headers}"


def chunked_post(agent, target, chunks, encoding="chunked", last=True) -> bytes:
    """POSTs `chunks` with Transfer-Encoding framing, closes its side and returns the answer."""
    body = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks) + (b"0\r\n\r\n" if last else b"")
    head = (f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1:{agent.port}\r\n"
            f"Transfer-Encoding: {encoding}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
        s.sendall(head + body)
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return answer


def test_chunked_bodies_are_acted_on_as_sent(launch, home):
    agent = start_local(launch, home)
    answer = chunked_post(agent, "/api/settings", [b'{"sample', b'_hz": 7}'])
    assert answer.startswith(b"HTTP/1.0 200 "), answer
    assert json.loads(answer.partition(b"\r\n\r\n")[2])["ok"] is True, answer
    assert "sample_hz: 7" in config_path(home).read_text()

    entry = home / ".config" / "autostart" / "zarvo-desktop.desktop"
    answer = chunked_post(agent, "/api/startup", [b'{"enabled": true}'])
    assert answer.endswith(b'{"ok": true, "enabled": true}'), answer
    assert entry.exists()


def test_bodies_of_unknown_length_are_refused_and_change_nothing(launch, home):
    agent = start_local(launch, home)
    before = config_path(home).read_bytes()
    for answer in (chunked_post(agent, "/api/settings", [b'{"sample_hz": 7}'], last=False),
                   chunked_post(agent, "/api/settings", [b'{"sample_hz": 7}'], encoding="gzip")):
        assert answer.startswith(b"HTTP/1.0 400 "), answer
    # A start at login switched off by a body taken for empty would remove the entry.
    entry = home / ".config" / "autostart" / "zarvo-desktop.desktop"
    assert chunked_post(agent, "/api/startup", [b'{"enabled": true}']).startswith(b"HTTP/1.0 200")
    assert chunked_post(agent, "/api/startup", [b'{"enabled": true}'],
                        last=False).startswith(b"HTTP/1.0 400 ")
    assert entry.exists()
    assert config_path(home).read_bytes() == before
