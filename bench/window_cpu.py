#!/usr/bin/python3
"""What the open dashboard window costs: processor seconds a minute, live and minimised.

    bench/window_cpu.py [--binary PATH] [--seconds 60] [--settle 10] [--database FILE]

Starts its own Xvfb (no window manager), starts the program in window mode with a fresh
temporary HOME (no API key: it samples the host), waits until its window is mapped and
--settle seconds more, then counts the processor time (user + system, from /proc/PID/stat)
of the program and of every process under it (WebKit's web and network processes) over
--seconds with the window open, and again over --seconds with the window minimised
(`xdotool windowminimize`; with no window manager to take that request the window is unmapped
instead, as a window manager does when it minimises one). Prints CPU seconds per minute for
both. --database puts a prepared history file in the program's data folder first, so that
the page has days of history to show. Prints figures only: nothing is asserted. Everything
talks to 127.0.0.1 only (and to the X server on a local socket); every process started here
is stopped on the way out. The machine's other work shows in the figures: run it when
`uptime` is low.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from window_first_paint import find_window, start_xvfb, stop  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
TICKS = os.sysconf("SC_CLK_TCK")


def descendants(pid: int) -> list:
    """pid and the pids of every process under it, alive now."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        pending.extend(children.get(current, []))
    return found


def cpu_seconds(pids: list) -> dict:
    """User plus system time of each process by its name, in seconds (those gone meanwhile
    are left out)."""
    spent = {}
    for pid in pids:
        try:
            comm = Path(f"/proc/{pid}/comm").read_text().strip()
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        spent[comm] = spent.get(comm, 0) + (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime
    return spent


def measure(pid: int, seconds: float) -> tuple:
    """(CPU seconds a minute in all, the same by process name) over `seconds`."""
    pids = descendants(pid)
    start = cpu_seconds(pids)
    time.sleep(seconds)
    end = cpu_seconds(pids)
    by_name = {name: (end[name] - start.get(name, 0)) * 60 / seconds for name in end}
    return sum(by_name.values()), by_name


def viewable(display: str, window: int) -> bool:
    info = subprocess.run(["xwininfo", "-id", str(window)], env={"DISPLAY": display},
                          capture_output=True, text=True)
    return "IsViewable" in info.stdout


def minimise(display: str, window: int) -> str:
    env = {"DISPLAY": display}
    subprocess.run(["xdotool", "windowminimize", str(window)], env=env, capture_output=True)
    time.sleep(1)
    if not viewable(display, window):
        return "minimised"
    subprocess.run(["xdotool", "windowunmap", str(window)], env=env, capture_output=True)
    time.sleep(1)
    return "unmapped (no window manager took the minimise request)"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(ROOT / "build/release/bin/zarvo-desktop"))
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--database", help="a history file to start on")
    options = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            print(f"window_cpu: {tool} is missing (scripts/setup.sh installs it)", file=sys.stderr)
            return 2
    server, display = start_xvfb()
    work = Path(tempfile.mkdtemp(prefix="zarvo-bench-window-cpu-"))
    agent = None
    try:
        home = work / "home"
        data = home / ".local/share/zarvo-desktop"
        data.mkdir(parents=True)
        if options.database:
            shutil.copyfile(options.database, data / "history.sqlite3")
        fake_bin = work / "bin"
        fake_bin.mkdir()
        (fake_bin / "xdg-open").write_text("#!/bin/sh\nexit 0\n")
        (fake_bin / "xdg-open").chmod(0o755)
        env = {"HOME": str(home), "PATH": f"{fake_bin}:/usr/bin:/bin", "LANG": "C.UTF-8",
               "DISPLAY": display, "GDK_BACKEND": "x11"}
        log = (work / "output.log").open("w")
        agent = subprocess.Popen([options.binary, "--port", "0"], env=env, cwd=str(work),
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        window = None
        deadline = time.monotonic() + 30
        while window is None and time.monotonic() < deadline and agent.poll() is None:
            time.sleep(0.2)
            window = find_window(display, agent.pid)
        if window is None:
            print("window_cpu: the window never showed; see " + str(work / "output.log"), file=sys.stderr)
            return 1
        time.sleep(options.settle)
        load_before = os.getloadavg()[0]
        live, live_by_name = measure(agent.pid, options.seconds)
        how = minimise(display, window)
        hidden, hidden_by_name = measure(agent.pid, options.seconds)
        split = lambda by_name: ", ".join(f"{name} {value:.2f}" for name, value in sorted(by_name.items()))
        print(f"open window, {options.seconds:.0f} s each")
        print(f"  live:      {live:.2f} CPU s/min ({split(live_by_name)})")
        print(f"  {how}: {hidden:.2f} CPU s/min ({split(hidden_by_name)})")
        print(f"load average before: {load_before:.2f}   after: {os.getloadavg()[0]:.2f}   ({os.cpu_count()} cores)")
        return 0
    finally:
        if agent is not None:
            stop(agent)
        stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
