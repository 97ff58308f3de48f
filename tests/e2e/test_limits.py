"""Inputs far beyond what a settings file or an instrument's line normally holds: start-up
reads them in the usual time or refuses them with a message, and an over-long serial line
gives a serial_error reading without spoiling the line after it."""

import json
import threading

import pytest

from conftest import LOG_LINE, config_path, free_port, write_settings

KEY = "k-0123456789"
DIGITS = "7" * 50_000


def write_file(home, text: str):
    path = config_path(home)
    path.parent.mkdir(exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def refusal(run_cli, home) -> str:
    """Starts the agent on the persistent settings file, which it must refuse; returns the
    description it printed."""
    path = config_path(home)
    before = path.read_bytes()
    done = run_cli("--no-window", "--port", str(free_port()), timeout=30)
    assert done.returncode > 0, f"status {done.returncode}, stderr:\n{done.stderr[-2000:]}"
    assert "Dashboard:" not in done.stderr
    description = [line for line in done.stderr.splitlines()
                   if line.strip() and not LOG_LINE.match(line)]
    assert len(description) == 1, description
    assert path.read_bytes() == before, "the refused file was changed"
    return description[0]


def save_key(agent):
    """Saves a key from the dashboard, which rewrites the settings file from the mapping."""
    body = json.dumps({"api_key": KEY, "service": "voltmere"}).encode()
    answer = agent.request("/api/config", method="POST", body=body)
    assert answer.status == 200 and answer.json()["ok"] is True, answer


# the file's line -> the line the writer gives back for what was read
LONG_SCALARS = {
    "integer": (f"big: {DIGITS}", f"big: {DIGITS}"),
    "real": (f"big: 0.{DIGITS}", "big: 0.7777777777777778"),
    "text of digits": (f"big: {DIGITS}e5", f'big: "{DIGITS}e5"'),
    "time stamp": (f"big: !!timestamp 2001-12-14 21:59:43.{DIGITS}",
                   f'big: "2001-12-14 21:59:43.{DIGITS}"'),
}


@pytest.mark.parametrize("case", LONG_SCALARS.keys())
def test_settings_with_a_50000_digit_scalar_start_and_keep_it(launch, home, case):
    line, written = LONG_SCALARS[case]
    path = write_file(home, f'api_url: "http://127.0.0.1:{free_port()}"\n{line}\n')

    agent = launch()
    agent.poll_state(lambda s: s["running"], what="running")
    save_key(agent)

    lines = path.read_text().splitlines()
    assert written in lines, f"<< {case}: {[l[:60] for l in lines]}"


# file content -> what the description must say besides the file's path
REFUSED = {
    "2 MiB file": ("# padding\n" * (2 * 1024 * 1024 // 10),
                   "larger than 1048576 bytes (1 MiB)"),
    "hex integer of 50 000 digits": (f"big: 0x{'f' * 50_000}\n",
                                     "50000 digits in base 16, more than the 4096"),
    "flow sequences 100 000 deep": (f"a: {'[' * 100_000}{']' * 100_000}\n",
                                    "nested deeper than 64 levels"),
    "block mappings 65 deep": ("a:\n" + "".join(f"{'  ' * level}k:\n" for level in range(1, 65)),
                               "nested deeper than 64 levels"),
    "alias inside what it names": ("a: &x [*x]\n" + "# padding\n" * 90_000,
                                   "nested deeper than 64 levels once its aliases are expanded"),
    "stray comma": (",\n", "a ',' outside a flow sequence or mapping"),
}


@pytest.mark.parametrize("case", REFUSED.keys())
def test_hostile_settings_files_are_refused_with_a_message(run_cli, home, case):
    content, cause = REFUSED[case]
    path = write_file(home, content)

    description = refusal(run_cli, home)

    assert str(path) in description, f"<< {case}: {description[:300]}"
    assert cause in description, f"<< {case}: {description[:300]}"


def test_100000_settings_keys_start_in_the_usual_time_and_are_all_saved(launch, home):
    keys = [f"k{i}" for i in range(100_000)]
    path = write_file(home, f'api_url: "http://127.0.0.1:{free_port()}"\n'
                      + "".join(f"{key}: 1\n" for key in keys))

    agent = launch()  # fails unless the dashboard is up within the usual wait
    agent.poll_state(lambda s: s["running"], what="running")
    save_key(agent)

    lines = path.read_text().splitlines()
    assert lines[1:100_001] == [f"{key}: 1" for key in keys]
    assert f'api_key: "{KEY}"' in lines[100_001:]


def test_over_long_serial_line_gives_serial_error_and_the_next_line_reads(launch, home,
                                                                          instrument):
    # A long time-out: the reader, not the time-out, must end the over-long line.
    write_settings(home, api_key=KEY, api_url=f"http://127.0.0.1:{free_port()}",
                   backend="serial", serial_port=str(instrument.port), serial_baud=9600,
                   serial_timeout=20.0, sample_hz=4, infer_interval=300)
    agent = launch()
    agent.poll_state(lambda s: s["running"] and s["backend"] == "serial", what="sampling")

    # Written aside: the write waits while the line is full, and must not hold the test.
    line = b"7," * 40_000 + b"\n"
    threading.Thread(target=instrument.write, args=(line,), daemon=True).start()

    state = agent.poll_state(lambda s: s["latest_reading"], timeout=30.0, what="a reading")
    reading = state["latest_reading"]
    assert list(reading) == ["serial_error"], [(k, str(v)[:80]) for k, v in reading.items()][:3]
    assert reading["serial_error"].endswith("the line is longer than 65536 bytes"), reading

    # The rest of the over-long line is gone: the next line reads as it was sent.
    instrument.write(b"5,6\n")
    state = agent.poll_state(lambda s: "raw" in s["latest_reading"], timeout=30.0,
                             what="the next line")
    assert list(state["latest_reading"].items()) == [("raw", "5,6"), ("ch0", 5.0), ("ch1", 6.0)]
