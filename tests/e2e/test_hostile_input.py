"""Outside text and leftovers that must not mislead the agent: forged log lines, terminal
escapes, and temporary files of interrupted saves."""

import json
import os
import time

from conftest import LOG_LINE, config_path, free_port, log_path, write_settings

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"
FORGED = "x\n2024-01-01 00:00:00,000 [ERROR] forged\r\x1b[2J\x1b]0;title\x07\u0085end"
ESCAPED = "x\\n2024-01-01 00:00:00,000 [ERROR] forged\\r\\x1b[2J\\x1b]0;title\\x07\\u0085end"


def test_outside_text_is_logged_with_its_control_characters_escaped(launch, home):
    write_settings(home, api_url=f"http://127.0.0.1:{free_port()}")
    agent = launch()
    body = json.dumps({"api_key": KEY, "service": FORGED}).encode()
    assert agent.request("/api/config", method="POST", body=body).json()["ok"] is True

    want = f"[INFO] Config saved: service={ESCAPED}, key={KEY[:10]}****"
    agent.wait_line(r"Config saved")
    for where, text in (("stderr", agent.stderr), ("log file", log_path(home).read_text())):
        lines = text.splitlines()
        # Every line is one of the agent's own; none starts with the forged text.
        assert all(LOG_LINE.match(line) for line in lines), (where, lines)
        assert not [line for line in lines if " forged" in line[:60]], where
        assert "\x1b" not in text and "\x07" not in text and "\r" not in text, where
        assert [line[24:] for line in text.splitlines() if "Config saved" in line] == [want], where


def test_stale_temporary_settings_files_are_removed_at_start(launch, home):
    write_settings(home, service="voltmere")
    folder = config_path(home).parent
    stale = [folder / ".config.yaml.a1B2c3", folder / ".config.yaml.Zz9Yy8"]
    fresh = folder / ".config.yaml.q1w2e3"
    unrelated = [folder / ".config.yaml.toolong1", folder / ".notes.txt.a1B2c3"]
    hour_ago = time.time() - 3600
    for path in stale + unrelated + [fresh]:
        path.write_text("partial")
    for path in stale + unrelated:
        os.utime(path, (hour_ago, hour_ago))

    agent = launch()
    agent.state()

    assert [p.exists() for p in stale] == [False, False]
    assert fresh.exists(), "a save younger than a minute may still be under way"
    assert all(p.exists() for p in unrelated)
