"""The loader manager against boardsim answering as the agent: sync,
negotiation, erase, memory and block reads and writes on AP and CP flash,
external storage, UUID, chip information, fetches and the fault options."""
import os
import select
import threading
import types
import zlib

import pytest
import Tessary
import Download
import Osmund
import Sallow

import dld_helpers
from do_main_helpers import Logs
from lpc_helpers import AP_BASE, CP_BASE, ChipInfo, Line, SecCtl, SecCtx, Sim, args, manager


@pytest.fixture
def sim(request):
    s = Sim(*getattr(request, "param", ()))
    yield s
    s.close()


@pytest.fixture
def out(tmp_path):
    return str(tmp_path / "out.bin")


def test_sync(sim):
    m, _ = manager()
    assert m.LPCSyncProcess(args(sim)) == 0
    assert m.GetSyncStat() == 1
    assert sim.port.timeout == pytest.approx(sim.timeout)
    assert any(e.startswith("preamble agent echo") for e in sim.events())


@pytest.mark.parametrize("sim", [("--fault", "cmd=preamble,kind=silence,count=0")], indirect=True)
def test_sync_without_answer(sim):
    m, _ = manager()
    assert m.LPCSyncProcess(args(sim, max_preamble_cnt=2)) == Tessary.PreambleNoRspErr
    assert m.GetSyncStat() == 0
    assert m.max_preamble_cnt == 2
    assert len([e for e in sim.events() if e.startswith("preamble")]) == 2
    assert sim.port.timeout == pytest.approx(sim.timeout)


@pytest.mark.parametrize("sim", [("--fault", "cmd=preamble,kind=garbage,count=1")], indirect=True)
def test_sync_after_wrong_answer(sim):
    m, _ = manager()
    assert m.LPCSyncProcess(args(sim)) == 0


@pytest.mark.parametrize("sim,mode", [(("--nego-mode", "1"), 1), (("--nego-mode", "0"), 0)], indirect=["sim"])
def test_negotiation_modes(sim, mode, out):
    ctx = SecCtx(cfg=1)
    m, _ = manager(Line(ctx))
    a = args(sim, memaddr=AP_BASE, memlen=16, memrbf=out)
    # before the negotiation nothing but the negotiation is sent
    assert m.LPCMemRd(a) == Tessary.LPCmdRealCIDNotSetErr
    assert sim.requests(Osmund.LpcMemRead) == []
    assert m.LPBl1CSecDldCtxNegoCall(a, ctx) == 0
    assert (ctx.nego_suc, ctx.rsp_md) == (1, mode)
    nego = sim.requests(Osmund.LpcBl1SecDldCtxNego)
    assert len(nego) == 1 and "len=80" in nego[0]
    assert m.LPCMemRd(a) == 0
    assert len(open(out, "rb").read()) == 16
    assert ("secure pair 3a 5c" in sim.events()) == (mode == 1)
    # the requests carry the pair the negotiation sent, whatever the line's
    # context holds later
    ctx.word = 0x1111
    assert (m.GetBl1SecCIDV(), m.GetBl1SecNCIDV()) == (0x3A, 0x5C)
    assert m.LPCMemRd(a) == 0
    assert len(open(out, "rb").read()) == 16


@pytest.mark.parametrize("sim", [("--nego-suc", "0")], indirect=True)
def test_negotiation_refused(sim, out):
    ctx = SecCtx(cfg=1)
    ctx.nego_suc = 1  # an earlier success is cleared by the refusal
    m, _ = manager(Line(ctx))
    a = args(sim, memaddr=AP_BASE, memlen=16, memrbf=out)
    assert m.LPBl1CSecDldCtxNegoCall(a, ctx) == Tessary.SECDldCtxNegoNotSucError
    assert ctx.nego_suc == 0
    assert m.LPCMemRd(a) == Tessary.LPCmdRealCIDNotSetErr


def test_negotiation_signature_must_be_64_bytes(sim):
    ctx = SecCtx(cfg=1, sign=b"\1" * 63)
    m, _ = manager(Line(ctx))
    assert m.LPBl1CSecDldCtxNegoCall(args(sim), ctx) == Tessary.SECDldCtxNegoNotSucError
    assert sim.requests(Osmund.LpcBl1SecDldCtxNego) == []


@pytest.mark.parametrize("base,name", [(AP_BASE, "ap_flash.bin"), (CP_BASE, "cp_flash.bin")])
def test_write_read_erase_flash(sim, out, base, name):
    m, _ = manager()
    data = os.urandom(0x301)
    addr = base + 0x1F000
    assert m.LPCMemWr(args(sim, memaddr=addr, wrdata=data)) == 0
    assert len(sim.requests(Osmund.LpcMemWrite)) == 7  # 0x80-byte pieces
    assert sim.file(name)[0x1F000:0x1F000 + len(data)] == data
    assert m.LPCMemRd(args(sim, memaddr=addr, memlen=len(data), memrbf=out)) == 0
    assert open(out, "rb").read() == data
    # erase: a head step to the 64 KiB boundary, then the rest
    assert m.LPCFlashErase(args(sim, memaddr=addr, memlen=0x2000)) == 0
    assert sim.port.timeout == pytest.approx(sim.timeout)
    assert [e for e in sim.events() if e.startswith("erase")] == [
        "erase 0x%x 0x1000" % addr, "erase 0x%x 0x1000" % (addr + 0x1000)]
    assert sim.file(name)[0x1F000:0x21000] == b"\xff" * 0x2000


def test_write_from_file_and_missing_file(sim, tmp_path):
    m, _ = manager()
    src = tmp_path / "src.bin"
    src.write_bytes(b"\x5a" * 0x90)
    assert m.LPCMemWr(args(sim, memaddr=AP_BASE, memwrf=str(src), wrdata=b"ignored")) == 0
    assert sim.file("ap_flash.bin")[:0x90] == b"\x5a" * 0x90
    assert m.LPCMemWr(args(sim, memaddr=AP_BASE, memwrf=str(tmp_path / "none"))) == Tessary.FileNotExistErr


def test_memory_hole_refused_before_sending(sim, out):
    m, _ = manager()
    assert m.LPCMemWr(args(sim, memaddr=0x0FFF00, wrdata=bytes(0x200))) == Tessary.CmdParaError
    assert len(sim.requests(Osmund.LpcMemWrite)) == 2
    assert m.LPCMemRd(args(sim, memaddr=0x100000, memlen=4, memrbf=out)) == Tessary.CmdParaError
    assert sim.requests(Osmund.LpcMemRead) == []


def test_chip_erase_one_request(sim):
    m, _ = manager()
    assert m.LPCFlashErase(args(sim, memaddr=AP_BASE, memlen=0x400000, erasetype=1)) == 0
    assert [e for e in sim.events() if e.startswith("erase")] == ["erase 0x800000 0x400000"]


@pytest.mark.parametrize("base,name", [(AP_BASE, "ap_flash.bin"), (CP_BASE, "cp_flash.bin")])
def test_block_read_to_file(sim, out, base, name):
    m, _ = manager()
    data = os.urandom(0x200)
    assert m.LPCMemWr(args(sim, memaddr=base + 0x10000, wrdata=data)) == 0
    a = args(sim, memaddr=base + 0x8000, memlen=0x18001, memrbf=out, flhstep64k=1, agbaud=921600)
    assert m.LPCMemRd(a) == 0
    got = open(out, "rb").read()
    assert got == sim.file(name)[0x8000:0x20001]
    assert got[0x8000:0x8200] == data
    rx = sim.requests(Osmund.LpcFlhBlkRead)
    assert len(rx) == 2
    assert "data=0100000000800000" in rx[0] and "data=0100000000800100" in rx[1]


def test_block_read_outside_flash(sim, out):
    m, _ = manager()
    a = args(sim, memaddr=AP_BASE + 0x3F0000, memlen=0x20000, memrbf=out, flhstep64k=1, agbaud=921600)
    assert m.LPCMemRd(a) == Tessary.ParameterError
    assert not os.path.exists(out)


def test_generated_read_file_name(sim, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    m, _ = manager()
    assert m.LPCMemRd(args(sim, memaddr=AP_BASE, memlen=0x10, LineId=2)) == 0
    assert (tmp_path / "Thread2_memrbf_0x800000_0x10.bin").stat().st_size == 0x10


def test_external_storage_read(out):
    content = os.urandom(0x30000)
    s = Sim("--ext-stor", "EF:0x30000")
    try:
        s.put("ext_EF.bin", content)
        m, _ = manager()
        a = args(s, memaddr=0x90000000 + 0x1000, memlen=0x18000, memrbf=out, ext_stor_name="EF")
        stor = Sallow.StorResClass()
        stor.name, stor.base_lna, stor.base_size = "EF", 0x90000000, 0x30000
        a.tTransPara.tAssoPara.ext_stor_dict = {"EF": stor}
        assert m.LPCExtStorRead(a) == 0
        assert open(out, "rb").read() == content[0x1000:0x19000]
        rx = s.requests(Osmund.LpcFlhBlkRead)
        assert len(rx) == 2 and "len=30" in rx[0]
        a.ext_stor_name = "EF" * 8
        assert m.LPCExtStorRead(a) == Tessary.UnknownExtStorError
        a.ext_stor_name = "EX"
        assert m.LPCExtStorRead(a) == Tessary.UnknownExtStorError
        a.ext_stor_name, a.memlen = "EF", 0x30000
        assert m.LPCExtStorRead(a) == Tessary.ParameterError
    finally:
        s.close()


@pytest.mark.parametrize("sim", [("--uuid", "00112233445566778899aabbccddeeff")], indirect=True)
def test_uuid_read(sim, tmp_path):
    m, _ = manager()
    path = tmp_path / "uuid.bin"
    assert m.LPCReadUUID(args(sim, uuidrbf=str(path))) == 0
    assert path.read_bytes() == bytes.fromhex("00112233445566778899aabbccddeeff")
    assert "data=01e0" in sim.requests(Osmund.LPCFlhUUIDRd)[0]
    assert m.LPCReadUUID(args(sim, uuidrbf=str(tmp_path / "no" / "uuid.bin"))) == Tessary.FileNotExistErr
    assert len(sim.requests(Osmund.LPCFlhUUIDRd)) == 1


@pytest.mark.parametrize("sim", [("--chip-variant", "1")], indirect=True)
def test_chip_info(sim):
    m, _ = manager()
    info = ChipInfo()
    assert m.LPCCatchChipInfo(args(sim), info) == 0
    assert info.record[:7] == b"qv305m2" and info.record[16:20] == b"\1\0\0\0"
    assert "data=20000000000000e0" in sim.requests(Osmund.LpcMemRead)[0]


@pytest.mark.parametrize("sim", [("--chip-id", "0305000201", "--dev-ver", "0a0b", "--plat-bits", "2",
                                  "--pubkey-form", "100")], indirect=True)
def test_fetches(sim):
    m, _ = manager()
    a = args(sim)
    for inst, want in [(Osmund.MiscFetchChipIDInst, "0305000201"), (Osmund.MiscFetchFbDevVerInst, "0a0b")]:
        ctx, cell = Osmund.LPCMiscFetchCtx(), Osmund.LPCMiscFetchCell()
        cell.FetchInst = inst
        ctx.SetFetchCell(cell)
        assert m.LPCMiscFetch(a, ctx) == 0
        assert ctx.GetFetchRspData().hex() == want
    sec = SecCtl()
    assert m.LPCMiscPlatBitsFetch(a, sec) == 0 and sec.sec_en == 1
    assert m.LPCMiscPubKInfoFetch(a, sec) == 0
    assert len(sec.comprss) == 33 and len(sec.pubkey) == 64


@pytest.mark.parametrize("sim", [("--pubkey-form", "58")], indirect=True)
def test_fetch_short_public_key(sim):
    m, _ = manager()
    sec = SecCtl()
    assert m.LPCMiscPubKInfoFetch(args(sim), sec) == 0
    assert len(sec.pubkey) == 56 and sec.comprss is None


def fault(cmd, kind, **kw):
    text = "cmd=0x%x,kind=%s" % (cmd, kind) + "".join(",%s=%s" % kv for kv in kw.items())
    return ("--fault", text)


MISC = Osmund.LPCMiscFetch


def poke(offset, value):
    """Byte `offset` of the fetch reply's data set to `value` (past the end: lengthened)."""
    return fault(MISC, "setbyte", arg=offset * 256 + value)


def chip_id_fetch(m, a, sec):
    ctx, cell = Osmund.LPCMiscFetchCtx(), Osmund.LPCMiscFetchCell()
    cell.FetchInst = Osmund.MiscFetchChipIDInst
    ctx.SetFetchCell(cell)
    return m.LPCMiscFetch(a, ctx)


PLAT = ("--plat-bits", "2")
K58, K100 = ("--pubkey-form", "58"), ("--pubkey-form", "100")


@pytest.mark.parametrize("sim,call,result,line", [
    (PLAT + fault(MISC, "badlen"), "LPCMiscPlatBitsFetch", Tessary.RspDataLenErr,
     "LPCMiscPlatBitsFetch tFetchRspData len Error"),
    (PLAT + poke(0, 0), "LPCMiscPlatBitsFetch", Tessary.RspDataLenErr,
     "LPCMiscPlatBitsFetch PlatBitsInfoLen  0 invalid"),
    (K58 + fault(MISC, "badlen"), "LPCMiscPubKInfoFetch", Tessary.RspDataLenErr,
     "LPCMiscPubKInfoFetch tFetchRspData len Error"),
    (K58 + poke(1, 33), "LPCMiscPubKInfoFetch", Tessary.RspDataLenErr,
     "FetchFbDevVer tFetchRspData RspDataLen58, PubKLen33 invalid"),
    (K58 + poke(58, 0), "LPCMiscPubKInfoFetch", Tessary.RspDataLenErr,
     "FetchFbDevVer tFetchRspData RspDataLen59, PubKLen56 invalid"),
    (K100 + poke(1, 56), "LPCMiscPubKInfoFetch", Tessary.RspDataLenErr,
     "FetchFbDevVer tFetchRspData RspDataLen100, PubKLen56 invalid"),
    (K100 + poke(100, 0), "LPCMiscPubKInfoFetch", Tessary.RspDataLenErr,
     "FetchFbDevVer tFetchRspData RspDataLen101, PubKLen33 invalid"),
    (K100 + poke(35, 65), "LPCMiscPubKInfoFetch", Tessary.RspDataLenErr,
     "FetchFbDevVer tFetchRspData DecmprssPuKLen65  invalid"),
], indirect=["sim"])
def test_fetch_error_lines(sim, capfd, call, result, line):
    # Each refusal writes its own text, exactly, at error level on the line's channel.
    m, _ = manager()
    sec = SecCtl()
    capfd.readouterr()
    got = call(m, args(sim), sec) if callable(call) else getattr(m, call)(args(sim), sec)
    assert got == result
    assert Logs(capfd.readouterr().err).texts(level="ERROR") == [line]
    assert sec.sec_en is None and sec.pubkey is None
    assert sec.comprss is None or "DecmprssPuKLen" in line  # only the compressed key stays stored


@pytest.mark.parametrize("sim", [("--chip-id", "0A0b0c")], indirect=True)
def test_fetch_value_line_on_module_channel(sim, capfd):
    m, _ = manager()
    capfd.readouterr()
    assert chip_id_fetch(m, args(sim), None) == 0
    assert Logs(capfd.readouterr().err).lines == [("Board0", "INFO", "LPCMiscFetch, value[0a0b0c]")]


READ = Osmund.LpcMemRead


@pytest.mark.parametrize("sim,result,sends", [
    (fault(READ, "silence", count=0), Tessary.UartReadWriteTimeOutErr, 3),
    (fault(READ, "corrupt", count=0), Tessary.MsgMaxCntErr, 5),
    (fault(READ, "corrupt", count=1), 0, 2),
    (fault(READ, "badseq", count=0), Tessary.MsgMaxCntErr, 5),
    (fault(READ, "badcmd", count=0), Tessary.MsgMaxCntErr, 5),
    (fault(READ, "badpair", count=0), Tessary.MsgMaxCntErr, 5),
    (fault(READ, "short", count=0), Tessary.MsgMaxCntErr, 5),
    (fault(READ, "nack", arg=Tessary.CrcCheckError), 0, 2),
    (fault(READ, "nack", arg=Tessary.LenCrcCheckError), 0, 2),
    (fault(READ, "nack", arg=Tessary.CommandIDError), 0, 2),
    (fault(READ, "nack", arg=0x42), Osmund.NACK, 1),
    (fault(READ, "badlen"), 0, 2),  # half a piece: asked for again
    # a good answer in two pieces (a part of the head; the head and a byte), or followed by its copy
    (fault(READ, "split", count=0, arg=3), 0, 1),
    (fault(READ, "split", count=0, arg=7), 0, 1),
    (fault(READ, "twice", count=0), 0, 1),
], indirect=["sim"])
def test_read_faults(sim, out, result, sends):
    m, _ = manager()
    assert m.LPCMemRd(args(sim, memaddr=AP_BASE, memlen=0x20, memrbf=out)) == result
    assert len(sim.requests(READ)) == sends


@pytest.mark.parametrize("sim,code", [(fault(Osmund.LpcFlashErase, "nack", arg=0xDE), 0xDE),
                                      (fault(Osmund.LpcFlashErase, "nack", arg=0xDF), 0xDF),
                                      (fault(Osmund.LpcFlashErase, "nack", arg=0x30), Osmund.NACK)],
                         indirect=["sim"])
def test_erase_refusals(sim, code):
    m, _ = manager()
    assert m.LPCFlashErase(args(sim, memaddr=AP_BASE, memlen=0x20000)) == code
    assert len(sim.requests(Osmund.LpcFlashErase)) == 1
    assert sim.port.timeout == pytest.approx(sim.timeout)


@pytest.mark.parametrize("sim", [fault(Osmund.LPCFlhUUIDRd, "nack", arg=Tessary.StorRDIDError)], indirect=True)
def test_uuid_refused(sim, tmp_path):
    m, _ = manager()
    assert m.LPCReadUUID(args(sim, uuidrbf=str(tmp_path / "u.bin"))) == Tessary.StorRDIDError


def test_test_mode_spoils_three_attempts(sim, out):
    m, _ = manager()
    a = args(sim, memaddr=AP_BASE, memlen=0x10, memrbf=out, test_protocol=Tessary.TestProtocolMagic)
    try:
        assert m.LPCMemRd(a) == 0
    finally:
        Osmund.SetTraceInfo(args(sim))
    rx = sim.requests(READ)
    assert len(rx) == 4
    assert "error=0x81" in rx[0] and "error=0x9b" in rx[1] and "error=0x9a" in rx[2]
    assert "error" not in rx[3]


@pytest.mark.parametrize("sim", [fault(READ, "late", skip=1, arg=1800)], indirect=True)
def test_late_reply_writes_no_stale_data(sim, out):
    """The second piece's answer comes after the host gave up on it; the
    repeated request and every later piece still get their own data."""
    m, _ = manager()
    data = os.urandom(0xF0 * 4)
    assert m.LPCMemWr(args(sim, memaddr=AP_BASE, wrdata=data)) == 0
    assert m.LPCMemRd(args(sim, memaddr=AP_BASE, memlen=len(data), memrbf=out)) == 0
    assert open(out, "rb").read() == data
    assert "fault 0x21 late" in sim.events()
    assert 5 <= len(sim.requests(READ)) <= 6


def test_system_reset_returns_to_boot_rom(sim):
    import zlib
    m, _ = manager()
    a = args(sim, max_preamble_cnt=2)
    assert m.LPCSyncProcess(a) == 0
    head = bytes([Osmund.LpcSysReset, 0, Osmund.LPC_ORG_CIDV, Osmund.LPC_ORG_NCIDV, 0, 0, 0, 0])
    sim.port.write(head + zlib.crc32(head).to_bytes(4, "little"))
    rsp = sim.port.read(6 + 8 + 4)
    assert rsp[:6] == bytes([Osmund.LpcSysReset, 0, 0x4C, 0xB3, 0, 8])
    assert rsp[6:10] == rsp[10:14] == b"rsp."
    m.ResetSyncStat()
    assert m.LPCSyncProcess(a) == Tessary.PreambleNoRspErr
    assert "state bootrom" in sim.events()


def test_test_address_read(sim, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    m, _ = manager()
    assert m.LPCMemRd(args(sim, memaddr=0xFF000000, memlen=0x10, LineId=2)) == 0
    assert (tmp_path / "Thread2_memrbf_0xff000000_0x10.bin").read_bytes() == b""
    assert (tmp_path / "2memrbf_0xff000000_0x10.bin").read_bytes() == bytes(range(0x10))
    assert len(sim.requests(READ)) == 1
    # a write to a test address passes although it lies in the last hole
    assert m.LPCMemWr(args(sim, memaddr=0xFF000000, wrdata=b"\1" * 0x10)) == 0


def test_erase_nothing_to_do(sim):
    m, _ = manager()
    assert m.LPCFlashErase(args(sim, memaddr=AP_BASE, memlen=0)) == 0
    assert sim.requests(Osmund.LpcFlashErase) == []


class ReplayingPeer:
    """An agent on a pseudo-terminal that answers memory reads with bytes
    counting up from the address and, before its answer to the second
    request, replays its first answer as a late reply would arrive."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.port = Download.SerialPort(os.ttyname(slave), 115200, dld_helpers.LONG_WAIT)
        os.close(slave)
        self.seqs = []
        self.first = None
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def read(self, n):
        buf = b""
        while len(buf) < n and not self.stop:
            if select.select([self.master], [], [], 0.05)[0]:
                buf += os.read(self.master, n - len(buf))
        return buf

    def run(self):
        while not self.stop:
            head = self.read(8)
            if len(head) < 8:
                return
            body = self.read(int.from_bytes(head[4:7], "little") + 4)
            size, addr = int.from_bytes(body[0:4], "little"), int.from_bytes(body[4:8], "little")
            self.seqs.append(head[1])
            fix = head[:4] + bytes([0, size]) + pattern(addr, size)
            answer = fix + zlib.crc32(fix).to_bytes(4, "little")
            if self.first is None:
                self.first = answer
            elif len(self.seqs) == 2:
                os.write(self.master, self.first)
            os.write(self.master, answer)

    def close(self):
        self.stop = True
        self.thread.join()
        self.port.close()
        os.close(self.master)


def pattern(addr, size):
    return bytes((addr + i) & 0xFF for i in range(size))


def test_late_reply_of_an_earlier_exchange_is_dropped(tmp_path):
    """Each exchange carries its own sequence number: the replayed answer of
    the first read fails the second read's sequence check."""
    peer = ReplayingPeer()
    try:
        m, _ = manager()
        line = types.SimpleNamespace(port=peer.port)
        first, second = str(tmp_path / "a.bin"), str(tmp_path / "b.bin")
        assert m.LPCMemRd(args(line, memaddr=AP_BASE, memlen=16, memrbf=first)) == 0
        assert m.LPCMemRd(args(line, memaddr=AP_BASE + 0x40, memlen=16, memrbf=second)) == 0
        assert open(second, "rb").read() == pattern(AP_BASE + 0x40, 16)
        assert peer.seqs == [0, 1, 1]
    finally:
        peer.close()


def test_sequence_numbers_run_per_exchange_and_wrap(sim, out):
    m, _ = manager()
    assert m.LPCMemWr(args(sim, memaddr=AP_BASE, wrdata=os.urandom(0xF0 * 258))) == 0
    assert m.LPCMemRd(args(sim, memaddr=AP_BASE, memlen=0x10, memrbf=out)) == 0
    seqs = [int(e.split("seq=")[1].split()[0]) for e in sim.requests()]
    assert len(seqs) > 256 and seqs == [i & 0xFF for i in range(len(seqs))]
