"""The readings kept for the dashboard's charts, served at /api/history."""

import json
import math
import time

import pytest
from conftest import free_port, poll, write_settings
from history_file import history_path, write_history

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"


def history(agent) -> dict:
    answer = agent.request("/api/history")
    assert answer.status == 200, answer
    assert answer.header("Content-Type") == "application/json"
    return answer.json()


def test_history_holds_the_published_readings_in_order_at_most_one_a_second(launch, home):
    # The sampling worker at 9 readings a second; the history keeps one of them each second.
    write_settings(home, api_key=KEY, api_url=f"http://127.0.0.1:{free_port()}", sample_hz=9,
                   infer_interval=3600)
    started = time.monotonic()
    agent = launch()
    first = agent.poll_state(lambda s: s["buffer_size"] > 0, what="a reading")
    got = poll(lambda: (h := history(agent)) and len(h["timestamps"]) >= 3 and h, 10.0)
    elapsed = time.monotonic() - started
    assert got, history(agent)

    assert list(got) == ["timestamps", "readings", "inferences"]
    stamps = got["timestamps"]
    assert len(stamps) == len(got["readings"])
    assert stamps == sorted(stamps) and len(set(stamps)) == len(stamps)
    assert len(stamps) <= elapsed + 2, (len(stamps), elapsed)
    assert abs(stamps[-1] - time.time()) < 10
    assert set(got["readings"][-1]) == set(first["latest_reading"])
    assert all("_ts" not in reading for reading in got["readings"])
    assert got["inferences"] == []


def test_history_survives_a_worker_restart_and_notes_inferences(launch, home, fake_service):
    service = fake_service()
    write_settings(home, api_url=service.url, infer_interval=1)
    agent = launch()
    assert poll(lambda: len(history(agent)["timestamps"]) >= 2, 10.0), history(agent)
    before = history(agent)

    body = json.dumps({"api_key": KEY}).encode()
    assert agent.request("/api/config", method="POST", body=body).json()["ok"] is True
    agent.poll_state(lambda s: s["last_inference"] is not None, timeout=10.0,
                     what="an inference")

    after = poll(lambda: (h := history(agent))["inferences"] and h, 5.0)
    assert after, history(agent)
    assert after["timestamps"][:len(before["timestamps"])] == before["timestamps"]
    assert len(after["timestamps"]) > len(before["timestamps"])
    assert before["timestamps"][-1] <= after["inferences"][0] <= time.time()


def test_history_is_only_served_whole_and_to_the_dashboards_host(launch):
    agent = launch()
    assert agent.request("/api/history?since=1").status == 404
    assert agent.request("/api/history", host="attacker.example").status == 403
    head = agent.request("/api/history", method="HEAD")
    assert head.status == 200 and head.body == b"", head


def sheet_time(unix_seconds: float) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(math.floor(unix_seconds)))


def csv_rows(answer) -> list:
    assert answer.status == 200, answer
    assert answer.header("Content-Type") == "text/csv; charset=utf-8"
    return answer.body.decode("utf-8").split("\r\n")[:-1]


def test_the_spreadsheet_csv_of_a_window_has_dates_lows_highs_and_verdicts(launch, home):
    # Ten minutes of readings every 5 s, ending at a whole minute an hour ago, and results.
    end = math.floor(time.time() / 60) * 60 - 3600
    readings = [(end - 600 + s + 0.25, {"cpu_percent": 10.0 + s % 7, "note": "=cmd"})
                for s in range(0, 600, 5)]
    write_history(history_path(home), readings, [
        (end - 598.0, {"label": "ok", "score": 0.1}),
        (end - 302.0, {"label": "anomaly", "score": 0.9}),
        (end - 301.0, {"error": "timeout"}),
        (end - 298.0, {"ok": True, "score": 0.2}),
    ])
    write_settings(home, history_days=7)
    agent = launch()

    # Fifteen seconds: the readings themselves, each result in the row of the reading before it.
    window = f"/api/history.csv?from={end - 305}&to={end - 290}"
    assert csv_rows(agent.request(window + "&form=sheet")) == [
        "time (UTC),cpu_percent,note,verdict,results,answer.score",
        f"{sheet_time(end - 305)},11.0,'=cmd,Needs attention,2,0.9",
        f"{sheet_time(end - 300)},16.0,'=cmd,Normal,1,0.2",
        f"{sheet_time(end - 295)},14.0,'=cmd,,,",
    ]
    plain = agent.request(window)
    assert csv_rows(plain)[0] == "time,cpu_percent,note", "the plain form keeps its columns"
    assert csv_rows(plain)[1].startswith(time.strftime("%Y-%m-%dT%H:%M:%SZ,", time.gmtime(end - 305)))
    stamp = time.strftime("%Y%m%d-%H%M", time.localtime(end - 290))
    assert plain.header("Content-Disposition") == f'attachment; filename="zarvo-history-15s-{stamp}.csv"'

    # Six hours: a row per minute, the lowest and highest beside each mean.
    rows = csv_rows(agent.request(f"/api/history.csv?from={end - 6 * 3600}&to={end}&form=sheet"))
    assert rows[0] == "time (UTC),cpu_percent,cpu_percent min,cpu_percent max,verdict,results,answer.score"
    assert len(rows) == 1 + 10
    by_minute = {row.split(",")[0]: row.split(",")[1:] for row in rows[1:]}
    for minute in range(end - 600, end, 60):
        values = [reading["cpu_percent"] for t, reading in readings if minute <= t < minute + 60]
        mean, low, high = (float(cell) for cell in by_minute[sheet_time(minute)][:3])
        assert (mean, low, high) == (pytest.approx(sum(values) / len(values)), min(values), max(values))
    assert by_minute[sheet_time(end - 600)][3:] == ["Normal", "1", "0.1"]
    assert by_minute[sheet_time(end - 360)][3:] == ["Needs attention", "2", "0.9"]
    assert by_minute[sheet_time(end - 300)][3:] == ["Normal", "1", "0.2"]


def test_a_csv_window_out_of_bounds_is_refused_with_its_reason(launch, home):
    write_settings(home, history_days=7)
    agent = launch()
    now = math.floor(time.time())
    day = 86400
    for query, reason in [
        (f"from={now - 60}&to={now - 60}", "to must be after from"),
        (f"from={now - 60}", "from and to go together: give both, in Unix seconds"),
        (f"from={now - 60}&to=soon", "to must be a whole number of seconds since 1970-01-01 (Unix time)"),
        (f"from={now - 31 * day}&to={now}", "from and to may be at most 2592000 seconds (30 days) apart"),
        (f"from={now - 9 * day}&to={now - 8 * day}",
         "from and to end before the oldest history kept, 7 days back (history_days)"),
        (f"range=60&from={now - 60}&to={now}", "give either range or from and to, not both"),
        ("range=60&form=xlsx", "form must be sheet or plain"),
    ]:
        answer = agent.request(f"/api/history.csv?{query}")
        assert (answer.status, answer.body.decode()) == (400, reason), query
    assert agent.request(f"/api/history.csv?from={now - 8 * day}&to={now}&form=sheet").status == 200
