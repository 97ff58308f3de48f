"""The cells of the figures table. A figure that could not be measured prints as "error"."""


def row(*cells):
    """One line of the table: mark, figure, agent, reference, ratio, target, met."""
    return "%-4s %-38s %16s %16s %8s %-16s %s" % cells


def show(results, name, form="{}"):
    return form.format(results[name]) if name in results else "error"


def ratio(results, name, reference):
    """results[name] / results[reference] as "1.23x", or "-" when either is missing."""
    if name not in results or reference not in results or results[reference] <= 0:
        return "-"
    return f"{results[name] / results[reference]:.2f}x"


def verdict(results, names, holds, shortfall):
    """Whether a target is met: "yes" when holds(*values), else "NO (shortfall(*values))".

    "n/a" when one of the figures in `names` is missing.
    """
    if any(name not in results for name in names):
        return "n/a"
    values = [results[name] for name in names]
    return "yes" if holds(*values) else f"NO ({shortfall(*values)})"
