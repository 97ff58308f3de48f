#!/usr/bin/python3
"""How soon the dashboard window shows live charts after the program starts.

    bench/window_first_paint.py [--binary PATH] [--runs 5] [--seconds 6] [--out DIR]
                                [--env NAME=VALUE ...]

Starts its own Xvfb (no window manager), then for each run starts the program in window mode
with a fresh temporary HOME (first start: it writes the default settings and, with no API key,
samples the host) and takes a picture of its window every 100 ms with Xlib's XGetImage
(through ctypes, so that taking pictures costs the machine next to nothing). The pictures are
kept in memory and examined only after the run, so the examination does not slow the start
it measures. Per run it prints the time from process start until
  mapped   the window is mapped (xdotool, polled every 100 ms),
  painted  the page has painted: at least 1% of the window differs from the window's own
           background #0a0c0f and it shows at least 16 colours (as tests/e2e/test_window.py),
  charts   live charts show data: at least 3 chart plots hold pixels of the theme's series
           colours (--series-1..4 of dashboard.css, dark or light theme, each channel within
           40). A chart plot is found by its horizontal grid lines (--grid, at least 100 px
           long, two or more stacked); only pixels inside that box count,
           so the legend swatches, the logo and the status dot, which share those colours,
           do not. Cards exist only once the page holds a reading, and a single reading is
           drawn as a dot, so this is the moment the first readings are on the charts.
Times are those of the end of the picture that first showed the state: the state was reached
at most one picture interval (plus the picture's own few ms) before. The pictures at those
moments go to --out as PNG files, to look at. Prints figures only: nothing is asserted.
Everything talks to 127.0.0.1 only (and to the X server on a local socket), and every process
started here is stopped on the way out. The machine's other work shows in the figures: run it
when `uptime` is low.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from array import array
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TITLE = "ZARVO Desktop"
FRAME_S = 0.1

BACKGROUND = 0x0A0C0F
# dashboard.css's --grid and --series-1..4, dark theme then light: WebKitGTK gives the page the
# GTK theme's preference, so either may show.
GRIDS = (0x1D242C, 0xE7EBF0)
SERIES = (0x5CB2FF, 0xF28A52, 0xB891FF, 0x4FD08C, 0x0B62C4, 0xD2541C, 0x7A4FD6, 0x17864D)
SERIES_TOLERANCE = 40
GRID_MIN_RUN = 100
CHARTS_NEEDED = 3
PLOT_RIGHT_MARGIN = 40


# ---------------------------------------------------------------------------- pictures (Xlib)

class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the colour masks.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Camera:
    """Pictures of one X display's windows, as 0x00RRGGBB pixel arrays."""

    Z_PIXMAP = 2

    def __init__(self, display: str):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.c_void_p] * 7
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between two calls is an X error; the default handler would
        # end this process.
        self.m_handler = ERROR_HANDLER(lambda _display, _event: 0)
        self.x.XSetErrorHandler(self.m_handler)
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the X display {display}")

    def close(self):
        self.x.XCloseDisplay(self.display)

    def picture(self, window: int):
        """(width, height, pixels) of the window, or None when it cannot be taken."""
        root, depth, border = ctypes.c_ulong(), ctypes.c_uint(), ctypes.c_uint()
        x, y, width, height = ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint()
        if not self.x.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(x),
                                   ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                                   ctypes.byref(border), ctypes.byref(depth)):
            return None
        image = self.x.XGetImage(self.display, window, 0, 0, width.value, height.value,
                                 ctypes.c_ulong(-1).value, self.Z_PIXMAP)
        if not image:
            return None
        try:
            info = image.contents
            if info.bits_per_pixel != 32 or info.byte_order != 0:
                raise RuntimeError("expected 32-bit little-endian pixels (Xvfb at depth 24)")
            data = bytearray(ctypes.string_at(info.data, info.bytes_per_line * info.height))
            w, h, stride = info.width, info.height, info.bytes_per_line
        finally:
            self.x.XDestroyImage(image)
        if stride != w * 4:
            data = b"".join(data[row * stride:row * stride + w * 4] for row in range(h))
            data = bytearray(data)
        data[3::4] = bytes(len(data) // 4)  # the unused byte: pixels read as 0x00RRGGBB
        return w, h, array("I", bytes(data))


def write_png(path: Path, width: int, height: int, pixels: array):
    raw = pixels.tobytes()  # B G R 0 per pixel
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
    lines = b"".join(b"\0" + bytes(rgb[row * width * 3:(row + 1) * width * 3])
                     for row in range(height))

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    path.write_bytes(b"\x89PNG\r\n\x1a\n" +
                     chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(lines, 6)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------- what a picture shows

def painted(pixels: array) -> bool:
    others = len(pixels) - pixels.count(BACKGROUND)
    return others >= len(pixels) // 100 and len(set(pixels)) >= 16


def grid_lines(width: int, height: int, pixels: array, grid: int) -> list:
    """(y, x0, x1) of each horizontal run of grid colour at least GRID_MIN_RUN long; a gap of a
    few pixels (a series line crossing it) does not end a run."""
    lines = []
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        if row.count(grid) < GRID_MIN_RUN:
            continue
        start = last = None
        for x in range(width):
            if row[x] != grid:
                continue
            if last is not None and x - last <= 4:
                last = x
                continue
            if start is not None and last - start + 1 >= GRID_MIN_RUN:
                lines.append((y, start, last))
            start = last = x
        if start is not None and last - start + 1 >= GRID_MIN_RUN:
            lines.append((y, start, last))
    return lines


def chart_plots(width: int, height: int, pixels: array) -> list:
    """Boxes (x0, y0, x1, y1) of chart plots: two or more grid lines that start at one x (the
    value axis), stacked less than 60 px apart. The newest points are at the right edge, and a
    grid line ends where their fill covers it: the box reaches PLOT_RIGHT_MARGIN px beyond the
    longest line, short of the next card's plot."""
    grid = max(GRIDS, key=pixels.count)
    plots = []  # [x0, x1, y_first, y_last, count]
    for y, x0, x1 in grid_lines(width, height, pixels, grid):
        for plot in plots:
            if abs(plot[0] - x0) <= 3 and 0 < y - plot[3] <= 60:
                plot[1] = max(plot[1], x1)
                plot[3] = y
                plot[4] += 1
                break
        else:
            plots.append([x0, x1, y, y, 1])
    # The value range has some room above the highest value, where no grid line need be; the
    # lowest value lies on the bottom line or just by.
    return [(x0, max(0, top - 16), min(width - 1, x1 + PLOT_RIGHT_MARGIN), min(height - 1, bottom + 6))
            for x0, x1, top, bottom, count in plots if count >= 2]


def near_series(pixel: int) -> bool:
    r, g, b = pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF
    for colour in SERIES:
        if abs(r - (colour >> 16)) <= SERIES_TOLERANCE and \
                abs(g - ((colour >> 8) & 0xFF)) <= SERIES_TOLERANCE and \
                abs(b - (colour & 0xFF)) <= SERIES_TOLERANCE:
            return True
    return False


def plots_with_data(width: int, height: int, pixels: array) -> tuple:
    """(plots found, plots holding series colour)."""
    plots = chart_plots(width, height, pixels)
    with_data = 0
    for x0, y0, x1, y1 in plots:
        found = 0
        for y in range(y0, y1 + 1):
            row = pixels[y * width + x0:y * width + x1 + 1]
            for pixel in set(row).difference(GRIDS):
                if near_series(pixel):
                    found += row.count(pixel)
        if found >= 3:
            with_data += 1
    return len(plots), with_data


# ---------------------------------------------------------------------------- processes

def x_answers(display: str) -> bool:
    return subprocess.run(["xdotool", "getdisplaygeometry"], env={"DISPLAY": display},
                          capture_output=True).returncode == 0


def start_xvfb():
    """(process, display name) of a fresh Xvfb on the first free display number from :70."""
    for number in range(70, 170):
        if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
            continue
        name = f":{number}"
        # -noreset: by default the server resets when its last client leaves, and a program
        # that connects during the reset is refused.
        server = subprocess.Popen(["Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten",
                                   "tcp", "-noreset"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.poll() is None and not x_answers(name):
            time.sleep(0.05)
        if server.poll() is None and x_answers(name):
            return server, name
        stop(server)
    raise RuntimeError("no free X display number between :70 and :169 for Xvfb")


def stop(process: subprocess.Popen):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def find_window(display: str, pid: int):
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", f"^{TITLE}$"], env={"DISPLAY": display},
                           capture_output=True, text=True)
    ids = found.stdout.split() if found.returncode == 0 else []
    return int(ids[0]) if ids else None


def one_run(binary: Path, display: str, camera: Camera, seconds: float, work: Path,
            extra_env: dict) -> dict:
    home = work / "home"
    home.mkdir()
    fake_bin = work / "bin"
    fake_bin.mkdir()
    # The window must not fall back to a real browser: xdg-open here does nothing.
    (fake_bin / "xdg-open").write_text("#!/bin/sh\nexit 0\n")
    (fake_bin / "xdg-open").chmod(0o755)
    env = {"HOME": str(home), "PATH": f"{fake_bin}:/usr/bin:/bin", "LANG": "C.UTF-8",
           "DISPLAY": display, "GDK_BACKEND": "x11", **extra_env}
    log = (work / "output.log").open("w")
    t0 = time.monotonic()
    agent = subprocess.Popen([str(binary), "--port", "0"], env=env, cwd=str(work),
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
    window = None
    mapped = None
    frames = []  # (seconds since start, width, height, pixels)
    try:
        tick = 1
        while time.monotonic() - t0 < seconds and agent.poll() is None:
            pause = t0 + tick * FRAME_S - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            tick = int((time.monotonic() - t0) / FRAME_S) + 1
            if window is None:
                window = find_window(display, agent.pid)
                if window is None:
                    continue
                mapped = time.monotonic() - t0
            picture = camera.picture(window)
            if picture is not None:
                frames.append((time.monotonic() - t0, *picture))
    finally:
        ended = agent.poll()
        stop(agent)
        log.close()
    result = {"mapped": mapped, "painted": None, "charts": None, "plots": None,
              "frames": len(frames), "ended": ended, "pictures": {}}
    # Examined only now, so that the work of looking does not slow the start.
    before = None
    for at, width, height, pixels in frames:
        if result["painted"] is None and painted(pixels):
            result["painted"] = at
            result["pictures"]["painted"] = (width, height, pixels)
        if result["painted"] is not None:
            found, with_data = plots_with_data(width, height, pixels)
            if with_data >= CHARTS_NEEDED:
                result["charts"] = at
                result["plots"] = str(with_data)
                result["pictures"]["charts"] = (width, height, pixels)
                if before is not None:
                    result["pictures"]["before-charts"] = before
                break
        before = (width, height, pixels)
    if frames:
        result["pictures"]["last"] = frames[-1][1:]
    return result


# ---------------------------------------------------------------------------- main

def ms(value) -> str:
    return "-" if value is None else f"{value * 1000:.0f}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(ROOT / "build/release/bin/zarvo-desktop"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=6.0,
                        help="how long each run takes pictures")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(),
                                                      "zarvo-first-paint"),
                        help="folder for the pictures of the moments found")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program, to compare settings")
    args = parser.parse_args()

    binary = Path(args.binary).resolve()
    if not (binary.parent / "zarvo-desktop-window.so").exists():
        print(f"window_first_paint: no zarvo-desktop-window.so beside {binary}", file=sys.stderr)
        return 1
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"window_first_paint: {tool} is missing (scripts/setup.sh)", file=sys.stderr)
            return 1
    extra_env = dict(item.split("=", 1) for item in args.env)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    load_before = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    xvfb, display = start_xvfb()
    camera = Camera(display)
    results = []
    try:
        for run in range(1, args.runs + 1):
            with tempfile.TemporaryDirectory(prefix="zarvo-first-paint.") as work:
                result = one_run(binary, display, camera, args.seconds, Path(work), extra_env)
            for name, (width, height, pixels) in result.pop("pictures").items():
                write_png(out / f"run{run}-{name}.png", width, height, pixels)
            results.append(result)
            ended = "" if result["ended"] is None else f" (the program ended: {result['ended']})"
            print(f"run {run}: mapped {ms(result['mapped'])} ms, painted {ms(result['painted'])}"
                  f" ms, charts {ms(result['charts'])} ms{ended}", file=sys.stderr, flush=True)
            time.sleep(1)  # lets the last run's processes go before the next starts
    finally:
        camera.close()
        stop(xvfb)
    load_after = " ".join(Path("/proc/loadavg").read_text().split()[:3])

    print()
    print(f"ZARVO Desktop window first paint, {len(results)} runs,"
          f" {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"load average before: {load_before}   after: {load_after}   ({os.cpu_count()} cores)")
    print(f"binary: {binary}" + "".join(f"  {item}" for item in args.env))
    print()
    row = "{:<8} {:>10} {:>11} {:>10} {:>7} {:>7}"
    print(row.format("run", "mapped ms", "painted ms", "charts ms", "plots", "frames"))
    for run, result in enumerate(results, 1):
        print(row.format(run, ms(result["mapped"]), ms(result["painted"]), ms(result["charts"]),
                         result["plots"] or "-", result["frames"]))
    summary = []
    for key in ("mapped", "painted", "charts"):
        values = [r[key] for r in results if r[key] is not None]
        if len(values) == len(results) and values:
            summary.append((ms(statistics.median(values)), f"{ms(min(values))}-{ms(max(values))}"))
        else:
            summary.append(("error", f"{len(results) - len(values)} missing"))
    print(row.format("median", summary[0][0], summary[1][0], summary[2][0], "", ""))
    print(row.format("min-max", summary[0][1], summary[1][1], summary[2][1], "", ""))
    print()
    print(f"Times from process start, each the end of the first picture (every {FRAME_S * 1000:.0f}"
          f" ms) that showed it; charts: at least {CHARTS_NEEDED} chart plots hold series colour.")
    print(f"Pictures: {out}/runN-{{painted,before-charts,charts,last}}.png")
    return 0 if all(r["charts"] is not None for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
