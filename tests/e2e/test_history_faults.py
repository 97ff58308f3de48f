"""The history on disk through faults while the program runs: the clock set forward and
back, a full disk that is freed again, the file deleted and replaced by a backup."""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import log_messages, poll
from history_file import history_path, stored, write_history

FAKETIME = Path("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1")
# The store writes its queue every 10 s.
BATCH_SECONDS = 10


def history_over(agent, seconds) -> dict:
    answer = agent.request(f"/api/history?range={seconds}", timeout=10.0)
    assert answer.status == 200, answer
    return answer.json()


def messages(agent, level) -> list:
    return [message for found, message in log_messages(agent.lines()) if found == level]


def history_lines(agent, level) -> list:
    return [m for m in messages(agent, level) if m.startswith("History: ")]


def wait_for_batch(agent, path):
    """Until the store has written a batch of readings into the file at path."""
    def written():
        try:
            return os.path.getsize(f"{path}-wal") > 4096 and history_over(agent, 600)["timestamps"]
        except OSError:
            return False
    assert poll(written, BATCH_SECONDS + 5.0), "no batch written"


def test_a_clock_set_forward_and_back_deletes_nothing_and_keeps_the_order(launch, home,
                                                                          tmp_path):
    if not FAKETIME.exists():
        pytest.skip("Debian's faketime is not installed")
    offset = tmp_path / "clock-offset"
    offset.write_text("+0\n")
    agent = launch(env={"LD_PRELOAD": str(FAKETIME), "FAKETIME_TIMESTAMP_FILE": str(offset),
                        "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                        # Files keep their times: a clock set does not touch them.
                        "NO_FAKE_STAT": "1",
                        # An AddressSanitizer build wants its runtime first; the preloaded
                        # clock comes before it, which is harmless here.
                        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                                        ":verify_asan_link_order=0"})
    wait_for_batch(agent, history_path(home))
    assert poll(lambda: len(history_over(agent, 600)["timestamps"]) >= 5, 10.0)
    before = history_over(agent, 600)["timestamps"]

    offset.write_text("+1d\n")
    assert poll(lambda: any("set forward by 86400 s" in m for m in history_lines(agent, "INFO")),
                5.0), agent.stderr
    time.sleep(BATCH_SECONDS + 2)  # a batch, and the aging of rows it would bring
    offset.write_text("-1h\n")
    assert poll(lambda: any("set back by 9000" in m for m in history_lines(agent, "INFO")),
                5.0), agent.stderr
    time.sleep(3)

    after = history_over(agent, 600)["timestamps"]
    # Every reading of the run, the ones before the jumps first, in the order taken, about
    # a second apart: no reading is shut out by the ones stamped a day ahead.
    assert after[:len(before)] == before, (before, after)
    assert after == sorted(after) and len(set(after)) == len(after)
    gaps = [b - a for a, b in zip(after, after[1:])]
    assert max(gaps) < 3, gaps
    assert after[-1] - after[0] >= BATCH_SECONDS + 4

    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit() == 0
    assert stored(history_path(home), "SELECT count(*) FROM readings")[0][0] >= len(after)


def mount_small_tmpfs(mount_point, size):
    if os.geteuid() != 0:
        pytest.skip("mounting the small file system takes root")
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs",
                              str(mount_point)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")


def fill(path):
    try:
        with open(path, "wb", buffering=0) as filler:
            while True:
                filler.write(b"\0" * 4096)
    except OSError:
        pass


def test_a_disk_that_fills_and_is_freed_again_is_written_again(launch, home, tmp_path):
    mount_point = tmp_path / "small"
    mount_small_tmpfs(mount_point, "4m")
    try:
        agent = launch(env={"XDG_DATA_HOME": str(mount_point)})
        wait_for_batch(agent, mount_point / "zarvo-desktop" / "history.sqlite3")
        fill(mount_point / "filler")
        assert poll(lambda: history_lines(agent, "WARNING"), 2 * BATCH_SECONDS + 5.0), \
            agent.stderr
        [warning] = history_lines(agent, "WARNING")
        assert "cannot write" in warning and "trying again" in warning, warning
        full = history_over(agent, 120)
        assert full["saving"] is False and full["saving_error"], full
        (mount_point / "filler").unlink()
        freed = time.time()
        # Tried again 10 s after the failure, then 20 s after that.
        assert poll(lambda: any(m.endswith(" again") for m in history_lines(agent, "INFO")),
                    3 * BATCH_SECONDS + 10.0), agent.stderr
        # What came while the disk was full was kept and written with the rest.
        stamps = history_over(agent, 120)["timestamps"]
        assert stamps[0] < freed - 5 and stamps[-1] > freed, (stamps, freed)
        assert max(b - a for a, b in zip(stamps, stamps[1:])) < 3, stamps
        assert history_over(agent, 120)["saving"] is True
        assert "saving_error" not in history_over(agent, 120)
        assert len(history_lines(agent, "WARNING")) == 1, agent.stderr
        agent.send_signal(signal.SIGTERM)
        assert agent.wait_exit() == 0
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=False)


def test_a_file_deleted_then_replaced_by_a_backup_is_taken_up(launch, home, tmp_path):
    agent = launch()
    path = history_path(home)
    wait_for_batch(agent, path)
    path.unlink()
    assert poll(lambda: path.exists(), BATCH_SECONDS + 5.0), "the file was not made again"
    [warning] = history_lines(agent, "WARNING")
    assert warning.startswith(f"History: {path} was deleted or replaced while in use"), warning

    # A backup of an hour ago, restored with mv.
    backup = tmp_path / "backup" / "history.sqlite3"
    hour_ago = time.time() - 3600
    write_history(backup, [(hour_ago + s, {"cpu_percent": 1.0 + s}) for s in range(5)])
    restored = tmp_path / "restored"
    shutil.copy(backup, restored)
    os.replace(restored, path)
    assert poll(lambda: len(history_lines(agent, "WARNING")) == 2, BATCH_SECONDS + 5.0), \
        agent.stderr
    time.sleep(1.5)
    answer = history_over(agent, 7200)
    assert answer["readings"][:5] == [{"cpu_percent": 1.0 + s} for s in range(5)], answer
    assert answer["timestamps"][-1] > time.time() - 5
    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit() == 0
    kept = stored(path, f"SELECT count(*) FROM readings WHERE time < {hour_ago + 10}")[0][0]
    assert kept == 5
