"""The device's own verdicts from outside: an instrument on a socat line read ten times a
second with no API key (sample_without_key), its level shifted once the detector has learned
it: /api/anomalies flags the shift within 10 readings and nothing before it, an alert rule on
the score fires once, /metrics carries the scores, and a restart keeps what was learned and
the flagged spells (the history file). The host backend without a key is scored too;
local_detection false turns it all off."""

import random
import signal
import threading
import time

from conftest import poll, write_settings

HZ = 10
WARMUP = 300  # readings a member learns from before it is scored
RULE = "anomaly above 0.9"


class NoisyLevel:
    """Answers each read command with 20 plus Gaussian noise, plus `shift` once shifted;
    keeps the time of every shifted answer."""

    def __init__(self, seed=7):
        self._random = random.Random(seed)
        self._lock = threading.Lock()
        self._shift = 0.0
        self.shifted_at = []

    def shift(self, by):
        with self._lock:
            self._shift = by

    def __call__(self) -> bytes:
        with self._lock:
            value = 20 + self._random.gauss(0, 0.2) + self._shift
            if self._shift:
                self.shifted_at.append(time.time())
        return f"{value:.3f}\n".encode()


def start_instrument(launch, home, instrument, level, **settings):
    instrument.reply(b"R", level)
    values = {"backend": "serial", "sample_without_key": True, "sample_hz": HZ,
              "serial_port": str(instrument.port), "serial_read_cmd": "R",
              "serial_timeout": 0.5, "alert_1": RULE, "api_url": "http://127.0.0.1:1"}
    values.update(settings)
    write_settings(home, **values)
    return launch()


def anomalies(agent, range_seconds=900) -> dict:
    answer = agent.request(f"/api/anomalies?range={range_seconds}")
    assert answer.status == 200, answer
    return answer.json()


def wait_learned(agent, member, timeout):
    """Waits until `member` has been scored (it is in the answer, no longer learning)."""
    def learned():
        answer = anomalies(agent)
        return answer if answer["timestamps"] and member not in answer["learning"] else None
    answer = poll(learned, timeout)
    assert answer, f"{member} still learning after {timeout} s: {anomalies(agent)['learning']}"
    return answer


def test_instrument_without_key_level_shift_is_flagged_within_ten_readings(
        launch, home, instrument):
    level = NoisyLevel()
    agent = start_instrument(launch, home, instrument, level)
    first = anomalies(agent)
    assert first["enabled"] is True
    assert poll(lambda: "ch0" in anomalies(agent)["learning"], 5.0), anomalies(agent)
    wait_learned(agent, "ch0", timeout=WARMUP / HZ + 30)
    time.sleep(3)  # scored readings of the usual level: none of them flagged
    assert anomalies(agent)["flagged"] == [], anomalies(agent)["flagged"]
    assert agent.state()["has_api_key"] is False

    level.shift(3.0)
    flagged = poll(lambda: anomalies(agent)["flagged"], 5.0)
    assert flagged, "the level shift was not flagged"
    first_flag = flagged[0]
    readings_until = sum(1 for sent in level.shifted_at if sent <= first_flag["time"])
    assert 1 <= readings_until <= 10, (readings_until, first_flag)
    member = first_flag["members"]["ch0"]
    assert member["value"] > 22 and member["usual_low"] < 20 < member["usual_high"] < 21, member
    assert "ch0 " in first_flag["explanation"] and "usual" in first_flag["explanation"]

    # The rule fired, once, and the score is in the metrics.
    alerts = poll(lambda: [a for a in agent.request("/api/alerts").json()["alerts"]
                           if a["rule"] == RULE], 5.0)
    time.sleep(1)
    assert len([a for a in agent.request("/api/alerts").json()["alerts"] if a["rule"] == RULE]) == 1
    assert float(alerts[0]["value"]) > 0.9
    metrics = agent.request("/metrics").body.decode()
    assert 'zarvo_anomaly_score{member="ch0"}' in metrics, metrics
    assert 'zarvo_anomaly_flag{member="ch0"}' in metrics, metrics
    # The CSV carries each scored reading's score beside its members.
    csv_lines = agent.request("/api/history.csv?range=60").body.decode().splitlines()
    column = csv_lines[0].split(",").index("anomaly_score")
    scores = [float(line.split(",")[column]) for line in csv_lines[1:] if line.split(",")[column]]
    assert scores and max(scores) > 0.9 and min(scores) < 0.5, scores

    # A restart takes up what was learned: ch0 is scored again at once, no warm-up; and the
    # history file still lists the spell flagged before it, with the scores around it.
    spells_before = anomalies(agent)["flagged"]
    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit() == 0
    level.shift(0.0)
    restarted_at = time.time()
    again = launch()
    assert poll(lambda: [t for t in anomalies(again)["timestamps"] if t > restarted_at], 5.0), \
        "no reading scored after the restart"
    answer = wait_learned(again, "ch0", timeout=5.0)
    assert "ch0" not in answer["learning"]
    kept = anomalies(again, range_seconds=3600)
    assert [s["time"] for s in kept["flagged"]][:len(spells_before)] == \
        [s["time"] for s in spells_before], (kept["flagged"], spells_before)
    assert kept["flagged"][0]["members"]["ch0"]["usual_high"] < 21, kept["flagged"][0]
    assert kept["flagged"][0]["explanation"] == spells_before[0]["explanation"]
    assert max(score for time, score in zip(kept["timestamps"], kept["scores"])
               if time < first_flag["time"] + 5) > 0.9, "the scores before the restart"


def test_host_without_key_is_scored(launch, home):
    write_settings(home, api_url="http://127.0.0.1:1")
    agent = launch()
    # Learning from the first readings: no score yet, so no points.
    answer = poll(lambda: (lambda a: a if a["learning"] else None)(anomalies(agent)), 5.0)
    assert answer, anomalies(agent)
    assert answer["enabled"] is True
    assert "cpu_percent" in answer["learning"], answer["learning"]
    assert answer["flagged"] == []
    assert len(answer["scores"]) == len(answer["timestamps"])


def test_local_detection_off_answers_that_and_shows_no_scores(launch, home):
    write_settings(home, api_url="http://127.0.0.1:1", local_detection=False)
    agent = launch()
    agent.poll_state(lambda s: s["latest_reading"], what="a reading")
    answer = anomalies(agent)
    assert answer["enabled"] is False
    assert answer["timestamps"] == [] and answer["flagged"] == []
    assert "zarvo_anomaly" not in agent.request("/metrics").body.decode()


def test_range_follows_the_history_rules(launch, home):
    write_settings(home, api_url="http://127.0.0.1:1")
    agent = launch()
    for target in ("/api/anomalies", "/api/anomalies?range=0", "/api/anomalies?range=abc",
                   "/api/anomalies?range=2592001"):
        history = agent.request(target.replace("anomalies", "history"))
        assert agent.request(target).status == history.status, target
