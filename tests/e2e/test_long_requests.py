"""The requests that may take long (history ranges, CSV, results) are answered beside the
others: the live state is not held up by a crowd of clients asking for 30-day ranges."""

import select
import socket
import sqlite3
import time

from conftest import request
from history_file import history_path, write_history

DAYS = 30
MEMBERS = ["cpu_percent", "mem_percent", "mem_used_mb", "disk_percent", "net_bytes_sent",
           "net_bytes_recv", "temp_coretemp_0", "battery_percent"]
CLIENTS = 20
LONG_RANGE = "/api/history?range=2592000"


def write_month(home):
    """A history whose 30-day range takes the server a while: a reading now, and the
    per-minute figures of 8 members for every minute of 30 days."""
    now = time.time()
    path = history_path(home)
    write_history(path, [(now, {name: 1.0 for name in MEMBERS})])
    db = sqlite3.connect(path)
    members = dict(db.execute("SELECT name, id FROM members"))
    last = int(now // 60)
    db.executemany("INSERT OR REPLACE INTO minutes VALUES (?, ?, 60, 1.0, 60.0, 2.0)",
                   ((minute, members[name]) for minute in range(last - DAYS * 1440, last + 1)
                    for name in MEMBERS))
    db.commit()
    db.close()


def send(port, target):
    """A connection whose request is sent whole and whose answer is left to arrive."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(f"GET {target} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    return s


def answer_of(s) -> bytes:
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return data


def test_the_state_is_answered_while_long_ranges_are_in_flight(launch, home):
    write_month(home)
    agent = launch()
    assert agent.request(LONG_RANGE, timeout=10.0).status == 200  # the store is open

    for round_number in range(3):
        crowd = [send(agent.port, LONG_RANGE) for _ in range(CLIENTS)]
        state = request(agent.port, "/api/state", timeout=10.0)
        # Which range answers have begun to arrive by the time the state answer is whole,
        # as the kernel tells it: an answer that has not is still being worked on.
        readable, _, _ = select.select(crowd, [], [], 0)
        assert state.status == 200, state
        assert len(readable) < CLIENTS, (
            f"round {round_number}: every range was answered before the state")
        for s in crowd:
            answer = answer_of(s)
            status = answer.split(b" ", 2)[1]
            # Past the bound of the long requests: refused at once, to be asked again.
            assert status == b"200" or (status == b"503" and b"\r\nRetry-After: " in answer), \
                answer[:200]
