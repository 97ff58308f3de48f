"""(j) CPU time of what the host is doing: one /api/host measurement with about 300
processes, as a share of a core at one request a second, and one /metrics scrape's node
figures.

zarvo_bench_host_cost (host_cost.cc) starts sleeping children up to 300 processes and times,
on its own thread, a snapshot with the processes and the answer built from it and the one
before (command lines of the listed processes included), and a snapshot without them turned
into the node samples and their text. Nothing is measured while no one asks: the agent has
no thread of its own for this.
"""

from figures.session import name_values, say
from figures.table import show, verdict

REQUIRED = ["j_core_percent", "j_scrape_us"]
PROCESSES = 300


def measure(session, results):
    say(f"== (j) /api/host and the node figures, {PROCESSES} processes")
    ok, out = session.helper([session.host_cost, PROCESSES, 10 if session.quick else 50])
    if not ok:
        return
    figures = name_values(out)
    results["j_processes"] = int(figures["processes"])
    results["j_answer_us"] = float(figures["host_answer_cpu_us"])
    results["j_core_percent"] = float(figures["host_answer_core_percent_at_1_per_s"])
    results["j_scrape_us"] = float(figures["node_scrape_cpu_us"])


def rows(session, results):
    return [
        ("(j)", "/api/host at 1 request/s, share of a core",
         show(results, "j_core_percent", "{:.3f} %"), "", "", "<= 0.3 %",
         verdict(results, ["j_core_percent"], lambda share: share <= 0.3, lambda share: f"{share:.3f} %")),
        ("", f"  (one measurement of {show(results, 'j_processes')} processes: "
             f"{show(results, 'j_answer_us', '{:.0f} us')})", "", "", "", "", ""),
        ("", "node figures of one /metrics scrape", show(results, "j_scrape_us", "{:.0f} us"), "", "",
         "<= 2 ms", verdict(results, ["j_scrape_us"], lambda us: us <= 2000, lambda us: f"{us:.0f} us")),
    ]


def notes(session):
    return ["(j) CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), kernel time included."]
