"""One command, one set: a burn works from the parameters, image lists and
windows installed when it started, and a memory or erase command from the
windows, whatever a load on another host thread installs meanwhile; and a
reset the line performs forgets the agent."""
import os
import threading
import types

import pytest

import Tessary
import Torvane

from do_main_helpers import AP_BASE, Tool, rig  # noqa: F401
from do_main_line_helpers import rig_param

ERASED = b"\xff" * 16


class SlowRequest(types.SimpleNamespace):
    """A burn request whose `reset` attribute reads slowly: the first read
    runs `during` (on another thread) and waits for it. The request is read
    whole before the command takes its set, so `during` lands before the
    command's start: the command works from what `during` installed, whole."""

    def __init__(self, during, **fields):
        super().__init__(**fields)
        object.__setattr__(self, "_during", during)

    def __getattribute__(self, name):
        if name == "reset":
            during = object.__getattribute__(self, "_during")
            if during:
                object.__setattr__(self, "_during", None)
                t = threading.Thread(target=during)
                t.start()
                t.join()
            raise AttributeError(name)
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_a_burn_works_from_the_set_of_its_start(rig, tmp_path):
    # config A skips the bootloader and burns its system at 0x900000; B burns
    # its own bootloader and its system at 0xA00000
    rig.tool.write({"bootloader": {"blloadskip": 1}, "system": {"burnaddr": "0x900000"}})
    b = Tool(tmp_path / "b", lines=1, config={"system": {"burnaddr": "0xA00000"}})
    assert rig.loadpara() == 0
    loads = []

    def load_b():
        assert Torvane.SetTopCfgFile(b.cfgfile) == 0
        loads.append(Torvane.do_main("loadpara", types.SimpleNamespace()))

    req = SlowRequest(load_b, **vars(rig.cmdargs(0)))
    assert Torvane.do_main("burn", req) == 0
    assert loads == [0]  # B was installed while the request was read
    # all of B: its bootloader and its system at 0xA00000, nothing of A at 0x900000
    assert flash_at(rig, 0xA00000, b.bodies["system"]) and flash_at(rig, 0x800000, b.bodies["bootloader"])
    a_off = 0x900000 - AP_BASE
    assert rig.boards[0].file("ap_flash.bin")[a_off:a_off + 16] == ERASED


# B's AP window ends at 0xA00000; A's (the example's 0x400000) holds 0xB00000.
OUTSIDE_B = 0xB00000
# The 64K block read maps the address to a flash offset, the erase checks
# its range; a plain write or read of memory there needs no window.
WINDOW_ROWS = [
    # word, request fields, what the board's AP flash holds there after it
    ("memread", {"flhstep64k": 1, "memlen": 0x10000}, "kept"),
    ("flasherase", {"memlen": 0x10000}, "erased"),
]


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_a_memory_command_works_from_the_windows_of_its_start(rig, tmp_path):
    b = Tool(tmp_path / "b", lines=1, config={"storage_cfg": {"ap_flash_size": "0x200000"}})
    off = OUTSIDE_B - AP_BASE
    for word, fields, after in WINDOW_ROWS:
        assert rig.loadpara() == 0
        old = os.urandom(0x10000)
        assert Torvane.do_main("memwrite", rig.cmdargs(0, memaddr=OUTSIDE_B, wrdata=old, memwrf=None)) == 0

        def load_b():
            assert Torvane.SetTopCfgFile(b.cfgfile) == 0
            assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0

        out = tmp_path / ("%s.bin" % word)
        # A's windows hold the range
        assert Torvane.do_main(word, rig.cmdargs(0, memaddr=OUTSIDE_B, memrbf=str(out), **fields)) == 0, word
        held = rig.boards[0].file("ap_flash.bin")[off:off + 0x10000]
        assert held == {"kept": old, "erased": b"\xff" * 0x10000}[after], word
        if word == "memread":
            assert out.read_bytes() == old
        assert Torvane.do_main("memwrite", rig.cmdargs(0, memaddr=OUTSIDE_B, wrdata=old, memwrf=None)) == 0
        # B, installed while the request is read, is the command's set: its
        # windows do not hold the range, and the board keeps what it held
        req = SlowRequest(load_b, **vars(rig.cmdargs(0, memaddr=OUTSIDE_B, memrbf=str(tmp_path / "b.bin"), **fields)))
        assert Torvane.do_main(word, req) == Tessary.ParameterError, word
        assert rig.boards[0].file("ap_flash.bin")[off:off + 0x10000] == old, word


def flash_at(rig, addr, body):
    flash = rig.boards[0].file("ap_flash.bin")
    return flash[addr - AP_BASE:addr - AP_BASE + len(body)] == body


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
@pytest.mark.parametrize("linked", [False, True], ids=["the pty", "a link to the pty"])
def test_every_burn_with_reset_1_downloads_the_agent_again(rig, tmp_path, linked):
    """The pins reach the board the port's open reaches, whatever the port's
    name: a station's stable name for a port is a link."""
    rig.tool.write({"control": {"reset": 1}})
    assert rig.loadpara() == 0
    port = rig.boards[0].path
    if linked:
        os.symlink(port, tmp_path / "ttyLINE0")
        port = str(tmp_path / "ttyLINE0")
    for n in range(3):
        assert Torvane.do_main("burn", rig.cmdargs(0, cli_port=port)) == 0, n
        assert rig.flash_holds(0), n
