"""(b) The local-metrics worker at the defaults: RSS and CPU time after a while at rest.

CPU time is read two ways: /proc/PID/stat (in clock ticks) and the process CPU clock
(zarvo_bench_probe cpu, the same counter in nanoseconds). The defaults score every reading
for anomalies on the device; a second run with local_detection off gives the same figures
beside them.
"""

import re
import time

from figures.session import (TICK_MS, BenchError, free_ports, get_state, rss_kib, say,
                             sleep_until, stat_ticks)
from figures.table import show, verdict

REQUIRED = ["b_rss_kib", "b_cpu_window_pct"]
RSS_TARGET_KIB = 16 * 1024
CPU_TARGET_PCT = 0.03


def seconds(session):
    return 10 if session.quick else 60


def measure(session, results):
    run(session, results, "b", "worker", None)
    run(session, results, "b_off", "worker-off", "local_detection: false\n")


def run(session, results, prefix, name, settings):
    window = seconds(session)
    say(f"== ({prefix}) local-metrics worker {'at the defaults' if settings is None else settings.strip()}"
        f" for {window} s")
    [port] = free_ports(1)
    agent = session.start_agent(session.make_home(name, settings), port)
    up = time.monotonic()
    ticks_up = stat_ticks(agent.pid)
    ns_up = session.cpu_ns(agent.pid)
    sleep_until(up + window, window + 1)
    if agent.poll() is not None:
        raise BenchError("the agent ended early")
    rss = rss_kib(agent.pid)
    ticks = stat_ticks(agent.pid)
    ns = session.cpu_ns(agent.pid)
    elapsed = time.monotonic() - up
    if not re.search(r'"backend": *"psutil"', get_state(port)):
        say("bench: (b) the state does not show the local-metrics worker")
    session.stop(agent)
    results.update({
        f"{prefix}_rss_kib": rss,
        f"{prefix}_rss_mib": rss / 1024,
        f"{prefix}_cpu_total_ms": ticks * TICK_MS,
        f"{prefix}_cpu_start_ms": ticks_up * TICK_MS,
        f"{prefix}_cpu_window_ms": (ticks - ticks_up) * TICK_MS,
        f"{prefix}_cpu_window_pct": (ticks - ticks_up) * TICK_MS / 1000 / elapsed * 100,
        f"{prefix}_cpu_precise_ms": (ns - ns_up) / 1e6,
        f"{prefix}_cpu_precise_pct": (ns - ns_up) / 1e9 / elapsed * 100,
        f"{prefix}_window_s": elapsed,
    })


def share_verdict(results, name):
    return verdict(results, [name], lambda share: share <= CPU_TARGET_PCT,
                   lambda share: f"{share / CPU_TARGET_PCT:.1f}x the target")


def rows(session, results):
    return [
        ("(b)", f"RSS {seconds(session)} s after the dashboard line",
         show(results, "b_rss_mib", "{:.2f} MiB"), "-", "", "<= 16 MiB",
         verdict(results, ["b_rss_kib"], lambda rss: rss <= RSS_TARGET_KIB,
                 lambda rss: f"{(rss - RSS_TARGET_KIB) / 1024:.2f} MiB over")),
        ("", f"CPU in the {show(results, 'b_window_s', '{:.3f}')} s after (stat)",
         show(results, "b_cpu_window_ms", "{:.0f} ms"), "-", "", "", ""),
        ("", "  = share of one core (stat)", show(results, "b_cpu_window_pct", "{:.4f} %"),
         "-", "", "<= 0.03 %", share_verdict(results, "b_cpu_window_pct")),
        ("", "  same, process CPU clock (ns)", show(results, "b_cpu_precise_ms", "{:.2f} ms"),
         "-", "", "", ""),
        ("", "  = share of one core (clock)", show(results, "b_cpu_precise_pct", "{:.4f} %"),
         "-", "", "<= 0.03 %", share_verdict(results, "b_cpu_precise_pct")),
        ("", "  CPU up to the dashboard line (stat)",
         show(results, "b_cpu_start_ms", "{:.0f} ms"), "-", "", "", ""),
        ("", "  total CPU since exec (stat)", show(results, "b_cpu_total_ms", "{:.0f} ms"),
         "-", "", "", ""),
        ("", "  same with local_detection off: RSS", show(results, "b_off_rss_mib", "{:.2f} MiB"),
         "-", "", "", ""),
        ("", "  local_detection off: share (clock)",
         show(results, "b_off_cpu_precise_pct", "{:.4f} %"), "-", "", "", ""),
    ]


def notes(session):
    return [f"(b) CPU over the window from the dashboard line to +{seconds(session)} s; "
            f"/proc/PID/stat counts in {TICK_MS:g} ms ticks, "
            "the clock line is the same counter unrounded."]
