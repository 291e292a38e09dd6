"""The burn words through do_main against boardsim: whole burns read back,
one image, the agent alone, the line guards and a busy line."""
import threading
import types

import pytest

import Tessary
import Torvane

from do_main_helpers import rig, logs, thread_tag  # noqa: F401

TWO = [{"lines": 2}]


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_burn_fills_the_flash_and_logs_entry_and_release(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("burn", rig.cmdargs(1)) == 0
    assert rig.flash_holds(1)
    tag = thread_tag(1)
    top = logs(capfd).texts(channel="VerodUze")
    assert top == ["do_main: cmd burn" + tag, "tProductLine.UnLockLine finish" + tag]
    assert Torvane.GetProductLine().GetPLStat() == 0
