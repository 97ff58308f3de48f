"""(g) Agent CPU at 1 Hz host readings with the history on disk, against it off.

Two agents run side by side at the defaults (the local-metrics worker, one reading a
second): one keeps the history on disk, started on a prepared day of rows so that it
works as after a day's use; the other has history_days: 0. CPU time from the process CPU
clock over the same window.
"""

import time

from figures.session import BenchError, free_ports, say, sleep_until
from figures.store_files import prepare_day
from figures.table import ratio, show, verdict

REQUIRED = ["g_store_on_ms", "g_store_off_ms"]


def seconds(session):
    return 15 if session.quick else 90


def measure(session, results):
    window = seconds(session)
    say(f"== (g) CPU at 1 Hz with the history on disk and off, {window} s side by side")
    on_home = session.make_home("store-on")
    prepare_day(session, on_home)
    off_home = session.make_home("store-off", "history_days: 0\n")
    on_port, off_port = free_ports(2)
    on = session.start_agent(on_home, on_port)
    off = session.start_agent(off_home, off_port)
    # Past the start-up and the first batch of the store.
    time.sleep(12)
    up = time.monotonic()
    on_ns, off_ns = session.cpu_ns(on.pid), session.cpu_ns(off.pid)
    sleep_until(up + window, window + 1)
    if on.poll() is not None or off.poll() is not None:
        raise BenchError("an agent ended early")
    results["g_store_on_ms"] = (session.cpu_ns(on.pid) - on_ns) / 1e6
    results["g_store_off_ms"] = (session.cpu_ns(off.pid) - off_ns) / 1e6
    results["g_window_s"] = time.monotonic() - up
    session.stop(on)
    session.stop(off)


def rows(session, results):
    return [
        ("(g)", f"CPU at 1 Hz over {show(results, 'g_window_s', '{:.0f}')} s, store on / off",
         show(results, "g_store_on_ms", "{:.1f} ms"), show(results, "g_store_off_ms", "{:.1f} ms"),
         ratio(results, "g_store_on_ms", "g_store_off_ms"), "<= 1.5x off",
         verdict(results, ["g_store_on_ms", "g_store_off_ms"], lambda on, off: on <= 1.5 * off,
                 lambda on, off: f"{on / off:.2f}x")),
    ]


def notes(session):
    return ["(g) process CPU clock; the store-on agent starts on a prepared day of rows "
            "(zarvo_bench_store_feed fill), the other has history_days: 0."]
