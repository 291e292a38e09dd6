"""The loader manager's burn, fuse, reset and extended commands against
boardsim: images burned into AP flash, CP flash and an external storage,
burn status, reset to the boot ROM, terminal mode, run-time configuration,
the secure-download switch, the fuse image and raw fuse bits."""
import hashlib
import os
import struct
import zlib

import pytest
import Download
import Ferrit
import Osmund
import Sallow
import Tessary

import dld_helpers
from lpc_helpers import AP_BASE, CP_BASE, Line, SecCtl, Sim, args, manager

HEADER_LEN = 272
SYS_ID = 0x4F424D49


class BurnImage:
    """An image as the download manager reads it: header with the body
    descriptor (identifier, burn address, size) and the body."""

    def __init__(self, body, burnaddr, imgid=SYS_ID, imgtype="system"):
        hd = bytearray(HEADER_LEN)
        struct.pack_into("<IIII", hd, 64, imgid, burnaddr, 0, len(body))
        self.imgtype, self.bodypath = imgtype, ""
        self.data = bytes(hd) + body
        self.size = len(self.data)
        self.imghd = type("H", (), {"lenth": lambda s: HEADER_LEN})()
        self.imghd.imgbody = type("B", (), {"imagesize": len(body)})()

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


class SecFeedback(SecCtl):
    def GetFeedBackSecEn(self):
        return self.sec_en


def burn_road(sim, m, a, img, trigger):
    """Trigger, body over the download frames, burn status."""
    dld = Download.DLDManage(dld_helpers.Line())
    dld.SetDLDPara(a)
    dld.DLDStatInit(img)
    assert trigger() == 0
    assert dld.DLDPreSync(sim.port) == 0
    assert dld.TryDownloadForm(sim.port, img, a.imgid) == 0
    return m.LPCGetBurnStat(a)


# The burn-exist flag of each fuse image region: the region is burned only
# when its flag is set.
FUSE_FLAGS = {"ctrl": 0, "dis": 1, "trim": 2, "dcxo": 3, "plat": 4, "platspare": 5, "appspare": 7, "pubkey": 8}


def fuse_image(fields, flags=()):
    fields = bytearray(bytes(fields).ljust(116, b"\0"))
    for name in flags:
        fields[104 + FUSE_FLAGS[name]] = 1
    return bytes(fields) + hashlib.sha256(fields).digest()


@pytest.fixture
def sim(request):
    s = Sim(*getattr(request, "param", ()), timeout=2.0)
    yield s
    s.close()


def test_agent_download_then_2mib_system_image_into_ap_flash():
    sim = Sim(agent=False, timeout=2.0)
    try:
        dld = Download.DLDManage(dld_helpers.Line())
        a = args(sim)
        dld.SetDLDPara(a)
        agent = dld_helpers.Image("agentboot", os.urandom(6000))
        dld.DLDStatInit(agent)
        assert dld.TryDownload(sim.port, agent, 0) == 0
        m, _ = manager()
        assert m.LPCSyncProcess(a) == 0
        body = os.urandom(0x200000)
        a.imgid = SYS_ID
        img = BurnImage(body, AP_BASE + 0x100000)
        assert burn_road(sim, m, a, img, lambda: m.LPCBurnOneTrig(a)) == 0
        assert m.LastBurnStatus == 0
        trig = sim.requests(Osmund.LpcBurnOne)
        assert len(trig) == 1 and "data=494d424f" in trig[0]
        flash = sim.file("ap_flash.bin")
        assert flash[0x100000:0x300000] == body
        assert flash[:0x100000] == b"\xff" * 0x100000
    finally:
        sim.close()


@pytest.mark.parametrize("sim", [("--ext-stor", "EF01:0x40000")], indirect=True)
def test_burn_into_cp_flash_and_external_storage(sim):
    m, _ = manager()
    a = args(sim, imgid=0x43505359)
    assert m.LPCSyncProcess(a) == 0
    cp_body = os.urandom(0x18000)
    opt = Osmund.LPCOptPara()
    opt.SetOptStorage(Tessary.StorIdCpFlash)
    img = BurnImage(cp_body, CP_BASE + 0x20000, a.imgid, "cp_system")
    assert burn_road(sim, m, a, img, lambda: m.LPCBurnOneExtTrig(a, opt)) == 0
    assert "data=595350430" + "1e1" in sim.requests(Osmund.LpcBurnOne)[0]
    assert sim.file("cp_flash.bin")[0x20000:0x38000] == cp_body

    ext_body = os.urandom(0x12345)
    ie = Osmund.ETCBurnExtImgIE()
    ie.ExtStorNameStr, ie.ImageId = "EF01", 0x45584652
    # the offset within the storage, beside the storage's base
    ie.BurnBaseAddr, ie.BurnFileOffst, ie.BurnFileSz = 0x90000000, 0x10000, len(ext_body)
    a.imgid = ie.ImageId
    img = BurnImage(ext_body, 0x10000, a.imgid, "ext")
    assert burn_road(sim, m, a, img, lambda: m.LPCETCBurnExtImgTrig(a, ie)) == 0
    assert sim.file("ext_EF01.bin")[0x10000:0x10000 + len(ext_body)] == ext_body
    # a logical address in the offset's place lies outside the storage: nothing written
    before = sim.file("ext_EF01.bin")
    ie.BurnFileOffst = 0x90010000
    dld = Download.DLDManage(dld_helpers.Line())
    dld.SetDLDPara(a)
    dld.DLDStatInit(img)
    assert m.LPCETCBurnExtImgTrig(a, ie) == 0 and dld.DLDPreSync(sim.port) == 0
    dld.TryDownloadForm(sim.port, img, a.imgid)
    assert [f["offset"] for _, f in sim.transcript("outside")] == [0x90010000]
    assert sim.file("ext_EF01.bin") == before
    # An object without StorageId sends the plain 4-byte trigger.
    assert m.LPCBurnOneExtTrig(a, object()) == 0
    assert "len=4 " in sim.requests(Osmund.LpcBurnOne)[-1]


# 0x33 is another result code: a status passed through would answer it
@pytest.mark.parametrize("sim", [("--burn-status", "0x33")], indirect=True)
def test_burn_status_failure_is_kept_and_answered_as_write_failure(sim):
    m, _ = manager()
    a = args(sim, imgid=SYS_ID)
    assert m.LPCSyncProcess(a) == 0
    img = BurnImage(os.urandom(0x1000), AP_BASE)
    # The agent's word equals another result code; the line gets the write failure.
    assert burn_road(sim, m, a, img, lambda: m.LPCBurnOneTrig(a)) == Tessary.SpiWriteErr
    assert m.LastBurnStatus == 0x33


def test_burn_status_without_body_and_security_refusals():
    s = Sim("--fault", "cmd=0x42,kind=nack,arg=0xdd,count=2", "--fault", "cmd=0x42,kind=nack,arg=0x10,skip=2")
    try:
        m, _ = manager()
        a = args(s, imgid=SYS_ID)
        assert m.LPCSyncProcess(a) == 0
        assert m.LPCBurnOneTrig(a) == Tessary.SECDldCtxBurnForbidError
        assert m.LPCBurnOneExtTrig(a, Osmund.LPCOptPara()) == Osmund.NACK
        assert m.LPCBurnOneTrig(a) == Osmund.NACK
        assert m.LPCGetBurnStat(a) == Tessary.SpiWriteErr
        assert m.LastBurnStatus != 0
    finally:
        s.close()


def test_reset_back_to_the_boot_rom_and_terminal_mode(sim):
    m, _ = manager()
    a = args(sim, max_preamble_cnt=2)
    assert m.LPCSyncProcess(a) == 0
    assert m.LPCETCSetTermMd(a) == 0
    a.termode_v = Tessary.AutoTermMdPwrOff
    assert m.LPCETCSetTermMd(a) == 0
    ev = sim.events()
    assert "terminal mode 0" in ev and "terminal mode 2" in ev
    assert "data=00010000020000000102" in " ".join(sim.requests(Osmund.LpcTransExtendCmd))
    assert m.LPCSysReset(a) == 0
    assert "state bootrom" in sim.events()
    # The boot ROM does not answer the agent's preamble.
    assert m.LPCSyncProcess(a) == Tessary.PreambleNoRspErr


@pytest.mark.parametrize("result,expect", [(7, 0), (1, 0), (6, Tessary.RunTmCtlParaVerifyErr)])
def test_runtime_configuration(result, expect):
    s = Sim("--runtm-result", result)
    try:
        m, _ = manager()
        a = args(s)
        assert m.LPCSyncProcess(a) == 0
        para = Ferrit.PrRunTmCtlParaCls()
        para.ChipCtlParaEn = 1
        assert m.LPCETCRunTmCfg(a, para) == expect
        assert any("runtime config 20" in e for e in s.events())
    finally:
        s.close()


@pytest.mark.parametrize("plat,expect", [(0, Tessary.LPCTurnSecDldEFuseChkError), (2, 0)])
def test_secure_download_switch_needs_the_fuse_security_bit(plat, expect):
    s = Sim("--plat-bits", plat)
    try:
        m, _ = manager()
        a = args(s, turn_blsecdld_cfg_or_test=1, test_bl_secdld_type=2, test_bl_secdld_delay=5)
        assert m.LPCSyncProcess(a) == 0
        assert m.LPCTurnBl1SecDld(a) == expect
        rx = s.requests(Osmund.LpcTransExtendCmd)[-1]
        assert "len=40 data=1001000020000000" in rx
        sec = SecFeedback()
        assert m.LPCEFuseGeneralSecRead(a, sec) == 0
        assert sec.sec_en == (1 if plat else 0)
        assert (sec.pubkey is not None) == bool(plat)
    finally:
        s.close()


def test_external_erase():
    sim = Sim("--ext-stor", "EF:0x40000", timeout=2.0, files={"ext_EF.bin": bytes(0x40000)})
    try:
        external_erase(sim)
    finally:
        sim.close()


def external_erase(sim):
    m, _ = manager()
    a = args(sim, ext_stor_name="EF", memaddr=0x1F000, memlen=0x12000)
    stor = Sallow.StorResClass()
    stor.name, stor.base_lna, stor.base_size = "EF", 0x90000000, 0x40000
    a.tTransPara.tAssoPara.ext_stor_dict = {"EF": stor}
    assert m.LPCSyncProcess(a) == 0
    assert m.LPCETCEraseEFStor(a) == 0
    assert sim.port.timeout == pytest.approx(2.0)
    data = sim.file("ext_EF.bin")
    assert data[0x1F000:0x31000] == b"\xff" * 0x12000
    assert data[:0x1F000] == b"\0" * 0x1F000 and data[0x31000:] == b"\0" * (0x40000 - 0x31000)
    erases = [e for e in sim.events() if e.startswith("ext erase")]
    assert erases == ["ext erase EF 0x1f000 0x1000", "ext erase EF 0x20000 0x10000", "ext erase EF 0x30000 0x1000"]
    a.ext_stor_name = "EX"
    assert m.LPCETCEraseEFStor(a) == Tessary.UnknownExtStorError
    # a range that does not fit the storage, or a name of 16 bytes (9
    # characters), is refused before anything is sent
    sent = len(sim.requests(Osmund.LpcTransExtendCmd))
    long_name = "EF" + "\u00e9" * 7
    a.tTransPara.tAssoPara.ext_stor_dict = {"EF": stor, long_name: stor}
    a.ext_stor_name = long_name
    assert m.LPCETCEraseEFStor(a) == Tessary.UnknownExtStorError
    a.ext_stor_name = "EF"
    for addr, length in ((0x3F000, 0x1001), (0x40000, 1), (-1, 2)):
        a.memaddr, a.memlen = addr, length
        assert m.LPCETCEraseEFStor(a) == Tessary.ParameterError
    assert len(sim.requests(Osmund.LpcTransExtendCmd)) == sent


def test_fuse_image_read_burn_and_one_time_bits(sim, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    m, _ = manager()
    a = args(sim, LineId=3, efuserbf="fuse.bin")
    assert m.LPCSyncProcess(a) == 0
    assert m.LPCEFuseRead(a) == 0
    first = (tmp_path / "line3_fuse.bin").read_bytes()
    assert first == fuse_image(b"")

    def burn(data):
        src = tmp_path / "burn.bin"
        src.write_bytes(data)
        a.efusebin = str(src)
        return m.LPCEFuseBurn(a)

    def fuses():
        return open(os.path.join(sim.dir, "efuse.bin"), "rb").read()

    def read_back():
        assert m.LPCEFuseRead(a) == 0
        return (tmp_path / "line3_fuse.bin").read_bytes()

    # Only flagged regions burn; the spare bytes below carry no flag. The
    # flags are no fuse content: a read flags the regions that hold bits.
    good = fuse_image(b"\x05\x00" + b"\x11" * 15 + b"\x00" * 23 + b"\xab" * 16, ("ctrl", "trim", "pubkey"))
    unflagged = bytearray(good[:116])
    unflagged[24:40] = b"\x77" * 16
    assert burn(fuse_image(unflagged)) == 0
    assert sim.port.timeout == pytest.approx(2.0)
    assert read_back() == good
    assert fuses()[56:116] == bytes(60)

    # A second burn cannot clear a bit; it only adds bits.
    assert burn(fuse_image(b"\x02\x00", ("ctrl", "dis"))) == 0
    now = read_back()
    assert now[0] == 0x07 and now[2:17] == b"\x11" * 15 and now[40:56] == b"\xab" * 16

    burns = len(sim.requests(Osmund.LpcEFuseBurn))
    assert burn(fuse_image(b"\x01", ("ctrl",))[:120]) == Tessary.FileCheckErr
    a.efusebin = str(tmp_path / "missing.bin")
    assert m.LPCEFuseBurn(a) == Tessary.FileNotExistErr
    a.efusebin = str(tmp_path)
    assert m.LPCEFuseBurn(a) == Tessary.FileNotExistErr
    assert len(sim.requests(Osmund.LpcEFuseBurn)) == burns
    a.efusebin = str(tmp_path / "line3_fuse.bin")
    assert m.LPCEFuseDumpFile(a) == 0

    # The burn-disable bits lock their regions: all-disable locks everything.
    # A new bit in a locked region is refused and nothing of the image burns;
    # bits the fuses hold already may be asked for again.
    assert burn(fuse_image(b"\x00\x01", ("dis",))) == 0
    locked = fuses()
    held = read_back()
    assert burn(fuse_image(b"\xff\x00" + b"\xff" * 114, FUSE_FLAGS)) == Osmund.NACK
    assert burn(fuse_image(b"\x07\x00" + b"\x00" * 38 + b"\xaf", ("ctrl", "pubkey"))) == Osmund.NACK  # one new bit
    assert fuses() == locked
    assert burn(held) == 0
    assert fuses() == locked
    assert read_back()[:2] == b"\x07\x01"


def test_fuse_burn_refuses_a_wrong_digest_or_a_longer_file_instead_of_sending_it(sim, tmp_path):
    # Fuses burn for good: an image whose digest does not cover its fields,
    # or a file that holds more than one image, is refused before anything
    # is sent, where a plain burn would send the first 148 bytes as they are.
    m, _ = manager()
    a = args(sim)
    assert m.LPCSyncProcess(a) == 0
    image = fuse_image(b"\x01", ("ctrl",))
    wrong = bytearray(image)
    wrong[-1] ^= 1
    fuses = os.path.join(sim.dir, "efuse.bin")
    held = open(fuses, "rb").read() if os.path.exists(fuses) else None
    for data in (bytes(wrong), image + b"\0" * 52):
        src = tmp_path / "burn.bin"
        src.write_bytes(data)
        a.efusebin = str(src)
        assert m.LPCEFuseBurn(a) == Tessary.FileCheckErr
    assert sim.requests(Osmund.LpcEFuseBurn) == []
    assert (open(fuses, "rb").read() if os.path.exists(fuses) else None) == held


def ctrl_burn(pos, length, data):
    head = struct.pack("<II", pos, length) + bytes(data)
    return head + struct.pack("<I", zlib.crc32(head))


def test_raw_fuse_bits_both_modes(sim):
    m, _ = manager()
    a = args(sim)
    a.tWrapCallCtx = Tessary.WrapCallCtxClass()
    assert m.LPCSyncProcess(a) == 0

    def burn(ctrl, fn=m.LPCEFuseRawBitsBurn):
        a.tWrapCallCtx.SetCallParaBytes(ctrl)
        return fn(a)

    assert burn(ctrl_burn(0x40, 16, b"\x5a\xa5")) == 0           # byte mode
    assert burn(ctrl_burn(0x53, 3, b"\x05")) == 0                # bit mode, unaligned
    assert burn(ctrl_burn(0x53, 3, b"\x02")) == 0                # no bit cleared
    sent = len(sim.requests(Osmund.LpcEFuseRawBitsBurn))
    refused = [
        ctrl_burn(0x44, 16, b"\x00\x00"),                          # byte mode off a byte boundary
        ctrl_burn(0x40, 12, b"\x00\x00"),                          # neither mode
        ctrl_burn(0x40, 16, b"\x00\x00")[:-1],                     # wrong length
        ctrl_burn(0x40, 16, b"\x00\x00")[:-1] + b"\x00",           # wrong CRC
    ]
    for ctrl in refused:
        assert burn(ctrl) == Tessary.ParameterError
    # beyond the older cell's 128-byte area
    assert burn(struct.pack("<II", 0, 1032) + bytes(129), m.LPCEFuseRawBitsBurn_v0_deprecated) == Tessary.ParameterError
    assert len(sim.requests(Osmund.LpcEFuseRawBitsBurn)) == sent
    # the current cell has no such area: 1088 bits pass
    assert burn(ctrl_burn(100 * 8, 136 * 8, b"\x11" * 136)) == 0
    assert burn(struct.pack("<II", 0x60, 8) + b"\x81", m.LPCEFuseRawBitsBurn_v0_deprecated) == 0
    # bits past the fuses, or new bits of a locked region, are refused whole
    held = open(os.path.join(sim.dir, "efuse.bin"), "rb").read()
    assert burn(ctrl_burn(2040, 16, b"\x01\x01")) == Osmund.NACK
    assert burn(ctrl_burn(8, 8, b"\x01")) == 0                    # burn-disable: everything
    assert burn(ctrl_burn(0x40, 16, b"\x5a\xa5")) == 0            # nothing new
    assert burn(ctrl_burn(0x40, 16, b"\x5b\xa5")) == Osmund.NACK
    assert open(os.path.join(sim.dir, "efuse.bin"), "rb").read() == held[:1] + b"\x01" + held[2:]

    for ctrl, expect in [(struct.pack("<II", 0x40, 48), 0), (struct.pack("<II", 0x40, 0), 2),
                         (struct.pack("<II", 0x44, 8), 2), (struct.pack("<II", 0x40, 12), 2)]:
        a.tWrapCallCtx.SetCallParaBytes(ctrl)
        assert m.LPCEFuseRawBitsRead(a) == expect
    # Reads longer than the request's data area are sent with its 128 zero
    # bytes; the agent answers what fits its reply (247 bytes after position
    # and length) and refuses the rest.
    for length, expect in [(1976, 0), (2048, Osmund.NACK)]:
        reads = len(sim.requests(Osmund.LpcEFuseRawBitsRead))
        a.tWrapCallCtx.SetCallParaBytes(struct.pack("<II", 0, length))
        assert m.LPCEFuseRawBitsRead(a) == expect
        sent = sim.requests(Osmund.LpcEFuseRawBitsRead)
        assert len(sent) == reads + 1
        assert sent[-1].endswith("len=136 data=%s" % (struct.pack("<II", 0, length) + bytes(8)).hex())
    assert [f["len"] for _, f in sim.transcript("raw_read")][-1] == 1976
    a.tWrapCallCtx.SetCallParaBytes(struct.pack("<II", 0x40, 48))
    assert m.LPCEFuseRawBitsRead(a) == 0
    fuses = open(os.path.join(sim.dir, "efuse.bin"), "rb").read()
    assert fuses[8:13] == bytes([0x5a, 0xa5, 0x38, 0, 0x81])
    assert fuses[100:236] == b"\x11" * 136
    a.tWrapCallCtx = None
    assert m.LPCEFuseRawBitsRead(a) == Tessary.ParameterError


@pytest.mark.parametrize("addr,length,erasetype,port_to,steps", [
    (0x1F000, 0x30000, None, 0.3, [(0x1F000, 0x1000), (0x20000, 0x10000), (0x30000, 0x10000), (0x40000, 0xF000)]),
    (0x20000, 0x25000, None, 0.3, [(0x20000, 0x10000), (0x30000, 0x10000), (0x40000, 0x5000)]),
    (0x1F000, 0x800, 0, 3, [(0x1F000, 0x800)]),
    (0x20000, 0, 0, 1, []),
    (0x1F000, 0x30000, 1, 0.3, [(0x1F000, 0x30000)]),
])
def test_external_erase_steps(addr, length, erasetype, port_to, steps):
    sim = Sim("--ext-stor", "EF:0x80000", timeout=port_to)
    try:
        m, _ = manager()
        a = args(sim, ext_stor_name="EF", memaddr=addr, memlen=length)
        if erasetype is not None:
            a.erasetype = erasetype
        stor = Sallow.StorResClass()
        stor.name, stor.base_lna, stor.base_size = "EF", 0x20000000, 0x80000
        a.tTransPara.tAssoPara.ext_stor_dict = {"EF": stor}
        assert m.LPCSyncProcess(a) == 0
        assert m.LPCETCEraseEFStor(a) == 0
        assert sim.port.timeout == pytest.approx(port_to)
        got = [e.split()[3:5] for e in sim.events() if e.startswith("ext erase")]
        assert got == [["0x%x" % o, "0x%x" % n] for o, n in steps]
        if steps:
            first = sim.requests(Osmund.LpcTransExtendCmd)[0]
            assert "len=37 data=400100001d000000120245460000" in first
    finally:
        sim.close()


def test_older_security_reads_from_raw_fuse_bits():
    key = bytes(range(1, 57))
    fuses = bytearray(256)
    fuses[18] = 0x02
    fuses[64:120] = key
    sim = Sim(files={"efuse.bin": bytes(fuses)})
    try:
        m, _ = manager()
        a = args(sim)
        assert m.LPCSyncProcess(a) == 0
        sec = SecFeedback()
        assert m.LPCEFuse305MSubV0SecRead_deprecated(a, sec) == 0
        assert (sec.sec_en, sec.pubkey) == (1, key)
        rx = sim.requests(Osmund.LpcEFuseRawBitsRead)
        assert "data=9000000008000000" in rx[0] and "data=00020000c0010000" in rx[1]
    finally:
        sim.close()


def test_nothing_is_sent_before_a_required_negotiation(sim):
    from lpc_helpers import SecCtx

    m, _ = manager(Line(SecCtx(cfg=1)))
    a = args(sim, imgid=SYS_ID, LineId=0, efuserbf="x.bin")
    assert m.LPCSyncProcess(a) == 0
    for call in (lambda: m.LPCBurnOneTrig(a), lambda: m.LPCBurnOneExtTrig(a, Osmund.LPCOptPara()),
                 lambda: m.LPCGetBurnStat(a), lambda: m.LPCSysReset(a), lambda: m.LPCETCSetTermMd(a),
                 lambda: m.LPCEFuseRead(a)):
        assert call() == Tessary.LPCmdRealCIDNotSetErr
    assert not [e for e in sim.events() if e.startswith("rx ")]
