"""Start at login and the log folder, driven through their endpoints, and what programs that
the agent starts may inherit from it."""

import os
import shutil
import subprocess

import pytest

from conftest import (DASHBOARD_LINE, HEADLESS, binary_path, exchange, log_messages, poll,
                      resource_dir)

RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")


def exec_value(path: str) -> str:
    """The Exec value of a desktop entry for a program path, quoted and escaped as the
    desktop entry format asks."""
    if any(c in RESERVED for c in path):
        path = '"' + "".join("\\" + c if c in '"`$\\' else c for c in path) + '"'
    path = path.replace("%", "%%")
    return (path.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def entry_text(program: str) -> str:
    return ("[Desktop Entry]\nType=Application\nName=ZARVO Desktop\n"
            f"Exec={exec_value(program)}\nHidden=false\nX-GNOME-Autostart-enabled=true\n")


def autostart_file(home):
    return home / ".config" / "autostart" / "zarvo-desktop.desktop"


def post_raw(agent, target, body: bytes):
    head = (f"POST {target} HTTP/1.0\r\nHost: 127.0.0.1:{agent.port}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    return exchange(agent.port, head + body)


def json_answer(raw: bytes):
    head, _, body = raw.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK"), raw
    return body


def error_lines(agent, prefix) -> list:
    return [m for level, m in log_messages(agent.lines()) if level == "ERROR" and m.startswith(prefix)]


# (body, switched on, the answer's body as sent)
ENABLED = [
    (b'{"enabled": true}', True, b'{"ok": true, "enabled": true}'),
    (b'{"enabled": false}', False, b'{"ok": true, "enabled": false}'),
    (b'{"enabled": "false"}', True, b'{"ok": true, "enabled": "false"}'),
    (b'{"enabled": "0"}', True, b'{"ok": true, "enabled": "0"}'),
    (b'{"enabled": 0}', False, b'{"ok": true, "enabled": 0}'),
    (b'{"enabled": 0.0}', False, b'{"ok": true, "enabled": 0.0}'),
    (b'{"enabled": 1.50}', True, b'{"ok": true, "enabled": 1.5}'),
    (b'{"enabled": null}', False, b'{"ok": true, "enabled": null}'),
    (b'{"enabled": ""}', False, b'{"ok": true, "enabled": ""}'),
    (b'{"enabled": []}', False, b'{"ok": true, "enabled": []}'),
    (b'{"enabled": {}}', False, b'{"ok": true, "enabled": {}}'),
    (b'{"enabled": [0]}', True, b'{"ok": true, "enabled": [0]}'),
    (b'{"enabled": "\\u00e9"}', True, b'{"ok": true, "enabled": "\\u00e9"}'),
    (b'{"other": 1}', False, b'{"ok": true, "enabled": false}'),
    (b"", False, b'{"ok": true, "enabled": false}'),
]


def test_startup_switch_follows_the_truth_of_enabled_and_echoes_it(launch, home):
    agent = launch()
    entry = autostart_file(home)
    failures = []
    for body, on, echoed in ENABLED:
        json_answer(post_raw(agent, "/api/startup", b'{"enabled": true}'))
        assert entry.exists()
        answer = json_answer(post_raw(agent, "/api/startup", body))
        if answer != echoed:
            failures.append(f"<< {body!r}: answered {answer!r}")
        if entry.exists() != on:
            failures.append(f"<< {body!r}: entry {'present' if entry.exists() else 'absent'}")
    assert not failures, "\n".join(failures)
    assert error_lines(agent, "Could not set startup") == []


def test_startup_entry_names_the_real_program_path(launch, home):
    agent = launch()
    json_answer(post_raw(agent, "/api/startup", b'{"enabled": true}'))
    assert autostart_file(home).read_text() == entry_text(str(binary_path().resolve()))
    mode = autostart_file(home).stat().st_mode & 0o777
    assert mode & 0o022 == 0, oct(mode)


@pytest.mark.parametrize("folder", ["with blank", "dollar$HOME", "percent%u", "back\\slash",
                                    'quote"d', "all of $ % \\ \" ' ` them"])
def test_startup_entry_quotes_odd_program_paths(launch, home, tmp_path, folder):
    place = tmp_path / folder
    place.mkdir()
    program = place / "zarvo-desktop"
    shutil.copy2(binary_path(), program)
    shutil.copytree(resource_dir(), place / "resources")

    # The copy is started directly: the fixture's launcher starts the built program.
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    proc = subprocess.Popen([str(program), *HEADLESS], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        port = None
        for raw in proc.stderr:
            found = DASHBOARD_LINE.search(raw.decode("utf-8", "replace").rstrip("\n"))
            if found:
                port = int(found.group(1))
                break
        assert port, "the copy did not start"
        body = b'{"enabled": true}'
        head = f"POST /api/startup HTTP/1.0\r\nContent-Length: {len(body)}\r\n\r\n".encode()
        assert json_answer(exchange(port, head + body)) == b'{"ok": true, "enabled": true}'
    finally:
        proc.kill()
        proc.wait()
        proc.stderr.close()
    assert autostart_file(home).read_text() == entry_text(str(program)), folder


def test_startup_failure_is_logged_and_still_answered(launch, home):
    (home / ".config").write_text("a file where the folder must be")
    agent = launch()
    assert json_answer(post_raw(agent, "/api/startup", b'{"enabled": true}')) == \
        b'{"ok": true, "enabled": true}'
    agent.wait_line(r"\[ERROR\] Could not set startup: ")
    lines = error_lines(agent, "Could not set startup: ")
    assert len(lines) == 1, agent.stderr
    assert str(home / ".config") in lines[0]


def test_disabling_with_nothing_registered_creates_the_folder_silently(launch, home):
    agent = launch()
    assert json_answer(post_raw(agent, "/api/startup", b'{"enabled": false}')) == \
        b'{"ok": true, "enabled": false}'
    assert (home / ".config" / "autostart").is_dir()
    assert not autostart_file(home).exists()
    assert error_lines(agent, "Could not set startup") == []


def log_folder(home):
    return home / ".local" / "share" / "zarvo-desktop" / "logs"


def test_open_logs_starts_the_file_manager_on_the_log_folder(launch, home, browser_calls):
    agent = launch()
    answer = agent.request("/api/open-logs")
    assert answer.status == 200 and answer.body == b'{"ok": true}', answer
    assert poll(lambda: browser_calls.exists() and browser_calls.read_text(), 5.0)
    assert browser_calls.read_text() == f"{log_folder(home)}\n"
    assert error_lines(agent, "Could not open log folder") == []


def test_open_logs_without_xdg_open_logs_the_error_and_answers(launch, home, tmp_path):
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    agent = launch(env={"PATH": str(empty)})
    answer = agent.request("/api/open-logs")
    assert answer.status == 200 and answer.body == b'{"ok": true}', answer
    agent.wait_line(r"\[ERROR\] Could not open log folder: ")  # stderr is read by another thread
    lines = error_lines(agent, "Could not open log folder: ")
    assert len(lines) == 1 and "xdg-open" in lines[0], agent.stderr


def test_open_logs_when_the_folder_cannot_be_made_gets_no_answer(launch, home, browser_calls):
    agent = launch()
    shutil.rmtree(log_folder(home))
    log_folder(home).write_text("a file where the folder must be")
    raw = exchange(agent.port, f"GET /api/open-logs HTTP/1.0\r\nHost: 127.0.0.1:{agent.port}"
                               "\r\n\r\n".encode())
    assert raw == b""
    assert agent.request("/api/state").status == 200  # the next request is served
    assert not browser_calls.exists()


def test_programs_started_by_the_agent_inherit_none_of_its_descriptors(launch, home, fake_bin,
                                                                        tmp_path):
    listing = tmp_path / "fds"
    script = fake_bin / "xdg-open"
    # Lists the descriptors it holds, by what they point to.
    script.write_text(
        "#!/bin/sh\nfor fd in /proc/$$/fd/*; do printf '%s %s\\n' \"${fd##*/}\" "
        f"\"$(readlink \"$fd\")\"; done > '{listing}.tmp'\nmv '{listing}.tmp' '{listing}'\n")
    agent = launch()
    assert agent.request("/api/open-logs").status == 200
    assert poll(listing.exists, 5.0), "the fake file manager never ran"
    held = dict(line.split(" ", 1) for line in listing.read_text().splitlines())
    leaked = {fd: what for fd, what in held.items()
              if "socket:" in what or "zarvo-desktop.log" in what or ".zarvo" in what}
    assert not leaked, held
