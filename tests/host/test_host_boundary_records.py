"""What the host makes and hands in at the boundary: records copied from a
template, the wrap call's step list, port-filter objects and records without
the filter fields, line-control pin levels from the host's own record, a
host's stand-in for the transfer record, and the operations the host is
given on the protocol objects, the key files and the logger."""
import copy
import types

import pytest

import Download
import Ferrit
import Kerrow
import Osmund
import Tessary
import Torvane

from do_main_helpers import MODULE_CHANNEL, logs, rig, thread_tag  # noqa: F401

NS = types.SimpleNamespace


def _dld_info():
    r = Torvane.DldInfoClass()
    r.UpdImgDldSize("system", 100)
    return r, lambda x: (x.total_dld_size, dict(x.dld_size_dict)), lambda x: x.UpdImgDldSize("cp_system", 5)


def _query():
    r = Torvane.QueryAgDldClass()
    r.AgDownloadStatusVar = Torvane.AgDownloadStatus
    return r, lambda x: x.AgDownloadStatusVar, lambda x: x.reset()


def _wrap_ctx():
    r = Torvane.WrapCallCtxClass()
    r.CmdStr = "FetchChipId"
    r.CallParaBytes = b"\x01\x02"
    r.RecToStepInfoList("step one")
    return r, lambda x: (x.CmdStr, x.CallParaBytes, list(x.CallStepInfoRecList)), \
        lambda x: (x.RecToStepInfoList("step two"), x.SetCmdStr("FetchFbDevVer"))


def _line_config():
    r = Tessary.LineConfig()
    p = Tessary.LinePara()
    p.port = "/dev/ttyS1"
    r.AddLine(p)
    r.linenum = 1
    return r, lambda x: (x.linenum, [l.port for l in x.tLineList]), \
        lambda x: (setattr(x.tLineList[0], "port", "/dev/ttyS9"), x.AddLine(Tessary.LinePara()))


# A template record, what a copy shows of it, and a change to the template
# that its copies must not see.
TEMPLATES = {"DldInfoClass": _dld_info, "QueryAgDldClass": _query, "WrapCallCtxClass": _wrap_ctx,
             "LineConfig": _line_config}


@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("name", sorted(TEMPLATES))
def test_a_record_per_line_from_a_template(name, how):
    template, seen, change = TEMPLATES[name]()
    before = seen(template)
    copies = [how(template) for _ in range(3)]
    assert all(type(c) is type(template) and c is not template for c in copies)
    change(template)
    assert seen(template) != before
    assert [seen(c) for c in copies] == [before] * 3


def test_the_step_list_is_a_list_of_texts():
    ctx = Torvane.WrapCallCtxClass()
    steps = ctx.CallStepInfoRecList
    steps.append("a")
    ctx.RecToStepInfoList("b")
    steps.extend(["c", "d"])
    assert ctx.CallStepInfoRecList == ["a", "b", "c", "d"] and steps is ctx.GetRecStepInfoList()
    assert steps[1:3] == ["b", "c"] and steps[-1] == "d" and len(steps) == 4
    steps.clear()
    assert list(ctx.CallStepInfoRecList) == []
    ctx.CallStepInfoRecList = ["x", "y"]
    assert list(steps) == ["x", "y"]
    with pytest.raises(TypeError):
        steps.append(3)
    assert list(steps) == ["x", "y"]


def test_the_filter_objects_own_lists_and_records_without_filters():
    hwid = "USB VID:PID=1a86:7523 SER=1"
    info = Torvane.ComFilterInfoClass()
    info.embedusb_hwid_list.append(Tessary.USBHwidClass("1a86", "7523"))
    info.GetFilterExplictComList().append("SER=1")
    assert [h.usb_vid for h in info.GetEmbUsbHwidList()] == ["1a86"]
    assert len(info.embedusb_hwid_list) == 1 and list(info.filter_explicitcom_list) == ["SER=1"]
    # the chip's own USB port, by the pair the host appended, is no external port
    assert Torvane.ChkComCustFiltered(hwid, Tessary.FilterTypeEmbedUsb, info) == 1
    assert Torvane.ChkComCustFiltered(hwid, Tessary.FilterTypeExternCom, info) == 0
    # a record lacking the filter fields: each counts as off, the list is a new empty one
    assert Torvane.GetComFilterFlags(NS()) == 0
    assert Torvane.GetComFilterFlags(NS(filter_externcom=1)) == Tessary.FilterTypeExternCom
    first, second = Torvane.GetComFilterExpltList(NS()), Torvane.GetComFilterExpltList(NS())
    assert first == [] and first is not second


# (pin operation, logic text, line written): the levels follow the host's record.
PINS = [(op, logic, line)
        for op, plain in (("SetRstPinLow", 1), ("SetRstPinHigh", 0), ("SetBootPinLow", 1), ("SetBootPinHigh", 0))
        for logic, line in (("const0", 0), ("const1", 1), ("noreverse", 1 - plain), ("", plain), ("Const1", plain))]


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
def test_pin_levels_follow_the_hosts_record(rig):
    assert rig.loadpara() == 0
    got = [(op, logic, pin_line(op, logic)) for op, logic, _ in PINS]
    assert got == PINS


def pin_line(op, logic):
    ctl = Torvane.LineControl(NS(ModName="L7"))
    ser = Download.SerialPort()
    which = "dtr_logic" if "Rst" in op else "rts_logic"
    getattr(ctl, op)(NS(**{which: logic}), ser)
    return ser.dtr if "Rst" in op else ser.rts


# The port operations of the line control on a host's own record: what they
# answer and the levels they leave on the record's port, as on a parameter
# record carrying the same fields over the installed parameters.
PORT_OPS = {
    "ResetBoard": lambda ctl, rec: ctl.ResetBoard(rec, rec.ser, 1),
    "OpenSer": lambda ctl, rec: ctl.OpenSer(rec),
    "ConfigAgentBaud": lambda ctl, rec: ctl.ConfigAgentBaud(rec),
}


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
def test_port_operations_read_the_hosts_reset_settings(rig):
    assert rig.loadpara() == 0
    got, want = [], []
    for op, call in PORT_OPS.items():
        for logic in ("const0", "const1", "noreverse"):
            fields = dict(dtr_logic=logic, rts_logic=logic, reset=1, detect=0, externreset="")
            for out, rec in ((got, NS(**fields)), (want, Torvane.tProductLine.args)):
                for k, v in fields.items():
                    setattr(rec, k, v)
                rec.ser = Download.SerialPort()
                ret = call(Torvane.LineControl(NS(ModName="L7")), rec)
                out.append((op, logic, ret, rec.ser.dtr, rec.ser.rts))
    assert got == want
    assert {(dtr, rts) for op, logic, _, dtr, rts in got if op == "OpenSer" and logic != "noreverse"} == {(0, 0), (1, 1)}


class _Asso:
    """A host's association record whose getters all answer 1."""

    def __getattr__(self, name):
        if name.startswith("Get"):
            return lambda: 1
        raise AttributeError(name)


def test_a_transfer_record_stand_in_is_asked_through_its_getters():
    rec = Ferrit.PrRunTmCtlParaCls()
    para = NS(GetAssoPara=lambda: _Asso())
    assert Ferrit.GetPrRunTmCtlPara(NS(tTransPara=para), rec) == 0
    assert rec.GetRunTmCtlEn() == 1
    assert rec.to_bytes() == bytes([0x20, 2, 1, 0, 0x21, 3, 1, 7, 1])

    def broken():
        raise ValueError("getter broke")

    asso = NS(GetRunTMCtrlEn=lambda: 1, GetChipCtlParaEn=broken)
    with pytest.raises(ValueError, match="getter broke"):
        Ferrit.GetPrRunTmCtlPara(NS(tTransPara=NS(GetAssoPara=lambda: asso)), Ferrit.PrRunTmCtlParaCls())
    # a value read only when its element is enabled is not asked for
    off = NS(GetRunTMCtrlEn=lambda: 1, GetChipCtlParaEn=lambda: 0, GetBoardCtlParaEn=lambda: 0)
    rec = Ferrit.PrRunTmCtlParaCls()
    assert Ferrit.GetPrRunTmCtlPara(NS(tTransPara=NS(GetAssoPara=lambda: off)), rec) == 0
    assert rec.to_bytes() == b""


# Operations the host is given, by owner.
NAMES = {
    Download.DLDManage: ("CompRomVerOrApLst", "CompRomVerIntSingle", "CompBl1RoVerIntSingle", "CompRomVerApLst",
                         "CompBl1RomVerApLst", "SetBREQIAgSecDldVerifyGoing", "SetBREQIAgSecDldVerifyDone",
                         "GetBREQITrimDumpTstMd", "SetBREQITrimDumpTstGoing", "SetBREQITrimDumpTstDone"),
    Download.SyncDetInfo: ("SetSyncDetImg", "SetSyncDetStep", "SetSyncDetEn", "SetSyncDetDis", "IsSyncDetMatch"),
    Download.ProtocolCmd: ("TestAbnormalCase", "TestAbnormalFCS", "TestAbnormalDirtyData"),
    Osmund.LPCCmd: ("TestAbnormalDirtyData",),
    Osmund.LPCManage: ("LPCExtendCmdProc", "LPCETCEFStorErsStep", "LPCMemRdFlashTest", "LPCFlashEraseStep",
                       "LPCExtStorBlk64KExtendRd", "LPCSyncProcessHandler", "MsgProcess"),
    # a line's own loader manager
    Torvane.LineLPCManage: ("ChkBl1SecDldLastNegoSuc", "ChkBl1LastNegoRspSecMd", "GetBl1SecCIDV", "GetBl1SecNCIDV",
                            "LastBurnStatus", "MsgProcess", "LPCSyncProcessHandler", "LPCFlashEraseStep",
                            "LPCMemRdFlashTest", "LPCFlhBlk64KRd", "LPCExtStorBlk64KExtendRd", "LPCMiscFetch",
                            "LPCMiscPlatBitsFetch", "LPCMiscPubKInfoFetch", "LPCBurnOneTrig", "LPCGetBurnStat",
                            "LPCExtendCmdProc", "LPCETCBurnExtImgTrig", "LPCETCEFStorErsStep", "LPCETCRunTmCfg",
                            "LPCEFuseRawBitsBurn_v0_deprecated"),
    Kerrow.KeyFileClass: ("nist_curve", "hash_func"),
    type(Torvane.tLogMgr): ("loadconfig",),
}


@pytest.mark.parametrize("owner", list(NAMES), ids=lambda o: o.__name__)
def test_operations_the_host_is_given(owner):
    assert [n for n in NAMES[owner] if not hasattr(owner, n)] == []


def test_download_manager_states_and_version_lists():
    mgr = Download.DLDManage(NS(ModName="L3"))
    info = Download.ProtocolInfo(mgr)
    # no accepted-version lists configured: nothing to refuse
    assert (mgr.CompRomVerApLst(info), mgr.CompBl1RomVerApLst(info)) == (0, 0)
    mgr.SetBREQIAgSecDldVerifyGoing()
    mgr.SetBREQITrimDumpTstGoing()
    assert (mgr.ChkBREQIAgSecDldVerifyReady(), mgr.ChkBREQITrimDumpTstStart()) == (2, 2)
    mgr.SetBREQIAgSecDldVerifyDone()
    mgr.SetBREQITrimDumpTstDone()
    assert (mgr.BREQIAgSecDldVerifyStat, mgr.BREQITrimDumpTstStat, mgr.GetBREQITrimDumpTstMd()) == (3, 3, 0)


def _public(cls):
    return {n for n in dir(cls) if not n.startswith("_")}


def test_a_lines_download_manager_offers_the_host_made_ones_operations():
    # only a manager made over a host line has that line to give back
    assert _public(Download.DLDManage) - _public(Torvane.LineDLDManage) == {"tLineParent"}


def test_a_lines_download_manager_operations_reach_that_line():
    pl = Torvane.GetProductLine()
    if not pl.IsLineExist(27):
        assert pl.CreateOneLine(27) == 0
    line, other = pl.FindLineById(27), pl.GetLineById(0)
    line.tDLDMgr.SetStep0FdBackRomVerInt(0x305)
    line.tDLDMgr.SetBREQITrimDumpTstGoing()
    assert (line.tDLDMgr.GetStep0FdBackRomVerInt(), line.tDLDMgr.ChkBREQITrimDumpTstStart()) == (0x305, 2)
    assert other.tDLDMgr.GetStep0FdBackRomVerInt() != 0x305
    # an image's state, set on the line's manager, names the host's own descriptor
    img = NS(imgtype="system", size=64, imghd=NS(imgbody=NS(imagesize=48)))
    mgr = line.tDLDMgr
    mgr.DLDStatInit(img)
    mgr.SetDLDFail(img, Tessary.LineExceptError)
    stat = line.tDLDMgr.GetDLDStat(img)
    assert (stat.imginfo, stat.dldstate, stat.dlderrval, stat.bodysize) == (img, Tessary.gdldfail,
                                                                          Tessary.LineExceptError, 48)
    assert list(line.tDLDMgr.DLDStatDict) == ["system"]
    mgr.DLDStatReset()
    mgr.ClrStep0FdBackRomVerInt()
    mgr.SetBREQITrimDumpTstDone()
    assert mgr.DLDStatDict == {}


def test_sync_detection_record():
    s = Download.SyncDetInfo()
    img, other = NS(imgtype="agentboot"), NS(imgtype="agentboot")
    assert s.IsSyncDetMatch(s.step_sync_idle, None) == 0
    assert (s.SetSyncDetEn(), s.SetSyncDetStep(s.step_sync_doing)) == (0, 0)
    assert s.IsSyncDetMatch(s.step_sync_doing, None) == 1
    s.SetSyncDetImg(img)
    assert (s.IsSyncDetMatch(s.step_sync_doing, img), s.IsSyncDetMatch(s.step_sync_doing, other)) == (1, 0)
    assert s.SyncDetImg is img
    s.SetSyncDetDis()
    assert s.IsSyncDetMatch(s.step_sync_doing, img) == 0


def test_frame_hooks_outside_test_mode_leave_the_frame():
    frame = b"\x01\x02\x03\x04\x05\x06\x07\x08"
    cmd = Download.ProtocolCmd(NS(ModName="L0"))
    assert cmd.TestAbnormalDirtyData(frame) == frame
    assert cmd.TestAbnormalFCS(0x12345678) == 0x12345678
    lpc = Osmund.LPCCmd(NS(ModName="L0"))
    assert lpc.TestAbnormalDirtyData(frame) == frame


@pytest.mark.parametrize("curve,name,digest", [("curve_256", "secp256k1", "sha256"),
                                               ("curve_224", "secp224r1", "sha224")])
def test_key_file_curve_and_digest_names(curve, name, digest):
    k = Kerrow.KeyFileClass(curve)
    assert (k.nist_curve, k.hash_func) == (name, digest)
    type(Torvane.tLogMgr).loadconfig()


@pytest.mark.parametrize("idx", [1.5, 2 ** 70, "0", None])
def test_an_index_no_int_holds_names_no_image(idx):
    assert Torvane.GetLineDldStat(0, idx) is None
    assert Torvane.GetLineDldErrV(0, idx) is None


# (lineid, answer, texts after the entry line): a float that compares below
# the number of lines indexes no line and fails inside the guarded call.
SYSRESET_IDS = [(1.0, Tessary.LineExceptError, ["sysreset except, ret=0x00002004"]),
                (0.5, Tessary.LineExceptError, ["sysreset except, ret=0x00002004"]),
                (2.0, Tessary.LineNoNumError, ["sysreset failed, ret=0x00002002"]),
                (-1.0, Tessary.LineNoNumError, ["sysreset failed, ret=0x00002002"])]


@pytest.mark.parametrize("rig", [{"lines": 2}], indirect=True)
def test_sysreset_with_a_float_line_number(rig, capfd):
    assert rig.loadpara() == 0
    pl = Torvane.tProductLine
    got = []
    for lineid, _, _ in SYSRESET_IDS:
        req = rig.cmdargs(0)
        req.lineid = lineid
        logs(capfd)
        ret = Torvane.do_main("sysreset", req)
        texts = logs(capfd).texts(channel=MODULE_CHANNEL)
        tag = thread_tag(lineid)
        assert texts[0] == "do_main: cmd sysreset" + tag
        got.append((lineid, ret, [t[:-len(tag)] if t.endswith(tag) else t for t in texts[1:]]))
    assert got == SYSRESET_IDS
    line = pl.GetLineById(1)
    assert pl.GetPLStat() == 0 and not line.IsBusy()
    assert [b.transcript() for b in rig.boards] == [[], []]
    # 1.0 is line 1's number: a claimed line 1 answers busy
    req = rig.cmdargs(0)
    req.lineid = 1.0
    assert pl.TryLockLine(line) == 0
    try:
        assert Torvane.do_main("sysreset", req) == Tessary.LineBusyError
    finally:
        pl.UnLockLine(line)
    # a value that does not compare with the number of lines still reaches the host
    req.lineid = "1"
    with pytest.raises(TypeError):
        Torvane.do_main("sysreset", req)


def test_product_line_table_operations_from_the_host():
    pl = Torvane.GetProductLine()
    line_id = 29
    if not pl.IsLineExist(line_id):
        assert pl.CreateOneLine(line_id) == 0
    assert pl.IsLineExist(line_id) == 1 and pl.IsLineExist(1 << 40) == 0
    assert pl.CreateOneLine(line_id) == Tessary.CreateLineFailError
    line = pl.FindLineById(line_id)
    assert line.LineId == line_id and pl.FindLineById(1 << 40) is None
    assert (pl.IsLineBusy(line), pl.GetLineStat(line)) == (False, 0)
    assert pl.TryLockLineFunc(line) == 0
    assert (pl.IsLineBusy(line), pl.GetLineStat(line), pl.GetPLStat()) == (True, 1, 1)
    assert pl.TryLockLineFunc(line) == Tessary.LineBusyError
    pl.UnLockLineFunc(line)
    assert (pl.IsLineBusy(line), pl.GetPLStat()) == (False, 0)
    with pytest.raises(TypeError):
        pl.SetLineStart(None)


def test_start_up_obtains_the_product_line_once():
    import os
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", "import Torvane"], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, FLASH_LOG_LEVEL="info"))
    assert out.returncode == 0, out.stderr
    assert [l for l in out.stderr.splitlines() if l.endswith(" init")] != []
    assert len([l for l in out.stderr.splitlines() if l.endswith(" init")]) == 1
