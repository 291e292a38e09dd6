"""A board lost in the middle of a burn, through do_main against boardsim:
the burn ends in LineExceptError; with a fresh board on the line the next
command finds no agent where the line left one running (AgentBootSyncErr),
and the one after downloads the agent again and burns the flash right."""
import threading
import time

import pytest

import Tessary
import Torvane

import burn_helpers
from do_main_helpers import rig  # noqa: F401  (fixture)

SLOW = ("--baud", 921600)


def wait_for(cond, limit=30.0):
    end = time.monotonic() + limit
    while not cond():
        assert time.monotonic() < end, "board never got that far"
        time.sleep(0.002)


@pytest.mark.parametrize("rig", [{"lines": 1, "board_options": SLOW, "sizes": {"system": 0x30000}}], indirect=True)
def test_board_lost_mid_burn_then_a_fresh_board(rig):
    assert rig.loadpara() == 0
    lost = rig.boards[0]
    result = []
    burn = threading.Thread(target=lambda: result.append(Torvane.do_main("burn", rig.cmdargs(0))))
    burn.start()
    try:
        wait_for(lambda: lost.transcript("trigger"))
    finally:
        lost.proc.kill()
        burn.join()
    assert result == [Tessary.LineExceptError]
    assert Torvane.tProductLine.GetBusyLineSet() == set()  # asking GetProductLine would start the line afresh
    lost.close()
    rig.boards[0] = burn_helpers.Board(*SLOW)
    assert Torvane.do_main("burn", rig.cmdargs(0)) == Tessary.AgentBootSyncErr
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)
