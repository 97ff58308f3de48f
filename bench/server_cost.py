#!/usr/bin/python3
"""The dashboard server's cost per GET /api/state, side by side in one run: this build, an
earlier build given with --before, and the one-thread C server of bench/ (the floor).

    bench/server_cost.py                                   this build and the floor
    bench/server_cost.py --before /tmp/base/build/release  and an earlier build beside them
                                                           (named by its source folder, "base";
                                                           --before may come more than once)

For each server, in turns so that the machine's drift reaches all of them alike:
  - requests per second with ab -n 20000 at -c 1 and -c 8 (the median of the rounds);
  - its CPU time per request over those ab runs (its process CPU clock before and after);
  - its system calls per request, traced with strace over 2000 requests at -c 1 and -c 8:
    the calls of the threads that make at least one call per ten requests (the server's; a
    worker's few calls a second are left out), with the calls that make them up.
The release build (bench/run.py builds it) must be there, and ab and strace installed.
Everything talks to 127.0.0.1 only; every process started here is stopped on the way out.
"""

import argparse
import collections
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from figures.request_rate import ab, report_field
from figures.session import BenchError, Session, free_ports, say

ROOT = Path(__file__).resolve().parent.parent
BUILD_DIR = ROOT / "build" / "release"
REQUESTS = 20000
TRACED_REQUESTS = 2000
WARM_UP_REQUESTS = 500
CONCURRENCIES = [1, 8]
SERVER_THREAD_SHARE = 0.1  # calls per request that make a thread one of the server's
CALL = re.compile(r"^([a-z_0-9]+)\(")


def rate_and_cpu(session, port, pid, concurrency):
    """(requests per second, CPU microseconds per request) of one ab run."""
    ns_before = session.cpu_ns(pid)
    report = ab(port, REQUESTS, concurrency, timeout_s=600)
    ns_after = session.cpu_ns(pid)
    rate = report_field(report, "Requests per second:", 3)
    complete = report_field(report, "Complete requests:", 2)
    if rate is None or complete is None:
        raise BenchError(f"ab failed against port {port}:\n{report[-400:]}")
    return float(rate), (ns_after - ns_before) / 1000 / int(complete)


def traced_calls(port, pid, concurrency):
    """(calls per request on the server's threads, {call: per request}) from strace."""
    with tempfile.TemporaryDirectory(prefix="zarvo-strace.") as folder:
        prefix = Path(folder) / "thread"
        tracer = subprocess.Popen(["strace", "-f", "-ff", "-qq", "-o", str(prefix), "-p",
                                   str(pid)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            time.sleep(1)  # attached to every thread
            report = ab(port, TRACED_REQUESTS, concurrency, timeout_s=600)
            time.sleep(0.2)
        finally:
            tracer.send_signal(2)  # SIGINT: strace detaches
            tracer.wait(10)
        complete = int(report_field(report, "Complete requests:", 2) or 0)
        if complete == 0:
            raise BenchError(f"ab failed under strace against port {port}")
        calls = collections.Counter()
        for thread in Path(folder).glob("thread.*"):
            names = [m.group(1) for m in map(CALL.match, thread.read_text().splitlines()) if m]
            if len(names) >= SERVER_THREAD_SHARE * complete:
                calls.update(names)
    per_request = {name: count / complete for name, count in calls.most_common()}
    return sum(per_request.values()), per_request


def measure(session, servers, rounds):
    results = collections.defaultdict(list)
    traces = {}
    for name, start in servers.items():
        [port] = free_ports(1)
        server = start(port)
        servers[name] = (port, server)
        ab(port, WARM_UP_REQUESTS, 1, timeout_s=60)
    for turn in range(rounds):
        for name, (port, server) in servers.items():
            for concurrency in CONCURRENCIES:
                rate, cpu = rate_and_cpu(session, port, server.pid, concurrency)
                results[(name, concurrency)].append((rate, cpu))
                say(f"   round {turn + 1}: {name} -c {concurrency}: {rate:.0f} req/s, "
                    f"{cpu:.1f} us CPU/request")
    for name, (port, server) in servers.items():
        for concurrency in CONCURRENCIES:
            traces[(name, concurrency)] = traced_calls(port, server.pid, concurrency)
            say(f"   {name} -c {concurrency}: {traces[(name, concurrency)][0]:.2f} calls/request")
        session.stop(server)
    return results, traces


def print_table(names, results, traces):
    floor = "floor"
    print()
    print(f"/api/state cost, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"load average {' '.join(Path('/proc/loadavg').read_text().split()[:3])}")
    print("%-34s" % "" + "".join("%16s" % name for name in names))
    for concurrency in CONCURRENCIES:
        def cells(pick, form):
            return "".join("%16s" % form.format(pick(name)) for name in names)

        def median(name, index):
            return statistics.median(value[index] for value in results[(name, concurrency)])

        print("%-34s" % f"req/s, ab -c {concurrency}" + cells(lambda n: median(n, 0), "{:.0f}"))
        print("%-34s" % f"server CPU/request, -c {concurrency}" +
              cells(lambda n: median(n, 1), "{:.1f} us"))
        print("%-34s" % f"  ratio to the floor" +
              cells(lambda n: median(n, 1) / median(floor, 1), "{:.2f}x"))
        print("%-34s" % f"system calls/request, -c {concurrency}" +
              cells(lambda n: traces[(n, concurrency)][0], "{:.2f}"))
    print()
    for name in names:
        for concurrency in CONCURRENCIES:
            parts = ", ".join(f"{call} {count:.2f}"
                              for call, count in traces[(name, concurrency)][1].items()
                              if count >= 0.01)
            print(f"{name} -c {concurrency}: {parts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", type=Path, action="append", default=[],
                        help="the release build folder of an earlier version (its "
                        "bin/zarvo-desktop), measured beside this one")
    parser.add_argument("--rounds", type=int, default=3, help="ab rounds per server")
    args = parser.parse_args()

    with Session(BUILD_DIR, quick=False) as session:
        servers = {"this build": lambda port: session.start_agent(session.make_home("now"), port)}
        for build in args.before:
            def start_before(port, binary=build / "bin" / "zarvo-desktop"):
                this_binary = session.agent
                session.agent = binary
                try:
                    return session.start_agent(session.make_home(f"before-{port}"), port)
                finally:
                    session.agent = this_binary

            servers[build.resolve().parents[1].name] = start_before
        servers["floor"] = session.start_reference
        names = list(servers)
        try:
            results, traces = measure(session, servers, args.rounds)
        except BenchError as error:
            sys.exit(f"bench: {error}")
        print_table(names, results, traces)
    return 0


if __name__ == "__main__":
    sys.exit(main())
