"""The Windows program under Wine, driven from the Linux side over 127.0.0.1.

Wine gives the program the profile of its prefix (it ignores USERPROFILE and
LOCALAPPDATA from outside), so the settings and log folders are those of the
prefix's user; the test empties them first.
"""

import getpass
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

READY_SECONDS = 60.0  # a cold Wine start takes several seconds
EXIT_SECONDS = 20.0
DASHBOARD_LINE = re.compile(r"\[INFO\] Dashboard: http://127\.0\.0\.1:(\d+)")


def program() -> Path:
    path = Path(os.environ.get("ZARVO_WINDOWS_BINARY", ""))
    if not path.is_file():
        pytest.fail(f"ZARVO_WINDOWS_BINARY must name zarvo-desktop.exe (got {str(path)!r})")
    return path


def prefix() -> Path:
    path = Path(os.environ.get("WINEPREFIX", ""))
    if not (path / "drive_c").is_dir():
        pytest.fail(f"WINEPREFIX must name a Wine prefix (got {str(path)!r})")
    return path


def profile() -> Path:
    return prefix() / "drive_c" / "users" / getpass.getuser()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port: int, path: str, body: dict | None = None) -> tuple[int, bytes]:
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=10) as answer:
        return answer.status, answer.read()


def settings_file() -> Path:
    return profile() / ".zarvo" / "config.yaml"


@pytest.fixture
def launch():
    """Starts the program on emptied settings and log folders, with `settings` (bytes) as its
    settings file when given."""
    processes = []

    def start(settings: bytes | None = None):
        for folder in (profile() / ".zarvo", profile() / "AppData" / "Local" / "ZarvoDesktop"):
            shutil.rmtree(folder, ignore_errors=True)
        if settings is not None:
            settings_file().parent.mkdir(parents=True)
            settings_file().write_bytes(settings)
        env = dict(os.environ, WINEDEBUG="-all", LANG="en_US.UTF-8")
        processes.append(subprocess.Popen(
            ["wine", str(program()), "--no-window", "--port", str(free_port())],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env))
        return processes[-1]

    try:
        yield start
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()


@pytest.fixture
def agent(launch):
    return launch()


def wait_for_port(process) -> int:
    deadline = time.monotonic() + READY_SECONDS
    seen = []
    while time.monotonic() < deadline:
        line = process.stdout.readline().decode(errors="replace")
        if not line and process.poll() is not None:
            break
        seen.append(line)
        if match := DASHBOARD_LINE.search(line):
            return int(match.group(1))
    pytest.fail("the dashboard never came up:\n" + "".join(seen))


def test_serves_the_host_saves_settings_in_the_code_page_with_crlf_and_stops_on_ctrl_c(agent):
    port = wait_for_port(agent)

    deadline = time.monotonic() + READY_SECONDS
    reading = None
    while time.monotonic() < deadline and not reading:
        status, body = request(port, "/api/state")
        assert status == 200
        reading = json.loads(body)["latest_reading"]
        time.sleep(0.2)
    assert reading, "no host reading"
    assert 0 <= reading["cpu_percent"] <= 100
    assert 0 < reading["mem_percent"] <= 100
    assert reading["net_bytes_recv"] >= 0

    status, _ = request(port, "/api/config", {"api_key": "k-123", "service": "caf\u00e9"})
    assert status == 200
    settings = settings_file().read_bytes()
    # The user's ANSI code page for an English locale is 1252; lines end in CR LF.
    assert b'service: "caf\xe9"\r\n' in settings, settings
    assert b'api_key: "k-123"\r\n' in settings, settings
    assert settings.count(b"\n") == settings.count(b"\r\n"), settings

    agent.send_signal(signal.SIGINT)  # Wine turns it into Ctrl+C
    assert agent.wait(timeout=EXIT_SECONDS) == 0

    log = (profile() / "AppData" / "Local" / "ZarvoDesktop" / "logs" / "zarvo-desktop.log").read_bytes()
    assert b"ZARVO Desktop v1.2.0 starting\r\n" in log
    assert log.count(b"\n") == log.count(b"\r\n"), log
    assert b"k-123" not in log, "the key reached the log"


def test_what_the_host_is_doing_and_its_node_figures(agent):
    port = wait_for_port(agent)
    status, body = request(port, "/api/host")
    assert status == 200
    host = json.loads(body)
    processes = host["processes"]
    assert processes["count"] > 1
    # The program itself: Wine shows processes' times and memory (not their command lines).
    names = {process["name"] for process in processes["by_memory"]}
    assert "zarvo-desktop.exe" in names, processes
    assert len(host["cpus"]) == os.cpu_count()
    assert any(interface["loopback"] for interface in host["interfaces"]), host["interfaces"]
    assert host["filesystems"], host

    status, body = request(port, "/metrics")
    assert status == 200
    text = body.decode()
    assert re.search(r'^node_cpu_seconds_total\{cpu="0",mode="idle"\} \S+$', text, re.M), text
    assert re.search(r"^node_memory_MemTotal_bytes \S+$", text, re.M), text
    assert re.search(r'^node_uname_info\{.*sysname="Windows"\} 1\.0$', text, re.M), text


def test_settings_view_com_ports_start_at_login_and_an_alert_balloon(agent):
    port = wait_for_port(agent)

    status, body = request(port, "/api/settings")
    assert status == 200
    shown = json.loads(body)
    assert shown["settings"]["serial_baud"] == {"value": 9600, "default": 9600, "set": False}
    assert shown["start_at_login"] is False

    _, body = request(port, "/api/settings", {"serial_baud": "9600.0", "serial_port": "COM42"})
    assert json.loads(body) == {"ok": False, "errors": {
        "serial_baud": "must be a whole number of bits per second from 1 to 4294967295"}}
    _, body = request(port, "/api/settings",
                      {"serial_port": "COM42", "alert_1": "cpu_percent above -1"})
    assert json.loads(body)["ok"] is True
    settings = settings_file().read_bytes()
    assert b'serial_port: "COM42"\r\n' in settings, settings

    # Read from the Run value each time, not remembered.
    for enabled in (True, False):
        request(port, "/api/startup", {"enabled": enabled})
        _, body = request(port, "/api/settings")
        assert json.loads(body)["start_at_login"] is enabled

    # Wine's registry may list no COM port at all; whatever it lists is a COM port, and the
    # configured one is there too.
    _, body = request(port, "/api/serial-ports")
    ports = json.loads(body)
    assert ports["configured"] == "COM42"
    assert [p["path"] for p in ports["ports"] if p["path"] == "COM42"] == ["COM42"]
    assert all(re.fullmatch(r"COM\d+", p["path"]) for p in ports["ports"]), ports

    # The rule fires on the next reading and the balloon is asked for; the program goes on
    # whether or not Wine's notification area takes it.
    deadline = time.monotonic() + READY_SECONDS
    alerts = []
    while time.monotonic() < deadline and not alerts:
        alerts = json.loads(request(port, "/api/alerts")[1])["alerts"]
        time.sleep(0.2)
    assert [a["rule"] for a in alerts] == ["cpu_percent above -1"]
    assert request(port, "/api/state")[0] == 200

    agent.send_signal(signal.SIGINT)
    assert agent.wait(timeout=EXIT_SECONDS) == 0
    log = (profile() / "AppData" / "Local" / "ZarvoDesktop" / "logs" / "zarvo-desktop.log")
    unavailable = [line for line in log.read_text(errors="replace").splitlines()
                   if "Desktop notifications unavailable" in line]
    assert len(unavailable) <= 1, unavailable
    print("balloon:", unavailable or "shown (no failure reported)")


def test_escapes_and_quoted_words_in_the_settings_file_survive_saves(launch):
    # The writer's own form, as a save leaves it: a line feed escaped, and a service that a
    # YAML reader would take for a boolean if it were not quoted.
    written = (b'service: "yes"\r\nbackend: "psutil"\r\ninfer_interval: 300\r\n'
               b'sample_hz: 1\r\napi_url: "http://127.0.0.1:9"\r\napi_key: "k-123"\r\n'
               b'serial_port: "COM42"\r\nserial_read_cmd: "READ?\\n"\r\n')
    agent = launch(written)
    port = wait_for_port(agent)

    def shown_settings():
        return json.loads(request(port, "/api/settings")[1])["settings"]

    assert shown_settings()["serial_read_cmd"]["value"] == "READ?\n"
    assert shown_settings()["service"]["value"] == "yes"

    # Two saves that change nothing, one through each route, leave every byte as it was.
    _, body = request(port, "/api/settings", {"serial_port": "COM42"})
    assert json.loads(body)["ok"] is True, body
    assert settings_file().read_bytes() == written
    _, body = request(port, "/api/config", {"api_key": "k-123", "service": "yes"})
    assert json.loads(body) == {"ok": True, "service": "yes", "restarted": True}
    assert settings_file().read_bytes() == written

    assert shown_settings()["serial_read_cmd"]["value"] == "READ?\n"
    assert shown_settings()["service"]["value"] == "yes"
    agent.send_signal(signal.SIGINT)
    assert agent.wait(timeout=EXIT_SECONDS) == 0


def unsnappy(data: bytes) -> bytes:
    """snappy's block format decoded, so that the test reads what a receiver would."""
    pos = length = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        length |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    out = bytearray()
    while pos < len(data):
        tag = data[pos]
        pos += 1
        if tag & 3 == 0:  # a literal
            size = tag >> 2
            if size >= 60:
                width = size - 59
                size = int.from_bytes(data[pos:pos + width], "little")
                pos += width
            out += data[pos:pos + size + 1]
            pos += size + 1
            continue
        if tag & 3 == 1:
            size, offset = ((tag >> 2) & 7) + 4, ((tag >> 5) << 8) | data[pos]
            pos += 1
        else:
            width = 2 if tag & 3 == 2 else 4
            size, offset = (tag >> 2) + 1, int.from_bytes(data[pos:pos + width], "little")
            pos += width
        for _ in range(size):
            out.append(out[-offset])
    assert len(out) == length
    return bytes(out)


def test_sends_its_series_to_a_receiver_on_loopback(launch):
    import http.server
    import threading

    received = []

    class Receiver(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            received.append((self.path, dict(self.headers.items()), body))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/api/v1/write"
        agent = launch(f'remote_write_url: "{url}"\nremote_write_interval: 1\n'
                       f'remote_write_labels: "desktop=lab-07"\nremote_write_token: "t-42"\n'
                       .encode())
        wait_for_port(agent)
        deadline = time.monotonic() + READY_SECONDS
        while time.monotonic() < deadline and len(received) < 2:
            time.sleep(0.2)
        assert len(received) >= 2, "nothing reached the receiver"
        path, headers, body = received[-1]
        assert path == "/api/v1/write"
        assert headers["Content-Encoding"] == "snappy"
        assert headers["Content-Type"] == "application/x-protobuf"
        assert headers["X-Prometheus-Remote-Write-Version"] == "0.1.0"
        assert headers["Authorization"] == "Bearer t-42"
        message = unsnappy(body)
        for text in (b"__name__", b"zarvo_up", b"zarvo_cpu_percent", b"job", b"zarvo",
                     b"desktop", b"lab-07", b"instance"):
            assert text in message, text
        agent.send_signal(signal.SIGINT)
        assert agent.wait(timeout=EXIT_SECONDS) == 0
        log = (profile() / "AppData" / "Local" / "ZarvoDesktop" / "logs" /
               "zarvo-desktop.log").read_bytes()
        assert b"t-42" not in log
        # What the receiver had, kept for the next start (replaced whole with MoveFileEx).
        record = json.loads((profile() / "AppData" / "Local" / "ZarvoDesktop" /
                             "remote-write.json").read_text())
        assert record["receiver"] == url and record["gaps"] == [], record
        assert abs(record["missing_from"] - time.time()) < 60, record
    finally:
        server.shutdown()
        server.server_close()


def test_a_second_start_finds_the_first_and_a_killed_ones_lock_is_taken_over(launch):
    first = launch()
    port = wait_for_port(first)
    lock = profile() / "AppData" / "Local" / "ZarvoDesktop" / "instance.lock"
    assert lock.read_text().startswith(f"port={port} pid="), lock.read_text()
    env = dict(os.environ, WINEDEBUG="-all", LANG="en_US.UTF-8")

    # Not through launch(), which empties the data folder that holds the first one's lock.
    second = subprocess.run(["wine", str(program()), "--no-window", "--port", str(free_port())],
                            capture_output=True, env=env, timeout=READY_SECONDS)
    assert second.returncode == 0, second.stderr
    assert second.stderr.decode(errors="replace").splitlines() == [
        f"ZARVO Desktop is already running: http://127.0.0.1:{port}"], second.stderr
    assert first.poll() is None

    first.kill()
    first.wait()
    third = subprocess.Popen(["wine", str(program()), "--no-window", "--port", "0"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        third_port = wait_for_port(third)  # it serves: the lock was taken over
        assert lock.read_text().startswith(f"port={third_port} pid="), lock.read_text()
    finally:
        third.kill()
        third.wait()
