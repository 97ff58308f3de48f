"""(m) CPU time of what the host is doing: one /api/host measurement with about 300
processes, as a share of a core at one request a second, and one /metrics scrape's node
figures; and the program itself with about 300 processes, its CPU over a window without a
request next to one with GET /api/host once a second.

zarvo_bench_host_cost (host_cost.cc) starts sleeping children up to 300 processes and times,
on its own thread, a snapshot with the processes and the answer built from it and the one
before (command lines of the listed processes included), and a snapshot without them turned
into the node samples and their text. Nothing is measured while no one asks: the agent has
no thread of its own for this.
"""

import os
import subprocess
import time
import urllib.request

from figures.session import free_ports, name_values, say, sleep_until
from figures.table import show, verdict

REQUIRED = ["m_core_percent", "m_scrape_us", "m_added_percent"]
PROCESSES = 300


def measure(session, results):
    say(f"== (m) /api/host and the node figures, {PROCESSES} processes")
    ok, out = session.helper([session.host_cost, PROCESSES, 10 if session.quick else 50])
    if not ok:
        return
    figures = name_values(out)
    results["m_processes"] = int(figures["processes"])
    results["m_answer_us"] = float(figures["host_answer_cpu_us"])
    results["m_core_percent"] = float(figures["host_answer_core_percent_at_1_per_s"])
    results["m_scrape_us"] = float(figures["node_scrape_cpu_us"])
    measure_program(session, results)


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def measure_program(session, results):
    window = 10 if session.quick else 30
    sleepers = [subprocess.Popen(["sleep", "3600"])
                for _ in range(max(0, PROCESSES - process_count()))]
    try:
        [port] = free_ports(1)
        agent = session.start_agent(session.make_home("host"), port)
        time.sleep(2)  # past the start
        start, quiet_ns = time.monotonic(), session.cpu_ns(agent.pid)
        sleep_until(start + window, window + 1)
        quiet = (session.cpu_ns(agent.pid) - quiet_ns) / 1e9 / (time.monotonic() - start) * 100
        start, asked_ns = time.monotonic(), session.cpu_ns(agent.pid)
        for second in range(window):
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/host", timeout=5) as answer:
                answer.read()
            sleep_until(start + second + 1, 2)
        asked = (session.cpu_ns(agent.pid) - asked_ns) / 1e9 / (time.monotonic() - start) * 100
        session.stop(agent)
    finally:
        for sleeper in sleepers:
            sleeper.kill()
            sleeper.wait()
    results.update({"m_quiet_percent": quiet, "m_asked_percent": asked,
                    "m_added_percent": asked - quiet, "m_window_s": window})


def rows(session, results):
    return [
        ("(m)", "/api/host at 1 request/s, share of a core",
         show(results, "m_core_percent", "{:.3f} %"), "", "", "<= 0.3 %",
         verdict(results, ["m_core_percent"], lambda share: share <= 0.3, lambda share: f"{share:.3f} %")),
        ("", f"  (one measurement of {show(results, 'm_processes')} processes: "
             f"{show(results, 'm_answer_us', '{:.0f} us')})", "", "", "", "", ""),
        ("", "program, GET /api/host once a second, CPU added",
         show(results, "m_added_percent", "{:.3f} %"), show(results, "m_quiet_percent", "{:.3f} %"),
         "", "<= 0.3 %",
         verdict(results, ["m_added_percent"], lambda share: share <= 0.3, lambda share: f"{share:.3f} %")),
        ("", f"  (reference: the program unasked; {show(results, 'm_window_s')} s each)",
         "", "", "", "", ""),
        ("", "node figures of one /metrics scrape", show(results, "m_scrape_us", "{:.0f} us"), "", "",
         "<= 2 ms", verdict(results, ["m_scrape_us"], lambda us: us <= 2000, lambda us: f"{us:.0f} us")),
    ]


def notes(session):
    return ["(m) CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), kernel time included."]
