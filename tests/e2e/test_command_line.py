"""The command line: help, refusals, and the options that choose port and run mode; the
dashboard_port setting, which --port overrides."""

import socket

import pytest

from conftest import free_port, tree, write_settings


@pytest.mark.parametrize("flag", ["-h", "--help", "--he"])
def test_help_goes_to_stdout_and_creates_nothing(run_cli, home, workdir, flag):
    done = run_cli(flag)

    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    for text in ("usage", "ZARVO Desktop", "--config", "CONFIG", "--verbose", "--no-window",
                 "--port", "PORT", "--help"):
        assert text.lower() in done.stdout.lower(), f"help lacks {text!r}:\n{done.stdout}"
    assert tree(home) == [] and tree(workdir) == []


# Each bad command line and the words of which one must appear in the error line.
BAD_COMMAND_LINES = [
    (["--bogus"], ["--bogus"]),
    (["--no-window", "extra"], ["extra"]),
    (["-c"], ["-c", "--config"]),
    (["--config"], ["-c", "--config"]),
    (["--port", "abc"], ["abc"]),
    (["--port=4.5"], ["4.5"]),
    (["--port"], ["--port"]),
]


@pytest.mark.parametrize("args,names", BAD_COMMAND_LINES,
                         ids=[" ".join(args) for args, _ in BAD_COMMAND_LINES])
def test_bad_command_line_is_refused_with_status_2(run_cli, home, workdir, args, names):
    done = run_cli(*args)

    assert done.returncode == 2, f"<< {args}: {done.stderr}"
    assert done.stdout == ""
    lines = [line for line in done.stderr.splitlines() if line.strip()]
    assert len(lines) >= 2, f"<< {args}: want a usage line and an error line, got {lines}"
    usage = [line for line in lines if line.lower().startswith("usage")]
    errors = [line for line in lines if line not in usage]
    assert usage, f"<< {args}: no usage line in {lines}"
    assert any(name in line for line in errors for name in names), f"<< {args}: {lines}"
    assert tree(home) == [] and tree(workdir) == [], f"<< {args}"


def underscored(port: int) -> str:
    text = str(port)
    return f" +{text[0]}_{text[1:]} "


# Spellings that must all select the given port.
PORT_SPELLINGS = [
    lambda p: ["--port", str(p)],
    lambda p: [f"--port={p}"],
    lambda p: ["--po", str(p)],
    lambda p: ["--p", str(p)],
    lambda p: [f"--p={p}"],
    lambda p: ["--port", underscored(p)],
    lambda p: ["--port", "1", "--port", str(p)],  # the last one given wins
]


@pytest.mark.parametrize("spell", PORT_SPELLINGS,
                         ids=["--port N", "--port=N", "--po N", "--p N", "--p=N",
                              "--port ' +N_NNNN '", "--port 1 --port N"])
def test_port_option_spellings_select_the_port(launch, spell):
    port = free_port()
    args = ["--no-window", *spell(port)]

    agent = launch(*args)

    assert agent.port == port, f"<< {args}"
    assert agent.state()["agent_version"] == "1.2.0", f"<< {args}"


def test_port_zero_and_no_prefix_pick_a_free_port_headless(launch, browser_calls):
    agent = launch("--no", "--port", "0")

    assert agent.port != 0
    agent.wait_line(r"\[INFO\] Headless\. Ctrl\+C to stop\.$")
    assert agent.state()["agent_version"] == "1.2.0"
    assert not browser_calls.exists(), "headless mode opened a browser"


def test_port_option_wins_over_the_port_setting(launch, home):
    write_settings(home, dashboard_port=free_port())
    port = free_port()

    agent = launch("--no-window", "--port", str(port))

    assert agent.port == port


BAD_PORT_SETTINGS = [
    ("abc", "'abc'"),
    ("80.5", "'80.5'"),
    (70000, "70000"),
    (-1, "-1"),
]


@pytest.mark.parametrize("value,shown", BAD_PORT_SETTINGS, ids=[s for _, s in BAD_PORT_SETTINGS])
def test_bad_port_setting_fails_the_start(run_cli, home, value, shown):
    write_settings(home, dashboard_port=value)

    done = run_cli("--no-window")

    assert done.returncode == 1, f"<< {value!r}: {done.stderr}"
    assert (f"zarvo-desktop: dashboard_port must be a TCP port number from 0 to 65535, not {shown}"
            in done.stderr.splitlines()), f"<< {value!r}: {done.stderr}"


@pytest.mark.parametrize("where", ["setting", "option"])
def test_taken_port_fails_the_start_wherever_it_came_from(run_cli, home, where):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        args = ["--no-window"]
        if where == "setting":
            write_settings(home, dashboard_port=port)
        else:
            args += ["--port", str(port)]

        done = run_cli(*args)

    assert done.returncode == 1, done.stderr
    assert any(line.startswith(f"zarvo-desktop: cannot listen on 127.0.0.1:{port}: ")
               for line in done.stderr.splitlines()), done.stderr
