#!/usr/bin/python3
"""The history store's costs, the build before beside this one, in one run.

    bench/store_before_after.py BEFORE_BUILD [AFTER_BUILD]

BEFORE_BUILD and AFTER_BUILD are release build folders (AFTER_BUILD defaults to this
tree's build/release), each with the program and zarvo_bench_store_feed built
(`cmake --build --preset release --target zarvo_bench`). For each build:
  - bytes the store writes an hour at 1 Hz: on a new file, and after a day of rows
    (zarvo_bench_store_feed write; write_bytes and wchar of /proc/self/io)
  - exec to the first answered /api/history?range=900, on an empty data folder and on
    30 days of rows (the median of 5 starts)
  - CPU of the program per /api/history?range=2592000 on the 30 days (20 requests)
  - CPU per second at 1 Hz with the store on, a prepared day of rows, over 60 s, next
    to one direct host sample (zarvo_bench_sample_cost)
Everything talks to 127.0.0.1 only; every process started here is stopped on the way out.
"""

import http.client
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from figures.session import BenchError, Session, free_ports, name_values, say  # noqa: E402
from figures.store_files import history_file  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
STARTS = 5
LONG_REQUESTS = 20
IDLE_SECONDS = 60


def get(port, target, timeout=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", target)
        response = connection.getresponse()
        body = response.read()
        return response.status, body
    finally:
        connection.close()


def feed(session, path, warm_hours, hours, mode="write"):
    path.parent.mkdir(parents=True, exist_ok=True)
    ok, out = session.helper([session.store_feed, mode, path, warm_hours, hours], timeout_s=1800)
    if not ok:
        raise BenchError(f"zarvo_bench_store_feed {mode} {warm_hours} {hours} failed")
    return name_values(out) if mode == "write" else {}


def first_answer_ms(session, home):
    """exec to the first 200 of /api/history?range=900, polled without pause."""
    [port] = free_ports(1)
    started = time.perf_counter()
    env_home = home
    agent = session.start([session.agent, "--no-window", "--port", port],
                          home / "output.log",
                          {"HOME": str(env_home), "PATH": "/usr/bin:/bin"})
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                status, _ = get(port, "/api/history?range=900", timeout=5)
                if status == 200:
                    return (time.perf_counter() - started) * 1000
            except OSError:
                pass
        raise BenchError("no answer to /api/history?range=900")
    finally:
        session.stop(agent)


def measure(build_dir):
    figures = {}
    with Session(build_dir, quick=False) as session:
        say(f"== {build_dir}: bytes written an hour")
        new = feed(session, session.work / "new" / "history.sqlite3", 0, 2)
        figures["new_file_write_mb"] = int(new["store_write_bytes_per_hour"]) / 1e6
        figures["new_file_wchar_mb"] = int(new["store_wchar_per_hour"]) / 1e6
        # Three hours: one hour may hold one checkpoint of the log more or less.
        day = feed(session, session.work / "day" / "history.sqlite3", 24, 3)
        figures["after_day_write_mb"] = int(day["store_write_bytes_per_hour"]) / 1e6
        figures["after_day_wchar_mb"] = int(day["store_wchar_per_hour"]) / 1e6

        say(f"== {build_dir}: 30 days of rows")
        full = session.make_home("full")
        feed(session, history_file(full), 0, 30 * 24, mode="fill")
        empty_ms, full_ms = [], []
        for start in range(STARTS):
            empty = session.make_home(f"empty-{start}")
            empty_ms.append(first_answer_ms(session, empty))
            full_ms.append(first_answer_ms(session, full))
        figures["first_answer_empty_ms"] = statistics.median(empty_ms)
        figures["first_answer_full_ms"] = statistics.median(full_ms)

        [port] = free_ports(1)
        agent = session.start_agent(full, port)
        get(port, "/api/history?range=2592000")
        before = session.cpu_ns(agent.pid)
        for _ in range(LONG_REQUESTS):
            status, _ = get(port, "/api/history?range=2592000")
            if status != 200:
                raise BenchError(f"range=2592000 answered {status}")
        figures["month_cpu_ms"] = (session.cpu_ns(agent.pid) - before) / LONG_REQUESTS / 1e6
        session.stop(agent)

        say(f"== {build_dir}: CPU at 1 Hz with the store on, {IDLE_SECONDS} s")
        idle = session.make_home("idle")
        feed(session, history_file(idle), 0, 24, mode="fill")
        [port] = free_ports(1)
        agent = session.start_agent(idle, port)
        time.sleep(12)
        up = time.monotonic()
        before = session.cpu_ns(agent.pid)
        time.sleep(IDLE_SECONDS)
        figures["idle_us_per_s"] = ((session.cpu_ns(agent.pid) - before) / 1e3 /
                                    (time.monotonic() - up))
        session.stop(agent)
        ok, out = session.helper([session.sample_cost, "host", "-", 1000])
        if ok:
            figures["host_sample_direct_us"] = float(name_values(out)["direct_read_us"])
    return figures


ROWS = [
    ("bytes an hour at 1 Hz, new file (write_bytes)", "new_file_write_mb", "{:.2f} MB"),
    ("  same, wchar", "new_file_wchar_mb", "{:.2f} MB"),
    ("bytes an hour after a day of rows (write_bytes)", "after_day_write_mb", "{:.2f} MB"),
    ("  same, wchar", "after_day_wchar_mb", "{:.2f} MB"),
    ("exec to first range=900 answer, empty", "first_answer_empty_ms", "{:.1f} ms"),
    ("  same, 30 days of rows", "first_answer_full_ms", "{:.1f} ms"),
    ("CPU per range=2592000 on 30 days", "month_cpu_ms", "{:.1f} ms"),
    ("CPU per second at 1 Hz, store on", "idle_us_per_s", "{:.0f} us"),
    ("  one direct host sample", "host_sample_direct_us", "{:.1f} us"),
]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    before_dir = Path(sys.argv[1]).resolve()
    after_dir = Path(sys.argv[2]).resolve() if len(sys.argv) == 3 else ROOT / "build" / "release"
    before = measure(before_dir)
    after = measure(after_dir)
    print()
    print("%-50s %14s %14s" % ("figure", "before", "after"))
    for label, name, form in ROWS:
        cells = [form.format(found[name]) if name in found else "error"
                 for found in (before, after)]
        print("%-50s %14s %14s" % (label, *cells))
    print(f"\nbefore: {before_dir}\nafter:  {after_dir}")


if __name__ == "__main__":
    main()
