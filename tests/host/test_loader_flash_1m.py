"""A whole line's road on boardsim: the agent downloaded through the boot
ROM, the loader synchronised, 1 MiB of random data written to AP flash in
memory writes and read back in 64 KiB block reads."""
import os

import Download
import Osmund

import dld_helpers
from lpc_helpers import AP_BASE, Sim, args, manager


def test_agent_download_sync_and_1mib_round_trip(tmp_path):
    sim = Sim(agent=False, timeout=2.0)
    try:
        dld = Download.DLDManage(dld_helpers.Line())
        a = args(sim)
        dld.SetDLDPara(a)
        img = dld_helpers.Image("agentboot", os.urandom(8000))
        dld.DLDStatInit(img)
        assert dld.TryDownload(sim.port, img, 0) == 0
        assert "state agent" in sim.events()

        m, _ = manager()
        assert m.LPCSyncProcess(a) == 0
        data = os.urandom(0x100000)
        assert m.LPCMemWr(args(sim, memaddr=AP_BASE + 0x100000, wrdata=data)) == 0
        out = tmp_path / "readback.bin"
        rd = args(sim, memaddr=AP_BASE + 0x100000, memlen=len(data), memrbf=str(out), flhstep64k=1,
                  agbaud=921600)
        assert m.LPCMemRd(rd) == 0
        assert len(sim.requests(Osmund.LpcFlhBlkRead)) == 16
        assert out.read_bytes() == data
    finally:
        sim.close()
