"""Which settings file start-up uses, what it writes, how it refuses a broken one, and what a
save from the dashboard makes of a file edited by hand."""

import json
import stat

import pytest

from conftest import LOG_LINE, config_path, free_port, log_messages

FIRST_RUN = (
    'service: "voltmere"\n'
    'backend: "psutil"\n'
    "infer_interval: 300\n"
    "sample_hz: 1\n"
    'api_url: "https://api.zarvo.example"\n'
)


def mode(path) -> int:
    return stat.S_IMODE(path.stat().st_mode)


def config_line(agent) -> str:
    return [text for level, text in log_messages(agent.lines()) if text.startswith("Config: ")][0]


@pytest.mark.parametrize("extra", [[], ["--config", "missing.yaml"], ["--config", ""]],
                         ids=["no --config", "--config naming nothing", "--config empty"])
def test_first_start_writes_the_defaults_owner_only(launch, home, extra):
    agent = launch("--no-window", "--port", "0", *extra)
    state = agent.state()

    persistent = config_path(home)
    assert persistent.read_text() == FIRST_RUN, f"<< {extra}"
    assert mode(persistent.parent) == 0o700, f"<< {extra}"
    assert mode(persistent) == 0o600, f"<< {extra}"
    assert config_line(agent) == f"Config: {persistent}", f"<< {extra}"
    assert (state["config_path"], state["api_url"], state["service"]) == (
        str(persistent), "https://api.zarvo.example", "voltmere"), f"<< {extra}"


def test_existing_empty_file_is_used_and_left_empty(launch, home):
    persistent = config_path(home)
    persistent.parent.mkdir(mode=0o755)
    persistent.write_text("")
    persistent.chmod(0o644)

    agent = launch()
    state = agent.poll_state(lambda s: s["running"], what="running")

    assert persistent.read_bytes() == b""
    assert (mode(persistent.parent), mode(persistent)) == (0o755, 0o644), "existing modes kept"
    assert (state["api_url"], state["service"], state["backend"]) == ("", "voltmere", "psutil")
    assert state["config_path"] == str(persistent)


def test_config_option_wins_over_existing_file_without_touching_it(launch, home, workdir):
    persistent = config_path(home)
    persistent.parent.mkdir()
    persistent.write_text('service: "from-home"\napi_url: "https://home.example"\n')
    before = persistent.stat()
    (workdir / "seed.yaml").write_text(
        'service: "from-option"\napi_url: "https://option.example/"\n')

    agent = launch("--no-window", "--port", "0", "--config", "seed.yaml")
    state = agent.poll_state(lambda s: s["running"], what="running")

    assert (state["service"], state["api_url"]) == ("from-option", "https://option.example/")
    assert state["config_path"] == str(persistent)
    assert config_line(agent) == f"Config: {persistent}"
    assert persistent.read_text() == 'service: "from-home"\napi_url: "https://home.example"\n'
    assert persistent.stat().st_mtime_ns == before.st_mtime_ns


def test_config_option_seeds_a_missing_file_in_the_writers_form(launch, home, workdir):
    seed = workdir / "seed.yaml"
    seed_text = ("# my own settings\n"
                 "service: 'grid'\n"
                 "\n"
                 "infer_interval: 60\n"
                 "custom: yes\n"
                 "api_url: \"http://127.0.0.1:1/\"\n")
    seed.write_text(seed_text)

    agent = launch("--no-window", "--port", "0", "-c", str(seed))
    state = agent.poll_state(lambda s: s["running"], what="running")

    persistent = config_path(home)
    assert persistent.read_text() == (
        'service: "grid"\ninfer_interval: 60\ncustom: true\napi_url: "http://127.0.0.1:1/"\n')
    assert (mode(persistent.parent), mode(persistent)) == (0o700, 0o600)
    assert seed.read_text() == seed_text, "the --config file is only read"
    assert (state["service"], state["api_url"]) == ("grid", "http://127.0.0.1:1/")
    assert config_line(agent) == f"Config: {persistent}"


# name -> (file name given to --config or None for the persistent file, content or None for a
# folder, whether the description names a line and column)
BROKEN = {
    "--config folder": ("folder.yaml", None, False),
    "--config syntax error": ("bad.yaml", 'service: "voltmere"\nbackend: [psutil\n', True),
    "--config list": ("list.yaml", "- service\n- backend\n", False),
    "--config scalar": ("text.yaml", "just some text\n", False),
    "persistent syntax error": (None, "service: voltmere\n  backend: : psutil\n\t- x\n", True),
    # A quote left open would take in the lines below it.
    "--config quote left open on the last line": ("bad.yaml", 'api_url: "https://x.example\n',
                                                  True),
    "persistent quotes that do not match": (None, "service: \"voltmere'\ninfer_interval: 60\n",
                                            True),
}


@pytest.mark.parametrize("case", BROKEN.keys())
def test_broken_settings_end_start_up_before_the_server(run_cli, home, workdir, case):
    name, content, names_position = BROKEN[case]
    target = config_path(home) if name is None else workdir / name
    target.parent.mkdir(exist_ok=True)
    if content is None:
        target.mkdir()
    else:
        target.write_text(content)
    port = free_port()
    args = ["--no-window", "--port", str(port)] + ([] if name is None else ["--config", name])

    done = run_cli(*args)

    assert done.returncode > 0, f"<< {case}: status {done.returncode}, stderr:\n{done.stderr}"
    description = [line for line in done.stderr.splitlines()
                   if line.strip() and not LOG_LINE.match(line)]
    assert description, f"<< {case}: no description on stderr:\n{done.stderr}"
    assert "Dashboard:" not in done.stderr, f"<< {case}"
    if names_position:
        text = " ".join(description).lower()
        assert "line" in text and "column" in text, f"<< {case}: {description}"
    if name is None:
        assert target.read_text() == content, f"<< {case}: persistent file changed"
    else:
        assert not config_path(home).exists(), f"<< {case}: settings file written"


KEY = "k-0123456789abcdefghijklmnopqrstuvwxyz"
SAVED_KEY = f'api_key: "{KEY}"\nservice: "voltmere"\nbackend: "psutil"\n'

# File edited by hand -> the file after a save of the key from the dashboard; URL stands for
# the address of the service.
HAND_EDITED_SAVES = {
    "escapes of NEL and no-break space": (
        'api_url: "URL"\nnote: "x\\Ny\\_z"\n',
        'api_url: "URL"\nnote: "x\\x85y\u00a0z"\n' + SAVED_KEY
        + "infer_interval: 300\nsample_hz: 1\n"),
    # Merged members come first, then the mapping's own, which win.
    "merge keys": (
        'api_url: "URL"\nbase: &b {infer_interval: 60, sample_hz: 2}\n'
        "agent:\n  sample_hz: 4\n  <<: *b\n<<: *b\n",
        'infer_interval: 60\nsample_hz: 2\napi_url: "URL"\n'
        'base: {"infer_interval": 60, "sample_hz": 2}\n'
        'agent: {"infer_interval": 60, "sample_hz": 4}\n' + SAVED_KEY),
    "keys that YAML would read as other types": (
        'api_url: "URL"\n1: a\n0x1: b\nyes: c\n~: d\n2001-12-14: e\n"<<": f\n',
        'api_url: "URL"\n"1": "a"\n"0x1": "b"\n"yes": "c"\n"~": "d"\n"2001-12-14": "e"\n'
        '"<<": "f"\n' + SAVED_KEY + "infer_interval: 300\nsample_hz: 1\n"),
    "folded block kept whole": (
        'api_url: "URL"\nnote: >+\n  a\n  b\n\n',
        'api_url: "URL"\nnote: "a b\\n\\n"\n' + SAVED_KEY + "infer_interval: 300\nsample_hz: 1\n"),
}


@pytest.mark.parametrize("case", HAND_EDITED_SAVES.keys())
def test_a_save_keeps_every_value_of_a_hand_edited_file(launch, home, case):
    before, after = HAND_EDITED_SAVES[case]
    url = f"http://127.0.0.1:{free_port()}"
    path = config_path(home)
    path.parent.mkdir()
    path.write_text(before.replace("URL", url), encoding="utf-8")
    agent = launch()
    agent.poll_state(lambda s: s["running"], what="running")

    answer = agent.request("/api/config", method="POST", body=json.dumps({"api_key": KEY}).encode())

    assert answer.status == 200 and answer.json()["ok"] is True, f"<< {case}: {answer}"
    assert path.read_text(encoding="utf-8") == after.replace("URL", url), f"<< {case}"
