"""(a) Start-up: exec -> first answered GET /api/state, agent and reference server.

zarvo_bench_probe (proc_probe.c) does the timing, so that polling costs next to nothing.
"""

from figures.session import name_values, say
from figures.table import ratio, show, verdict

REQUIRED = ["a_agent", "a_reference"]


def starts(session):
    return 5 if session.quick else 30


def measure(session, results):
    count = starts(session)
    say(f"== (a) start-up: {count} starts of each")
    programs = {
        "agent": [session.agent, "--no-window", "--port", "{port}"],
        "reference": [session.reference_server, "{port}"],
    }
    for name, program in programs.items():
        workdir = session.work / f"starts-{name}"
        workdir.mkdir()
        ok, out = session.helper([session.probe, "startup", count, workdir, *program])
        if ok:
            figures = name_values(out)
            results[f"a_{name}"] = float(figures["median_ms"])
            results[f"a_{name}_range"] = f"{figures['min_ms']}-{figures['max_ms']}"
        first_line = out.splitlines()[0] if out else ""
        say(f"   {name + ':':<10} {first_line}")


def rows(session, results):
    return [
        ("(a)", f"exec -> first /api/state, median of {starts(session)}",
         show(results, "a_agent", "{:.2f} ms"), show(results, "a_reference", "{:.2f} ms"),
         ratio(results, "a_agent", "a_reference"), "<= 1.5x ref",
         verdict(results, ["a_agent", "a_reference"],
                 lambda agent, reference: agent <= 1.5 * reference,
                 lambda agent, reference: f"{agent / reference:.2f}x")),
        ("", "  range (min-max)", show(results, "a_agent_range"),
         show(results, "a_reference_range"), "", "", ""),
    ]


def notes(session):
    return ["(a) wall time, polled every 1 ms, fresh HOME each; "
            "reference: bench/reference_server.c (1 KB JSON, HTTP/1.0)."]
