"""(h) Bytes the history writes to disk per hour at 1 Hz.

Two ways. The feed: zarvo_bench_store_feed gives the store a day of readings at 1 Hz (and
a result every 300 s) on a prepared clock, then measures one more hour of them in 10 s
batches: the steady state with old rows aging out, as after a day's use, in seconds. The
program: the agent at the defaults on a prepared day, write_bytes of /proc/PID/io over a
window, extrapolated to an hour (a window shorter than 10 minutes holds no round of aging
out, which the feed has). wchar, the bytes handed to write(), shows what the page cache
could still have been holding back.
"""

import time

from figures.session import BenchError, free_ports, name_values, say, sleep_until
from figures.store_files import prepare_day
from figures.table import show, verdict

REQUIRED = ["h_feed_write_mb", "h_agent_write_mb"]
TARGET_MB = 8.0


def seconds(session):
    return 30 if session.quick else 180


def process_io(pid):
    with open(f"/proc/{pid}/io") as io:
        return {name.rstrip(":"): int(value) for name, value in (line.split() for line in io)}


def measure(session, results):
    say("== (h) bytes written per hour at 1 Hz: the feed after a day, then the program")
    path = session.work / "feed" / "history.sqlite3"
    path.parent.mkdir()
    ok, out = session.helper([session.store_feed, "write", path, 24, 1])
    if ok:
        figures = name_values(out)
        results["h_feed_write_mb"] = int(figures["store_write_bytes_per_hour"]) / 1e6
        results["h_feed_wchar_mb"] = int(figures["store_wchar_per_hour"]) / 1e6
        results["h_feed_file_mb"] = int(figures["store_file_bytes"]) / 1e6

    window = seconds(session)
    home = session.make_home("store-writes")
    prepare_day(session, home)
    [port] = free_ports(1)
    agent = session.start_agent(home, port)
    time.sleep(2)
    up = time.monotonic()
    before = process_io(agent.pid)
    sleep_until(up + window, window + 1)
    if agent.poll() is not None:
        raise BenchError("the agent ended early")
    after = process_io(agent.pid)
    elapsed = time.monotonic() - up
    session.stop(agent)
    hour = 3600 / elapsed
    results["h_agent_write_mb"] = (after["write_bytes"] - before["write_bytes"]) * hour / 1e6
    results["h_agent_wchar_mb"] = (after["wchar"] - before["wchar"]) * hour / 1e6
    results["h_window_s"] = elapsed


def under_target(results, name):
    return verdict(results, [name], lambda mb: mb <= TARGET_MB,
                   lambda mb: f"{mb - TARGET_MB:.2f} MB over")


def rows(session, results):
    return [
        ("(h)", "history writes an hour, feed (write_bytes)",
         show(results, "h_feed_write_mb", "{:.2f} MB"), "-", "", "<= 8 MB",
         under_target(results, "h_feed_write_mb")),
        ("", "  same, wchar", show(results, "h_feed_wchar_mb", "{:.2f} MB"), "-", "", "", ""),
        ("", "  file after 25 h", show(results, "h_feed_file_mb", "{:.2f} MB"), "-", "", "", ""),
        ("", f"  program, {show(results, 'h_window_s', '{:.0f}')} s x (write_bytes)",
         show(results, "h_agent_write_mb", "{:.2f} MB"), "-", "", "<= 8 MB",
         under_target(results, "h_agent_write_mb")),
        ("", "  same, wchar", show(results, "h_agent_wchar_mb", "{:.2f} MB"), "-", "", "", ""),
    ]


def notes(session):
    return ["(h) per hour at 1 Hz; the program's window includes its log file's writes."]
