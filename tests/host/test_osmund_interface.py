"""Osmund as the host reaches it: every data cell against bytes built here,
the request frame against its own CRCs, the trace and test switches as
module attributes, and records the host keeps."""
import copy
import datetime
import gc
import struct
import zlib

import crcmod.predefined
import pytest

import Tessary
import Osmund
import Download

import lpc_helpers
from do_main_helpers import logs

crc8_maxim = crcmod.predefined.mkCrcFun("crc-8-maxim")


def name15(s):
    b = s.encode()[:15]
    return b + bytes(15 - len(b))


def made(cls, *calls, **fields):
    """A fresh cell, then the calls (name, args...) in order, then the fields."""
    c = cls()
    for name, *a in calls:
        getattr(c, name)(*a)
    for k, v in fields.items():
        setattr(c, k, v)
    return c


ENCODED = [
    ("erase", lambda: made(Osmund.LPCMemEraseCell, ("Assign", 0x800000, 0x10000)), struct.pack("<II", 0x10000, 0x800000)),
    ("memrd", lambda: made(Osmund.LPCMemRdCell, ("Assign", 0xE0000000, 32)), struct.pack("<II", 32, 0xE0000000)),
    ("memwr", lambda: made(Osmund.LPCMemWrCell, ("Reset",), ("Assign", 0x20, 3), ("AssignWrData", b"abc")),
     struct.pack("<II", 3, 0x20) + b"abc"),
    ("memwr no data", lambda: made(Osmund.LPCMemWrCell, ("Reset",), ("Assign", 0x20, 3)), struct.pack("<II", 3, 0x20)),
    ("blkrd", lambda: made(Osmund.LPCFlhBlkRdCell, ("Reset",), ("Assign", 0x10000)), struct.pack("<II", 1, 0x10000)),
    ("blkrd cp", lambda: made(Osmund.LPCFlhBlkRdCell, ("Assign", 0x10000), ("SetOptStorage", Tessary.StorIdCpFlash)),
     struct.pack("<IIBB", 1, 0x10000, 1, 0xE1)),
    ("blkrd ext", lambda: made(Osmund.LPCFlhBlkRdCell, ("Assign", 0x10000), ("SetOptStorage", Tessary.StorIdForExt),
                               ("SetOptExtStorInfo", "EF", 2)),
     struct.pack("<IIBBB3sB", 1, 0x10000, 1, 0xEF, 2, bytes(3), 2) + name15("EF")),
    ("uuid", lambda: Osmund.LPCUUIDRdCell(), struct.pack("<BB", 1, 0xE0)),
    ("fetch", lambda: made(Osmund.LPCMiscFetchCell, ("SetInstPara", b"\xab\xcd"), FetchInst=Osmund.MiscFetchPubKInfoInst),
     struct.pack("<I", 0x12) + b"\xab\xcd"),
    ("fetch rsp", lambda: made(Osmund.LPCMiscFetchRspData, ("SetRspBytes", b"\x01\x02")), b"\x01\x02"),
    ("turn", lambda: made(Osmund.LPCTurnBl1SecDldCell, ("Assign", 1, 1, 2, 3)), struct.pack("<BBBB28s", 1, 2, 3, 1, bytes(28))),
    ("reset ack", lambda: Osmund.LPCResetRspCell(), struct.pack("<II", 0x2E707372, 0x5A5A5A5A)),
    ("nego", lambda: made(Osmund.LPCSecDldNegoCell, ("SetSignBytes", bytes(range(64))), ("SetMapSecLpcCId", 0x12345),
                          ("SetBLImgDevelopUpgFlag", 1)),
     struct.pack("<I64sBB2sB7s", 0, bytes(range(64)), 0x45, 0x23, bytes(2), 1, bytes(7))),
    ("burn one", lambda: made(Osmund.LPCBurnOneCell, ("Assign", Osmund.DKBIDENTIFIER)), struct.pack("<I", 0x444B4249)),
    ("burn one cp", lambda: made(Osmund.LPCBurnOneCell, ("Assign", Osmund.DKBIDENTIFIER), ("SetOptStorage", 0xE1)),
     struct.pack("<IBB", 0x444B4249, 1, 0xE1)),
    ("term md", lambda: made(Osmund.ETCTermMdCell, ("SetTermMdType", 2)), struct.pack("<BB", 1, 2)),
    ("ext img", lambda: made(Osmund.ETCBurnExtImgIE, ExtStorNameStr="EF", ExtStorNameLen=3, ImageId=0x444B4249,
                             BurnFileOffst=0x1000, BurnFileSz=0x200),
     struct.pack("<BB15sIIII", 0x10, 2, name15("EF"), 0x444B4249, 0, 0x1000, 0x200)),
    ("ext erase", lambda: made(Osmund.ETCErsEFStorIE, ("Assign", 0x10000, 0x10000), ExtStorNameStr="EFID01EFID01EFI"),
     struct.pack("<BB15sIII", 0x12, 15, b"EFID01EFID01EFI", 0, 0x10000, 0x10000)),
    ("extend", lambda: made(lambda: Osmund.LPCExtendCmdCell(0), ("AssignDataBytes", struct.pack("<BB", 1, 2)), ExtendCmd=0x100),
     struct.pack("<IIBB", 0x100, 2, 1, 2)),
    ("extend none", lambda: made(lambda: Osmund.LPCExtendCmdCell(7), ("AssignDataBytes", None), ExtendCmd=0x142),
     struct.pack("<II", 0x142, 0)),
]


@pytest.mark.parametrize("make,want", [(m, w) for _, m, w in ENCODED], ids=[n for n, _, _ in ENCODED])
def test_cell_encodes(make, want):
    assert make().to_bytes() == want


def test_extend_cell_reset_and_reply():
    c = Osmund.LPCExtendCmdCell(0x142)
    c.AssignDataBytes(b"\x01\x02\x03")
    c.Reset()
    assert (c.to_bytes(), c.ExtCmdDataBytes, c.GetRspBytes()) == (struct.pack("<II", 0, 0), None, b"")
    c.SaveRspBytes(b"\x09")
    assert c.GetRspBytes() == b"\x09" == c.RspDataBytes


@pytest.mark.parametrize("make", [
    lambda: made(Osmund.ETCTermMdCell, TermMdType=256),
    lambda: made(Osmund.LPCBurnOneCell, StorageId=256),
    lambda: made(Osmund.LPCMemRdCell, RdLen=-1),
    lambda: made(Osmund.LPCMiscFetchCell, FetchInst=1 << 32),
    lambda: made(Osmund.LPCSecDldNegoCell, BLImgDevelopUpgEn=256),
])
def test_value_that_does_not_fit_fails_encoding(make):
    with pytest.raises(ValueError):
        make().to_bytes()


class Parent:
    ModName = "Thread7"


def test_negotiation_reply_decodes():
    state = bytes(range(9)) + bytes(7)
    data = state + struct.pack("<IBB", 0x12345678, 1, 1) + b"\xee"
    r = Osmund.LPCSecDldNegoRspCell(Parent())
    r.from_bytes(data)
    peer = r.tPeerSecDldMgrData
    got = [getattr(peer, f) for f in ("AgFuseSecurityEn", "AgFuseDldDisable", "AgMuxVectLegal", "AgBRomOrBL1SecDldVect",
                                       "AgBL1SecDldCtxValid", "AgSecDldCtxCreatRequired", "AgSecDldCtxCreatResult",
                                       "AgSecDldCtxMapCIDLo", "AgSecDldCtxMapCIDHi")]
    assert got == list(range(9))
    assert (r.GetNegoResultBitMap(), r.ChkNegoSuc(), r.GetNegoRspResultMd(), r.GetDefinedCellLen()) == (0x12345678, 1, 1, 22)
    r.from_bytes(state + struct.pack("<IBB", 0, 2, 0))
    assert r.ChkNegoSuc() == 0


def test_reset_ack_and_peer_state_decode(capfd):
    c = Osmund.LPCResetRspCell()
    c.from_bytes(b"\x01\x02\x03")
    assert c.Data == b"\x01\x02\x03"
    p = Osmund.PeerSecDldMgrData(Parent())
    p.from_bytes(bytes(range(1, 13)))
    assert (p.AgFuseSecurityEn, p.AgSecDldCtxMapCIDHi) == (1, 9)
    assert "PeerSecDldMgrData data len 12, too short." in logs(capfd).texts(channel="Thread7", level="ERROR")


def frame(command, seq, cid, ncid, data=b"", crc8_byte=None):
    """A request frame built from its layout: head, 24-bit length with its
    CRC-8, data, CRC-32 with the CRC-8 byte counted as 0."""
    ln = struct.pack("<I", len(data))[:3]
    head = struct.pack("<BBBB", command, seq, cid, ncid) + ln
    fcs = zlib.crc32(head + b"\x00" + data)
    return head + bytes([crc8_maxim(ln) if crc8_byte is None else crc8_byte]) + data + struct.pack("<I", fcs)


def request(command, data=None, parent=None):
    c = Osmund.LPCCmd(parent or lpc_helpers.Line())
    c.Reset()
    c.SetCommand(command)
    c.Data = data
    c.Lenth = len(data or b"")
    return c


@pytest.fixture
def switches():
    """Puts the trace and test switches of both protocol modules back as a
    fresh module has them."""
    saved = {mod: {k: getattr(mod, k) for k in mod.TraceSwitches()} for mod in (Osmund, Download)}
    yield
    for mod, values in saved.items():
        for k, v in values.items():
            setattr(mod, k, v)


def test_request_frames_match_layout(switches):
    Osmund.TestProtocol = ""
    assert request(Osmund.LpcGetBurnStatus).CmdBytes() == frame(0x44, 0, 0x4C, 0xB3) == bytes.fromhex("44004cb300000000adab08e7")
    c = request(Osmund.LpcBurnOne, b"\x03\x00\x00\x00")
    c.Sequence = 1
    assert c.CmdBytes() == frame(0x42, 1, 0x4C, 0xB3, b"\x03\x00\x00\x00")
    assert c.FCS == struct.unpack("<I", c.CmdBytes()[-4:])[0]
    assert c.CmdBytesFix() == struct.pack("<BBBBI", 0x42, 1, 0x4C, 0xB3, 4)


def test_test_protocol_attribute_spoils_first_attempts(switches):
    c = request(Osmund.LpcGetBurnStatus)
    intact = frame(0x44, 0, 0x4C, 0xB3)
    spoiled = {
        0: frame(0x44, 0, 0xFF, 0xB3),
        1: frame(0x44, 0, 0x4C, 0xB3, crc8_byte=0xAA),
        2: intact[:-4] + struct.pack("<I", 0xFFEEDDCC),
        3: intact,
    }
    for value, active in (("", False), ("mode_qy", False), (Tessary.TestProtocolMagic, True), (0, False)):
        Osmund.TestProtocol = value
        assert Osmund.TestProtocol == value
        for n, want in spoiled.items():
            c.ErrCount = n
            assert c.CmdBytes() == (want if active else intact), (value, n)
    # SetTraceInfo sets the same switch the attribute shows.
    a = Tessary.Args()
    a.trace, a.test_protocol = "0", Tessary.TestProtocolMagic
    Osmund.SetTraceInfo(a)
    assert Osmund.TestProtocol == Tessary.TestProtocolMagic


def test_trace_attributes_switch_log_lines(switches, capfd):
    c = request(Osmund.LpcGetBurnStatus)
    logs(capfd)
    hex_frame = frame(0x44, 0, 0x4C, 0xB3).hex()
    for msg, send in ((0, 0), (1, 0), (0, 1), (1, 1)):
        Osmund.TraceMsgEnable, Osmund.TraceSendData = msg, send
        c.Dump()
        want = (["CmdDump:Len=0"] if msg else []) + ([hex_frame] if send else [])
        assert logs(capfd).texts(channel="Thread0") == want
    Osmund.TraceCfgRawData = 0
    Osmund.DumpData("Thread0", 0x20000, bytes(range(1, 19)))
    assert logs(capfd).texts(channel="Thread0") == []
    Osmund.TraceCfgRawData = 1
    Osmund.DumpData("Thread0", 0x20000, bytes(range(1, 19)))
    assert logs(capfd).texts(channel="Thread0")[0] == "Data:"


@pytest.mark.parametrize("mod", [Osmund, Download], ids=["Osmund", "Download"])
def test_set_trace_info_shows_in_attributes(switches, mod):
    a = Tessary.Args()
    a.trace = "48"
    mod.SetTraceInfo(a)
    got = {k: getattr(mod, k) for k in ("TraceFlag", "TraceCmdFlag", "TraceTimeFlag", "TraceMsgEnable", "TraceCfgRawData")}
    assert got == {"TraceFlag": 1, "TraceCmdFlag": 0, "TraceTimeFlag": 1, "TraceMsgEnable": 1, "TraceCfgRawData": 0}
    mod.TraceCmdFlag = 1
    assert mod.TraceSwitches()["TraceCmdFlag"] == 1
    mod.TestProtocol = Tessary.TestProtocolMagic
    assert mod.TraceSwitches()["TestProtocol"] == mod.TestProtocol == Tessary.TestProtocolMagic
    # the delta stamps' reference time: set by the first stamp, then kept
    mod.TraceDeltaTimeFlag = 1
    mod.TraceTime("Thread0")
    first = mod.StartTimeRecord
    assert isinstance(first, datetime.datetime)
    mod.TraceTime("Thread0")
    assert mod.StartTimeRecord == first
    with pytest.raises(AttributeError):
        mod.StartTimeRecord = None


def test_exchange_through_bound_records(switches):
    sim = lpc_helpers.Sim()
    try:
        mgr, line = lpc_helpers.manager()
        Osmund.TestProtocol = ""
        cmd, rsp, info = Osmund.LPCCmd(mgr), Osmund.LPCRsp(mgr), Osmund.LPCInfo(mgr)
        for r in (cmd, rsp, info):
            r.Reset()
        cmd.SetCommand(Osmund.LpcGetBurnStatus)
        info.CurCmdSequence = 5
        cmd.UpdateSequece(info)
        cmd.Send(sim.port)
        assert rsp.RecvRsp(sim.port, cmd) == 0
        assert (rsp.Command, rsp.Sequence, rsp.CheckRsp(cmd)) == (0x44, 5, 0)
        fcs = zlib.crc32(rsp.RspBytes()[:-4])
        assert rsp.FCS == fcs
    finally:
        sim.close()


def test_held_records_survive_their_owners():
    ctx = Osmund.LPCMiscFetchCtx()
    cell = Osmund.LPCMiscFetchCell()
    cell.FetchInst = 1
    ctx.SetFetchCell(cell)
    del cell
    peer = Osmund.LPCSecDldNegoRspCell(Parent()).tPeerSecDldMgrData
    cmd = Osmund.LPCCmd(lpc_helpers.Line(name="Held"))
    cmd.Reset()
    gc.collect()
    assert ctx.GetFetchCell().to_bytes() == struct.pack("<I", 1)
    peer.from_bytes(bytes(16))
    assert (peer.ModName, cmd.ModName, cmd.SetCommand(0x44), cmd.ChkRealCIDSetted()) == ("Thread7", "Held", 0, 1)
    with pytest.raises(ValueError):
        Osmund.LPCRsp(Parent()).UnpackFix(b"\x01")


def test_copies_are_deep():
    ctx = Osmund.LPCMiscFetchCtx()
    ctx.SetFetchCell(Osmund.LPCMiscFetchCell())
    ctx.SetFetchRspData(b"\x01")
    deep = copy.deepcopy(ctx)
    deep.GetFetchCell().FetchInst = 9
    assert (ctx.GetFetchCell().FetchInst, deep.GetFetchRspData()) == (0, b"\x01")
    assert copy.copy(ctx).GetFetchCell() is ctx.GetFetchCell()
    for rec, field in ((Osmund.LPCExtendCmdCell(1), "ExtendCmd"), (Osmund.LPCSecDldNegoRspCell(Parent()), "SecDldNegoSuc"),
                       (request(0x44), "Command"), (Osmund.LPCInfo(Parent()), "CurCmdSequence")):
        dup = copy.deepcopy(rec)
        setattr(dup, field, 3)
        assert getattr(rec, field) != 3
    r = Osmund.LPCSecDldNegoRspCell(Parent())
    dup = copy.deepcopy(r)
    dup.tPeerSecDldMgrData.AgFuseSecurityEn = 1
    assert r.tPeerSecDldMgrData.AgFuseSecurityEn == 0
