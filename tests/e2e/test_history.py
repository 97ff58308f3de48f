"""The readings kept for the dashboard's charts, served at /api/history."""

import json
import time

from conftest import free_port, poll, write_settings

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
