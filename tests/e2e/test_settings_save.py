"""A save from the dashboard reads the settings file anew: what the user edited by hand while
the program ran is kept and put in force, an unreadable file is kept as a copy, and a kill in
the middle of saves never leaves a part-written file. A save that cannot be written, or that
would make a file too large for the next start, changes nothing in force; after a start with
--config the first save starts from that file; a file being rewritten in place is never taken
half-written."""

import json
import os
import re
import signal
import threading
import time

import pytest
import yaml

from conftest import config_path, free_port, log_messages, write_settings
from test_control import raw_post

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"

# The two routes that save: the key-and-service save and the settings view's save.
SAVES = {
    "/api/config": {"api_key": KEY},
    "/api/settings": {"api_key": KEY},
}


def post(agent, target, body):
    return agent.request(target, method="POST", body=json.dumps(body).encode())


def start_local(launch, home, **settings):
    write_settings(home, **{"api_url": f"http://127.0.0.1:{free_port()}", **settings})
    agent = launch()
    agent.poll_state(lambda s: s["running"], what="running")
    return agent


def saved_ok(answer) -> bool:
    return answer.status == 200 and answer.json()["ok"] is True


@pytest.mark.parametrize("target", SAVES.keys())
def test_keys_edited_and_added_by_hand_while_running_survive_a_save(launch, home, target):
    agent = start_local(launch, home, infer_interval=300, note="kept")
    path = config_path(home)
    text = path.read_text()
    # Edited, removed and added by hand while the program runs.
    text = text.replace("infer_interval: 300", "infer_interval: 45").replace('note: "kept"\n', "")
    path.write_text(text + 'serial_port: "/dev/ttyACM3"\n# a note\nlab: {bench: 2}\n')

    answer = post(agent, target, SAVES[target])

    assert saved_ok(answer), answer
    saved = yaml.safe_load(path.read_text())
    assert saved["infer_interval"] == 45
    assert saved["serial_port"] == "/dev/ttyACM3"
    assert saved["lab"] == {"bench": 2}
    assert "note" not in saved
    assert saved["api_key"] == KEY
    # In force too: the restarted worker runs with the hand-edited interval.
    agent.poll_state(lambda s: s["has_api_key"] and s["infer_interval"] == 45,
                     what="the hand-edited infer_interval in force")


def test_a_hand_edit_of_sample_hz_is_in_force_after_the_save(launch, home):
    agent = start_local(launch, home, sample_hz=1, infer_interval=300)
    path = config_path(home)
    path.write_text(path.read_text().replace("sample_hz: 1", "sample_hz: 50"))

    assert saved_ok(post(agent, "/api/config", {"api_key": KEY}))

    # At 50 readings a second the buffer fills far beyond what 1 a second gives in 2 s.
    agent.poll_state(lambda s: s["has_api_key"] and s["buffer_size"] >= 10, timeout=3.0,
                     what="readings at the hand-edited rate")
    assert yaml.safe_load(path.read_text())["sample_hz"] == 50


BROKEN_FILES = {
    "unterminated quote": b'api_url: "http://127.0.0.1:9\nsample_hz: 3\n',
    "tab indentation": b"lab:\n\tbench: 2\n",
    "invalid UTF-8": b'note: "\xff\xfe"\n',
}


@pytest.mark.parametrize("case", BROKEN_FILES.keys())
def test_an_unreadable_file_is_kept_as_a_copy_and_the_save_still_succeeds(launch, home, case):
    agent = start_local(launch, home, infer_interval=120)
    path = config_path(home)
    broken = BROKEN_FILES[case]
    path.write_bytes(broken)

    answer = post(agent, "/api/config", {"api_key": KEY})

    assert saved_ok(answer), f"<< {case}: {answer}"
    copies = sorted(path.parent.glob("config.yaml.unreadable-*"))
    assert [c.name for c in copies] == [
        c.name for c in copies if re.fullmatch(r"config\.yaml\.unreadable-\d{8}-\d{6}", c.name)]
    assert len(copies) == 1, f"<< {case}: {copies}"
    assert copies[0].read_bytes() == broken
    warnings = [text for level, text in log_messages(agent.lines()) if level == "WARNING"]
    assert any(str(copies[0]) in text for text in warnings), warnings
    # The settings in force, with the save's change, were written.
    saved = yaml.safe_load(path.read_text())
    assert saved["infer_interval"] == 120 and saved["api_key"] == KEY

    # A second save of a file that reads again makes no further copy.
    assert saved_ok(post(agent, "/api/settings", {"sample_hz": 2}))
    assert len(list(path.parent.glob("config.yaml.unreadable-*"))) == 1


def test_a_file_removed_by_hand_is_written_anew_from_the_settings_in_force(launch, home):
    agent = start_local(launch, home, infer_interval=120)
    path = config_path(home)
    path.unlink()

    assert saved_ok(post(agent, "/api/settings", {"sample_hz": 2}))

    saved = yaml.safe_load(path.read_text())
    assert saved["infer_interval"] == 120 and saved["sample_hz"] == 2
    assert list(path.parent.glob("config.yaml.unreadable-*")) == []


def test_kill_during_saves_leaves_a_whole_file(launch, home):
    agent = start_local(launch, home, infer_interval=300, note="x" * 4000)
    path = config_path(home)
    stop = threading.Event()

    def keep_saving():
        number = 0
        while not stop.is_set():
            number += 1
            try:
                post(agent, "/api/settings", {"sample_hz": number % 7 + 1})
            except (OSError, AssertionError):  # the kill cut the exchange short
                return

    saver = threading.Thread(target=keep_saving, daemon=True)
    saver.start()
    agent.wait_line(r"Settings saved", timeout=5.0)
    agent.send_signal(signal.SIGKILL)
    agent.wait_exit()
    stop.set()
    saver.join(5)

    saved = yaml.safe_load(path.read_text())
    assert saved["note"] == "x" * 4000 and saved["infer_interval"] == 300
    assert 1 <= saved["sample_hz"] <= 7


UNWRITABLE = ["a folder in the file's place", "a read-only settings folder"]


@pytest.mark.parametrize("case", UNWRITABLE)
def test_a_save_that_cannot_be_written_changes_nothing_in_force(launch, home, case):
    if case == UNWRITABLE[1] and os.geteuid() == 0:
        pytest.skip("root writes into a read-only folder")
    agent = start_local(launch, home, sample_hz=1)
    path = config_path(home)
    if case == UNWRITABLE[0]:
        path.unlink()
        path.mkdir()
    else:
        path.parent.chmod(0o500)
    try:
        change = {"sample_hz": 7, "api_key": KEY, "alert_1": "cpu_percent above -1"}
        assert raw_post(agent, "/api/settings", json.dumps(change).encode()) == b"", case
        assert raw_post(agent, "/api/config", json.dumps({"api_key": KEY}).encode()) == b"", case

        shown = agent.request("/api/settings").json()
        assert shown["settings"]["sample_hz"]["value"] == 1, f"<< {case}: {shown}"
        assert (shown["api_key_set"], shown["alerts"]) == (False, []), f"<< {case}: {shown}"
        # The worker runs on as it was, and the unsaved rule never fires.
        stamp = agent.state()["timestamp"]
        state = agent.poll_state(lambda s: s["timestamp"] > stamp, what="a later reading")
        assert (state["has_api_key"], state["api_key_masked"]) == (False, ""), case
        assert agent.request("/api/alerts").json()["alerts"] == [], case
        assert not [t for _, t in log_messages(agent.lines()) if "saved" in t], case
    finally:
        path.parent.chmod(0o700)


def test_the_first_save_after_config_starts_from_the_config_file(launch, home, workdir):
    service_port = free_port()
    write_settings(home, api_url=f"http://127.0.0.1:{free_port()}", infer_interval=300,
                   note="persistent")
    other = workdir / "other.yaml"
    other.write_text(f'api_url: "http://127.0.0.1:{service_port}"\napi_key: "{KEY}"\n'
                     'infer_interval: 45\nlab: "other"\n')
    other_bytes = other.read_bytes()
    agent = launch("--no-window", "--port", "0", "--config", str(other))
    agent.poll_state(lambda s: s["infer_interval"] == 45, what="the --config settings")
    path = config_path(home)

    assert saved_ok(post(agent, "/api/settings", {"sample_hz": 3}))

    saved = yaml.safe_load(path.read_text())
    assert saved == {"api_url": f"http://127.0.0.1:{service_port}", "api_key": KEY,
                     "infer_interval": 45, "lab": "other", "sample_hz": 3}, saved
    agent.poll_state(lambda s: s["infer_interval"] == 45 and s["buffer_size"] >= 3,
                     what="the restarted worker on the --config settings")
    assert other.read_bytes() == other_bytes

    # From now on the settings file holds the settings in force: its hand edits are merged.
    path.write_text(path.read_text() + 'handmade: "yes, by hand"\n')
    assert saved_ok(post(agent, "/api/settings", {"sample_hz": 2}))
    saved = yaml.safe_load(path.read_text())
    assert (saved["handmade"], saved["lab"], saved["sample_hz"]) == ("yes, by hand", "other", 2)


def post_text(agent, target, body: dict):
    """As post, with the text sent as UTF-8 rather than as escapes (a smaller body)."""
    return agent.request(target, method="POST",
                         body=json.dumps(body, ensure_ascii=False).encode())


# case -> the saves, each accepted or not; together they would make a file a start cannot read
BEYOND_THE_READ_LIMIT = {
    "two long texts": [("/api/settings", {"serial_read_cmd": "x" * 700_000}, True),
                       ("/api/settings", {"service": "y" * 700_000}, False),
                       ("/api/config", {"api_key": KEY, "service": "y" * 700_000}, False)],
    # Each U+2028 is 3 bytes in the body and written as the 6-byte escape \u2028.
    "escaped line separators": [("/api/settings", {"service": "\u2028" * 300_000}, False)],
}


@pytest.mark.parametrize("case", BEYOND_THE_READ_LIMIT.keys())
def test_a_save_beyond_the_start_up_read_limit_is_refused_and_the_next_start_works(
        launch, home, case):
    agent = start_local(launch, home)
    path = config_path(home)
    for target, body, accepted in BEYOND_THE_READ_LIMIT[case]:
        before = path.read_bytes()
        answer = post_text(agent, target, body).json()
        assert answer["ok"] is accepted, f"<< {case} {target}: {str(answer)[:300]}"
        if accepted:
            continue
        reasons = [answer["error"]] if target == "/api/config" else list(answer["errors"].values())
        assert reasons and all("1 MiB" in reason for reason in reasons), f"<< {case}: {reasons}"
        assert path.read_bytes() == before, f"<< {case} {target}"
    assert path.stat().st_size <= 1024 * 1024
    shown = agent.request("/api/settings").json()["settings"]["service"]
    assert shown["value"] == "voltmere", case

    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit() == 0
    launch().poll_state(lambda s: s["running"], what=f"the next start << {case}")


def test_saves_during_an_in_place_hand_edit_never_lose_a_hand_written_key(launch, home):
    hand_port = free_port()
    # A sampling worker at 50 readings a second ends within a round at each save's restart,
    # so that many saves fit in a few seconds.
    agent = start_local(launch, home, api_key=KEY, sample_hz=50, serial_port="/dev/ttyHAND",
                        alert_1="cpu_percent above 99", dashboard_port=hand_port)
    path = config_path(home)
    hand = path.read_bytes()
    stop = threading.Event()

    def edit_in_place():
        # As an editor that keeps the file's inode: empty it, then write it in pieces.
        pieces = [hand[i:i + 12] for i in range(0, len(hand), 12)]
        while not stop.is_set():
            descriptor = os.open(path, os.O_WRONLY | os.O_TRUNC | os.O_CREAT)
            try:
                for piece in pieces:
                    os.write(descriptor, piece)
                    time.sleep(0.002)
            finally:
                os.close(descriptor)
            stop.wait(0.06)

    editor = threading.Thread(target=edit_in_place, daemon=True)
    editor.start()
    answers = []
    try:
        for number in range(40):
            answers.append(post(agent, "/api/settings", {"serial_timeout": number % 5 + 1}).json())
    finally:
        stop.set()
        editor.join(5)

    saved = [a for a in answers if a["ok"]]
    lost = [a["settings"] for a in saved
            if a["settings"]["settings"]["serial_port"]["value"] != "/dev/ttyHAND"
            or a["settings"]["settings"]["dashboard_port"]["value"] != hand_port
            or [r["key"] for r in a["settings"]["alerts"]] != ["alert_1"]]
    assert lost == [], f"{len(lost)} of {len(saved)} saves lost a hand-written key: {lost[0]}"
    refused = [a for a in answers if not a["ok"]]
    assert all("kept changing" in a["errors"]["serial_timeout"] for a in refused), refused
    assert len(saved) >= 10, f"only {len(saved)} of {len(answers)} saves went through"
