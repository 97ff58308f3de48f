"""(j) GET /api/state latency while 50 clients ask for 30-day ranges, this build and,
with --before BUILD_DIR, the build of that folder beside it.

The agent starts on a prepared 30 days of per-minute rows (zarvo_bench_store_feed fill);
50 clients in processes of their own ask for /api/history?range=2592000 over and over
(a 503 is asked again after its Retry-After, as a polite client does), while this process
alone asks for /api/state, one request after the other for 30 s, and times each answer.
"""

import http.client
import multiprocessing
import statistics
import time

from figures.session import BenchError, free_ports, say
from figures.store_files import prepare_day
from figures.table import show, verdict

REQUIRED = ["j_agent_p99_ms"]
TARGET_MS = 10
CLIENTS = 50
CLIENT_PROCESSES = 5
MONTH_HOURS = 30 * 24
LONG_RANGE = "/api/history?range=2592000"


def polling_s(session):
    """How long the state is asked for, one request after the other, under the crowd."""
    return 5 if session.quick else 30


def ask(port, target, timeout_s=60):
    """(status, Retry-After seconds or 0, milliseconds) of one request on a new connection."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout_s)
    try:
        started = time.perf_counter()
        connection.request("GET", target)
        response = connection.getresponse()
        response.read()
        elapsed_ms = (time.perf_counter() - started) * 1000
        return response.status, int(response.getheader("Retry-After") or 0), elapsed_ms
    finally:
        connection.close()


def crowd_process(port, threads, stop, answered):
    """`threads` clients asking for the long range until `stop` is set."""
    import threading

    def client():
        while not stop.is_set():
            try:
                status, retry_after, _ = ask(port, LONG_RANGE)
            except OSError:
                continue
            if status == 200:
                with answered.get_lock():
                    answered.value += 1
            elif retry_after:
                stop.wait(retry_after)

    workers = [threading.Thread(target=client) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()


def measure_one(session, results, prefix, agent_binary, history):
    home = session.make_home(f"state-under-load-{prefix}")
    path = home / ".local" / "share" / "zarvo-desktop" / "history.sqlite3"
    path.parent.mkdir(parents=True)
    path.write_bytes(history.read_bytes())
    [port] = free_ports(1)
    agent = session.start_agent(home, port, binary=agent_binary)
    status, _, alone_ms = ask(port, LONG_RANGE)
    if status != 200:
        raise BenchError(f"{LONG_RANGE} answered {status}")
    stop = multiprocessing.Event()
    answered = multiprocessing.Value("l", 0)
    crowd = [multiprocessing.Process(target=crowd_process,
                                     args=(port, CLIENTS // CLIENT_PROCESSES, stop, answered))
             for _ in range(CLIENT_PROCESSES)]
    try:
        for process in crowd:
            process.start()
        time.sleep(1)  # the crowd is at work
        latencies = []
        started = time.monotonic()
        answered_before = answered.value
        while time.monotonic() - started < polling_s(session):
            status, _, elapsed_ms = ask(port, "/api/state")
            if status != 200:
                raise BenchError(f"/api/state answered {status}")
            latencies.append(elapsed_ms)
        seconds = time.monotonic() - started
        ranges_answered = answered.value - answered_before
    finally:
        stop.set()
        for process in crowd:
            process.join(90)
            if process.is_alive():
                process.kill()
        session.stop(agent)
    latencies.sort()
    results[f"{prefix}_p99_ms"] = latencies[int(len(latencies) * 0.99) - 1]
    results[f"{prefix}_median_ms"] = statistics.median(latencies)
    results[f"{prefix}_range_ms"] = alone_ms
    results[f"{prefix}_ranges_per_s"] = ranges_answered / seconds
    results[f"{prefix}_polls"] = len(latencies)
    say(f"   {prefix}: state p99 {results[f'{prefix}_p99_ms']:.2f} ms, median "
        f"{results[f'{prefix}_median_ms']:.2f} ms; one range alone {alone_ms:.0f} ms; "
        f"{results[f'{prefix}_ranges_per_s']:.1f} ranges answered a second; "
        f"{len(latencies)} state polls")


def measure(session, results):
    say(f"== (j) /api/state for {polling_s(session)} s under {CLIENTS} clients on 30-day ranges")
    history = prepare_day(session, session.make_home("month"), hours=MONTH_HOURS)
    measure_one(session, results, "j_agent", session.agent, history)
    if session.before is not None:
        measure_one(session, results, "j_before", session.before, history)


def rows(session, results):
    before = session.before is not None

    def cell(name, form):
        return show(results, name, form) if before else "-"

    return [
        ("(j)", f"/api/state p99, {CLIENTS} clients on 30 d", show(results, "j_agent_p99_ms",
                                                                  "{:.2f} ms"),
         cell("j_before_p99_ms", "{:.2f} ms"), "", f"<= {TARGET_MS} ms",
         verdict(results, ["j_agent_p99_ms"], lambda ms: ms <= TARGET_MS,
                 lambda ms: f"{ms - TARGET_MS:.2f} ms over")),
        ("", "  median", show(results, "j_agent_median_ms", "{:.2f} ms"),
         cell("j_before_median_ms", "{:.2f} ms"), "", "", ""),
        ("", "  state requests answered", show(results, "j_agent_polls", "{}"),
         cell("j_before_polls", "{}"), "", "", ""),
        ("", "  30 d ranges answered a second", show(results, "j_agent_ranges_per_s", "{:.1f}"),
         cell("j_before_ranges_per_s", "{:.1f}"), "", "", ""),
    ]


def notes(session):
    where = f"the build in {session.before_dir}" if session.before is not None else \
        "none (run.py --before BUILD_DIR names a build to compare with)"
    return [f"(j) /api/state one after the other for {polling_s(session)} s, each on a fresh "
            f"connection; the 30 days: zarvo_bench_store_feed "
            f"fill, 8 members a reading; reference column: {where}."]
