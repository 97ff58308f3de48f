"""GET /metrics: what a Prometheus server scrapes. The text passes promtool's check and its
figures are those of /api/state at the same moment, for host and serial readings."""

import math
import re
import shutil
import subprocess
import time

from conftest import poll, write_settings

KEY = "k-0123456789"
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"
SAMPLE = re.compile(r"^([a-zA-Z_][a-zA-Z0-9_]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


# node_exporter names the memory figures after /proc/meminfo's keys (node_memory_MemTotal_bytes),
# which promtool's lint calls camelCase; the queries written for node_exporter need those names.
NODE_MEMORY_LINT = re.compile(
    r"node_memory_[A-Za-z]+_bytes metric names should be written in 'snake_case' not 'camelCase'")


def promtool_check(text: bytes):
    promtool = shutil.which("promtool")
    assert promtool, "promtool is missing: scripts/setup.sh installs Debian's prometheus"
    result = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True,
                            timeout=30)
    findings = [line for line in (result.stdout + result.stderr).decode().splitlines()
                if line.strip() and not NODE_MEMORY_LINT.fullmatch(line.strip())]
    assert result.returncode in (0, 3) and not findings, (
        f"promtool check metrics: {result.stdout.decode()}{result.stderr.decode()}\n"
        f"{text.decode()}")


def parse(text: str) -> dict:
    """{(name, ((label, value), ...)): value} of every sample; TYPE by family name."""
    samples, types = {}, {}
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            types[name] = kind
            continue
        if line.startswith("#") or not line:
            continue
        match = SAMPLE.match(line)
        assert match, f"not a sample line: {line!r}"
        name, labels, value = match.groups()
        pairs = tuple(LABEL.findall(labels or ""))
        key = (name, pairs)
        assert key not in samples, f"sample given twice: {line!r}"
        samples[key] = float(value)
    return {"samples": samples, "types": types}


def scrape(agent):
    """(state, metrics) taken while the state did not change, so that they must agree."""
    found = {}

    def attempt():
        before = agent.state()
        answer = agent.request("/metrics")
        after = agent.state()
        if before != after:
            return False
        assert answer.status == 200, answer
        assert answer.header("Content-Type") == CONTENT_TYPE, answer
        assert answer.header("Content-Length") == str(len(answer.body)), answer
        found.update(state=before, body=answer.body)
        return True

    assert poll(attempt, 10.0), "the state never held still around a scrape"
    promtool_check(found["body"])
    return found["state"], parse(found["body"].decode("utf-8"))


def expected_reading_samples(reading: dict) -> dict:
    """The metrics each member of a reading should give, by the documented names."""
    renamed = {"mem_used_mb": ("zarvo_mem_used_bytes", 1024 * 1024),
               "disk_read_ms": ("zarvo_disk_read_seconds", 1e-3),
               "disk_write_ms": ("zarvo_disk_write_seconds", 1e-3),
               "battery_secs_left": ("zarvo_battery_seconds_left", 1),
               "net_bytes_sent": ("zarvo_net_bytes_sent_total", 1),
               "net_bytes_recv": ("zarvo_net_bytes_recv_total", 1)}
    out = {}
    for key, value in reading.items():
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            continue
        if key.startswith("temp_"):
            out[("zarvo_temperature_celsius", (("sensor", key[5:]),))] = value
        elif re.fullmatch(r"ch\d+", key):
            out[("zarvo_channel", (("channel", key),))] = value
        elif key in renamed:
            name, factor = renamed[key]
            out[(name, ())] = value * factor
        else:
            out[("zarvo_" + key, ())] = value
    return out


def check_agrees(state: dict, metrics: dict, errors: int):
    samples = metrics["samples"]
    info = (("version", state["agent_version"]), ("service", state["service"]),
            ("backend", state["backend"]))
    expected = {("zarvo_info", info): 1,
                ("zarvo_up", ()): 1 if state["running"] else 0,
                ("zarvo_paused", ()): 0,  # nothing pauses sampling here
                ("zarvo_buffer_size", ()): state["buffer_size"],
                ("zarvo_seconds_until_next", ()): state["seconds_until_next"],
                ("zarvo_inference_errors_total", ()): errors}
    expected.update(expected_reading_samples(state["latest_reading"]))
    # The host's node_exporter figures are checked in test_host.py.
    unexpected = (set(samples) - set(expected) - {("zarvo_last_inference_timestamp_seconds", ())}
                  - {key for key in samples if key[0].startswith("node_")})
    assert not unexpected, f"samples not in the state: {sorted(unexpected)}"
    for key, value in expected.items():
        assert key in samples, f"{key} missing: {sorted(samples)}"
        assert math.isclose(samples[key], value, rel_tol=1e-12), f"{key}: {samples[key]} != {value}"
    for name in ("zarvo_inference_errors_total", "zarvo_net_bytes_sent_total",
                 "zarvo_net_bytes_recv_total"):
        if any(key[0] == name for key in samples):
            assert metrics["types"][name] == "counter", name


def test_host_metrics_pass_promtool_and_match_the_state(launch):
    agent = launch()
    agent.poll_state(lambda s: s["running"] and s["latest_reading"], what="a host reading")

    state, metrics = scrape(agent)

    assert "cpu_percent" in state["latest_reading"], state
    assert state["backend"] == "psutil", state
    check_agrees(state, metrics, errors=0)
    assert ("zarvo_last_inference_timestamp_seconds", ()) not in metrics["samples"]

    # The same refusals as every other route; HEAD answers as GET without the body.
    assert agent.request("/metrics", host="evil.example").status == 403
    head = agent.request("/metrics", method="HEAD")
    assert head.status == 200 and head.body == b"", head
    assert head.header("Content-Type") == "text/plain; version=0.0.4; charset=utf-8", head


def test_serial_metrics_count_failed_inferences(launch, home, instrument):
    # Every sample asks the instrument for a line; the service cannot be reached, so every
    # inference ends as an error object.
    instrument.reply(b"R", b"23.5, -48.25,OK,1e-05\n")
    write_settings(home, api_key=KEY, api_url="http://127.0.0.1:1", backend="serial",
                   serial_port=str(instrument.port), serial_baud=9600, serial_timeout=0.5,
                   serial_read_cmd="R", sample_hz=10, infer_interval=1)
    agent = launch()
    started = time.time()
    agent.poll_state(lambda s: s["latest_reading"].get("ch1") == -48.25
                     and isinstance(s["last_inference"], dict)
                     and "error" in s["last_inference"], timeout=10.0,
                     what="a serial reading and a failed inference")
    # Each error counted once: never more than the sends announced in the log.
    assert poll(lambda: _sample(agent, "zarvo_inference_errors_total") >= 2, 10.0)

    state, metrics = scrape(agent)
    errors = metrics["samples"][("zarvo_inference_errors_total", ())]
    # stderr is read by another thread: the send lines may come in just after the count.
    def sent():
        return sum(1 for line in agent.lines() if re.search(r"\[INFO\] Sending \d+ readings", line))
    poll(lambda: sent() >= errors, 5.0)
    assert 2 <= errors <= sent(), (errors, sent())
    check_agrees(state, metrics, errors=errors)
    assert state["latest_reading"]["ch2_raw"] == "OK" and "raw" in state["latest_reading"]
    stamp = metrics["samples"][("zarvo_last_inference_timestamp_seconds", ())]
    assert started <= stamp <= time.time(), stamp


def test_successful_inferences_set_the_time_but_count_no_error(launch, home, fake_service):
    service = fake_service()
    write_settings(home, api_key=KEY, api_url=service.url, backend="psutil", sample_hz=10,
                   infer_interval=0)
    agent = launch()
    started = time.time()
    service.wait_requests("POST", count=2)
    agent.poll_state(lambda s: s["last_inference"] == {"label": "normal", "score": 0.25},
                     what="the service's answer")

    state, metrics = scrape(agent)
    check_agrees(state, metrics, errors=0)
    stamp = metrics["samples"][("zarvo_last_inference_timestamp_seconds", ())]
    assert started <= stamp <= time.time(), stamp


def _sample(agent, name: str) -> float:
    answer = agent.request("/metrics")
    assert answer.status == 200, answer
    return parse(answer.body.decode("utf-8"))["samples"].get((name, ()), 0.0)
