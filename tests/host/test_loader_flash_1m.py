"""A whole line's road on boardsim: the agent downloaded through the boot
ROM, the loader synchronised, 1 MiB of random data written to AP flash in
memory writes and read back in 64 KiB block reads."""
import os
import tempfile
import types

import Tessary
import Download
import Osmund

from lpc_helpers import AP_BASE, Sim, args, manager

HEADER_LEN = 272


class DldLine:
    ModName = "Thread0"

    def SetBl1ConnPeerInstType(self, t):
        self.peer = t

    def GetDetectPara(self):
        return 0

    def GetBl1LPCNonNegoCIDV(self):
        return Osmund.LPC_ORG_CIDV

    def GetBl1LPCNonNegoNCIDV(self):
        return Osmund.LPC_ORG_NCIDV


class Agent:
    """The agent image as the download manager reads it."""

    def __init__(self, body):
        fd, self.bodypath = tempfile.mkstemp(suffix=".bin")
        os.write(fd, body)
        os.close(fd)
        raw = bytes((i * 7) & 0xFF for i in range(HEADER_LEN))
        self.imgtype = "agentboot"
        self.imghd = types.SimpleNamespace(raw=raw, imgbody=types.SimpleNamespace(imagesize=len(body)),
                                           lenth=lambda: HEADER_LEN)
        self.data = raw + body
        self.size = len(self.data)

    def GetTotalSize(self):
        return self.size

    def ChkDbgFlxChocOnNoBind(self):
        pass

    def ChkAgHdForSecVerifyCond(self):
        return 0

    def GetAgImgBodyHash(self):
        return b"\0" * 32

    def GetEcdsaSign(self):
        return b"\0" * 64

    def GetImgBodyDldDribLen(self):
        return 0


def test_agent_download_sync_and_1mib_round_trip(tmp_path):
    sim = Sim(agent=False, timeout=2.0)
    try:
        dld = Download.DLDManage(DldLine())
        a = args(sim)
        dld.SetDLDPara(a)
        img = Agent(os.urandom(8000))
        dld.DLDStatInit(img)
        assert dld.TryDownload(sim.port, img, 0) == 0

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
