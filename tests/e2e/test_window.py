"""The native dashboard window, on a virtual X server (Xvfb) with no window manager.

Looks at the window from outside, as the X server sees it: xdotool finds and resizes it,
ImageMagick's import takes its picture, and a WM_DELETE_WINDOW message closes it as a
window manager's close button would. The browser fallback and the page's navigation are
seen through the fake xdg-open of conftest.
"""

import ctypes
import ctypes.util
import http.server
import re
import shutil
import signal
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import HEADLESS, READY_SECONDS, binary_path, poll, resource_dir

TITLE = "ZARVO Desktop"
MODULE_NAME = "zarvo-desktop-window.so"
BACKGROUND = (0x0A, 0x0C, 0x0F)
# A WebKit start on a busy machine can take a while; polling returns as soon as it is done.
WINDOW_SECONDS = 30.0
STOP_SECONDS = 10.0
BROWSER_LINE = r"\[INFO\] Browser mode\. Ctrl\+C to stop\.$"
FALLBACK_LINE = r"\[INFO\] .*not installed.*browser"
# A module that is there but does not load: the system loader's reason (it names the file).
UNLOADABLE_LINE = rf"\[WARNING\] Window component cannot be loaded: .*{re.escape(MODULE_NAME)}.*browser"
GTK_LIBRARIES = ("libgtk", "libwebkit2gtk", "libjavascriptcoregtk", "zarvo-desktop-window")


def need_program(name: str) -> str:
    path = shutil.which(name)
    if path is None:
        pytest.fail(f"{name} is needed by the window tests: run scripts/setup.sh")
    return path


def x_server_answers(display: str) -> bool:
    return subprocess.run(["xdotool", "getdisplaygeometry"], env={"DISPLAY": display},
                          capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def display():
    """A fresh Xvfb on the first display number that no other X server holds."""
    xvfb = need_program("Xvfb")
    for tool in ("xdotool", "import", "convert"):
        need_program(tool)
    for number in range(70, 170):
        if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
            continue
        name = f":{number}"
        # -noreset: by default the server resets when its last client leaves, and a program
        # that connects during the reset is refused.
        server = subprocess.Popen([xvfb, name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                   "-noreset"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, start_new_session=True)
        poll(lambda: server.poll() is not None or x_server_answers(name), READY_SECONDS)
        if server.poll() is None and x_server_answers(name):
            try:
                yield name
            finally:
                server.terminate()
                try:
                    server.wait(10)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()
                server.stderr.close()
            return
        # Another server took the number between our look and its start: try the next.
        if server.poll() is None:
            server.kill()
        server.wait()
        server.stderr.close()
    pytest.fail("no free X display number between :70 and :169 for Xvfb")


@pytest.fixture
def window_env(display) -> dict:
    # GDK_BACKEND pins GTK to X11, where xdotool can see the window.
    return {"DISPLAY": display, "GDK_BACKEND": "x11"}


def xdotool(display: str, *args) -> subprocess.CompletedProcess:
    return subprocess.run(["xdotool", *args], env={"DISPLAY": display}, capture_output=True,
                          text=True, timeout=30)


def find_window(agent, display: str) -> str:
    """The agent's mapped window titled TITLE; fails when none shows up."""

    def search():
        found = xdotool(display, "search", "--all", "--onlyvisible", "--pid", str(agent.proc.pid),
                        "--name", f"^{TITLE}$")
        return found.returncode == 0 and found.stdout.split()

    windows = poll(search, WINDOW_SECONDS)
    assert windows, (f"no visible window titled {TITLE!r} (exit status {agent.proc.poll()});"
                     f" stderr:\n{agent.stderr}")
    assert len(windows) == 1, windows
    return windows[0]


def geometry(display: str, window: str) -> tuple:
    answer = xdotool(display, "getwindowgeometry", "--shell", window)
    assert answer.returncode == 0, answer.stderr
    values = dict(line.split("=", 1) for line in answer.stdout.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot(display: str, window: str, png: Path) -> list:
    """Takes the window's picture into png; returns its pixels as (r, g, b) tuples."""
    env = {"DISPLAY": display}
    subprocess.run(["import", "-window", window, f"png:{png}"], env=env, check=True,
                   capture_output=True, timeout=30)
    ppm = subprocess.run(["convert", str(png), "-depth", "8", "ppm:-"], check=True,
                         capture_output=True, timeout=30).stdout
    # P6: magic, width, height, maximum value, one white-space byte, then RGB bytes.
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    assert match and match.group(3) == b"255", ppm[:40]
    width, height = int(match.group(1)), int(match.group(2))
    data = ppm[match.end():]
    assert len(data) == width * height * 3, (width, height, len(data))
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def maps(agent) -> str:
    return Path(f"/proc/{agent.proc.pid}/maps").read_text()


# A window manager's close button: the ICCCM WM_DELETE_WINDOW message, sent with Xlib.
class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display: str, window: str):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    assert connection, f"cannot open display {display}"
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        assert x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event)) != 0
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


def browser_calls_of(calls_file: Path) -> list:
    return calls_file.read_text().splitlines() if calls_file.exists() else []


@pytest.fixture
def program_copy(tmp_path):
    """program_copy(module=..., files=None) copies the program and its resources into a
    folder of their own. module: "real" (the built window module beside it), "missing",
    or "garbage" (a file of that name that is no shared object). files maps names in the
    resource folder to their new text ("dashboard.html" replaces the page; the server's
    policy allows no inline script or style, so a test page brings them as files).
    Returns the copy's executable."""

    def _copy(module="real", files=None):
        folder = tmp_path / "program"
        folder.mkdir()
        shutil.copy2(binary_path(), folder / binary_path().name)
        shutil.copytree(resource_dir(), folder / "resources")
        if module == "real":
            shutil.copy2(binary_path().parent / MODULE_NAME, folder / MODULE_NAME)
        elif module == "garbage":
            (folder / MODULE_NAME).write_bytes(b"not a shared object\n" * 64)
        for name, text in (files or {}).items():
            (folder / "resources" / name).write_text(text, encoding="utf-8")
        return folder / binary_path().name

    return _copy


@pytest.fixture
def launch_copy(launch, monkeypatch):
    """launch_copy(executable, *args, env=...) starts a copy made by program_copy."""

    def _launch(executable, *args, env=None):
        with monkeypatch.context() as patch:
            patch.setenv("ZARVO_BINARY", str(executable))
            return launch(*args, env=env)

    return _launch


# ---------------------------------------------------------------------------- the window


def test_window_shows_the_dashboard_at_its_size_and_keeps_its_minimum(
        launch, display, window_env, browser_calls, tmp_path):
    agent = launch("--port", "0", env=window_env)
    window = find_window(agent, display)
    assert geometry(display, window) == (940, 700)

    # The page paints over the background colour: text, borders and shading give many colours.
    png = tmp_path / "window.png"

    def painted():
        pixels = screenshot(display, window, png)
        others = sum(1 for p in pixels if p != BACKGROUND)
        return len(set(pixels)) >= 16 and others >= len(pixels) // 100 and (pixels, others)

    result = poll(painted, WINDOW_SECONDS)
    assert result, f"the page never painted (see {png}); stderr:\n{agent.stderr}"
    pixels, _ = result
    assert len(pixels) == 940 * 700

    # The window cannot be made smaller than 640 by 420; it stays resizable above that.
    assert xdotool(display, "windowsize", window, "300", "200").returncode == 0
    assert poll(lambda: geometry(display, window) == (640, 420), WINDOW_SECONDS), \
        geometry(display, window)
    assert xdotool(display, "windowsize", window, "1000", "760").returncode == 0
    assert poll(lambda: geometry(display, window) == (1000, 760), WINDOW_SECONDS), \
        geometry(display, window)

    # Window mode loads the window module and never asks the browser.
    mapped = maps(agent)
    assert MODULE_NAME in mapped and "libwebkit2gtk" in mapped
    assert browser_calls_of(browser_calls) == []
    assert agent.running()


def test_window_background_shows_where_the_page_paints_nothing(
        program_copy, launch_copy, display, window_env, tmp_path):
    # A page with no background of its own and nothing in it.
    executable = program_copy(
        files={"dashboard.html": "<!doctype html><html><head></head><body></body></html>"})
    agent = launch_copy(executable, "--port", "0", env=window_env)
    window = find_window(agent, display)

    png = tmp_path / "background.png"
    pixels = poll(lambda: set(screenshot(display, window, png)) == {BACKGROUND}, WINDOW_SECONDS)
    assert pixels, f"not all {BACKGROUND}: {sorted(set(screenshot(display, window, png)))[:8]}"


GREEN = (0, 255, 0)
RED = (255, 0, 0)
BLUE = (0, 0, 255)

# Green once the page has the agent state from the server and can format with the
# language the window gives it; red, with the failure's text, otherwise.
FULL_PAGE_CSS = "html, body { margin: 0; height: 100%; }\n"
PAGE_ENVIRONMENT_PAGE = {
    "dashboard.html": """<!doctype html><html><head><link rel="stylesheet" href="/probe.css">
<script src="/probe.js" defer></script></head><body></body></html>""",
    "probe.css": FULL_PAGE_CSS,
    "probe.js": """
  fetch("/api/state").then((answer) => answer.json()).then((state) => {
    new Intl.NumberFormat(navigator.language).format(1234.5);
    new Intl.DateTimeFormat(navigator.language, { hour: "2-digit" }).format(new Date());
    document.body.style.background = "running" in state ? "#00ff00" : "#ff0000";
  }).catch((failure) => {
    document.body.style.background = "#ff0000";
    document.body.textContent = String(failure);
  });
""",
}


def test_page_in_the_window_reaches_the_server_and_can_format_text(
        program_copy, launch_copy, display, window_env, tmp_path):
    executable = program_copy(files=PAGE_ENVIRONMENT_PAGE)
    # LANG=C.UTF-8 from agent_env: a locale that names no language.
    agent = launch_copy(executable, "--port", "0", env=window_env)
    window = find_window(agent, display)

    png = tmp_path / "environment.png"
    shown = poll(lambda: {GREEN, RED} & set(screenshot(display, window, png)), WINDOW_SECONDS)
    assert shown == {GREEN}, f"see {png}; stderr:\n{agent.stderr}"


# ---------------------------------------------------------------------------- how it ends


def test_closing_the_window_stops_the_program_with_status_0(
        launch, display, window_env, browser_calls):
    agent = launch("--port", "0", env=window_env)
    window = find_window(agent, display)
    agent.poll_state(lambda s: s["running"], what="running")

    send_delete_window(display, window)

    assert agent.wait_exit(STOP_SECONDS) == 0, agent.stderr
    assert not re.search(r"Browser mode|Headless", agent.stderr)
    assert browser_calls_of(browser_calls) == []


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT], ids=["TERM", "INT"])
def test_signal_closes_the_window_and_stops_with_status_0(launch, display, window_env, signum):
    agent = launch("--port", "0", env=window_env)
    find_window(agent, display)
    agent.poll_state(lambda s: s["running"], what="running")
    lines_before = agent.lines()

    agent.send_signal(signum)

    assert agent.wait_exit(STOP_SECONDS) == 0, agent.stderr
    assert agent.lines() == lines_before, "the stop logs nothing"


def test_window_component_that_fails_ends_the_start_up(agent_env, workdir):
    # A display named but not served: the module is there and cannot make its window.
    number = next(n for n in range(170, 270)
                  if not Path(f"/tmp/.X{n}-lock").exists()
                  and not Path(f"/tmp/.X11-unix/X{n}").exists())
    result = subprocess.run(
        [str(binary_path()), "--port", "0"],
        env={**agent_env, "DISPLAY": f":{number}", "GDK_BACKEND": "x11"}, cwd=workdir,
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WINDOW_SECONDS,
        start_new_session=True)

    assert result.returncode not in (0, 2), result
    assert re.search(rf"window failed: .*display :{number}", result.stderr), result.stderr
    assert "Browser mode" not in result.stderr


# ---------------------------------------------------------------------------- without the module


@pytest.mark.parametrize("module", ["missing", "garbage"])
def test_without_a_usable_module_the_browser_shows_the_dashboard(
        program_copy, launch_copy, display, window_env, browser_calls, module):
    executable = program_copy(module=module)
    agent = launch_copy(executable, "--port", "0", env=window_env)

    agent.wait_line(BROWSER_LINE)
    assert poll(lambda: browser_calls_of(browser_calls), READY_SECONDS) == [agent.url]
    expected = FALLBACK_LINE if module == "missing" else UNLOADABLE_LINE
    fallback = [line for line in agent.lines() if re.search(expected, line, re.I)]
    assert len(fallback) == 1, agent.stderr
    # No window, and the program runs on until a signal.
    assert xdotool(display, "search", "--pid", str(agent.proc.pid), "--name", TITLE).stdout == ""
    agent.poll_state(lambda s: s["running"], what="running")
    assert browser_calls_of(browser_calls) == [agent.url]

    agent.send_signal(signal.SIGTERM)
    assert agent.wait_exit(STOP_SECONDS) == 0, agent.stderr


def test_headless_run_maps_no_window_library(launch, window_env, browser_calls):
    agent = launch(*HEADLESS, env=window_env)  # a display is there; --no-window must still win
    agent.poll_state(lambda s: s["running"], what="running")

    mapped = maps(agent)
    found = [line for line in mapped.splitlines() if any(name in line for name in GTK_LIBRARIES)]
    assert found == []
    assert browser_calls_of(browser_calls) == []


# ---------------------------------------------------------------------------- navigation


class _RecordingServer:
    """An HTTP server on 127.0.0.1 that answers every GET and records its path. WebKit may
    open a connection ahead of a click and send nothing on it: each connection is served
    on a thread of its own that the stop does not wait for."""

    def __init__(self):
        self.paths = []
        recorded = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                recorded.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<html><body>elsewhere</body></html>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.block_on_close = False
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# First visit (at "/"): moves on by script to the same page under its file name, which only
# the static-file rule serves, with a query (same origin). There:
# the left half is a link to another origin, the right half a link to a new window.
NAVIGATION_PAGE = {
    "dashboard.html": """<!doctype html><html><head><link rel="stylesheet" href="/probe.css">
<script src="/probe.js"></script></head><body></body></html>""",
    "probe.css": FULL_PAGE_CSS + """
  a { position: fixed; top: 0; bottom: 0; width: 50%; }
  #away { left: 0; background: #ff0000; }
  #popup { right: 0; background: #0000ff; }
""",
    "probe.js": """
  if (location.search !== "?second") {
    location.href = "/dashboard.html?second";
  } else {
    document.write('<a id="away" href="ELSEWHERE/away">away</a>' +
                   '<a id="popup" href="/dashboard.html?popup" target="_blank">popup</a>');
  }
""",
}


def test_window_keeps_to_the_dashboard_and_sends_the_rest_to_the_browser(
        program_copy, launch_copy, display, window_env, browser_calls, tmp_path):
    elsewhere = _RecordingServer()
    try:
        other_origin = f"http://127.0.0.1:{elsewhere.port}"
        executable = program_copy(files={name: text.replace("ELSEWHERE", other_origin)
                                         for name, text in NAVIGATION_PAGE.items()})
        agent = launch_copy(executable, "--port", "0", env=window_env)
        window = find_window(agent, display)
        png = tmp_path / "navigation.png"

        def shows_second_page():
            pixels = set(screenshot(display, window, png))
            return RED in pixels and BLUE in pixels

        # The same-origin move was followed: only the second visit shows the links.
        assert poll(shows_second_page, WINDOW_SECONDS), f"see {png}; stderr:\n{agent.stderr}"

        assert xdotool(display, "mousemove", "--window", window, "200", "300",
                       "click", "1").returncode == 0
        assert poll(lambda: browser_calls_of(browser_calls), WINDOW_SECONDS) == [
            f"{other_origin}/away"]

        assert xdotool(display, "mousemove", "--window", window, "700", "300",
                       "click", "1").returncode == 0
        assert poll(lambda: len(browser_calls_of(browser_calls)) >= 2, WINDOW_SECONDS)
        assert browser_calls_of(browser_calls) == [f"{other_origin}/away",
                                                   f"{agent.url}/dashboard.html?popup"]

        # The window stayed on the dashboard and never loaded the other origin.
        assert shows_second_page()
        assert elsewhere.paths == []
        assert xdotool(display, "search", "--all", "--pid", str(agent.proc.pid),
                       "--onlyvisible", "--name", ".").stdout.split() == [window]
    finally:
        elsewhere.stop()



# The left half is the page's own link to another origin; the right half a frame the page
# builds itself, whose upper half leads the whole window to another origin (target _top) and
# whose lower half opens it in a new window.
FRAME_PAGE = {
    "dashboard.html": """<!doctype html><html><head><link rel="stylesheet" href="/probe.css">
<script src="/probe.js" defer></script></head><body>
<a id="away" href="ELSEWHERE/away">away</a></body></html>""",
    "probe.css": FULL_PAGE_CSS + """
  iframe { position: fixed; top: 0; right: 0; width: 50%; height: 100%; border: 0; }
  #away { position: fixed; top: 0; bottom: 0; left: 0; width: 50%; background: #ff0000; }
  #top, #popup { position: fixed; left: 0; right: 0; height: 50%; }
  #top { top: 0; background: #0000ff; }
  #popup { bottom: 0; background: #00ff00; }
""",
    "probe.js": """
  const frame = document.createElement("iframe");
  document.body.append(frame);
  const inner = frame.contentDocument;
  const style = inner.createElement("link");
  style.rel = "stylesheet";
  style.href = "/probe.css";
  inner.head.append(style);
  inner.body.innerHTML = '<a id="top" href="ELSEWHERE/top" target="_top">top</a>' +
                         '<a id="popup" href="ELSEWHERE/popup" target="_blank">popup</a>';
""",
}


def test_clicks_inside_a_frame_never_start_the_browser(
        program_copy, launch_copy, display, window_env, browser_calls, tmp_path):
    elsewhere = _RecordingServer()
    try:
        other_origin = f"http://127.0.0.1:{elsewhere.port}"
        executable = program_copy(files={name: text.replace("ELSEWHERE", other_origin)
                                         for name, text in FRAME_PAGE.items()})
        agent = launch_copy(executable, "--port", "0", env=window_env)
        window = find_window(agent, display)
        png = tmp_path / "frame.png"
        assert poll(lambda: {RED, BLUE, GREEN} <= set(screenshot(display, window, png)),
                    WINDOW_SECONDS), f"see {png}; stderr:\n{agent.stderr}"

        width, height = geometry(display, window)
        for x, y in ((width * 3 // 4, height // 4), (width * 3 // 4, height * 3 // 4),
                     (width // 4, height // 2)):
            assert xdotool(display, "mousemove", "--window", window, str(x), str(y),
                           "click", "1").returncode == 0
        # The page's own click, the last one, reached the browser; the frame's two did not,
        # and the window never loaded the other origin.
        assert poll(lambda: browser_calls_of(browser_calls), WINDOW_SECONDS) == [
            f"{other_origin}/away"]
        assert elsewhere.paths == []
        assert {RED, BLUE, GREEN} <= set(screenshot(display, window, png))
    finally:
        elsewhere.stop()


# ------------------------------------------------------------------------------ downloads

# The whole page is a link to a file of the page's own, saved under one name each time (the
# agent's CSV answer names itself by the minute). Every "zarvo-download" event the window
# sends is kept; the page turns blue after three saves, green after a failure.
DOWNLOAD_PAGE = {
    "dashboard.html": """<!doctype html><html><head><link rel="stylesheet" href="/probe.css">
<script src="/probe.js" defer></script></head><body>
<a id="csv" href="/sample.csv" download="zarvo-history.csv">CSV</a></body></html>""",
    "sample.csv": "time,cpu_percent\n2027-01-03T18:05:00Z,12.5\n",
    "probe.css": FULL_PAGE_CSS + """
  #csv { position: fixed; inset: 0; background: #ff0000; }
  body.three #csv { background: #0000ff; }
  body.failed #csv { background: #00ff00; }
""",
    "probe.js": """
  const saved = [];
  window.addEventListener("zarvo-download", (event) => {
    if (event.detail.ok !== true) {
      document.body.className = "failed";
      return;
    }
    saved.push(event.detail);
    const expected = saved.every((detail, i) =>
      detail.name === `zarvo-history (${i + 1}).csv` && detail.folder === FOLDER);
    if (saved.length === 3 && expected) {
      document.body.className = "three";
    }
  });
""",
}


@pytest.mark.parametrize("with_downloads", [True, False], ids=["downloads", "home"])
def test_downloads_keep_every_file_and_the_page_hears_where_each_went(
        program_copy, launch_copy, display, window_env, home, tmp_path, with_downloads):
    folder = home / "Downloads" if with_downloads else home
    folder.mkdir(parents=True, exist_ok=True)
    if with_downloads:
        # The user dirs name the folder, as xdg-user-dirs writes them.
        (home / ".config").mkdir(exist_ok=True)
        (home / ".config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    (folder / "zarvo-history.csv").write_text("the user's own file\n")
    shown = "Downloads" if with_downloads else "your home folder"
    files = {name: text.replace("FOLDER", repr(shown)) for name, text in DOWNLOAD_PAGE.items()}
    agent = launch_copy(program_copy(files=files), "--port", "0",
                        env={**window_env, "XDG_CONFIG_HOME": str(home / ".config")})
    window = find_window(agent, display)
    png = tmp_path / "downloads.png"
    assert poll(lambda: RED in set(screenshot(display, window, png)), WINDOW_SECONDS), \
        f"see {png}; stderr:\n{agent.stderr}"

    def saved():
        return sorted(path.name for path in folder.glob("zarvo-history*.csv"))

    for count in (1, 2, 3):
        assert xdotool(display, "mousemove", "--window", window, "400", "300",
                       "click", "1").returncode == 0
        assert poll(lambda: len(saved()) == count + 1, WINDOW_SECONDS), saved()
    assert poll(lambda: BLUE in set(screenshot(display, window, png)), WINDOW_SECONDS), \
        f"the page did not hear of three saves in {shown} (see {png})"
    assert saved() == ["zarvo-history (1).csv", "zarvo-history (2).csv",
                       "zarvo-history (3).csv", "zarvo-history.csv"]
    assert (folder / "zarvo-history.csv").read_text() == "the user's own file\n"
    for number in (1, 2, 3):
        text = (folder / f"zarvo-history ({number}).csv").read_text()
        assert text == DOWNLOAD_PAGE["sample.csv"], text[:80]
