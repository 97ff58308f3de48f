#!/usr/bin/env python3
"""A long run of the agent under steady load, to show that nothing grows.

    bench/soak.py [--binary PATH] [--seconds 3600] [--every 60]

Starts the program headless with HOME in a temporary folder, an API key and sample_hz 9,
against a fake inference service on 127.0.0.1 that answers every send (infer_interval 10 s);
polls /api/state and /api/history once a second; every --every seconds samples the program's
resident memory, open descriptors and threads from /proc; and prints the samples and the growth
from the first sample after warm-up to the last. Prints figures only: nothing is asserted.
Everything talks to 127.0.0.1 only, and every process started here is stopped on the way out.
"""

import argparse
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


class Service(BaseHTTPRequestHandler):
    """The inference service: a small JSON answer to every request."""

    protocol_version = "HTTP/1.0"
    answered = 0

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        body = json.dumps({"label": "normal", "score": 0.25, "n": Service.answered}).encode()
        Service.answered += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def proc_figures(pid: int) -> dict:
    status = Path(f"/proc/{pid}/status").read_text()
    rss_kib = int(re.search(r"^VmRSS:\s+(\d+) kB", status, re.M).group(1))
    threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return {"rss_kib": rss_kib, "fds": fds, "threads": threads}


def get(port: int, target: str) -> int:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", target)
        response = connection.getresponse()
        return len(response.read())
    finally:
        connection.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(ROOT / "build/release/bin/zarvo-desktop"))
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--every", type=int, default=60)
    args = parser.parse_args()

    service = ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=service.serve_forever, daemon=True).start()
    home = Path(tempfile.mkdtemp(prefix="zarvo-soak-"))
    (home / ".zarvo").mkdir()
    (home / ".zarvo" / "config.yaml").write_text(
        f'api_key: "soak-0123456789abcdefghijklmnopqrstuvwxyz"\n'
        f'api_url: "http://127.0.0.1:{service.server_address[1]}"\n'
        'service: "voltmere"\nbackend: "psutil"\ninfer_interval: 10\nsample_hz: 9\n')
    agent = subprocess.Popen([args.binary, "--no-window", "--port", "0"],
                             env={"HOME": str(home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"},
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)
    try:
        port = None
        for raw in agent.stderr:
            found = re.search(rb"Dashboard: http://127\.0\.0\.1:(\d+)", raw)
            if found:
                port = int(found.group(1))
                break
        if port is None:
            print("soak: the agent did not start", file=sys.stderr)
            return 1
        # Keep draining standard error so that the agent never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in agent.stderr], daemon=True).start()

        samples = []
        failures = 0
        history_bytes = 0
        started = time.monotonic()
        next_sample = started
        print(f"{'minute':>6} {'RSS KiB':>9} {'fds':>5} {'threads':>7} {'history B':>10}"
              f" {'sends':>6} {'failed polls':>12}", flush=True)
        while time.monotonic() - started < args.seconds:
            tick = time.monotonic()
            try:
                get(port, "/api/state")
                history_bytes = get(port, "/api/history")
            except (OSError, http.client.HTTPException):
                failures += 1
            if tick >= next_sample:
                figures = proc_figures(agent.pid)
                samples.append(figures)
                print(f"{(tick - started) / 60:6.1f} {figures['rss_kib']:9d} {figures['fds']:5d}"
                      f" {figures['threads']:7d} {history_bytes:10d} {Service.answered:6d}"
                      f" {failures:12d}", flush=True)
                next_sample += args.every
            time.sleep(max(0.0, 1.0 - (time.monotonic() - tick)))

        # Growth from the sample after warm-up (the history fills for 15 minutes) to the last.
        warm = samples[min(len(samples) - 1, max(1, 16 * 60 // args.every))]
        last = proc_figures(agent.pid)
        print(f"growth after warm-up: RSS {last['rss_kib'] - warm['rss_kib']:+d} KiB,"
              f" fds {last['fds'] - warm['fds']:+d}, threads {last['threads'] - warm['threads']:+d};"
              f" from the start: RSS {last['rss_kib'] - samples[0]['rss_kib']:+d} KiB;"
              f" sends answered {Service.answered}, failed polls {failures}")
        return 0
    finally:
        if agent.poll() is None:
            agent.send_signal(signal.SIGTERM)
            try:
                agent.wait(10)
            except subprocess.TimeoutExpired:
                agent.kill()
        service.shutdown()
        subprocess.run(["rm", "-rf", str(home)], check=False)


if __name__ == "__main__":
    sys.exit(main())
