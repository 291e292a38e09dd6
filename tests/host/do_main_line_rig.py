"""Line commands on fresh boards: the product line keeps its line objects
from one test to the next, and a line whose agent still counts as running
would try to re-synchronise with the next test's new board (in its boot ROM)
instead of resetting it. `fresh_lines` configures the boards' own ports and
ends each test with a sysreset on every line, which resets a board whose
agent runs and makes the line forget it (a line without a running agent
answers at once, touching nothing)."""
import types

import pytest

import Torvane

from do_main_helpers import rig  # noqa: F401


@pytest.fixture
def fresh_lines(rig):  # noqa: F811
    rig.tool.write({"config": {"line_%d_com" % n: b.path for n, b in enumerate(rig.boards)}})
    yield rig
    for n in range(len(rig.boards)):
        Torvane.do_main("sysreset", types.SimpleNamespace(lineid=n))
