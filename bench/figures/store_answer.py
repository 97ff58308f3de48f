"""(i) GET /api/history?range=86400 with a full day on disk: time to serve and size.

The agent starts on a prepared day of rows at 1 Hz; the answer is asked for repeatedly
over one connection each, the first after the store's first batch.
"""

import http.client
import statistics
import time

from figures.session import BenchError, free_ports, say
from figures.store_files import prepare_day
from figures.table import show, verdict

REQUIRED = ["i_answer_ms", "i_answer_kib"]
TARGET_MS = 100
TARGET_KIB = 1024


def requests(session):
    return 5 if session.quick else 30


def history_answer(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        started = time.perf_counter()
        connection.request("GET", "/api/history?range=86400")
        response = connection.getresponse()
        body = response.read()
        elapsed = time.perf_counter() - started
        if response.status != 200:
            raise BenchError(f"/api/history?range=86400 answered {response.status}")
        return elapsed, len(body)
    finally:
        connection.close()


def measure(session, results):
    count = requests(session)
    say(f"== (i) /api/history?range=86400 on a full day, {count} requests")
    home = session.make_home("store-answer")
    prepare_day(session, home)
    [port] = free_ports(1)
    agent = session.start_agent(home, port)
    timings = []
    size = 0
    for _ in range(count):
        elapsed, size = history_answer(port)
        timings.append(elapsed * 1000)
    session.stop(agent)
    results["i_answer_ms"] = statistics.median(timings)
    results["i_answer_max_ms"] = max(timings)
    results["i_answer_kib"] = size / 1024


def rows(session, results):
    return [
        ("(i)", f"/api/history?range=86400, median of {requests(session)}",
         show(results, "i_answer_ms", "{:.1f} ms"), "-", "", "<= 100 ms",
         verdict(results, ["i_answer_ms"], lambda ms: ms <= TARGET_MS,
                 lambda ms: f"{ms - TARGET_MS:.1f} ms over")),
        ("", "  slowest", show(results, "i_answer_max_ms", "{:.1f} ms"), "-", "", "", ""),
        ("", "  size", show(results, "i_answer_kib", "{:.0f} KiB"), "-", "", "<= 1024 KiB",
         verdict(results, ["i_answer_kib"], lambda kib: kib <= TARGET_KIB,
                 lambda kib: f"{kib - TARGET_KIB:.0f} KiB over")),
    ]


def notes(session):
    return ["(i) wall time of one request on a fresh connection, answer read whole; "
            "the day: zarvo_bench_store_feed fill, 8 members a reading."]
