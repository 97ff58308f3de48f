"""(e) Resident memory growth of the sampling worker at 9 Hz, read every 5 s from /proc."""

import re
import time

from figures.session import BenchError, free_ports, get_state, rss_kib, say, sleep_until
from figures.table import show, verdict

REQUIRED = ["e_growth_kib"]
FIRST_READ_S = 5
READ_EVERY_S = 5
GROWTH_TARGET_KIB = 64

# The key makes it the sampling worker; the service address leads nowhere, and the
# first inference is due only after an hour.
SETTINGS = """api_key: "bench-key-not-a-real-one"
api_url: "http://127.0.0.1:{unused_port}"
backend: "psutil"
service: "voltmere"
sample_hz: 9
infer_interval: 3600
"""


def seconds(session):
    return 10 if session.quick else 120


def measure(session, results):
    total = seconds(session)
    say(f"== (e) memory growth at sample_hz 9 for {total} s")
    unused_port, port = free_ports(2)
    home = session.make_home("growth", SETTINGS.format(unused_port=unused_port))
    start = time.monotonic()  # near enough: the dashboard line comes a few ms after exec
    agent = session.start_agent(home, port)
    series = []
    for moment in range(FIRST_READ_S, total + 1, READ_EVERY_S):
        sleep_until(start + moment, READ_EVERY_S + 1)
        if agent.poll() is not None:
            raise BenchError("the agent ended early")
        series.append(rss_kib(agent.pid))
    samples = re.search(r'"buffer_size": *([0-9]+)', get_state(port))
    session.stop(agent)
    say(f"   RSS every {READ_EVERY_S} s from {FIRST_READ_S} s, KiB: "
        + " ".join(str(kib) for kib in series))
    results.update({
        "e_first_kib": series[0],
        "e_last_kib": series[-1],
        "e_growth_kib": series[-1] - series[0],
        "e_samples": samples.group(1) if samples else "?",
    })


def rows(session, results):
    total = seconds(session)
    return [
        ("(e)", f"RSS growth {FIRST_READ_S} s -> {total} s at 9 Hz",
         show(results, "e_growth_kib", "{} KiB"), "-", "", "<= 64 KiB",
         verdict(results, ["e_growth_kib"], lambda growth: growth <= GROWTH_TARGET_KIB,
                 lambda growth: f"{growth - GROWTH_TARGET_KIB} KiB over")),
        ("", f"  RSS at {FIRST_READ_S} s / {total} s",
         f"{show(results, 'e_first_kib')} / {show(results, 'e_last_kib')} KiB", "", "", "", ""),
        ("", "  samples taken (buffer_size)", show(results, "e_samples"), "", "", "", ""),
    ]


def notes(session):
    return []
