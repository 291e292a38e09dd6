"""boardsim's burn transcript: the steps of plain, CP-flash and external
burns with their ids, storages, addresses and sizes, in the order the chip
took them, and the per-image burn status."""
import os
import struct

import Download
import Osmund
import Tessary

import dld_helpers
from lpc_helpers import AP_BASE, CP_BASE, Sim, args, manager

HEADER_LEN = 272


class BurnImage(dld_helpers.Image):
    """An image whose header carries the body descriptor the agent reads."""

    def __init__(self, imgtype, body, burnaddr, imgid):
        super().__init__(imgtype, body)
        hd = bytearray(self.imghd.raw)
        struct.pack_into("<IIII", hd, 64, imgid, burnaddr, 0, len(body))
        self.imghd.raw = bytes(hd)
        self.data = self.imghd.raw + self.body


def burn(sim, m, a, img, trigger):
    dld = Download.DLDManage(dld_helpers.Line())
    dld.SetDLDPara(a)
    dld.DLDStatInit(img)
    assert trigger() == 0
    assert dld.DLDPreSync(sim.port) == 0
    assert dld.TryDownloadForm(sim.port, img, a.imgid) == 0
    return m.LPCGetBurnStat(a)


def test_transcript_of_three_burns_and_a_status_for_one_image():
    sim = Sim("--ext-stor", "EF01:0x40000", "--burn-status-for", "0x43504249=0x31", timeout=2.0)
    try:
        m, _ = manager()
        a = args(sim)
        assert m.LPCSyncProcess(a) == 0
        ap, cp, ext = os.urandom(0x3000), os.urandom(0x1800), os.urandom(0x900)
        a.imgid = 0x444B4249
        assert burn(sim, m, a, BurnImage("system", ap, AP_BASE + 0x10000, a.imgid), lambda: m.LPCBurnOneTrig(a)) == 0
        a.imgid = 0x43504249
        opt = Osmund.LPCOptPara()
        opt.SetOptStorage(Tessary.StorIdCpFlash)
        img = BurnImage("cp_system", cp, CP_BASE + 0x2000, a.imgid)
        assert burn(sim, m, a, img, lambda: m.LPCBurnOneExtTrig(a, opt)) == Tessary.SpiWriteErr
        ie = Osmund.ETCBurnExtImgIE()
        ie.ExtStorNameStr, ie.ImageId = "EF01", 0x45584652
        ie.BurnBaseAddr, ie.BurnFileOffst, ie.BurnFileSz = 0x90000000, 0x1000, len(ext)
        a.imgid = ie.ImageId
        img = BurnImage("ext", ext, 0x1000, a.imgid)
        assert burn(sim, m, a, img, lambda: m.LPCETCBurnExtImgTrig(a, ie)) == 0

        steps = sim.transcript("trigger", "header", "burned", "status")
        assert steps == [
            ("trigger", {"kind": "plain", "id": 0x444B4249, "storage": 0}),
            ("header", {"id": 0x444B4249, "addr": AP_BASE + 0x10000, "size": 0x3000}),
            ("burned", {"id": 0x444B4249, "storage": "ap_flash", "offset": 0x10000, "size": 0x3000}),
            ("status", {"id": 0x444B4249, "word": 0}),
            ("trigger", {"kind": "storage", "id": 0x43504249, "storage": 0xE1}),
            ("header", {"id": 0x43504249, "addr": CP_BASE + 0x2000, "size": 0x1800}),
            ("burned", {"id": 0x43504249, "storage": "cp_flash", "offset": 0x2000, "size": 0x1800}),
            ("status", {"id": 0x43504249, "word": 0x31}),
            ("trigger", {"kind": "ext", "id": 0x45584652, "storage": "EF01", "base": 0x90000000,
                         "offset": 0x1000, "size": 0x900}),
            ("header", {"id": 0x45584652, "addr": 0x1000, "size": 0x900}),
            ("burned", {"id": 0x45584652, "storage": "EF01", "offset": 0x1000, "size": 0x900}),
            ("status", {"id": 0x45584652, "word": 0}),
        ]
        # each pre-download sync sits between its trigger and its header
        order = [s for s, _ in sim.transcript("trigger", "sync", "header")]
        order = [s for i, s in enumerate(order) if i == 0 or s != order[i - 1]]
        assert order == ["sync"] + ["trigger", "sync", "header", "sync"] * 3, order
        assert sim.file("ap_flash.bin")[0x10000:0x13000] == ap
        assert sim.file("cp_flash.bin")[0x2000:0x3800] == cp
        assert sim.file("ext_EF01.bin")[0x1000:0x1900] == ext
    finally:
        sim.close()


def test_transcript_of_a_refused_trigger_and_an_image_outside_the_flash():
    sim = Sim("--fault", "cmd=0x42,kind=nack,arg=0xdd", timeout=1.0)
    try:
        m, _ = manager()
        a = args(sim, imgid=0x444B4249)
        assert m.LPCSyncProcess(a) == 0
        assert m.LPCBurnOneTrig(a) == Tessary.SECDldCtxBurnForbidError
        img = BurnImage("system", os.urandom(0x100), AP_BASE + 0x3FFF80, a.imgid)
        assert burn(sim, m, a, img, lambda: m.LPCBurnOneTrig(a)) == Tessary.SpiWriteErr
        steps = sim.transcript("fault", "nack", "outside", "status")
        assert steps[:2] == [("fault", {"cmd": 0x42, "kind": "nack"}), ("nack", {"cmd": 0x42, "code": 0xDD})]
        assert steps[2:] == [("outside", {"id": 0x444B4249, "storage": "ap_flash", "offset": 0x3FFF80, "size": 0x100}),
                             ("status", {"id": 0x444B4249, "word": 6})]
    finally:
        sim.close()
