"""A call that keeps the interpreter has written its console lines into the
host's stream when it returns, on the roads into the bindings that a
module's start-up cannot see by its names."""
import io
import sys

import pytest

import ConsoleEnds


class RaisingStream(io.StringIO):
    def write(self, text):
        raise KeyboardInterrupt


def drop():
    dropped = ConsoleEnds.Dropped()
    del dropped


# (road, what the host's stream holds once it returned)
ROADS = [
    (lambda: ConsoleEnds.made()(), "made by a call\n"),
    (lambda: ConsoleEnds.lazy().say(), "registered on first use\n"),
    (lambda: ConsoleEnds.behind(None), "behind a host function\n"),
    (lambda: ConsoleEnds.Dropped.static, "static property\n"),
    (drop, "dropped\n"),
]


@pytest.mark.parametrize("road, line", ROADS,
                         ids=["function-made-by-a-call", "type-registered-on-first-use", "behind-a-host-function",
                              "static-property", "drop"])
def test_the_line_is_in_the_hosts_stream_when_the_call_returns(monkeypatch, road, line):
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    road()
    assert out.getvalue() == line


def test_ctrl_c_in_the_hosts_stream_during_a_drop_is_a_destructors_failure(monkeypatch):
    """A drop raises nothing: the host's hook for failing destructors sees it."""
    seen = []
    monkeypatch.setattr(sys, "stdout", RaisingStream())
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_type))
    drop()
    assert seen == [KeyboardInterrupt]
