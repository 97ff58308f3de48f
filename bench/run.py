#!/usr/bin/python3
"""Performance figures of ZARVO Desktop next to their references, in one run.

    bench/run.py            the full run (about ten minutes)
    bench/run.py --quick    a smoke run: 5 starts, 10 s of worker and of memory watch

Builds the release preset (the program and the helpers of bench/), then measures
  (a) exec -> first answered /api/state, median of headless starts, each with a fresh HOME
  (b) RSS and CPU time after a minute of the local-metrics worker at the defaults
  (c) CPU time of one host sample without the processor window, next to a direct read
  (d) /api/state requests per second with ab -c 1 and -c 8, and CPU time per request
  (e) RSS growth over two minutes of sampling at 9 Hz with an API key
  (f) CPU time of one serial sample from a socat line, next to the host sample's
  (g) CPU at 1 Hz with the history on disk, next to the history off
  (h) bytes the history writes an hour at 1 Hz (a prepared feed, and the program)
  (i) /api/history?range=86400 on a full day: time to serve and size
  (j) /api/state latency under 50 clients on 30-day ranges (--before: an older build beside)
  (k) remote write on, against the program plus an agent-mode Prometheus: PSS and CPU
  (l) a day of readings sent after an outage: time, and the central server's CPU and memory
  (m) CPU of one /api/host measurement with 300 processes, and of the node figures of /metrics
and prints a table with the targets. Each lives in bench/figures/<name>.py. Everything
talks to 127.0.0.1 only, every wait is bounded, and every process started here is
stopped on the way out. The machine's other work shows in the figures: run it when
`uptime` is low.
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

from figures import (host_activity, host_sample, memory_growth, remote_write, request_rate,
                     serial_sample,
                     startup, state_under_load, store_answer, store_cpu, store_writes, worker)
from figures.session import BenchError, Session, say
from figures.table import row

ROOT = Path(__file__).resolve().parent.parent
BUILD_DIR = ROOT / "build" / "release"
FIGURES = [startup, worker, host_sample, request_rate, memory_growth, serial_sample, store_cpu,
           store_writes, store_answer, state_under_load, remote_write, host_activity]


def cores():
    """The cores this process may run on, as nproc counts them."""
    return len(os.sched_getaffinity(0))


def build():
    say("== building the release preset (target zarvo_bench)")
    configure = subprocess.run(["cmake", "--preset", "release"], cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if configure.returncode != 0:
        sys.stderr.write(configure.stdout)
        sys.exit("bench: configure failed")
    built = subprocess.run(["cmake", "--build", "--preset", "release", "-j", str(cores()),
                            "--target", "zarvo_bench"], cwd=ROOT, stdout=sys.stderr)
    if built.returncode != 0:
        sys.exit("bench: build failed")


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def print_table(session, figures, results, load_before, load_after):
    mode = "quick (smoke run, shortened)" if session.quick else "full"
    print()
    print(f"ZARVO Desktop performance, {mode} run, "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"load average before: {load_before}   after: {load_after}   ({cores()} cores)")
    print()
    print(row("", "figure", "agent", "reference", "ratio", "target", "met"))
    print(row("", "------", "-----", "---------", "-----", "------", "---"))
    for figure in figures:
        for cells in figure.rows(session, results):
            print(row(*cells))
    print()
    for figure in figures:
        for note in figure.notes(session):
            print(note)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a shortened smoke run")
    parser.add_argument("--before", type=Path, metavar="BUILD_DIR",
                        help="the build folder of an earlier commit, measured beside this one "
                             "where a figure compares builds")
    parser.add_argument("--only", metavar="FIGURE", action="append",
                        help="measure only this figure (a module of bench/figures; repeatable)")
    arguments = parser.parse_args()
    quick = arguments.quick
    figures = [f for f in FIGURES
               if not arguments.only or f.__name__.split(".")[-1] in arguments.only]

    build()
    load_before = load_average()
    say(f"== load average before: {load_before}")
    results = {}
    with Session(BUILD_DIR, quick, arguments.before) as session:
        for figure in figures:
            try:
                figure.measure(session, results)
            except (BenchError, OSError) as error:  # the other figures are still worth taking
                say(f"bench: {figure.__name__}: {error}")
        load_after = load_average()
        print_table(session, figures, results, load_before, load_after)

    # A measurement that could not be taken is a failed run; a missed target is not.
    required = [name for figure in figures for name in figure.REQUIRED]
    return 0 if all(name in results for name in required) else 1


if __name__ == "__main__":
    sys.exit(main())
