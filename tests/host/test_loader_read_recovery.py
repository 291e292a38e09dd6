"""The piece readers (memory pieces, 64 KiB flash blocks, external-storage
blocks) recover from one spoiled or late answer: what is left of it on the
line is drained before the next attempt, and the file holds the board's
bytes."""
import os

import pytest
import Osmund
import Sallow
import Tessary

from lpc_helpers import AP_BASE, Sim, args, manager

EXT_BASE, EXT_SIZE = 0x90000000, 0x30000


def memory(m, sim, out):
    a = args(sim, memaddr=AP_BASE + 0x100, memlen=0xF0 * 3, memrbf=out)
    return m.LPCMemRd(a), sim.file("ap_flash.bin")[0x100:0x100 + 0xF0 * 3]


def flash_blocks(m, sim, out):
    a = args(sim, memaddr=AP_BASE + 0x8000, memlen=0x28000, memrbf=out, flhstep64k=1, agbaud=921600)
    return m.LPCMemRd(a), sim.file("ap_flash.bin")[0x8000:0x30000]


def ext_blocks(m, sim, out):
    a = args(sim, memaddr=EXT_BASE + 0x1000, memlen=0x28000, memrbf=out, ext_stor_name="EF")
    stor = Sallow.StorResClass()
    stor.name, stor.base_lna, stor.base_size = "EF", EXT_BASE, EXT_SIZE
    a.tTransPara.tAssoPara.ext_stor_dict = {"EF": stor}
    return m.LPCExtStorRead(a), sim.file("ext_EF.bin")[0x1000:0x29000]


# reader, its command, pieces it sends
READERS = [(memory, Osmund.LpcMemRead, 3), (flash_blocks, Osmund.LpcFlhBlkRead, 3),
           (ext_blocks, Osmund.LpcFlhBlkRead, 3)]
# the fault on the second piece's first answer: half its data, or the
# answer after the host gave up waiting for it
FAULTS = ["kind=badlen,count=1,skip=1", "kind=late,count=1,skip=1,arg=2500"]


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("reader,cmd,pieces", READERS, ids=[r[0].__name__ for r in READERS])
def test_one_spoiled_answer_is_recovered(tmp_path, reader, cmd, pieces, fault):
    files = {"ap_flash.bin": os.urandom(0x400000), "ext_EF.bin": os.urandom(EXT_SIZE)}
    sim = Sim("--ext-stor", "EF:0x%x" % EXT_SIZE, "--fault", "cmd=0x%x,%s" % (cmd, fault), files=files)
    try:
        m, _ = manager()
        out = str(tmp_path / "out.bin")
        ret, board = reader(m, sim, out)
        assert ret == 0
        assert open(out, "rb").read() == board
        assert "fault 0x%02x %s" % (cmd, fault.split(",")[0][5:]) in sim.events()
        # the spoiled piece is asked for again, the others once (a late
        # answer may cost its piece one silent attempt more)
        assert pieces + 1 <= len(sim.requests(cmd)) <= pieces + 2
        # the line is clean for the next command
        assert m.LPCMemRd(args(sim, memaddr=AP_BASE, memlen=0x10, memrbf=out)) == 0
        assert open(out, "rb").read() == files["ap_flash.bin"][:0x10]
    finally:
        sim.close()
