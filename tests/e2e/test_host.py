"""GET /api/host, what the computer is doing, seen from outside: a busy process started here
is on top by CPU, a writing one by disk writes, loopback is marked, / is among the file
systems, a secret argument is not shown, another site is refused; the interfaces' totals of
the live Network chart count what is sent over 127.0.0.1 at once; and the host's figures in
/metrics under node_exporter's names agree with the kernel's own counters, also as a real
Prometheus reads them."""

import json
import os
import re
import socket
import subprocess
import sys
import time

import pytest

from conftest import free_port, poll
from test_control import origin_cases
from test_metrics import parse, promtool_check
from test_prometheus import query, start_prometheus, tool  # noqa: F401 (fixture)

SECRET = "hunter2-not-for-eyes"
# Keeps four cores busy in one process (hashing lets go of Python's lock), so that it stays
# ahead of the other work of a busy computer; the arguments after -c are its own (sys.argv),
# the secret among them.
SPIN = ("import hashlib as h,threading as t;d=bytes(1<<20)\nfor _ in'1234':t.Thread(target="
        "lambda:any(h.sha256(d).digest()==0for _ in iter(int,1))).start()")
# Writes a file again and again, each time to the disk.
WRITE = """
import os, sys
data = os.urandom(1 << 20)
while True:
    with open(sys.argv[1], "wb") as f:
        for _ in range(8):
            f.write(data)
        f.flush()
        os.fsync(f.fileno())
"""


@pytest.fixture
def children(tmp_path):
    started = []

    def start(*args):
        child = subprocess.Popen([sys.executable, *args])
        started.append(child)
        return child

    yield start
    for child in started:
        child.kill()
        child.wait()


def host(agent) -> dict:
    answer = agent.request("/api/host")
    assert answer.status == 200, answer
    assert answer.header("Content-Type").startswith("application/json"), answer
    return answer.json()


def entry(processes: list, pid: int):
    return next((process for process in processes if process["pid"] == pid), None)


def test_the_busy_and_the_writing_process_are_on_top(launch, children, tmp_path):
    spin = children("-c", SPIN, "--password=" + SECRET, "--api-key", SECRET)
    writer = children("-c", WRITE, str(tmp_path / "written"))
    agent = launch()
    first = host(agent)
    name = os.path.basename(sys.executable)

    # The first answer's rates span a quarter of a second, the later ones a second or more.
    def on_top():
        processes = host(agent)["processes"]
        writing = entry(processes["by_io"], writer.pid)
        first = processes["by_cpu"][0]
        return (first["pid"] == spin.pid and first["cpu_percent"] > 150 and writing
                and writing["write_bytes_per_s"] > 1 << 20) and processes
    processes = poll(on_top, 20.0)
    assert processes, json.dumps(host(agent)["processes"], indent=1)
    busy = processes["by_cpu"][0]
    assert busy["name"] == name and busy["user"] == "root", busy
    assert SECRET not in json.dumps(processes), processes
    assert "--password=***" in busy["command"] and "--api-key ***" in busy["command"], busy
    assert processes["count"] > 2
    for listing in ("by_cpu", "by_memory", "by_io"):
        assert len(processes[listing]) <= 15
        for process in processes[listing]:
            assert set(process) == {"pid", "name", "user", "cpu_percent", "rss_bytes",
                                    "read_bytes_per_s", "write_bytes_per_s", "command"}, process
    memory = [process["rss_bytes"] for process in processes["by_memory"]]
    assert memory == sorted(memory, reverse=True)

    assert len(first["cpus"]) == os.cpu_count()
    assert all(0 <= busy_share <= 100 for busy_share in first["cpus"])
    assert len(first["load"]) == 3
    lo = next(i for i in first["interfaces"] if i["name"] == "lo")
    assert lo["loopback"] is True and lo["rx_bytes_total"] > 0
    assert all(not i["loopback"] for i in first["interfaces"] if i["name"] != "lo")
    root = next(fs for fs in first["filesystems"] if fs["mount"] == "/")
    statvfs = os.statvfs("/")
    assert root["size_bytes"] == statvfs.f_blocks * statvfs.f_frsize, root
    assert root["used_bytes"] + root["avail_bytes"] <= root["size_bytes"]
    assert all(fs["type"] not in ("proc", "sysfs", "tmpfs", "cgroup2") for fs in first["filesystems"])


def proc_net_dev_names() -> set:
    with open("/proc/net/dev", encoding="ascii") as dev:
        return {line.split(":")[0].strip() for line in dev if ":" in line}


def test_network_totals_are_measured_for_each_request_and_count_loopback_apart(launch):
    agent = launch()

    def loopback_totals():
        answer = agent.request("/api/host/network")
        assert answer.status == 200, answer
        interfaces = answer.json()["interfaces"]
        assert {i["name"] for i in interfaces} == proc_net_dev_names()
        lo = next(i for i in interfaces if i["loopback"])
        return lo["name"], lo["tx_bytes_total"], lo["rx_bytes_total"]

    name, sent, received = loopback_totals()
    assert name == "lo"
    # Bytes sent over 127.0.0.1 by this test, asked again at once: no second-old answer.
    with socket.create_server(("127.0.0.1", 0)) as server:
        with socket.create_connection(server.getsockname()) as client, server.accept()[0] as peer:
            chunk = bytes(64 << 10)
            for _ in range(64):  # 4 MiB, each piece taken before the next is sent
                client.sendall(chunk)
                taken = 0
                while taken < len(chunk):
                    taken += len(peer.recv(len(chunk) - taken))
    _, sent_after, received_after = loopback_totals()
    assert sent_after - sent >= 4 << 20 and received_after - received >= 4 << 20


def test_asked_at_most_once_a_second(launch):
    agent = launch()
    first = host(agent)
    assert host(agent)["time"] == first["time"]  # within the second: the same measurement
    time.sleep(1.1)
    assert host(agent)["time"] > first["time"]


def test_other_sites_are_refused(launch):
    agent = launch()
    for headers, allowed in origin_cases(agent.port):
        answer = agent.request("/api/host", headers=headers)
        assert answer.status == (200 if allowed else 403), (headers, answer)
    assert agent.request("/api/host", host="evil.example").status == 403


# ------------------------------------------------------------------------------ /metrics


def proc_stat_cores() -> dict:
    """{(cpu, mode): seconds} of /proc/stat's cpuN lines."""
    modes = ["user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal"]
    hz = os.sysconf("SC_CLK_TCK")
    found = {}
    for line in open("/proc/stat", encoding="ascii"):
        match = re.match(r"cpu(\d+) (.*)", line)
        if match:
            for mode, ticks in zip(modes, match.group(2).split()):
                found[(match.group(1), mode)] = int(ticks) / hz
    return found


def test_node_figures_are_the_kernels(launch):
    agent = launch()
    before = proc_stat_cores()
    answer = agent.request("/metrics")
    after = proc_stat_cores()
    assert answer.status == 200
    promtool_check(answer.body)
    metrics = parse(answer.body.decode())
    samples, types = metrics["samples"], metrics["types"]

    meminfo = dict(re.findall(r"^(\w+):\s+(\d+) kB", open("/proc/meminfo").read(), re.M))
    assert samples[("node_memory_MemTotal_bytes", ())] == int(meminfo["MemTotal"]) * 1024
    # The processor times lie between the readings of /proc/stat before and after the scrape
    # (a tick either side).
    cpu = {(dict(labels)["cpu"], dict(labels)["mode"]): value
           for (name, labels), value in samples.items() if name == "node_cpu_seconds_total"}
    assert set(cpu) == set(before), sorted(set(cpu) ^ set(before))
    tick = 1 / os.sysconf("SC_CLK_TCK")
    for key, value in cpu.items():
        assert before[key] - tick <= value <= after[key] + tick, (key, before[key], value, after[key])
    assert types["node_cpu_seconds_total"] == "counter"

    uname = os.uname()
    assert samples[("node_uname_info", (("machine", uname.machine), ("nodename", uname.nodename),
                                        ("release", uname.release),
                                        ("sysname", uname.sysname)))] == 1
    boot = next(int(line.split()[1]) for line in open("/proc/stat") if line.startswith("btime"))
    assert samples[("node_boot_time_seconds", ())] == boot
    assert abs(samples[("node_time_seconds", ())] - time.time()) < 5
    statvfs = os.statvfs("/")
    root = {dict(labels)["mountpoint"]: value for (name, labels), value in samples.items()
            if name == "node_filesystem_size_bytes"}
    assert root["/"] == statvfs.f_blocks * statvfs.f_frsize
    assert ("node_network_receive_bytes_total", (("device", "lo"),)) in samples
    assert types["node_network_receive_bytes_total"] == "counter"


def test_a_prometheus_reads_the_first_row_of_a_node_dashboard(tmp_path, launch, start_prometheus):
    agent = launch()
    port = agent.port
    config = tmp_path / "prometheus.yml"
    config.write_text(
        "global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
        "scrape_configs:\n"
        f"  - job_name: desktop\n    static_configs: [{{targets: ['127.0.0.1:{port}']}}]\n",
        encoding="utf-8")
    server_port = free_port()
    prometheus = start_prometheus("node", [
        tool("prometheus"), f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'data'}",
        f"--web.listen-address=127.0.0.1:{server_port}"], server_port)

    def value(promql):
        result = query(prometheus.port, promql)
        return float(result[0]["value"][1]) if result else None

    def idle_and_total():
        ticks = [int(field) for field in open("/proc/stat").readline().split()[1:9]]
        return ticks[3], sum(ticks)

    # The same window here and there: /proc/stat now and in 8 s, and the rate over the 8 s
    # before the query.
    assert poll(lambda: value('count(node_cpu_seconds_total{mode="idle"})') is not None, 30.0), \
        prometheus.log()
    idle0, total0 = idle_and_total()
    time.sleep(8)
    idle1, total1 = idle_and_total()
    busy_there = value('100 * (1 - avg(rate(node_cpu_seconds_total{mode="idle"}[8s])))')
    busy_here = 100 * (1 - (idle1 - idle0) / (total1 - total0))
    assert busy_there is not None, prometheus.log()
    assert abs(busy_there - busy_here) < 10, (busy_there, busy_here)

    meminfo = dict(re.findall(r"^(\w+):\s+(\d+) kB", open("/proc/meminfo").read(), re.M))
    ram_here = 100 * (1 - int(meminfo["MemAvailable"]) / int(meminfo["MemTotal"]))
    ram_there = value("100 * (1 - node_memory_MemAvailable_bytes / node_memory_MemTotal_bytes)")
    assert abs(ram_there - ram_here) < 3, (ram_there, ram_here)

    statvfs = os.statvfs("/")
    root_here = 100 * (1 - statvfs.f_bavail / statvfs.f_blocks)
    root_there = value('100 - node_filesystem_avail_bytes{mountpoint="/"} * 100 '
                       '/ node_filesystem_size_bytes{mountpoint="/"}')
    assert abs(root_there - root_here) < 3, (root_there, root_here)

    uptime_here = float(open("/proc/uptime").read().split()[0])
    uptime_there = value("node_time_seconds - node_boot_time_seconds")
    assert abs(uptime_there - uptime_here) < 5, (uptime_there, uptime_here)
