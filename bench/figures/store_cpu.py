"""(g) Agent CPU at 1 Hz host readings with the history on disk, against it off.

Two agents run side by side at the defaults (the local-metrics worker, one reading a
second): one keeps the history on disk, started on a prepared day of rows so that it
works as after a day's use; the other has history_days: 0. CPU time from the process CPU
clock over the same window. The store-on agent's CPU a second is the idle cost, held
against three direct host samples ((c)'s reference); with --before BUILD_DIR that build's
store-on agent runs beside them in the same window.
"""

import time

from figures.session import BenchError, free_ports, say, sleep_until
from figures.store_files import prepare_day
from figures.table import ratio, show, verdict

REQUIRED = ["g_store_on_ms", "g_store_off_ms"]
# The idle cost a second, at most this many direct host samples.
IDLE_SAMPLES = 3


def seconds(session):
    return 15 if session.quick else 90


def measure(session, results):
    window = seconds(session)
    say(f"== (g) CPU at 1 Hz with the history on disk and off, {window} s side by side")
    homes = {"g_store_on": session.make_home("store-on"),
             "g_store_off": session.make_home("store-off", "history_days: 0\n")}
    programs = {"g_store_on": None, "g_store_off": None}
    if session.before is not None:
        homes["g_before_store_on"] = session.make_home("before-store-on")
        programs["g_before_store_on"] = session.before
    for name, home in homes.items():
        if name.endswith("_on"):
            prepare_day(session, home)
    agents = {name: session.start_agent(homes[name], port, programs[name])
              for name, port in zip(homes, free_ports(len(homes)))}
    # Past the start-up and the first batch of the store.
    time.sleep(12)
    up = time.monotonic()
    start_ns = {name: session.cpu_ns(agent.pid) for name, agent in agents.items()}
    sleep_until(up + window, window + 1)
    if any(agent.poll() is not None for agent in agents.values()):
        raise BenchError("an agent ended early")
    elapsed = time.monotonic() - up
    for name, agent in agents.items():
        results[f"{name}_ms"] = (session.cpu_ns(agent.pid) - start_ns[name]) / 1e6
        results[f"{name}_us_per_s"] = results[f"{name}_ms"] * 1000 / elapsed
    results["g_window_s"] = elapsed
    for agent in agents.values():
        session.stop(agent)


def rows(session, results):
    return [
        ("(g)", f"CPU at 1 Hz over {show(results, 'g_window_s', '{:.0f}')} s, store on / off",
         show(results, "g_store_on_ms", "{:.1f} ms"), show(results, "g_store_off_ms", "{:.1f} ms"),
         ratio(results, "g_store_on_ms", "g_store_off_ms"), "<= 1.5x off",
         verdict(results, ["g_store_on_ms", "g_store_off_ms"], lambda on, off: on <= 1.5 * off,
                 lambda on, off: f"{on / off:.2f}x")),
        ("", "  idle CPU a second, store on / direct", show(results, "g_store_on_us_per_s", "{:.0f} us"),
         show(results, "c_direct_us", "{:.2f} us"), ratio(results, "g_store_on_us_per_s", "c_direct_us"),
         f"<= {IDLE_SAMPLES}x direct",
         verdict(results, ["g_store_on_us_per_s", "c_direct_us"],
                 lambda idle, direct: idle <= IDLE_SAMPLES * direct,
                 lambda idle, direct: f"{idle / direct:.2f}x")),
        ("", "  the build before, store on", show(results, "g_before_store_on_us_per_s", "{:.0f} us")
         if session.before is not None else "-", "", "", "", ""),
    ]


def notes(session):
    return ["(g) process CPU clock; the store-on agent starts on a prepared day of rows "
            "(zarvo_bench_store_feed fill), the other has history_days: 0; the idle row's "
            "reference is (c)'s direct host sample."]
