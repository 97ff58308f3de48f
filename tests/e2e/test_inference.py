"""With a usable key the sampling worker publishes readings, sends the newest one to the
inference service and keeps the answer; every failure of the service ends up in the state."""

import datetime
import json
import re
import signal
import ssl
import subprocess

import pytest

from conftest import free_port, log_messages, log_path, wait_count, write_settings
from fakes import Answer, ForwardingProxy

KEY = "k-0123456789"
SENDING = r"\[INFO\] Sending \d+ readings\.\.\.$"
USER_AGENT = "zarvo-desktop/1.2.0"


def start(launch, home, address, env=None, **settings):
    """The agent with a usable key, sending in every round unless told otherwise."""
    values = {"api_key": KEY, "api_url": address, "service": "voltmere", "backend": "psutil",
              "sample_hz": 20, "infer_interval": 0}
    values.update(settings)
    write_settings(home, **values)
    return launch(env=env)


def stored_inference(agent, what=""):
    return agent.poll_state(lambda s: s["last_inference"] is not None, timeout=10.0,
                            what=f"an inference result {what}")["last_inference"]


def failure_text(inference, case=""):
    assert isinstance(inference, dict) and list(inference) == ["error"], f"<< {case}: {inference}"
    assert isinstance(inference["error"], str) and inference["error"], f"<< {case}: {inference}"
    return inference["error"]


def messages_before_first_send(agent) -> list:
    """Everything logged up to the first "Sending" line; stderr is one ordered stream, so
    whatever the start-up of the worker logged is in it."""
    lines = wait_count(agent, SENDING, 1)
    return log_messages(lines)


# ---------------------------------------------------------------------------- requests


@pytest.mark.parametrize("key", [KEY, "kä-0123456789é"], ids=["ASCII key", "Latin-1 key"])
def test_requests_carry_exactly_their_headers_and_the_newest_numbers(launch, home,
                                                                     fake_service, key):
    service = fake_service()
    agent = start(launch, home, service.url, api_key=key)

    posts = service.wait_requests("POST", count=2)
    state = agent.state()
    requests = service.received()
    status = requests[0]
    assert (status.method, status.target, status.version, status.body) == (
        "GET", "/v1/compute/status", "HTTP/1.1", b""), f"<< {key}: the first request {status}"
    assert status.header_names() == {"host", "x-api-key", "user-agent"}, f"<< {key}: {status}"
    for post in posts:
        assert (post.target, post.version) == ("/v1/voltmere/analyze", "HTTP/1.1"), post
        assert post.header_names() == {"host", "content-type", "x-api-key", "user-agent",
                                       "content-length"}, f"<< {key}: {post.headers}"
        assert post.header("Content-Type") == "application/json", post
        assert post.header("Content-Length") == str(len(post.body)), post
    for request in requests:
        assert request.header("Host") == f"127.0.0.1:{service.port}", request
        # Read as Latin-1 on this side: a key sent in UTF-8 would not compare equal.
        assert request.header("X-API-Key") == key, f"<< {key}: {request.headers}"
        assert request.header("User-Agent") == USER_AGENT, request
    # The fake would keep a connection open; the agent still opens one per request.
    clients = [r.client for r in requests]
    assert len(set(clients)) == len(clients), f"<< {key}: a connection was reused: {clients}"

    # The body is one host reading: every value a real, written with ", " and ": ".
    text = posts[-1].body.decode("ascii")
    payload = json.loads(text)
    assert list(payload) == list(state["latest_reading"]), f"<< {key}: {text} vs {state}"
    assert all(type(v) is float for v in payload.values()), f"<< {key}: {text}"
    assert json.dumps(payload) == text, f"<< {key}: not in the agent's JSON form: {text}"
    assert "_ts" not in payload


# (service, what follows the address in api_url) -> (analysis path, status path)
ENDPOINTS = {
    "voltmere": ("voltmere", "", "/v1/voltmere/analyze", "/v1/compute/status"),
    "maintenance, one slash": ("maintenance", "/", "/v1/maintenance/analyze",
                               "/v1/compute/status"),
    "Voltmere, two slashes": ("Voltmere", "//", "/v1/infer/Voltmere", "/v1/compute/status"),
    "other service below a path": ("bearing-x", "/base/", "/base/v1/infer/bearing-x",
                                   "/base/v1/compute/status"),
}


@pytest.mark.parametrize("case", ENDPOINTS.keys())
def test_each_service_posts_to_its_endpoint(launch, home, fake_service, case):
    name, suffix, analysis, status = ENDPOINTS[case]
    service = fake_service()
    agent = start(launch, home, service.url + suffix, service=name)

    post = service.wait_requests("POST")[0]
    state = agent.state()

    assert [r.target for r in service.received("GET")] == [status], f"<< {case}"
    assert post.target == analysis, f"<< {case}"
    assert (state["service"], state["api_url"]) == (
        name, service.url + suffix.rstrip("/")), f"<< {case}"
    agent.wait_line(rf"\[INFO\] Agent: {name} / psutil / 0s$")


# case -> whether the redirects stay at the origin of api_url
REDIRECTS = {"same origin": True, "another port": False}


@pytest.mark.parametrize("case", REDIRECTS.keys())
def test_redirects_are_followed_and_only_the_origin_gets_the_key(launch, home, fake_service,
                                                                 case):
    service = fake_service()
    other = fake_service()
    target = service if REDIRECTS[case] else other
    prefix = "" if REDIRECTS[case] else other.url
    service.answers["GET"] = Answer(302, b"", headers=(("Location", f"{prefix}/status-b"),))
    service.answers["POST"] = Answer(307, b"", headers=(("Location", f"{prefix}/analyze-b"),))
    target.routes[("GET", "/status-b")] = Answer(200, b'{"gpu": "elsewhere"}')
    target.routes[("POST", "/analyze-b")] = Answer(200, b'{"label": "elsewhere"}')
    agent = start(launch, home, service.url)

    assert stored_inference(agent, case) == {"label": "elsewhere"}, f"<< {case}"
    agent.wait_line(r'\[INFO\] Compute: \{"gpu": "elsewhere"\}$')

    first, moved = {}, {}  # method -> the first such request, both of the first round
    for request in service.received():
        if request.target.startswith("/v1/"):
            first.setdefault(request.method, request)
    for request in target.received():
        if request.target.endswith("-b"):
            moved.setdefault(request.method, request)
    assert set(first) == set(moved) == {"GET", "POST"}, f"<< {case}: {service.received()}"
    for method in ("GET", "POST"):
        assert first[method].header("X-API-Key") == KEY, f"<< {case}"
        if REDIRECTS[case]:
            assert moved[method].header("X-API-Key") == KEY, f"<< {case}"
        else:
            assert "x-api-key" not in moved[method].header_names(), (
                f"<< {case}: the key went to another origin: {moved[method].headers}")
        # Everything else goes on: the other headers, a 307's method and body.
        assert moved[method].header_names() - {"x-api-key"} == (
            first[method].header_names() - {"x-api-key"}), f"<< {case} {method}"
        assert moved[method].body == first[method].body, f"<< {case} {method}"


# ---------------------------------------------------------------------------- answers

LONG_NOTE = {"note": "é" * 300}
LONG_BODY = "x€" * 250  # 500 characters, 1000 bytes


# case -> (answer, stored result, expected log line; "ok" when the OK line is expected,
# None when nothing about the answer is logged, "unchecked" where either is acceptable)
ANSWERS = {
    "object": (Answer(200, b'{"label":"worn","score":0.93,"tags":["a",1]}'),
               {"label": "worn", "score": 0.93, "tags": ["a", 1]}, "ok"),
    "long object, cut in the log": (Answer(200, json.dumps(LONG_NOTE).encode()), LONG_NOTE,
                                    "ok"),
    "array": (Answer(200, b"[1, 2]"), [1, 2], "unchecked"),
    "empty body": (Answer(200, b""), str, ("ERROR", "Request failed: {text}")),
    "401 with 500 characters": (
        Answer(401, LONG_BODY.encode()), {"error": 401, "detail": LONG_BODY[:200]},
        ("ERROR", f"API error 401: {LONG_BODY[:200]}")),
    "malformed UTF-8 in an error": (
        Answer(503, b"overloaded \xff\xfe now"),
        {"error": 503, "detail": "overloaded \ufffd\ufffd now"},
        ("ERROR", "API error 503: overloaded \ufffd\ufffd now")),
    "error status without body": (Answer(404, b""), {"error": 404, "detail": ""},
                                  ("ERROR", "API error 404: ")),
    "object with an error of its own": (
        Answer(200, b'{"error": "quota exceeded", "retry": 60}'),
        {"error": "quota exceeded", "retry": 60}, None),
    "object over 1 MiB": (Answer(200, json.dumps({"pad": "x" * (2 << 20)}).encode()),
                          {"error": "answer larger than 1 MiB"},
                          ("ERROR", "Request failed: answer larger than 1 MiB")),
}


@pytest.mark.parametrize("case", ANSWERS.keys())
def test_answer_is_stored_and_logged(launch, home, fake_service, case):
    answer, expected, line = ANSWERS[case]
    service = fake_service()
    service.answers["POST"] = answer
    agent = start(launch, home, service.url)

    inference = stored_inference(agent, case)
    # The next round's send comes after everything the first answer logged.
    messages = log_messages(wait_count(agent, SENDING, 2))

    if expected is str:
        text = failure_text(inference, case)
        line = (line[0], line[1].format(text=text))
    else:
        assert inference == expected, f"<< {case}"
    answer_lines = [m for m in messages
                    if m[1].startswith(("OK: ", "API error ", "Request failed: "))]
    if line == "ok":
        assert answer_lines[0] == ("INFO", "OK: " + json.dumps(expected)[:200]), f"<< {case}"
    elif line is None:
        assert answer_lines == [], f"<< {case}"
    elif line != "unchecked":
        assert answer_lines[0] == line, f"<< {case}"
    assert agent.running(), f"<< {case}"


# case -> (compute-status answer, expected "Compute" line or None)
STATUS_ANSWERS = {
    "object, written in the agent's form": (
        Answer(200, b'{"gpu":"ready","queue":[1,2.50],"zone":"\xc3\xa9"}'),
        'Compute: {"gpu": "ready", "queue": [1, 2.5], "zone": "\\u00e9"}'),
    "long object, cut": (Answer(200, json.dumps(LONG_NOTE).encode()),
                         "Compute: " + json.dumps(LONG_NOTE)[:200]),
    "object with an error of its own": (Answer(200, b'{"error": "cold start"}'), None),
    "error status": (Answer(503, b'{"status": "down"}'), None),
    "empty body": (Answer(200, b""), None),
}


@pytest.mark.parametrize("case", STATUS_ANSWERS.keys())
def test_compute_status_is_logged_only_when_it_succeeds(launch, home, fake_service, case):
    answer, expected = STATUS_ANSWERS[case]
    service = fake_service()
    service.answers["GET"] = answer
    agent = start(launch, home, service.url)

    messages = messages_before_first_send(agent)

    status_lines = [m for m in messages if m[1].startswith("Compute: ")]
    assert status_lines == ([("INFO", expected)] if expected else []), f"<< {case}"
    # The compute status never logs a failure and never holds up the rounds.
    assert [m for m in messages if m[0] == "ERROR"] == [], f"<< {case}"
    assert agent.poll_state(lambda s: s["running"] and s["buffer_size"] >= 1), f"<< {case}"


@pytest.mark.slow
def test_compute_status_gives_up_after_ten_seconds(launch, home, fake_service):
    service = fake_service()
    service.answers["GET"] = Answer(hang=True)
    agent = start(launch, home, service.url)

    service.wait_requests("POST", timeout=25.0)

    assert len(service.held) == 1 and 9.0 <= service.held[0] <= 15.0, service.held
    messages = messages_before_first_send(agent)
    assert [m for m in messages if m[1].startswith("Compute: ") or m[0] == "ERROR"] == []


def test_https_with_an_untrusted_certificate_is_refused(launch, home, tmp_path, fake_service):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    service = fake_service(context)
    assert service.url.startswith("https://127.0.0.1:")
    agent = start(launch, home, service.url)

    text = failure_text(stored_inference(agent))

    assert "certificate" in text.lower(), text
    agent.wait_line(r"\[ERROR\] Request failed: " + re.escape(text) + "$")
    assert service.received() == [], "a request got through the refused handshake"


def test_proxy_from_the_environment_carries_the_requests(launch, home, fake_service):
    service = fake_service()
    proxy = ForwardingProxy(service.port)
    try:
        agent = start(launch, home, "http://inference.test",
                      env={"http_proxy": f"http://127.0.0.1:{proxy.port}"})

        inference = stored_inference(agent)
    finally:
        proxy.stop()

    assert inference == {"label": "normal", "score": 0.25}
    with proxy.lock:
        targets = list(proxy.targets)
    assert targets[:2] == [("GET", "http://inference.test/v1/compute/status"),
                           ("POST", "http://inference.test/v1/voltmere/analyze")], targets
    assert service.received()[0].header("Host") == "inference.test"


def test_dead_service_is_an_error_and_sampling_goes_on(launch, home):
    agent = start(launch, home, f"http://127.0.0.1:{free_port()}")

    text = failure_text(stored_inference(agent))
    agent.wait_line(r"\[ERROR\] Request failed: " + re.escape(text) + "$")

    stamps = set()
    agent.poll_state(lambda s: s["running"] and s["buffer_size"] >= 1
                     and (stamps.add(s["timestamp"]) or len(stamps) >= 3),
                     what="three more readings after the failure")
    assert agent.running()


# The service's time-outs shortened tenfold (the program reads the variable only when set),
# so that a case that waits for one takes seconds; the unit tests keep the real ones.
TIMEOUT_SCALE = 0.1


@pytest.mark.slow
def test_dripping_service_is_given_up_and_sampling_goes_on(launch, home, fake_service):
    # One byte every half second: every wait is short, the answer endless.
    service = fake_service()
    service.answers["POST"] = Answer(200, b" " * 100_000 + b"{}", drip=0.5)
    agent = start(launch, home, service.url, infer_interval=5,
                  env={"ZARVO_TEST_SERVICE_TIMEOUT_SCALE": str(TIMEOUT_SCALE)})
    service.wait_requests("POST", timeout=15.0)

    # 3 times the 30 s time-out of the analysis, and some slack.
    total = 3 * 30 * TIMEOUT_SCALE
    inference = agent.poll_state(lambda s: s["last_inference"] is not None, timeout=total + 40.0,
                                 what="an error after the drip")["last_inference"]

    text = failure_text(inference)
    assert text == (f"timed out after {total:g} s in total receiving the answer from "
                    f"{service.url}/v1/voltmere/analyze"), text
    agent.wait_line(r"\[ERROR\] Request failed: " + re.escape(text) + "$")
    # Readings come again, while the service goes on dripping.
    stamps = set()
    agent.poll_state(lambda s: s["timestamp"] and (stamps.add(s["timestamp"]) or len(stamps) >= 3),
                     what="three more readings after the failure")
    assert agent.running()


# key -> pieces of it that no description may show
UNSENDABLE_KEYS = {
    "k€y-0123456789": ["k€y", "0123456789"],
    "k-0123\n456789": ["k-0123", "456789"],
}


@pytest.mark.parametrize("key", UNSENDABLE_KEYS.keys(), ids=["euro sign", "line break"])
def test_key_that_cannot_be_a_header_is_refused_before_connecting(launch, home, fake_service,
                                                                  key):
    service = fake_service()
    agent = start(launch, home, service.url, api_key=key)

    text = failure_text(stored_inference(agent), key)
    agent.wait_line(r"\[ERROR\] Request failed: " + re.escape(text) + "$")

    for piece in UNSENDABLE_KEYS[key]:
        assert piece not in text, f"<< {key!r}: {text}"
        assert piece not in agent.stderr, f"<< {key!r}: the log shows the key"
    assert service.received() == [], f"<< {key!r}"


# ---------------------------------------------------------------------------- state


def test_state_counts_down_to_the_first_send(launch, home, fake_service):
    service = fake_service()
    key = "k-0123456789abcdefghijklmnopqrstuvw"
    agent = start(launch, home, service.url, api_key=key, sample_hz=10, infer_interval=3)
    seen = []

    def until_answer(state):
        seen.append(state)
        return state["last_inference"] is not None

    agent.poll_state(until_answer, timeout=10.0, what="the first answer")

    running = [s for s in seen if s["running"]]
    first = running[0]
    assert {k: first[k] for k in ("service", "backend", "infer_interval", "api_url",
                                  "api_key_masked", "has_api_key")} == {
        "service": "voltmere", "backend": "psutil", "infer_interval": 3, "api_url": service.url,
        "api_key_masked": "k-01234567****tuvw", "has_api_key": True}
    before = [s for s in running if s["last_inference"] is None and s["timestamp"]]
    countdown = [s["seconds_until_next"] for s in before]
    sizes = [s["buffer_size"] for s in before]
    assert countdown[0] <= 2 and countdown == sorted(countdown, reverse=True), countdown
    assert sizes[0] >= 1 and sizes == sorted(sizes), sizes
    agent.wait_line(r"\[INFO\] Agent: voltmere / psutil / 3s$")
    sent = int(agent.wait_line(r"\[INFO\] Sending (\d+) readings\.\.\.$").group(1))
    # The first send waits the whole interval: many readings, all counted.
    assert sent >= max(5, sizes[-1]), (sent, sizes)
    # The buffer starts again after the send, and the countdown from the full interval.
    after = agent.poll_state(lambda s: s["last_inference"] is not None
                             and s["buffer_size"] < sent, what="an emptied buffer")
    assert after["last_inference"] == {"label": "normal", "score": 0.25}
    assert 1 <= after["seconds_until_next"] <= 2, after
    assert len(service.received("POST")) == 1


# case -> (settings, ERROR line, whether the worker runs)
BAD_SETTINGS = {
    "sample_hz text": ({"sample_hz": "fast", "infer_interval": 300},
                       'Invalid sample_hz "fast": using the default 1', True),
    "sample_hz 0": ({"sample_hz": 0, "infer_interval": 300},
                    "Invalid sample_hz 0: using the default 1", True),
    "sample_hz negative": ({"sample_hz": -2, "infer_interval": 300},
                           "Invalid sample_hz -2: using the default 1", True),
    "infer_interval text": ({"infer_interval": "x"},
                            'Invalid infer_interval "x": using the default 300', True),
    "api_url a number": ({"api_url": 5}, "Invalid api_url", False),
    "backend in other letter case": ({"backend": "PSUTIL"}, "Unknown backend 'PSUTIL'", False),
}


@pytest.mark.parametrize("case", BAD_SETTINGS.keys())
def test_bad_worker_settings(launch, home, fake_service, case):
    settings, error, runs = BAD_SETTINGS[case]
    service = fake_service()
    agent = start(launch, home, service.url, **settings)

    agent.wait_line(r"\[ERROR\] " + re.escape(error))

    if not runs:
        state = agent.state()
        assert (state["running"], state["has_api_key"], state["api_key_masked"],
                state["latest_reading"], state["timestamp"]) == (
            False, True, "********", {}, ""), f"<< {case}: {state}"
        assert "Agent: " not in agent.stderr, f"<< {case}"
        assert service.received() == [], f"<< {case}"
        assert agent.running(), f"<< {case}"
        return
    stamps = []

    def three_readings(state):
        if state["timestamp"] and state["timestamp"] not in stamps:
            stamps.append(state["timestamp"])
        return len(stamps) >= 3

    state = agent.poll_state(three_readings, timeout=6.0, what="readings")
    assert state["running"] and state["has_api_key"], f"<< {case}: {state}"
    assert [m for m in log_messages(agent.lines()) if m[0] == "ERROR"] == [
        ("ERROR", error)], f"<< {case}"
    if "infer_interval" in error:
        assert state["infer_interval"] == 300, f"<< {case}: {state}"
        agent.wait_line(r"\[INFO\] Agent: voltmere / psutil / 300s$")
    if "sample_hz" in error:
        # The default rate: about one reading a second, not as fast as the collector goes.
        times = [datetime.datetime.fromisoformat(s) for s in stamps]
        gaps = [(b - a).total_seconds() for a, b in zip(times, times[1:])]
        assert min(gaps) >= 0.8, f"<< {case}: {gaps}"


# ---------------------------------------------------------------------------- stop


@pytest.mark.worker_control
@pytest.mark.parametrize("hang", [False, True], ids=["service answers", "service hangs"])
def test_stop_with_readings_in_the_buffer_exits_0(launch, home, fake_service, hang):
    service = fake_service()
    service.answers["POST"] = Answer(hang=True) if hang else service.answers["POST"]
    agent = start(launch, home, service.url, sample_hz=20, infer_interval=300)
    agent.poll_state(lambda s: s["buffer_size"] >= 2, what="readings in the buffer")

    agent.send_signal(signal.SIGTERM)

    assert agent.wait_exit() == 0, f"<< hang={hang}: {agent.stderr}"


# ---------------------------------------------------------------------------- passwords

PASSWORD = "s3cr3t-Pa55"


@pytest.mark.parametrize("api_url, env", [
    ("https://inference.test", {"https_proxy": f"foo://user:{PASSWORD}@127.0.0.1:3128"}),
    ("https://inference.test", {"https_proxy": f"http://user:{PASSWORD}@[::1"}),
    (f"http://user:{PASSWORD}@127.0.0.1:{free_port()}", {}),
    (f"http://user:{PASSWORD}@inference.test/v1?x=1", {"http_proxy": f"user:{PASSWORD}@127.0.0.1:1"}),
], ids=["unsupported proxy scheme", "broken proxy address", "service address", "both"])
def test_no_text_shows_the_password_of_an_address(launch, home, api_url, env):
    agent = start(launch, home, api_url, env=env)

    text = failure_text(stored_inference(agent))
    agent.wait_line(r"\[ERROR\] Request failed: ")
    state = agent.state()
    shown = {
        "state": json.dumps(state),
        "history": agent.request("/api/history").body.decode(),
        "metrics": agent.request("/metrics").body.decode(),
        "stderr": agent.stderr,
        "log": log_path(home).read_text(),
    }
    for where, content in shown.items():
        assert PASSWORD not in content, f"{where}: {content[:2000]}"
    if "@" in api_url:
        assert state["api_url"] == api_url.replace(PASSWORD, "***")
    assert text and PASSWORD not in text
