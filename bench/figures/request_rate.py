"""(d) GET /api/state requests per second with ab -c 1 and -c 8, agent and reference server,
and the server's CPU time per request (its process CPU clock before and after).
"""

import re
import subprocess

from figures.session import BenchError, free_ports, say
from figures.table import ratio, show, verdict

REQUIRED = ["d_agent_c1_rate", "d_agent_c8_rate", "d_reference_c1_rate", "d_reference_c8_rate"]
REQUESTS = 20000
WARM_UP_REQUESTS = 200
CONCURRENCIES = [1, 8]


def ab(port, requests, concurrency, timeout_s):
    """ab's report, or "" when it ran out of time."""
    command = ["ab", "-q", "-r", "-s", "10", "-n", str(requests), "-c", str(concurrency),
               f"http://127.0.0.1:{port}/api/state"]
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=timeout_s).stdout
    except subprocess.TimeoutExpired:
        return ""


def report_field(report, label, index):
    """Word `index` of the report line that starts with `label`, or None."""
    for line in report.splitlines():
        if line.startswith(label):
            return line.split()[index]
    return None


def measure_one(session, results, prefix, port, pid, concurrency):
    ab(port, WARM_UP_REQUESTS, concurrency, timeout_s=60)
    ns_before = session.cpu_ns(pid)
    report = ab(port, REQUESTS, concurrency, timeout_s=600)
    ns_after = session.cpu_ns(pid)
    rate = report_field(report, "Requests per second:", 3)
    complete = report_field(report, "Complete requests:", 2)
    if rate is None or complete is None:
        tail = "\n".join(report.splitlines()[-5:])
        say(f"bench: ab failed against port {port}:\n{tail}")
        return
    # A length that differs from the first answer is no error: the state changes.
    failed = re.search(r"Connect: (\d+), Receive: (\d+), Length: \d+, Exceptions: (\d+)", report)
    errors = sum(int(count) for count in failed.groups()) if failed else 0
    errors += int(report_field(report, "Non-2xx responses:", 2) or 0)
    results[f"{prefix}_rate"] = float(rate)
    results[f"{prefix}_errors"] = errors
    results[f"{prefix}_cpu_us"] = (ns_after - ns_before) / 1000 / int(complete)
    say(f"   {prefix}: {rate} req/s, {results[f'{prefix}_cpu_us']:.1f} us CPU/request, "
        f"errors {errors}")


def measure(session, results):
    say(f"== (d) /api/state with ab, {REQUESTS} requests at -c 1 and -c 8")
    servers = {
        "agent": lambda port: session.start_agent(session.make_home("requests"), port),
        "reference": session.start_reference,
    }
    for name, start in servers.items():
        [port] = free_ports(1)
        try:
            server = start(port)
            for concurrency in CONCURRENCIES:
                measure_one(session, results, f"d_{name}_c{concurrency}", port, server.pid,
                            concurrency)
            session.stop(server)
        except BenchError as error:  # the other server is still worth measuring
            say(f"bench: {error}")


def rate_row(results, concurrency):
    agent, reference = f"d_agent_c{concurrency}_rate", f"d_reference_c{concurrency}_rate"
    return ("(d)" if concurrency == 1 else "", f"/api/state req/s, ab -c {concurrency}",
            show(results, agent, "{:.2f}"), show(results, reference, "{:.2f}"),
            ratio(results, agent, reference), ">= 0.8x ref",
            verdict(results, [agent, reference], lambda ours, ref: ours >= 0.8 * ref,
                    lambda ours, ref: f"{ours / ref:.2f}x"))


def cpu_row(results, concurrency):
    agent, reference = f"d_agent_c{concurrency}_cpu_us", f"d_reference_c{concurrency}_cpu_us"
    return ("", f"  server CPU per request, -c {concurrency}", show(results, agent, "{:.1f} us"),
            show(results, reference, "{:.1f} us"), ratio(results, agent, reference), "", "")


def rows(session, results):
    def failures(name):
        return " / ".join(show(results, f"d_{name}_c{c}_errors") for c in CONCURRENCIES)

    return [
        *(rate_row(results, concurrency) for concurrency in CONCURRENCIES),
        *(cpu_row(results, concurrency) for concurrency in CONCURRENCIES),
        ("", "  failed requests (-c 1 / -c 8)", failures("agent"), failures("reference"),
         "", "", ""),
    ]


def notes(session):
    return ["(d) CPU per request = server process CPU time delta / requests; "
            "answers of changing length are not counted as failures."]
