"""(c) CPU time of one host sample without the processor window, next to a direct read.

The direct read opens, reads and closes the very files one sample reads (listed with
strace) plus statvfs("/"): what a sample cannot do with less. zarvo_bench_sample_cost
(sample_cost.cc) times both on its own thread.
"""

import re
import shutil
import subprocess

from figures.session import name_values, say
from figures.table import ratio, show, verdict

REQUIRED = ["c_agent_us", "c_direct_us"]
SAMPLES = 1000


def files_of_one_sample(session):
    """The files one sample opens, in its order, as the kernel saw them; None without strace."""
    if shutil.which("strace") is None:
        return None
    trace = session.work / "host-once.trace"
    traced = subprocess.run(["strace", "-qq", "-e", "trace=openat,write", "-o", str(trace),
                             str(session.sample_cost), "host-once"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if traced.returncode != 0:
        return None
    files = []
    inside = False
    for line in trace.read_text().splitlines():
        if line.startswith('write(2, "BEGIN'):
            inside = True
        elif line.startswith('write(2, "END'):
            break
        elif inside and "O_DIRECTORY" not in line and "= -1" not in line:
            opened = re.match(r'openat\([^"]*"([^"]*)"', line)
            if opened:
                files.append(opened.group(1))
    return files or None


def measure(session, results):
    say(f"== (c) one host sample, {SAMPLES} times")
    files = files_of_one_sample(session)
    file_list = "-"
    if files is None:
        say("   (no strace: the direct read uses the core /proc files)")
    else:
        file_list = session.work / "host-files.txt"
        file_list.write_text("".join(f"{path}\n" for path in files))
    ok, out = session.helper([session.sample_cost, "host", file_list, SAMPLES])
    if not ok:
        return
    figures = name_values(out)
    results["c_agent_us"] = float(figures["host_collect_us"])
    results["c_direct_us"] = float(figures["direct_read_us"])
    results["c_files"] = int(figures["direct_read_files"])
    if files is not None:
        say(f"   files read: {' '.join(files)} + statvfs(/)")


def rows(session, results):
    return [
        ("(c)", "host sample CPU, no window, median", show(results, "c_agent_us", "{:.2f} us"),
         show(results, "c_direct_us", "{:.2f} us"), ratio(results, "c_agent_us", "c_direct_us"),
         "<= 2x direct",
         verdict(results, ["c_agent_us", "c_direct_us"],
                 lambda agent, direct: agent <= 2 * direct,
                 lambda agent, direct: f"{agent / direct:.2f}x")),
        ("", f"  (direct: {show(results, 'c_files')} file reads + statvfs)", "", "", "", "", ""),
    ]


def notes(session):
    return ["(c)(f) CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID); "
            "(f) reference column is the host sample of (c)."]
