"""(k) A desktop sending to a central Prometheus: the program with remote write on, against
the program plus a Prometheus in agent mode scraping it (the shipped agent.yml), side by side.
(l) A day of readings sent after an outage: how long it takes and what it costs the central
server (Debian's prometheus with the shipped central.yml).

(k) Both desktops send to one central server every 15 s. Memory is the PSS of each process
(/proc/PID/smaps_rollup) at the end of the window, CPU the process CPU clock over it.
(l) zarvo_bench_remote_backfill sends the readings of a prepared day of history as the program
sends an outage's (300 readings a request); the central server's CPU time and RSS growth over
it are the cost.
"""

import shutil
import subprocess
import time
from pathlib import Path

from figures.session import BenchError, free_ports, rss_kib, say, sleep_until
from figures.store_files import prepare_day
from figures.table import ratio, show, verdict

REQUIRED = ["k_remote_pss_kib", "k_agent_mode_pss_kib", "l_seconds"]
SHIPPED = Path(__file__).resolve().parents[2] / "packaging" / "prometheus"


def pss_kib(pid):
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    raise BenchError(f"no Pss for process {pid}")


def ready(port, process, limit_s=30):
    import http.client
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline and process.poll() is None:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            connection.request("GET", "/-/ready")
            if connection.getresponse().status == 200:
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise BenchError(f"prometheus on {port} did not come up")


def start_central(session, port, name):
    prometheus = shutil.which("prometheus")
    if not prometheus:
        raise BenchError("prometheus is missing: scripts/setup.sh installs it")
    server = session.start([prometheus, f"--config.file={SHIPPED / 'central.yml'}",
                            "--web.enable-remote-write-receiver",
                            f"--storage.tsdb.path={session.work / name}",
                            f"--web.listen-address=127.0.0.1:{port}"], session.work / f"{name}.log")
    ready(port, server)
    return server


def measure(session, results):
    window = 20 if session.quick else 120
    say(f"== (k) remote write on, against the program plus an agent-mode Prometheus, {window} s")
    central_port, direct_port, scraped_port, agent_port = free_ports(4)
    central = start_central(session, central_port, "central")
    write = f"http://127.0.0.1:{central_port}/api/v1/write"
    direct = session.start_agent(session.make_home(
        "remote-on", f'remote_write_url: "{write}"\nremote_write_labels: "desktop=direct"\n'),
        direct_port)
    scraped = session.start_agent(session.make_home(
        "remote-off", f"dashboard_port: {scraped_port}\n"), scraped_port)
    config = session.work / "agent.yml"
    text = (SHIPPED / "agent.yml").read_text()
    for old, new in [("desktop: lab-01", "desktop: scraped"),
                     ('targets: ["127.0.0.1:17321"]', f'targets: ["127.0.0.1:{scraped_port}"]'),
                     ("url: http://prometheus.lab.example:9090/api/v1/write", f"url: {write}")]:
        if text.count(old) != 1:
            raise BenchError(f"agent.yml no longer holds {old!r}")
        text = text.replace(old, new)
    config.write_text(text)
    agent = session.start([shutil.which("prometheus"), "--enable-feature=agent", f"--config.file={config}",
                           f"--storage.agent.path={session.work / 'agent-data'}",
                           f"--web.listen-address=127.0.0.1:{agent_port}"],
                          session.work / "agent.log")
    ready(agent_port, agent)
    time.sleep(5)
    up = time.monotonic()
    start = {p.pid: session.cpu_ns(p.pid) for p in (direct, scraped, agent)}
    sleep_until(up + window, window + 1)
    if any(p.poll() is not None for p in (direct, scraped, agent)):
        raise BenchError("a desktop process ended early")
    cpu = {p.pid: (session.cpu_ns(p.pid) - start[p.pid]) / 1e6 for p in (direct, scraped, agent)}
    results["k_window_s"] = time.monotonic() - up
    results["k_remote_pss_kib"] = pss_kib(direct.pid)
    results["k_agent_mode_pss_kib"] = pss_kib(scraped.pid) + pss_kib(agent.pid)
    results["k_prometheus_agent_pss_kib"] = pss_kib(agent.pid)
    results["k_remote_cpu_ms"] = cpu[direct.pid]
    results["k_agent_mode_cpu_ms"] = cpu[scraped.pid] + cpu[agent.pid]
    for process in (direct, scraped, agent, central):
        session.stop(process)

    hours = 1 if session.quick else 24
    say(f"== (l) {hours} h of readings sent after an outage to the central server")
    home = session.make_home("backfill")
    database = prepare_day(session, home, hours)
    (port,) = free_ports(1)
    central = start_central(session, port, "central-backfill")
    time.sleep(2)
    cpu_before, rss_before = session.cpu_ns(central.pid), rss_kib(central.pid)
    tool = session.agent.parent.parent / "bench" / "zarvo_bench_remote_backfill"
    done = subprocess.run([str(tool), database, f"http://127.0.0.1:{port}/api/v1/write",
                           str(hours)], stdout=subprocess.PIPE, text=True, timeout=1800)
    if done.returncode != 0:
        raise BenchError("zarvo_bench_remote_backfill failed")
    seconds, requests, samples, sent_bytes, failures = done.stdout.split()
    results["l_hours"] = hours
    results["l_seconds"] = float(seconds)
    results["l_requests"] = int(requests)
    results["l_samples"] = int(samples)
    results["l_mib"] = int(sent_bytes) / 2**20
    results["l_failures"] = int(failures)
    results["l_central_cpu_ms"] = (session.cpu_ns(central.pid) - cpu_before) / 1e6
    results["l_central_rss_growth_mib"] = (rss_kib(central.pid) - rss_before) / 1024
    session.stop(central)


def rows(session, results):
    return [
        ("(k)", "PSS, remote write / agent mode",
         show(results, "k_remote_pss_kib", "{} KiB"), show(results, "k_agent_mode_pss_kib",
                                                           "{} KiB"),
         ratio(results, "k_remote_pss_kib", "k_agent_mode_pss_kib"), "< agent mode",
         verdict(results, ["k_remote_pss_kib", "k_agent_mode_pss_kib"], lambda a, b: a < b,
                 lambda a, b: f"{a / b:.2f}x")),
        ("(k)", f"CPU over {show(results, 'k_window_s', '{:.0f}')} s, same",
         show(results, "k_remote_cpu_ms", "{:.0f} ms"),
         show(results, "k_agent_mode_cpu_ms", "{:.0f} ms"),
         ratio(results, "k_remote_cpu_ms", "k_agent_mode_cpu_ms"), "< agent mode",
         verdict(results, ["k_remote_cpu_ms", "k_agent_mode_cpu_ms"], lambda a, b: a < b,
                 lambda a, b: f"{a / b:.2f}x")),
        ("(l)", f"backfill of {show(results, 'l_hours')} h: time, samples",
         show(results, "l_seconds", "{:.1f} s"), show(results, "l_samples", "{} samples"), "-",
         "(figure)", "-"),
        ("(l)", "  central server: CPU, RSS growth",
         show(results, "l_central_cpu_ms", "{:.0f} ms"),
         show(results, "l_central_rss_growth_mib", "{:.1f} MiB"), "-", "(figure)", "-"),
    ]


def notes(session):
    return ["(k) agent mode: the program with its dashboard scraped every 15 s by "
            "prometheus --agent (shipped agent.yml); PSS from smaps_rollup, the agent-mode "
            "figure both processes together.",
            "(l) zarvo_bench_remote_backfill: the readings of a prepared history "
            "(zarvo_bench_store_feed fill), 300 a request, as the program sends an outage's."]
