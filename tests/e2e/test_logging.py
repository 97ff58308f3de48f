"""Log lines on standard error and in the log file."""

import datetime

import pytest

from conftest import LOG_LINE, config_path, log_messages, log_path, poll

HEADLESS_LINE = r"\[INFO\] Headless\. Ctrl\+C to stop\.$"
# A zone far from UTC, so that a UTC time stamp cannot pass for local time.
TZ_RULE, TZ_OFFSET = "ZZZ-05:30", datetime.timedelta(hours=5, minutes=30)


def start_lines(agent) -> list:
    home = agent.home
    return [
        ("INFO", "ZARVO Desktop v1.2.0 starting"),
        ("INFO", f"Log: {log_path(home)}"),
        ("INFO", f"Config: {config_path(home)}"),
        ("INFO", f"Dashboard: http://127.0.0.1:{agent.port}"),
        ("INFO", "Headless. Ctrl+C to stop."),
    ]


def file_lines(home, at_least: int) -> list:
    """The log file's lines, once it holds at least that many."""
    def read():
        path = log_path(home)
        lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
        return lines if len(lines) >= at_least else None
    lines = poll(read, 5.0)
    assert lines is not None, f"log file never reached {at_least} lines"
    return lines


@pytest.mark.parametrize("verbose", [[], ["-v"]], ids=["default", "-v"])
def test_start_lines_on_stderr_and_in_log_file(launch, home, verbose):
    agent = launch("--no-window", "--port", "0", *verbose, env={"TZ": TZ_RULE})
    agent.wait_line(HEADLESS_LINE)
    lines = agent.lines()

    assert [line for line in lines if not LOG_LINE.match(line)] == [], "<< stderr"
    own = [(level, text) for level, text in log_messages(lines) if level != "DEBUG"]
    assert own == start_lines(agent), f"<< {verbose}"
    if not verbose:
        assert all(level != "DEBUG" for level, _ in log_messages(lines)), lines

    local_now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + TZ_OFFSET
    stamps = [datetime.datetime.strptime(LOG_LINE.match(line).group(1), "%Y-%m-%d %H:%M:%S,%f")
              for line in lines]
    assert stamps == sorted(stamps), lines
    assert all(abs(stamp - local_now) < datetime.timedelta(minutes=2) for stamp in stamps), (
        f"not local time (TZ={TZ_RULE}, now {local_now}): {lines}")

    assert file_lines(home, len(lines)) == lines
    assert log_path(home).read_bytes().endswith(b"\n")


def test_second_start_appends_to_the_log_file(launch, home):
    first = launch()
    first.wait_line(HEADLESS_LINE)
    first_lines = first.lines()
    file_lines(home, len(first_lines))
    first.kill()

    second = launch()
    second.wait_line(HEADLESS_LINE)

    assert file_lines(home, 10) == first_lines + second.lines()
