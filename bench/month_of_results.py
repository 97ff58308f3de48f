"""Writes a history file of 30 days for bench/lane_month.mjs: a reading a minute and an
inference result every 10 s (259,200), whose verdicts change in a pattern.

    python3 bench/month_of_results.py FILE
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from history_file import write_history  # noqa: E402


def answer(i):
    if i % 97 == 0:
        return {"error": 503, "detail": "down"}
    return {"label": "anomaly" if i % 13 == 0 else "normal", "score": (i % 100) / 100}


def main():
    path = Path(sys.argv[1])
    now = time.time()
    start = now - 30 * 86400
    readings = [(start + 60 * i, {"cpu_percent": 10 + i % 50, "memory_percent": 40 + i % 7,
                                  "disk_percent": 50 + i % 3, "temperature_c": 40 + i % 11})
                for i in range(30 * 1440)]
    results = [(start + 10 * i + 5, answer(i)) for i in range(30 * 8640)]
    write_history(path, readings, results)
    print(f"{path}: {len(readings)} readings, {len(results)} results")


main()
