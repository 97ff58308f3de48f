#!/usr/bin/env python3
"""Records the host's reading members once a second as CSV, for the anomaly
benchmark's real traces (bench/anomaly_quality).

The members and their forms follow the Linux host collector: processor busy
share over 0.1 s, memory share and used MiB, root disk share, the network byte
counters (raw, as a reading carries them) and the mean milliseconds per disk
read and write since boot. Linux only; a member the host lacks is left empty.

    record_host_trace.py --seconds 3600 --out bench/traces/host_1h.csv
"""
import argparse
import os
import time

COLUMNS = ["t", "cpu_percent", "mem_percent", "mem_used_mb", "disk_percent",
           "net_bytes_sent", "net_bytes_recv", "disk_read_ms", "disk_write_ms"]


def cpu_times():
    with open("/proc/stat") as stat:
        fields = [int(v) for v in stat.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return sum(fields[:8]), idle


def cpu_percent(window=0.1):
    total0, idle0 = cpu_times()
    time.sleep(window)
    total1, idle1 = cpu_times()
    span = total1 - total0
    return round(100.0 * (span - (idle1 - idle0)) / span, 1) if span > 0 else 0.0


def memory():
    info = {}
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            key, value = line.split(":", 1)
            info[key] = int(value.split()[0])
    total, free, available = info["MemTotal"], info["MemFree"], info["MemAvailable"]
    used = total - free - info.get("Buffers", 0) - info.get("Cached", 0) - info.get("SReclaimable", 0)
    if used < 0:
        used = total - free
    return round((total - available) / total * 100, 1), round(used / 1024, 1)


def disk_percent(path="/"):
    st = os.statvfs(path)
    used = (st.f_blocks - st.f_bfree) * st.f_frsize
    available = st.f_bavail * st.f_frsize
    return round(used / (used + available) * 100, 1) if used + available > 0 else 0.0


def net_counters():
    sent = recv = 0
    with open("/proc/net/dev") as dev:
        for line in dev:
            if ":" not in line:
                continue
            fields = line.rsplit(":", 1)[1].split()
            recv += int(fields[0])
            sent += int(fields[8])
    return sent, recv


def disk_io():
    disks = set(os.listdir("/sys/block"))
    reads = read_ms = writes = write_ms = 0
    with open("/proc/diskstats") as stats:
        for line in stats:
            f = line.split()
            if len(f) < 11 or f[2].replace("/", "!") not in disks:
                continue
            reads += int(f[3]); read_ms += int(f[6]); writes += int(f[7]); write_ms += int(f[10])
    return (round(read_ms / reads, 2) if reads else "", round(write_ms / writes, 2) if writes else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    start = time.time()
    with open(args.out, "w", buffering=1) as out:
        out.write(",".join(COLUMNS) + "\n")
        for n in range(args.seconds):
            due = start + n
            pause = due - time.time()
            if pause > 0:
                time.sleep(pause)
            cpu = cpu_percent()
            mem_pct, mem_mb = memory()
            sent, recv = net_counters()
            read_ms, write_ms = disk_io()
            row = [n, cpu, mem_pct, mem_mb, disk_percent(), sent, recv, read_ms, write_ms]
            out.write(",".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
