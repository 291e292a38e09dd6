"""What the line-word tests of do_main add to the rig: reset pins that reach
the boards, and a fixture that loads the parameters and starts every line
afresh (line objects live as long as the process, and a line that ran an
agent on an earlier test's board would take the new board for that agent)."""
import os
import tempfile

import pytest
import Torvane

from do_main_helpers import logs

PIN_DIR = tempfile.mkdtemp(prefix="pins-")
os.environ["FLASH_PIN_CHANNEL_DIR"] = PIN_DIR
PINS = ("--pin-channel-dir", PIN_DIR)


def rig_param(lines=2, board_options=(), **kw):
    """The rig's parameters, with boards that follow the reset pins."""
    return dict(lines=lines, board_options=PINS + tuple(board_options), **kw)


@pytest.fixture
def loaded(rig, tmp_path, monkeypatch, capfd):
    """The rig with its parameters loaded, each line's board probed (which
    marks the line's agent as not downloaded), the tmp dir as the working
    folder and the log read so far dropped. A board started in its system or
    with a fault is left as the test set it up."""
    monkeypatch.chdir(tmp_path)
    assert rig.loadpara() == 0
    for n, board in enumerate(rig.boards):
        if not {"--start-in-system", "--fault"} & set(board.proc.args):
            assert Torvane.do_main("detect", rig.cmdargs(n)) == 0
    logs(capfd)
    return rig


def texts(capfd):
    """The module channel's texts since the last read."""
    return logs(capfd).texts(channel="VerodUze")


def line_ids():
    return sorted(l.LineId for l in Torvane.GetProductLine().FlashLineList)
