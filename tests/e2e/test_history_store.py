"""The history on disk: kept across restarts and kills, read back over a range, as CSV,
and never a reason for the program not to run."""

import json
import math
import os
import signal
import subprocess
import time

import pytest

from conftest import log_messages, poll, write_settings
from history_file import data_folder, history_path, stored, write_history

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"
DAY = 24 * 3600
MIB = 1024 * 1024
# The store writes its queue every 10 s.
BATCH_SECONDS = 10


def get(agent, target):
    answer = agent.request(target, timeout=10.0)
    assert answer.status == 200, answer
    return answer


def history_over(agent, seconds) -> dict:
    answer = get(agent, f"/api/history?range={seconds}")
    assert answer.header("Content-Type") == "application/json"
    return answer.json()


def warnings(agent) -> list:
    return [message for level, message in log_messages(agent.lines()) if level == "WARNING"]


def host_reading(second: int) -> dict:
    wave = math.sin(second / 600)
    return {"cpu_percent": round(50 + 40 * wave, 1), "mem_percent": 30.0 + (second % 7),
            "net_bytes_recv": 1_000_000 + second}


def prepared_day(home, now):
    """A day of readings at 1 Hz ending a few seconds ago, and a result every 5 minutes."""
    start = int(now) - DAY
    readings = [(float(s) + 0.5, host_reading(s)) for s in range(start, int(now) - 2)]
    inferences = [(float(s) + 0.7, {"score": (s % 100) / 100, "anomaly": s % 3600 == 0})
                  for s in range(start, int(now) - 2, 300)]
    write_history(history_path(home), readings, inferences)
    return readings, inferences


def start_with_results(launch, home, fake_service):
    service = fake_service()
    write_settings(home, api_key=KEY, api_url=service.url, infer_interval=1)
    return launch()


def test_readings_and_results_survive_a_restart(launch, home, fake_service):
    agent = start_with_results(launch, home, fake_service)
    assert poll(lambda: len(get(agent, "/api/results").json()["results"]) >= 2, 10.0), \
        get(agent, "/api/results").json()
    before = history_over(agent, 600)
    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit() == 0
    stopped = time.time()

    # Without a key: whatever results the next run shows come from the file.
    write_settings(home)
    again = launch()
    results = get(again, "/api/results").json()["results"]
    assert len(results) >= 2 and all(entry["time"] < stopped for entry in results), results
    assert [entry["time"] for entry in results] == sorted(entry["time"] for entry in results)
    assert all(isinstance(entry["result"], dict) for entry in results), results
    after = history_over(again, 600)
    # Every reading of the first run, written by its orderly stop.
    assert after["timestamps"][:len(before["timestamps"])] == before["timestamps"]
    assert after["readings"][:len(before["readings"])] == before["readings"]
    assert set(before["inferences"]) <= set(after["inferences"])
    assert not warnings(again), again.stderr


def test_a_kill_loses_at_most_the_last_batch_and_leaves_the_file_readable(launch, home):
    # About 12 s: a batch must be written before the kill.
    agent = launch()
    wal = history_path(home).with_name("history.sqlite3-wal")
    assert poll(lambda: wal.exists(), 5.0)
    opened_size = wal.stat().st_size
    assert poll(lambda: wal.stat().st_size > opened_size, BATCH_SECONDS + 5.0), "no batch written"
    seen = history_over(agent, 600)["timestamps"]
    agent.proc.send_signal(signal.SIGKILL)
    agent.wait_exit()
    killed = time.time()

    again = launch()
    kept = [t for t in history_over(again, 600)["timestamps"] if t < killed]
    assert kept, again.stderr
    assert kept == [t for t in seen if t <= kept[-1]]
    assert kept[-1] >= killed - BATCH_SECONDS - 3, (kept[-1], killed)
    assert not warnings(again), again.stderr


def test_a_day_comes_back_as_at_most_a_thousand_buckets_within_a_mebibyte(launch, home):
    now = time.time()
    readings, inferences = prepared_day(home, now)
    agent = launch()

    answer = get(agent, "/api/history?range=86400")
    assert len(answer.body) <= MIB
    day = answer.json()
    assert list(day) == ["timestamps", "readings", "readings_min", "readings_max",
                         "inferences", "results", "step", "saving"]
    step = day["step"]
    stamps = day["timestamps"]
    assert step % 60 == 0 and DAY / step <= 1000 + 1, step
    # The prepared day has a reading every second: every bucket is there.
    assert DAY / step - 1 <= len(stamps) <= 1001, (len(stamps), step)
    assert stamps == sorted(stamps) and all(t % step == 0 for t in stamps)
    assert stamps[0] >= now - DAY - step and stamps[-1] <= now
    lists = [day["readings"], day["readings_min"], day["readings_max"]]
    assert all(len(values) == len(stamps) for values in lists)
    for mean, low, high in zip(*lists):
        assert set(mean) == set(low) == set(high) == {"cpu_percent", "mem_percent",
                                                      "net_bytes_recv"}
        assert all(low[m] <= mean[m] <= high[m] for m in mean), (low, mean, high)
    # Over the day the wave spans its whole height.
    assert min(low["cpu_percent"] for low in day["readings_min"]) == pytest.approx(10.0, abs=0.1)
    assert max(high["cpu_percent"] for high in day["readings_max"]) == pytest.approx(90.0, abs=0.1)
    in_range = [t for t, _ in inferences if t > now - DAY]
    assert day["inferences"] == pytest.approx(in_range[-len(day["inferences"]):])
    assert day["results"] and day["results"][-1]["time"] == pytest.approx(inferences[-1][0])

    # Within three hours, the readings as they were stored, one a second.
    hour = history_over(agent, 3600)
    assert hour["step"] == 1 and "readings_min" not in hour
    written = {round(t, 3): reading for t, reading in readings if t > now - 3600}
    got = {round(t, 3): reading for t, reading in zip(hour["timestamps"], hour["readings"])
           if t in written or round(t, 3) in written}
    assert len(got) >= len(written) - 2 and all(written[t] == got[t] for t in got)


def test_the_csv_has_a_header_of_every_member_and_quotes_as_rfc_4180(launch, home):
    now = time.time()
    write_history(history_path(home), [
        (now - 30.0, {"cpu_percent": 12.5}),
        (now - 20.0, {"cpu_percent": 13.0, "note": 'said "hi", then\nleft'}),
        (now - 10.0, {"cpu_percent": 14.0, "battery": {"percent": 80}}),
    ])
    write_settings(home, history_days=7)
    agent = launch()
    answer = get(agent, "/api/history.csv?range=60")
    assert answer.header("Content-Type") == "text/csv; charset=utf-8"
    assert answer.header("Content-Disposition") == 'attachment; filename="zarvo-history.csv"'
    stamps = [time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(math.floor(now - ago)))
              for ago in (30.0, 20.0, 10.0)]
    assert answer.body.decode("utf-8") == (
        "time,cpu_percent,note,battery.percent\r\n"
        f"{stamps[0]},12.5,,\r\n"
        f'{stamps[1]},13.0,"said ""hi"", then\nleft",\r\n'
        f"{stamps[2]},14.0,,80\r\n")


def test_with_history_days_0_nothing_is_written_and_memory_answers(launch, home, fake_service):
    service = fake_service()
    write_settings(home, api_key=KEY, api_url=service.url, infer_interval=1, history_days=0)
    agent = launch()
    assert poll(lambda: get(agent, "/api/results").json()["results"], 10.0)
    answer = history_over(agent, 60)
    assert list(answer) == ["timestamps", "readings", "inferences", "results", "step", "saving",
                            "saving_error"]
    assert answer["saving"] is False and answer["saving_error"] == "history is kept in memory only"
    assert answer["step"] == 1 and answer["timestamps"] and answer["results"]
    assert all(t > time.time() - 70 for t in answer["timestamps"])
    assert [r["time"] for r in answer["results"]] == answer["inferences"]
    assert get(agent, "/api/history.csv?range=60").body.startswith(b"time,cpu_percent")
    assert not history_path(home).exists()
    assert not warnings(agent), agent.stderr


def running_on_memory(agent):
    """The program answers over a range from the minutes in memory."""
    assert agent.running()
    assert poll(lambda: history_over(agent, 60)["timestamps"], 5.0), agent.stderr
    assert history_over(agent, 60)["step"] == 1


def test_a_data_folder_that_cannot_be_made_gives_one_warning(launch, home, tmp_path):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("a file where the data folder's parent should be")
    agent = launch(env={"XDG_DATA_HOME": str(blocker)})
    running_on_memory(agent)
    assert [w for w in warnings(agent) if w.startswith("History: ")] == [
        f"History: cannot create the folder {blocker}/zarvo-desktop: Not a directory; "
        "readings are not kept on disk"], agent.stderr


def test_a_corrupt_file_is_moved_aside_and_a_new_one_started(launch, home):
    path = history_path(home)
    path.parent.mkdir(parents=True)
    garbage = b"this is no database\n" * 200
    path.write_bytes(garbage)
    agent = launch()
    # A history request waits for the store to be opened.
    history_over(agent, 60)
    moved = [p for p in path.parent.iterdir() if p.name.startswith("history.sqlite3.corrupt-")]
    assert len(moved) == 1 and moved[0].read_bytes() == garbage
    found = [w for w in warnings(agent) if w.startswith(f"History: {path} is damaged")]
    assert len(found) == 1 and f"moved it to {moved[0]}" in found[0], agent.stderr
    assert poll(lambda: history_over(agent, 60)["timestamps"], 5.0)
    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit() == 0
    assert stored(path, "SELECT count(*) FROM readings")[0][0] >= 1


def test_a_file_held_by_another_instance_gives_one_warning(launch, home):
    first = launch()
    history_over(first, 60)
    second = launch()
    running_on_memory(second)
    found = [w for w in warnings(second) if w.startswith("History: ")]
    assert len(found) == 1 and "is in use by another program" in found[0], second.stderr
    assert first.running() and not warnings(first)


def test_a_full_disk_gives_one_warning(launch, home, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting the small file system takes root")
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount_point)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
    try:
        (mount_point / "zarvo-desktop").mkdir()
        # Full to the last block before the start.
        try:
            with open(mount_point / "filler", "wb", buffering=0) as filler:
                while True:
                    filler.write(b"\0" * 4096)
        except OSError:
            pass
        agent = launch(env={"XDG_DATA_HOME": str(mount_point)})
        running_on_memory(agent)
        found = [w for w in warnings(agent) if w.startswith("History: ")]
        assert len(found) == 1 and "readings are not kept on disk" in found[0], agent.stderr
        agent.kill()
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=False)


def test_an_unusable_range_is_refused_with_a_one_line_reason(launch):
    agent = launch()
    for target in ["/api/history?range=0", "/api/history?range=2592001",
                   "/api/history?range=-60", "/api/history?range=1.5", "/api/history?range=",
                   "/api/history?range=60&range=60", "/api/history.csv?range=abc",
                   "/api/history.csv?range=99999999999999999999"]:
        answer = agent.request(target)
        assert answer.status == 400, (target, answer)
        assert answer.header("Content-Type") == "text/plain; charset=utf-8", target
        reason = answer.body.decode("utf-8")
        assert reason.startswith("range ") and "\n" not in reason, (target, reason)
    # The largest range is usable, and a plain /api/history answers as it always has.
    assert list(history_over(agent, 2592000))[-2:] == ["step", "saving"]
    assert list(get(agent, "/api/history").json()) == ["timestamps", "readings", "inferences"]
