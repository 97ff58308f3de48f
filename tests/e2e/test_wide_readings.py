"""Serial lines within the line limit whose readings weigh more than a whole history
answer: every range still answers within its bound, says what it left out, and the
live state goes on answering."""

import json
import time

import pytest

from conftest import write_settings

MIB = 1024 * 1024
# 65,534 empty fields, and 25,000 one-digit channels: each reading, and the minute
# figures of the second, over a mebibyte of JSON.
EMPTY_FIELDS = b"," * 65533 + b"\n"
CHANNELS = b"1," * 24999 + b"1\n"
# The long ranges first: their buckets are where one wide minute used to spin for good.
RANGES = (24 * 3600, 30 * 24 * 3600, 60, 900, 3 * 3600)


@pytest.mark.parametrize("history_days", [30, 0], ids=["store", "memory"])
def test_wide_readings_leave_every_answer_bounded(launch, home, instrument, history_days):
    write_settings(home, api_key="k-0123456789", api_url="http://127.0.0.1:1",
                   backend="serial", serial_port=str(instrument.port), serial_baud=9600,
                   serial_timeout=2.0, sample_hz=0.5, infer_interval=300,
                   history_days=history_days)
    # A round every 2 s: memory keeps one reading a second, each line gets its own. The
    # time-out covers a whole line: a 64 KiB one on a loaded machine under AddressSanitizer
    # needs more than a fraction of a second to come through the pty.
    agent = launch()
    agent.poll_state(lambda s: s["running"] and s["backend"] == "serial", what="serial worker")

    lines = [(b"1.5,2.5\n", lambda r: r.get("ch1") == 2.5),
             (EMPTY_FIELDS, lambda r: "ch65533_raw" in r),
             (CHANNELS, lambda r: r.get("ch24999") == 1.0),
             (b"3.5\n", lambda r: r.get("ch0") == 3.5)]
    for line, seen in lines:
        instrument.write(line)
        # A slow build on a busy machine reads and parses a 64 KiB line in seconds.
        agent.poll_state(lambda s: seen(s["latest_reading"]), timeout=30.0, what=line[:20])
        # Memory keeps the first reading of each second: a round that overran its beat
        # starts the next at once, so the next line waits for the next second.
        time.sleep(1.1)

    for seconds in RANGES:
        answer = agent.request(f"/api/history?range={seconds}", timeout=20.0)
        assert answer.status == 200, (seconds, answer)
        assert len(answer.body) <= MIB, (seconds, len(answer.body))
        history = json.loads(answer.body)
        assert history.get("omitted", 0) >= 1, (seconds, history)
        assert len(history["readings"]) == len(history["timestamps"]), (seconds, history)
        if seconds <= 3 * 3600 or history_days == 0:
            # The small readings; beyond, their minute's bucket is as wide as the channels.
            assert {r.get("ch0") for r in history["readings"]} >= {1.5, 3.5}, (seconds, history)
        state = agent.request("/api/state", timeout=5.0)
        assert state.status == 200 and state.json()["running"], (seconds, state)

    live = json.loads(agent.request("/api/history", timeout=20.0).body)
    assert live["omitted"] == 2, live
    assert {r.get("ch0") for r in live["readings"]} >= {1.5, 3.5}, live
    csv = agent.request("/api/history.csv?range=60", timeout=20.0)
    assert csv.status == 200, csv
    assert agent.running()
