"""(f) CPU time of one serial sample, read from a stand-in instrument over a socat line.

socat joins two pseudo-terminals; zarvo_bench_instrument (serial_instrument.c) answers
on one end, zarvo_bench_sample_cost (sample_cost.cc) samples the other.
"""

import shutil
import time

from figures.session import BenchError, name_values, say
from figures.table import ratio, show

REQUIRED = ["f_agent_us"]
SAMPLES = 200


def measure(session, results):
    say(f"== (f) one serial sample from a socat line, {SAMPLES} times")
    if shutil.which("socat") is None:
        raise BenchError("socat is missing")
    ours, instruments = session.work / "ttyA", session.work / "ttyB"
    socat = session.start(["socat", f"pty,raw,echo=0,link={ours}",
                           f"pty,raw,echo=0,link={instruments}"], session.work / "socat.log")
    deadline = time.monotonic() + 5
    while not (ours.exists() and instruments.exists()):
        if time.monotonic() > deadline:
            raise BenchError("socat made no line")
        time.sleep(0.01)
    instrument = session.start([session.instrument, instruments, "answer", 600],
                               session.work / "instrument.log")
    time.sleep(0.1)  # time to open its end
    # It fails only when every sample failed; the figures are read either way.
    _, out = session.helper([session.sample_cost, "serial", ours, SAMPLES])
    session.stop(instrument)
    session.stop(socat)
    figures = name_values(out)
    for result, figure in (("f_agent_us", "serial_collect_us"), ("f_wall_us", "serial_wall_us")):
        if figure in figures:
            results[result] = float(figures[figure])
    if "serial_failures" in figures:
        results["f_failures"] = int(figures["serial_failures"])
    if "serial_first_failure" in figures:
        say(f"   first failure: {figures['serial_first_failure']}")


def rows(session, results):
    return [
        ("(f)", "serial sample CPU, median", show(results, "f_agent_us", "{:.2f} us"),
         show(results, "c_agent_us", "{:.2f} us"), ratio(results, "f_agent_us", "c_agent_us"),
         "(vs host sample)", "-"),
        ("", f"  wall time / failures of {SAMPLES}",
         f"{show(results, 'f_wall_us', '{:.2f} us')} / {show(results, 'f_failures')}",
         "", "", "", ""),
    ]


def notes(session):
    return []
