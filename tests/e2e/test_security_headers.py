"""The headers that keep the dashboard from being framed or misread, on every kind of answer."""

from conftest import request

FRAMING_AND_SNIFFING = {
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
}
# What the page's answers must state: only the dashboard's own origin, no inline or evaluated
# script, no plugins, no base or form target elsewhere, and no page may frame it.
PAGE_POLICY = {
    "default-src": ["'self'"],
    "script-src": ["'self'"],
    "object-src": ["'none'"],
    "base-uri": ["'none'"],
    "form-action": ["'self'"],
    "connect-src": ["'self'"],
    "frame-ancestors": ["'none'"],
}


def directives(policy: str) -> dict:
    parsed = {}
    for part in policy.split(";"):
        words = part.split()
        if words:
            assert words[0] not in parsed, f"{words[0]} given twice in {policy!r}"
            parsed[words[0]] = words[1:]
    return parsed


def test_every_kind_of_answer_carries_the_security_headers(launch):
    agent = launch()
    cases = [
        # (what, request keyword arguments, expected status, is a document)
        ("the page", {"target": "/"}, 200, True),
        ("a script module", {"target": "/js/main.js"}, 200, False),
        ("the state", {"target": "/api/state"}, 200, False),
        ("the metrics", {"target": "/metrics"}, 200, False),
        ("a missing file", {"target": "/no-such-file.html"}, 404, True),
        ("another site's Host", {"target": "/", "host": "evil.example:80"}, 403, True),
        ("HEAD of the page file", {"target": "/dashboard.html", "method": "HEAD"}, 200, True),
        ("an unknown method", {"target": "/", "method": "PUT"}, 501, True),
        ("a request that is no HTTP", {"target": "/ x y"}, 400, True),
    ]
    for what, arguments, status, document in cases:
        answer = request(agent.port, **arguments)
        assert answer.status == status, (what, answer)
        for name, value in FRAMING_AND_SNIFFING.items():
            assert answer.header(name) == value, (what, name, answer)
        policy = directives(answer.header("Content-Security-Policy") or "")
        assert policy.get("frame-ancestors") == ["'none'"], (what, policy)
        if document:
            assert {name: policy.get(name) for name in PAGE_POLICY} == PAGE_POLICY, (what, policy)
            sources = [source for listed in policy.values() for source in listed]
            assert not [source for source in sources if "unsafe" in source], (what, policy)
