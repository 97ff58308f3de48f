"""Writes a history database as the program keeps it, so that a test can start the program
on a prepared day of rows instead of waiting for one."""

import json
import math
import sqlite3
from pathlib import Path

SCHEMA = """
CREATE TABLE readings (second INTEGER PRIMARY KEY, time REAL NOT NULL, body TEXT NOT NULL);
CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE minutes (minute INTEGER NOT NULL, member INTEGER NOT NULL, count INTEGER NOT NULL,
                      low REAL NOT NULL, total REAL NOT NULL, high REAL NOT NULL,
                      PRIMARY KEY (minute, member)) WITHOUT ROWID;
CREATE TABLE inferences (id INTEGER PRIMARY KEY, time REAL NOT NULL, body TEXT NOT NULL);
CREATE INDEX inferences_by_time ON inferences (time);
"""


def data_folder(home: Path) -> Path:
    return home / ".local" / "share" / "zarvo-desktop"


def history_path(home: Path) -> Path:
    return data_folder(home) / "history.sqlite3"


def flat_numbers(reading: dict, prefix=""):
    """The finite numbers of a reading by dotted name, as the per-minute figures take them."""
    for name, value in reading.items():
        if isinstance(value, dict):
            yield from flat_numbers(value, f"{prefix}{name}.")
        elif isinstance(value, (int, float)) and not isinstance(value, bool) \
                and math.isfinite(value):
            yield prefix + name, float(value)


def write_history(path: Path, readings, inferences=()):
    """readings: (unix time, dict) oldest first, at most one a second; inferences: (unix time,
    result). Writes them with their per-minute figures into a new database at path."""
    path.parent.mkdir(parents=True, exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript("PRAGMA page_size = 1024; PRAGMA auto_vacuum = INCREMENTAL;"
                     "PRAGMA journal_mode = WAL;" + SCHEMA)
    members = {}
    minutes = {}
    rows = []
    for time, reading in readings:
        rows.append((math.floor(time), time, json.dumps(reading)))
        for name, value in flat_numbers(reading):
            member = members.setdefault(name, len(members) + 1)
            key = (math.floor(time / 60), member)
            count, low, total, high = minutes.get(key, (0, value, 0.0, value))
            minutes[key] = (count + 1, min(low, value), total + value, max(high, value))
    db.executemany("INSERT INTO readings VALUES (?, ?, ?)", rows)
    db.executemany("INSERT INTO members VALUES (?, ?)", [(i, n) for n, i in members.items()])
    db.executemany("INSERT INTO minutes VALUES (?, ?, ?, ?, ?, ?)",
                   [(m, member, *figures) for (m, member), figures in sorted(minutes.items())])
    db.executemany("INSERT INTO inferences (time, body) VALUES (?, ?)",
                   [(time, json.dumps(result)) for time, result in inferences])
    db.execute("PRAGMA user_version = 1")
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def stored(path: Path, sql: str):
    """The rows of a query on a database the program no longer holds."""
    db = sqlite3.connect(path)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()
