"""Other users of the same computer: the dashboard serves only the program's own user and
root; anyone else gets 403 and changes nothing, with one WARNING line a minute; the users
named in metrics_users read /metrics and nothing else.

Clients and programs of other users run through setpriv, which needs root: the tests are
skipped otherwise. The accounts are Debian's own: nobody (65534) and daemon (1).
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from conftest import Response, binary_path, config_path, log_messages, poll, tree, write_settings

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("setpriv") is None,
    reason="running clients and the program as other users needs root and setpriv")

KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"
REFUSED_LINE = r"\[WARNING\] Dashboard request from 127\.0\.0\.1:\d+ refused"

# Sends stdin to the port (at 127.0.0.1, or the address given second) and writes whatever
# comes back to stdout.
CLIENT = """
import socket, sys
address = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
with socket.create_connection((address, int(sys.argv[1])), timeout=5) as s:
    s.sendall(sys.stdin.buffer.read())
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
sys.stdout.buffer.write(answer)
"""


# The system's Python, which every user may run (the test's own may live in root's home).
PYTHON = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable


def as_user(user: str) -> list:
    entry = pwd.getpwnam(user)
    return ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups",
            "--"]


def ask(user, port, target="/api/state", method="GET", body=b"", address="127.0.0.1") -> Response:
    """One request from a process of `user` (None: this test's own, root)."""
    lines = [f"{method} {target} HTTP/1.0", f"Host: 127.0.0.1:{port}"]
    if body:
        lines.append(f"Content-Length: {len(body)}")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
    prefix = as_user(user) if user else []
    done = subprocess.run([*prefix, PYTHON, "-c", CLIENT, str(port), address], input=data,
                          capture_output=True, timeout=10)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return Response(done.stdout)


def refusals(agent) -> list:
    return [text for level, text in log_messages(agent.lines())
            if level == "WARNING" and " refused" in text]


@pytest.fixture
def nobodys_folder():
    """A folder outside pytest's (which only root may enter), for nobody's HOME and program."""
    folder = Path(tempfile.mkdtemp(prefix="zarvo-nobody-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def foreign_home(nobodys_folder):
    """A HOME that nobody owns."""
    folder = nobodys_folder / "home"
    folder.mkdir()
    os.chown(folder, pwd.getpwnam("nobody").pw_uid, pwd.getpwnam("nobody").pw_gid)
    return folder


@pytest.fixture
def nobodys_binary(nobodys_folder, monkeypatch):
    """The built program where nobody may run it: as built when every folder above it lets
    others in, else a copy of its folder (a clone in root's home does not)."""
    reachable = subprocess.run(as_user("nobody") + ["test", "-x", str(binary_path())],
                               capture_output=True).returncode == 0
    if not reachable:
        copy = nobodys_folder / "bin"
        shutil.copytree(binary_path().parent, copy)
        monkeypatch.setenv("ZARVO_BINARY", str(copy / binary_path().name))
    return binary_path()


def test_another_users_requests_are_refused_and_change_nothing(launch, home):
    agent = launch()
    port = agent.port
    settings_before = config_path(home).read_bytes()
    home_before = tree(home)

    asked = [("GET", "/api/state", b""), ("GET", "/", b""), ("GET", "/metrics", b""),
             ("GET", "/api/host", b""),
             ("HEAD", "/api/state", b""),
             ("POST", "/api/config", json.dumps({"api_key": KEY, "service": "x"}).encode()),
             ("POST", "/api/startup", b'{"enabled": true}'), ("GET", "/no such target", b""),
             ("POST", "/api/quit", b""), ("POST", "/api/show", b""),
             ("POST", "/api/pause", b'{"paused": true}'), ("GET", "/api/sampling", b""),
             ("GET", "/api/live", b""), ("GET", "/api/live?anomalies=900", b""),
             ("HEAD", "/api/live", b"")]
    for method, target, body in asked:
        answer = ask("nobody", port, target, method, body)
        assert answer.status == 403, (method, target, answer)
        assert (answer.body == b"") == (method == "HEAD"), (method, target, answer)

    assert config_path(home).read_bytes() == settings_before
    assert [p for p in tree(home) if p not in home_before] == []  # no autostart entry
    assert agent.state()["has_api_key"] is False  # root is served, and nothing was saved
    time.sleep(1.5)  # the wait loop would have seen a stop request by now
    assert agent.running() and agent.request("/api/sampling").json() == {"paused": False}
    # One line for the whole burst, naming who was refused.
    agent.wait_line(REFUSED_LINE)
    lines = refusals(agent)
    assert len(lines) == 1, agent.stderr
    assert "uid 65534 is not the user this program runs as" in lines[0], lines
    assert ask(None, port).status == 200


def test_a_program_of_another_user_serves_that_user_and_root_only(launch, foreign_home,
                                                                  nobodys_binary):
    agent = launch(home=foreign_home, prefix=as_user("nobody"))
    port = agent.port

    assert ask("nobody", port).status == 200
    assert ask(None, port).status == 200  # root may act as anyone anyway
    for target in ("/api/state", "/metrics"):
        assert ask("daemon", port, target).status == 403, target
    answer = ask("daemon", port, "/api/config", "POST", json.dumps({"api_key": KEY}).encode())
    assert answer.status == 403, answer
    assert "api_key" not in config_path(foreign_home).read_text()

    agent.wait_line(REFUSED_LINE)
    lines = refusals(agent)
    assert len(lines) == 1 and "uid 1 is not the user" in lines[0], agent.stderr


def test_metrics_users_read_the_metrics_and_nothing_else(launch, home):
    write_settings(home, metrics_users="nobody, no-such-user-zarvo")
    agent = launch()
    port = agent.port
    warnings = [text for level, text in log_messages(agent.lines()) if level == "WARNING"]
    assert ("metrics_users names 'no-such-user-zarvo', which is no user of this system: left out"
            in warnings), agent.stderr
    settings_before = config_path(home).read_bytes()

    metrics = ask("nobody", port, "/metrics")
    assert metrics.status == 200, metrics
    assert b"zarvo_up 1" in metrics.body
    # HEAD passes on to the routes, which answer it as they answer the program's own user.
    head = ask("nobody", port, "/metrics", "HEAD")
    assert head.status != 403 and head.status == ask(None, port, "/metrics", "HEAD").status, head
    for method, target, body in [("GET", "/api/state", b""), ("GET", "/", b""),
                                 ("GET", "/api/host", b""), ("POST", "/metrics", b"{}"),
                                 ("POST", "/api/config", json.dumps({"api_key": KEY}).encode())]:
        assert ask("nobody", port, target, method, body).status == 403, (method, target)
    assert ask("daemon", port, "/metrics").status == 403  # not listed
    assert config_path(home).read_bytes() == settings_before

    assert poll(lambda: refusals(agent), 5), agent.stderr
    lines = refusals(agent)
    assert len(lines) == 1, agent.stderr
    assert "uid 65534 is one of metrics_users, which may read /metrics alone" in lines[0], lines


def test_an_ipv6_client_at_the_v4_mapped_address_is_judged_by_its_user(launch):
    # Java's default client, for one, reaches 127.0.0.1 from an IPv6 socket.
    agent = launch()
    port = agent.port
    mapped = "::ffff:127.0.0.1"

    assert ask(None, port, address=mapped).status == 200
    assert ask("nobody", port, address=mapped).status == 403

    agent.wait_line(REFUSED_LINE)
    lines = refusals(agent)
    assert len(lines) == 1 and "uid 65534 is not the user" in lines[0], agent.stderr
