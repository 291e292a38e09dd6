"""What the line-word tests of do_main add to the rig: reset pins that reach
the boards, a fixture that loads the parameters, and the lines made so far."""
import pytest

import Torvane

import dld_helpers

from do_main_helpers import logs

PIN_DIR = dld_helpers.pin_channel_dir()
PINS = ("--pin-channel-dir", PIN_DIR)


def rig_param(lines=2, board_options=(), **kw):
    """The rig's parameters, with boards that follow the reset pins."""
    return dict(lines=lines, board_options=PINS + tuple(board_options), **kw)


@pytest.fixture
def loaded(rig, tmp_path, monkeypatch, capfd):
    """The rig with its parameters loaded, the tmp dir as the working folder
    and the log read so far dropped."""
    monkeypatch.chdir(tmp_path)
    assert rig.loadpara() == 0
    logs(capfd)
    return rig


def texts(capfd):
    """The module channel's texts since the last read."""
    return logs(capfd).texts(channel="VerodUze")


def line_ids():
    """The numbers of the line objects made so far in this process."""
    return sorted(l.LineId for l in Torvane.tProductLine.FlashLineList)
