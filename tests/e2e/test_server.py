"""The dashboard server on 127.0.0.1, spoken to with raw sockets."""

import datetime
import email.utils
import select
import socket

import pytest

from conftest import LOG_LINE, Response, exchange, request, resource_dir, write_settings
from fakes import Answer

# What every answer starts with, before the headers of its own form.
FIRST_HEADERS = ["Server", "Date", "Content-Security-Policy", "X-Frame-Options",
                 "X-Content-Type-Options", "Referrer-Policy"]
MEMBERS_START = '{"running": '
OUTSIDE_MARKERS = (b"\x7fELF", b"root:x:0:0")  # the executable beside resources/, /etc/passwd


def page_bytes() -> bytes:
    return (resource_dir() / "dashboard.html").read_bytes()


def error_form_problems(answer, head: bool) -> list:
    """What keeps an answer from being the server's error answer."""
    problems = []
    if answer.header_names()[:2] != ["Server", "Date"]:
        problems.append(f"headers start {answer.header_names()}")
    if answer.header("Connection") != "close":
        problems.append("no Connection: close")
    if not (answer.header("Content-Type") or "").startswith("text/html"):
        problems.append(f"Content-Type {answer.header('Content-Type')}")
    length = answer.header("Content-Length")
    if length is None or not length.isdigit():
        problems.append(f"Content-Length {length}")
    elif head and answer.body:
        problems.append(f"body in answer to HEAD: {answer.body[:80]!r}")
    elif not head and int(length) != len(answer.body):
        problems.append(f"Content-Length {length} but {len(answer.body)} bytes")
    if b"agent_version" in answer.body:
        problems.append("agent state in an error answer")
    return problems


def test_state_answer_is_http_1_0_json_with_own_origin(launch):
    agent = launch()

    # A keep-alive HTTP/1.1 request still gets one HTTP/1.0 answer and a closed connection.
    answer = agent.request("/api/state", version="HTTP/1.1", headers=[("Connection", "keep-alive")])

    head = answer.raw.partition(b"\r\n\r\n")[0]
    assert head.count(b"\n") == head.count(b"\r\n"), head
    assert answer.status_line == "HTTP/1.0 200 OK"
    assert answer.header_names() == FIRST_HEADERS + ["Content-Type",
                                                     "Access-Control-Allow-Origin"]
    assert answer.header("Server")
    assert answer.header("Content-Type") == "application/json"
    assert answer.header("Access-Control-Allow-Origin") == f"http://127.0.0.1:{agent.port}"
    date = answer.header("Date")
    assert date.endswith(" GMT"), date
    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs(email.utils.parsedate_to_datetime(date) - now) < datetime.timedelta(minutes=1)
    assert answer.body.decode("ascii").startswith(MEMBERS_START), answer
    assert len(answer.json()) == 15


def test_an_ipv6_client_at_the_v4_mapped_address_is_served(launch):
    # Java's default client, for one, reaches 127.0.0.1 from an IPv6 socket.
    agent = launch()
    chunks = []
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as client:
        client.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        client.settimeout(5)
        client.connect(("::ffff:127.0.0.1", agent.port))
        client.sendall(f"GET /api/state HTTP/1.0\r\nHost: 127.0.0.1:{agent.port}\r\n\r\n"
                       .encode())
        while chunk := client.recv(65536):
            chunks.append(chunk)
    answer = Response(b"".join(chunks))
    assert answer.status == 200, answer
    assert answer.body.startswith(MEMBERS_START.encode()), answer


def test_only_the_dashboards_own_host_is_served(launch):
    agent = launch()
    port = agent.port
    hosts = [
        (f"127.0.0.1:{port}", 200),
        (f"localhost:{port}", 200),
        (None, 200),  # an HTTP/1.0 client need not send Host
        ("127.0.0.1", 403),
        ("localhost", 403),
        (f"127.0.0.1:{port + 1}", 403),
        (f"attacker.example:{port}", 403),
        (f"127.0.0.1:{port}.attacker.example", 403),
        (f"x127.0.0.1:{port}", 403),
    ]
    failures = []
    two_hosts = request(port, "/api/state", headers=[("Host", f"127.0.0.1:{port}")])
    if two_hosts.status != 403:
        failures.append(f"<< two Host headers: {two_hosts.status_line}")
    for target in ("/api/state", "/", "/dashboard.html"):
        for host, want in hosts:
            answer = request(port, target, host=host)
            label = f"<< Host {host!r} GET {target}"
            if answer.status != want:
                failures.append(f"{label}: {answer.status_line}")
            elif want == 403:
                failures += [f"{label}: {p}" for p in error_form_problems(answer, head=False)]
    assert not failures, "\n".join(failures)


# (method, target, status); 200 here is always the agent state.
ROUTES = [
    ("GET", "//api/state", 200),
    ("GET", "///api/state", 200),
    ("GET", "/api/state?t=1", 404),
    ("GET", "/api/state/", 404),
    ("GET", "/API/STATE", 404),
    ("GET", "/no-such-file.txt", 404),
    ("GET", "/DASHBOARD.HTML", 404),
    ("HEAD", "/no-such-file.txt", 404),
    ("PUT", "/api/state", 501),
    ("DELETE", "/api/state", 501),
    ("OPTIONS", "/api/state", 501),
    ("get", "/api/state", 501),
    ("POST", "/api/config?x=1", 404),
    ("POST", "/api/open-logs", 404),
    ("POST", "/api/state", 404),
    ("GET", "/api/config", 404),
    ("HEAD", "/api/open-logs", 404),
]


def test_routes_and_methods(launch):
    agent = launch()
    failures = []
    for method, target, want in ROUTES:
        label = f"<< {method} {target}"
        body = b"{}" if method == "POST" else b""
        answer = agent.request(target, method=method, body=body)
        if answer.status != want:
            failures.append(f"{label}: {answer.status_line}")
        elif want == 200:
            if answer.header("Content-Type") != "application/json" or not answer.body.startswith(
                    MEMBERS_START.encode()):
                failures.append(f"{label}: not the agent state: {answer}")
        else:
            failures += [f"{label}: {p}" for p in error_form_problems(answer, method == "HEAD")]
    assert not failures, "\n".join(failures)


# Every GET route that only reads, and the static-file rule.
HEAD_TARGETS = ["/api/state", "/api/history", "/api/history?range=60",
                "/api/history.csv?range=60", "/api/results", "/api/settings",
                "/api/serial-ports", "/api/alerts", "/metrics", "/", "/dashboard.html",
                "/api/history?range=0", "/no-such-file.txt"]


def test_head_is_answered_as_get_without_the_body(launch):
    agent = launch()
    failures = []
    for target in HEAD_TARGETS:
        get = agent.request(target)
        head = agent.request(target, method="HEAD")
        without_date = [h for h in head.headers if h[0] != "Date"]
        if head.status_line != get.status_line or head.body != b"" or without_date != [
                h for h in get.headers if h[0] != "Date"]:
            failures.append(f"<< HEAD {target}: {head} (GET: {get.status_line} {get.headers})")
    assert not failures, "\n".join(failures)


def test_page_and_page_file(launch):
    agent = launch()
    page = page_bytes()
    stat = (resource_dir() / "dashboard.html").stat()
    failures = []

    for target in ("/", "/index.html"):
        answer = agent.request(target)
        if answer.status_line != "HTTP/1.0 200 OK" or answer.body != page or answer.headers[
                len(FIRST_HEADERS):] != [("Content-Type", "text/html; charset=utf-8")]:
            failures.append(f"<< GET {target}: {answer}")

    file_headers = [("Content-Type", "text/html"), ("Content-Length", str(stat.st_size)),
                    ("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))]
    for method, target in [("GET", "/dashboard.html"), ("GET", "/%64ashboard.html"),
                           ("GET", "/dashboard.html?x=1#y"), ("HEAD", "/dashboard.html")]:
        answer = agent.request(target, method=method)
        want_body = page if method == "GET" else b""
        if (answer.status_line != "HTTP/1.0 200 OK"
                or answer.header_names()[:len(FIRST_HEADERS)] != FIRST_HEADERS
                or answer.headers[len(FIRST_HEADERS):] != file_headers
                or answer.body != want_body):
            failures.append(f"<< {method} {target}: {answer}")
    assert not failures, "\n".join(failures)


# (target, status, Location for a redirect); every one stays inside the resource folder.
ESCAPES = [
    ("/../zarvo-desktop", 404, None),
    ("/%2e%2e/zarvo-desktop", 404, None),
    ("/%2E%2E%2Fzarvo-desktop", 404, None),
    ("/..%2fzarvo-desktop", 404, None),
    ("/..%2f..%2f..%2f..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd", 404, None),
    ("/../../../../../../../../../etc/passwd", 404, None),
    ("/%2fetc%2fpasswd", 404, None),
    ("//etc/passwd", 404, None),
    ("/C:/etc/passwd", 404, None),
    ("/C:%2f..%2f..%2fzarvo-desktop", 404, None),
    ("/%00/../zarvo-desktop", 404, None),
    ("/..%5czarvo-desktop", 301, "/..%5czarvo-desktop/"),  # the backslash segment is dropped
    ("/..\\zarvo-desktop", 301, None),  # Location may escape the raw backslash
    ("/dashboard.html%00.txt", 301, "/dashboard.html%00.txt/"),
    ("/..", 301, "/../"),
    ("/.?a=1", 301, "/./?a=1"),
    ("/%2e%2e/", 200, None),  # the resource folder's own listing
    ("/..%2fdashboard.html", 200, None),  # ".." dropped: the page file itself
]


def test_targets_never_escape_the_resource_folder(launch):
    agent = launch()
    failures = []
    for target, want, location in ESCAPES:
        label = f"<< GET {target}"
        answer = agent.request(target)
        if answer.status != want:
            failures.append(f"{label}: {answer.status_line}")
        if any(marker in answer.body for marker in OUTSIDE_MARKERS):
            failures.append(f"{label}: served a file outside the resource folder")
        if location is not None and not (answer.header("Location") or "").endswith(location):
            failures.append(f"{label}: Location {answer.header('Location')!r}, want {location!r}")
        if target == "/%2e%2e/" and (b"dashboard.html" not in answer.body
                                     or b"zarvo-desktop" in answer.body):
            failures.append(f"{label}: not a listing of the resource folder: {answer.body[:300]!r}")
    assert not failures, "\n".join(failures)


def test_bad_clients_do_not_stop_the_server(launch):
    agent = launch()
    port = agent.port
    host = f"Host: 127.0.0.1:{port}\r\n".encode()
    failures = []

    def still_serving(after):
        if agent.request("/api/state").status != 200:
            failures.append(f"<< {after}: next request not served")

    with socket.create_connection(("127.0.0.1", port)):
        pass
    still_serving("connect and close")

    if exchange(port, b"\r\n") != b"":
        failures.append("<< empty request line: answered")
    still_serving("empty request line")

    for raw, low, high in [(b"GET /api/state HTTP/2.0\r\n" + host + b"\r\n", 400, 599),
                           (b"GET /api/state HTTP/3.1\r\n" + host + b"\r\n", 400, 599),
                           (b"NONSENSE\r\n" + host + b"\r\n", 400, 499),
                           (b"GET /api/state HTTP/1.0 extra\r\n" + host + b"\r\n", 400, 499)]:
        label = f"<< {raw.splitlines()[0]!r}"
        try:
            answer = Response(exchange(port, raw))
        except AssertionError as e:
            failures.append(f"{label}: {e}")
        else:
            if not low <= answer.status <= high:
                failures.append(f"{label}: {answer.status_line}")
            failures += [f"{label}: {p}" for p in error_form_problems(answer, head=False)]
        still_serving(label)

    assert agent.running()
    assert not failures, "\n".join(failures)


@pytest.mark.slow
def test_silent_client_is_dropped_and_others_get_served(launch):
    agent = launch()
    with socket.create_connection(("127.0.0.1", agent.port), timeout=20) as silent:
        # Connected but saying nothing: the others must not wait behind it for ever.
        answer = agent.request("/api/state", timeout=20)
        assert answer.status == 200

        try:
            while silent.recv(4096):
                pass
        except ConnectionResetError:
            pass
        except socket.timeout:
            pytest.fail("the silent connection was never closed by the server")


# ---------------------------------------------------------------------------- many clients


def idle_connections(port: int, count: int) -> list:
    """Connections that say nothing, as browsers open them ahead of need."""
    return [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(count)]


def still_open(connection) -> bool:
    """Neither answered nor closed by the server; looks without waiting."""
    connection.setblocking(False)
    try:
        connection.recv(1, socket.MSG_PEEK)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        connection.settimeout(5)


def closed_unanswered(connection) -> bool:
    """Closed by the server without a byte, within a bound that only a stall reaches."""
    try:
        return connection.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def test_idle_connections_delay_no_one(launch):
    agent = launch()
    idle = idle_connections(agent.port, 6)
    try:
        # Each could hold the server for its whole time limit; none does.
        assert agent.request("/api/state").status == 200
        assert [still_open(c) for c in idle] == [True] * 6
    finally:
        for connection in idle:
            connection.close()


def test_beyond_64_connections_the_longest_idle_are_closed(launch):
    agent = launch()
    idle = idle_connections(agent.port, 70)
    try:
        assert agent.request("/api/state").status == 200
        # 71 connections for 64 places: the 7 idle longest made room.
        assert [closed_unanswered(c) for c in idle[:7]] == [True] * 7
        assert [still_open(c) for c in idle[7:]] == [True] * 63
    finally:
        for connection in idle:
            connection.close()


def test_requests_are_answered_in_order_while_a_save_restarts_the_worker(launch, home,
                                                                         fake_service):
    service = fake_service()
    service.answers["POST"] = Answer(hang=True)
    write_settings(home, api_key="k-0123456789", api_url=service.url, service="voltmere",
                   backend="psutil", sample_hz=20, infer_interval=0)
    agent = launch()
    service.wait_requests("POST")  # the worker now waits on a service that never answers

    def connect_and_send(target, method="GET", body=b""):
        connection = socket.create_connection(("127.0.0.1", agent.port), timeout=30)
        head = f"{method} {target} HTTP/1.0\r\nHost: 127.0.0.1:{agent.port}\r\n"
        if body:
            head += f"Content-Length: {len(body)}\r\n"
        connection.sendall((head + "\r\n").encode() + body)
        return connection

    def read_all(connection):
        chunks = []
        while chunk := connection.recv(65536):
            chunks.append(chunk)
        connection.close()
        return Response(b"".join(chunks))

    save = connect_and_send("/api/config", "POST", b'{"api_key": "k-new"}')
    agent.wait_line(r"\[INFO\] Config saved: ")  # handled now; the restart takes a while
    with socket.create_connection(("127.0.0.1", agent.port), timeout=5) as idle:
        state = connect_and_send("/api/state")
        # On loopback an answer is in the client's socket as soon as the server has sent
        # it: when the state's answer begins to arrive, the save's must be there already.
        state.recv(1, socket.MSG_PEEK)
        save_answered_first, _, _ = select.select([save], [], [], 0)
        assert save_answered_first, "the state was answered before the save"

        assert read_all(save).json() == {"ok": True, "service": "voltmere", "restarted": True}
        assert read_all(state).status == 200
        # Read while the save was handled, and answered right after it: nobody waited for
        # the idle connection's time limit.
        assert still_open(idle)


def test_absolute_form_targets_serve_only_the_dashboards_own_origin(launch):
    agent = launch()
    port = agent.port
    cases = [
        (f"http://127.0.0.1:{port}/api/state", 200),
        (f"HTTP://LocalHost:{port}/api/state", 200),
        (f"http://127.0.0.1:{port}", 200),  # the page
        (f"http://127.0.0.1:{port}/js", 301),
        ("http://other.example/", 400),
        ("http://other.example:80", 400),
        (f"http://other.example:{port}/js", 400),
        (f"http://127.0.0.1:{port}@other.example/js", 400),
        (f"https://127.0.0.1:{port}/api/state", 400),
    ]
    failures = []
    for target, want in cases:
        label = f"<< GET {target}"
        answer = agent.request(target, version="HTTP/1.1")
        if answer.status != want:
            failures.append(f"{label}: {answer.status_line}")
        location = answer.header("Location")
        if location is not None and (not location.startswith("/") or location.startswith("//")):
            failures.append(f"{label}: Location {location!r} leads away from the dashboard")
        if want == 200 and target.endswith("/api/state") and not answer.body.startswith(
                MEMBERS_START.encode()):
            failures.append(f"{label}: not the agent state: {answer}")
        if want == 200 and target.endswith(str(port)) and answer.body != page_bytes():
            failures.append(f"{label}: not the page: {answer}")
        if want == 400:
            failures += [f"{label}: {p}" for p in error_form_problems(answer, head=False)]
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("case", ["taken", "out of range"])
def test_port_that_cannot_be_bound_ends_start_up(run_cli, case):
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if case == "taken":
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
        else:
            port = 70000

        done = run_cli("--no-window", "--port", str(port))
    finally:
        holder.close()

    assert done.returncode > 0, f"<< {case}: status {done.returncode}: {done.stderr}"
    assert "Dashboard:" not in done.stderr, f"<< {case}"
    description = [line for line in done.stderr.splitlines()
                   if line.strip() and not LOG_LINE.match(line)]
    assert description, f"<< {case}: no description on stderr:\n{done.stderr}"

