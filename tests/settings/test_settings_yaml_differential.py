"""Settings files read by the program's YAML reader and by PyYAML, another YAML 1.1 reader,
then saved by the program's writer and read again by both.

Each file gives the same settings in both readers, or both refuse it, or the difference is
listed in KNOWN_DIFFERENCES with its reason. The program's reader keeps keys as their text
and time stamps as written; PyYAML's keys and time stamps of other types count as the same
when the text reads as them.
"""

import datetime
import json
import math
import os
import pathlib
import subprocess

import pytest
import yaml

ROUND_TRIP = os.environ.get(
    "ZARVO_SETTINGS_ROUND_TRIP",
    str(pathlib.Path(__file__).resolve().parents[2]
        / "build/release/tests/settings/settings-round-trip"))

NEL = "\u0085".encode()
BOM = "\ufeff".encode()

CORPUS = {
    # What the first start writes, and the shapes of a file edited by hand.
    "first run": (b'service: "voltmere"\nbackend: "psutil"\ninfer_interval: 300\n'
                  b'sample_hz: 1\napi_url: "https://api.zarvo.example"\n'),
    "hand edited": (b"# my settings\n\nservice: 'grid'   # the service\napi_key:\n"
                    b"api_url: https://host:8080/v1#frag\ninfer_interval: 60\n"
                    b"  # an indented comment\nquiet: off\n"),
    "document markers": b"%YAML 1.1\n---\nservice: x\nsample_hz: 2\n...\n",
    "nested": (b"list: [1, two, {three: 3.0}]\nblock:\n  - a\n  - k: v\n    n: ~\n"
               b"map:\n  inner: {x: [], y: {}}\n"),
    "anchors and aliases": b"a: &x [1, {b: 2}]\nb: *x\nc: &s text\nd: *s\n",
    "tags": (b"port: !!str 8080\nratio: !!float 1\ncount: !!int \"12\"\nflag: !!bool 'yes'\n"
             b"nothing: !!null ''\nwhen: !!timestamp 2001-12-14\n"),
    "repeated key": b"a: 1\nb: 2\na: 3\n",
    "empty": b"",
    "only a comment": b"# nothing here\n",
    "null document": b"~\n",
    "sequence document": b"- a\n- b\n",
    # The YAML 1.1 type rules.
    "booleans and nulls": (b"a: yes\nb: No\nc: ON\nd: off\ne: y\nf: n\ng: ~\nh: null\ni: NULL\n"
                           b"j:\nk: nULL\n"),
    "integers": (b"a: 0\nb: -17\nc: +12\nd: 1_000\ne: 0b1010\nf: 017\ng: 0x1F\nh: 190:20:30\n"
                 b"i: -1:30\nj: 09\nk: 0o17\nl: 12:60\n"),
    "big integers": (b"a: 123456789012345678901234567890\nb: -9223372036854775809\n"
                     b"c: 0x1_0000_0000_0000_0000\n"),
    "reals": (b"a: 1.5\nb: 1.\nc: .5\nd: ._5\ne: -1_000.5\nf: 2.5E-3\ng: 190:20:30.15\n"
              b"h: 1.0e+5\ni: 1e5\nj: -.5\n"),
    "reals with an exponent": b"a: 1.0e+16\nb: 1.0e-5\n",
    "infinities and nan": b"a: .inf\nb: -.Inf\nc: .NaN\nd: inf\ne: -.nan\n",
    "time stamps": (b"a: 2001-12-14\nb: 2001-12-14t21:59:43.10-05:00\n"
                    b"c: 2001-12-14 21:59:43.10 -5\nd: 2001-12-1\n"),
    # Keys that another type would take.
    "keys of other types": (b"1: a\n0x10: b\n1:30: c\noff: d\nnull: f\n2001-12-14: h\n"
                            b"1.5: i\n'<<': j\n=: k\n"),
    "keys that collide": b"1: one\n0x1: hex one\nyes: y\ntrue: t\n~: tilde\nnull: null\n",
    "keys as the writer quotes them": (b'"1": "a"\n"0x10": "b"\n"1:30": "c"\n"true": "d"\n'
                                       b'"yes": "e"\n"null": "f"\n"~": "g"\n"2001-12-14": "h"\n'
                                       b'"<<": "i"\n"": "j"\n"=": "k"\n'),
    "keys that cannot stand plain": (b'"a: b": 1\n"a #b": 2\n"- item": 3\n" lead": 4\n'
                                     b'"two\\nlines": 5\n"\\ufeffbom": 6\n'),
    "a key longer than 1024 bytes": b"? " + b"k" * 1100 + b"\n: long\nnext: 1\n",
    # Values as the writer writes them.
    "values as the writer writes them": (
        b'a: "yes"\nb: "300"\nc: "say \\"hi\\""\nd: "C:\\\\dir"\ne: "a\\nb\\r\\tc"\n'
        b'f: "nul\\x00 del\\x7F"\ng: "nel\\x85 ls\\u2028 ps\\u2029 ff\\uFFFF"\n'
        b'h: ""\ni: [1, "a\\"b", null, []]\nj: {"x y": 0.5, "z": {}}\nk:\n'),
    # Quotes, broken and whole.
    "quotes": (b"a: 'it''s'\nb: \"it's\"\nc: '\"q\"'\nd: \"a\\\\\"\ne: \"x\n  y\n\n  z\"\n"
               b"f: 'x\n  y'\n"),
    "unclosed quote on the last line": b'service: "voltmere"\napi_url: "https://x.example\n',
    "unclosed quote without a line break": b'api_url: "https://x.example',
    "double quote closed by a single quote": (b"service: \"voltmere'\ninfer_interval: 60\n"
                                              b"sample_hz: 1\n"),
    "single quote closed by a double quote": b"service: 'voltmere\"\ninfer_interval: 60\n",
    "closing quote escaped": b'a: "abc\\"\nb: 1\n',
    "closing quote doubled": b"a: 'abc''\nb: 1\n",
    "unclosed quote in a flow sequence": b'a: ["x, y]\nb: 1\n',
    # Escapes.
    "escapes": (b'a: "\\N \\_ \\L \\P"\nb: "\\e\\a\\b\\f\\v\\0 \\/ \\ "\n'
                b'c: "\\x41\\u00e9\\U0001F600"\nd: "caf\xc3\xa9\\N\xc3\xbc\\_"\n'
                b'e: "a\\\n  b"\n'),
    "unknown escape": b'a: "\\q"\n',
    # Merge keys.
    "merge a mapping": (b"base: &base\n  infer_interval: 60\n  sample_hz: 2\n"
                        b"svc:\n  <<: *base\n  sample_hz: 5\n  service: x\n"),
    "merge a list": (b"a: &a {x: 1, y: 1}\nb: &b {y: 2, z: 2}\n"
                     b"c:\n  w: 0\n  <<: [*a, *b]\n"),
    "merge at the root": b"defaults: &d {infer_interval: 60}\n<<: *d\nsample_hz: 2\n",
    "merge in a flow mapping": b"c: {<<: {x: 1, y: 1}, y: 2}\n",
    "merge of a merge": b"a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nc: {<<: *b, z: 3}\n",
    "merge of a scalar": b"a: &a 1\nb:\n  <<: *a\n",
    "merge of a list with a scalar": b"a: &a {x: 1}\nb:\n  <<: [*a, 2]\n",
    "merge key as a value": b"a: <<\n",
    "value key as a value": b"a: =\n",
    # Block scalars.
    "literal block scalars": (b"a: |\n  x\n   y\n\n  z\nb: |-\n  x\n\nc: |+\n  x\n\n\n"
                              b"d: |2\n    x\n  y\n"),
    "folded block scalars": (b"a: >\n  x\n  y\n\n  z\n   more\n  w\nb: >-\n  x\n\n"
                             b"c: >+\n  x\n  y\n\n\nd: >+\n  x\n\n# a comment\n"
                             b"e: >+\n  x\n    more\n\n"),
    "folded keep at the end": b"k: >+\n  a\n\n",
    "folded keep nested": (b"m:\n  k: >+2\n     a\n    b\n\n  n: 1\nl:\n  - >+\n    a\n\n"
                           b"  - x\n"),
    # Tabs, byte order marks and line ends.
    "tabs in quotes": b'a: "x\ty"\n"t\tab": 1\nb: \'x\ty\'\n',
    "tab inside a plain value": b"a: x\ty\n",
    "tab after the colon": b"a:\tx\nb: 1\n",
    "tab before a comment": b"a: x\t# note\nb: 1\n",
    "tab as indentation": b"a:\n\tb: 1\n",
    "byte order mark": BOM + b'service: "x"\nsample_hz: 2\n',
    "byte order mark inside a value": b"a: x" + BOM + b"y\n",
    "control character": b"a: x\x01y\n",
    "CR LF": (b'service: "voltmere"\r\nlist:\r\n  - a\r\n  - b\r\nq: "x\r\n  y"\r\n'
              b"f: >+\r\n  a\r\n  b\r\n\r\nl: |\r\n  a\r\n\r\n  b\r\nn: 1\r\n"),
    "CR": (b'service: "voltmere"\rlist:\r  - a\r  - b\rq: "x\r  y"\rf: >+\r  a\r  b\r\r'
           b"l: |\r  a\r\r  b\rn: 1\r"),
    "NEL": (b"service: voltmere" + NEL + b"sample_hz: 2" + NEL + b'q: "a' + NEL + b'  b"'
            + NEL + b'r: "a ' + NEL + NEL + b' b"\n'),
}

# (file, stage) -> why the program's reader differs there, and may.
# Stages: "read" (the file itself), "saved" (the saved file, against the first read),
# "saved by PyYAML" (the saved file, PyYAML against the program).
KNOWN_DIFFERENCES = {
    ("keys that collide", "read"):
        "keys turned into text: the program keeps 1 and 0x1 apart, PyYAML makes both 1",
    **{(name, "read"): "YAML 1.1 allows tabs as white space between and inside tokens; PyYAML "
                       "takes only spaces there and refuses the file, the program keeps it"
       for name in ("tab after the colon", "tab before a comment", "tab inside a plain value")},
}

REFUSED = "refused"


def program_read(path, saved=None):
    """The settings the program reads from `path` (saving them to `saved`), or REFUSED."""
    args = [ROUND_TRIP, str(path)] + ([str(saved)] if saved else [])
    done = subprocess.run(args, capture_output=True, env={**os.environ, "LC_ALL": "C.UTF-8"},
                          timeout=60, check=False)
    if done.returncode == 1:
        assert done.stderr.strip(), f"refused without a description: {path}"
        return REFUSED
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(done.stdout)


def pyyaml_read(data: bytes):
    """The settings PyYAML reads, as start-up takes a document: a mapping, or a value that
    counts as false for empty settings; else REFUSED."""
    try:
        value = yaml.safe_load(data)
    except yaml.YAMLError:
        return REFUSED
    if isinstance(value, dict):
        return value
    return {} if not value else REFUSED


def as_timestamp(text):
    try:
        return yaml.safe_load("!!timestamp " + json.dumps(text))
    except (yaml.YAMLError, ValueError):
        return None


def same_key(ours: str, theirs) -> bool:
    """Whether PyYAML's key is our key's text, or what that text gives unquoted (1 for "1",
    None for "~"), type for type, since True == 1 in Python."""
    if isinstance(theirs, str):
        return theirs == ours
    try:
        typed = list(yaml.safe_load(ours + ": 0"))
    except (yaml.YAMLError, TypeError):
        return False
    return len(typed) == 1 and type(typed[0]) is type(theirs) and typed[0] == theirs


def differences(ours, theirs, at="settings"):
    """Where two values differ: type for type, NaN equal to NaN, keys in their order; a
    text of ours equal to a time stamp of PyYAML's when it reads as that time stamp."""
    if ours == REFUSED or theirs == REFUSED:
        return [] if ours == theirs else [f"{at}: {ours!r} but PyYAML {theirs!r}"]
    if isinstance(ours, str) and isinstance(theirs, (datetime.date, datetime.datetime)):
        return [] if as_timestamp(ours) == theirs else [f"{at}: {ours!r} is not {theirs!r}"]
    if type(ours) is not type(theirs):
        return [f"{at}: {ours!r} but PyYAML {theirs!r}"]
    if isinstance(ours, float):
        same = (math.isnan(ours) and math.isnan(theirs)) or ours == theirs
        return [] if same else [f"{at}: {ours!r} but PyYAML {theirs!r}"]
    if isinstance(ours, list):
        if len(ours) != len(theirs):
            return [f"{at}: {len(ours)} items but PyYAML {len(theirs)}"]
        return [d for i, (a, b) in enumerate(zip(ours, theirs))
                for d in differences(a, b, f"{at}[{i}]")]
    if isinstance(ours, dict):
        if len(ours) != len(theirs):
            return [f"{at}: keys {list(ours)} but PyYAML {list(theirs)}"]
        found = []
        for key, their_key in zip(ours, theirs):
            if not same_key(key, their_key):
                found.append(f"{at}: key {key!r} but PyYAML {their_key!r}")
                continue
            found += differences(ours[key], theirs[their_key], f"{at}[{key!r}]")
        return found
    return [] if ours == theirs else [f"{at}: {ours!r} but PyYAML {theirs!r}"]


def strict_differences(first, again):
    """Where the settings read again after a save differ from those read first."""
    if json.dumps(first, sort_keys=False) == json.dumps(again, sort_keys=False):
        return []
    return [f"first {json.dumps(first)}", f"again {json.dumps(again)}"]


def expect(name, stage, found):
    reason = KNOWN_DIFFERENCES.get((name, stage))
    if reason is None:
        assert not found, f"<< {name}, {stage}:\n" + "\n".join(found)
    else:
        assert found, f"<< {name}, {stage}: listed ({reason}) but the readers now agree"


@pytest.mark.parametrize("name", CORPUS.keys())
def test_both_readers_agree_before_and_after_a_save(tmp_path, name):
    original = tmp_path / "config.yaml"
    original.write_bytes(CORPUS[name])
    saved = tmp_path / "saved.yaml"

    first = program_read(original, saved)
    expect(name, "read", differences(first, pyyaml_read(CORPUS[name])))
    if first == REFUSED:
        assert not saved.exists(), f"<< {name}: a refused file was saved"
        return
    again = program_read(saved)
    expect(name, "saved", strict_differences(first, again))
    expect(name, "saved by PyYAML", differences(again, pyyaml_read(saved.read_bytes())))


def test_every_listed_difference_names_a_file_of_the_corpus():
    assert {name for name, _ in KNOWN_DIFFERENCES} <= CORPUS.keys()
