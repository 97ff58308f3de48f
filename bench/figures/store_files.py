"""The history database the store figures start from: a day of rows at 1 Hz."""

from figures.session import BenchError

DAY_HOURS = 24


def history_file(home):
    return home / ".local" / "share" / "zarvo-desktop" / "history.sqlite3"


def prepare_day(session, home, hours=DAY_HOURS):
    """Fills the history of `home` with `hours` of host readings ending now."""
    path = history_file(home)
    path.parent.mkdir(parents=True, exist_ok=True)
    ok, _ = session.helper([session.store_feed, "fill", path, 0, hours])
    if not ok:
        raise BenchError("zarvo_bench_store_feed could not fill the history")
    return path
