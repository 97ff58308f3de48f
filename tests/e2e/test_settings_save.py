"""A save from the dashboard reads the settings file anew: what the user edited by hand while
the program ran is kept and put in force, an unreadable file is kept as a copy, and a kill in
the middle of saves never leaves a part-written file."""

import json
import re
import signal
import threading

import pytest
import yaml

from conftest import config_path, free_port, log_messages, write_settings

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
