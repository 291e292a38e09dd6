"""The host's own objects: module functions called with any object read the
attributes they use (a missing one raises AttributeError as the host would),
a Tessary.Args still works; request fields of do_main keep the host's type
until the line operation uses them; a line id of any integer size."""
import os
import subprocess
import sys
import threading
import types

import pytest

import Download
import Halvery
import Kerrow
import ImageSets
import Osmund
import Quillet
import Tessary
import Torvane
import Vantrel

from do_main_helpers import rig, logs  # noqa: F401

NS = types.SimpleNamespace
TWO = [{"lines": 2, "boards": 0}]
ONE_BOARD = [{"lines": 2, "boards": 1}]


def args_with(**fields):
    a = Tessary.Args()
    for k, v in fields.items():
        setattr(a, k, v)
    return a


DLD_READS = dict(bootloader2_support=0, bl2skip=1, cpsys_support=0, cp_sysskip=1, apndresimg_loadskip_set=set())

# (call, fields of the record, answer); each runs with a namespace and with a
# Tessary.Args holding the same fields.
FUNCTIONS = [
    ("FindCom", lambda a: Torvane.FindCom(a), dict(port="/dev/ttyNOSUCH"), 0),
    ("GetComFilterFlags", lambda a: Torvane.GetComFilterFlags(a),
     dict(filter_embedusb=1, filter_externcom=0, filter_explicitcom_list=["1a86"]),
     Tessary.FilterTypeEmbedUsb + Tessary.FilterTypeExplicitCom),
    ("GetGlobalImgDldInfo", lambda a: Torvane.GetGlobalImgDldInfo(a, Torvane.DldInfoClass()), DLD_READS, 0),
    ("GetDLDInfo", lambda a: Torvane.GetDLDInfo(7, a), dict(tdldinfo=Torvane.DldInfoClass()), 0),
    ("ChkTermMdSupFrCmdArg", lambda a: Torvane.ChkTermMdSupFrCmdArg(a, Tessary.AutoTermMdPwrOff),
     dict(tTransPara=None), 0),
    ("GetOptStorSup", lambda a: Torvane.GetOptStorSup(a, NS(opt_stor_str="cp_flash")),
     dict(opt_storage_list="ap_flash,cp_flash"), 0),
    ("efusegen", lambda a: Torvane.efusegen(a), dict(xsdfile="/nonexist/a.xsd", xmlfile="b.xml", outfile="c.bin"),
     "same"),
]


@pytest.mark.parametrize("name,call,fields,answer", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_functions_take_any_object(name, call, fields, answer):
    got = call(NS(**fields))
    assert got == call(args_with(**fields))
    if answer != "same":
        assert got == answer
    # every attribute the function reads is required of the host's object
    first = next(iter(fields))
    if name not in ("GetDLDInfo", "ChkTermMdSupFrCmdArg", "GetOptStorSup", "GetGlobalImgDldInfo", "GetComFilterFlags"):
        with pytest.raises(AttributeError, match=first):
            call(NS(**{k: v for k, v in fields.items() if k != first}))


PRMGRCFG = os.path.join(os.path.dirname(Torvane.__file__), "PRMgrCfg.json")

# Operations bound on the parameter record itself, called with a namespace:
# (call, fields, answer, log text); each also runs with a Tessary.Args
# holding the same fields, to the same answer unless a field is missing.
RECORD_OPS = [
    ("SetTraceInfo", lambda a: (Download.SetTraceInfo(a), Download.TraceFlag)[1], dict(trace="1"), None, None),
    ("LoadPrMgrCfg", lambda a: Halvery.HalveryClass().LoadPrMgrCfg(a), dict(prmgrcfg_path_para=PRMGRCFG), 0, None),
    ("LoadPrMgrCfg without the path", lambda a: Halvery.HalveryClass().LoadPrMgrCfg(a), {}, Tessary.ParameterError,
     "LoadPrMgrCfg tool prmgrcfg_path_para attribute not exist"),
    ("PkgPostExtRegenMode without the step machine", lambda a: Vantrel.CVantrel().PkgPostExtRegenMode(a),
     dict(pkgflag=1), Tessary.ParameterError, "PkgPostExtRegenMode failed, tRgMdSynCtl para not exist"),
    ("LPCExtStorRead without the storage", lambda a: Osmund.LPCManage(NS(ModName="line0")).LPCExtStorRead(a), {},
     Tessary.UnknownExtStorError, "LPCExtStorRd args.ext_stor_name not exist"),
]


@pytest.mark.parametrize("name,call,fields,answer,text", RECORD_OPS, ids=[r[0] for r in RECORD_OPS])
def test_record_operations_take_the_hosts_namespace(name, call, fields, answer, text, capfd):
    got = call(NS(**fields))
    if answer is not None:
        assert got == answer
    if text:
        assert text in capfd.readouterr().err
    else:
        assert call(args_with(**fields)) == got
    Download.SetTraceInfo(NS(trace="0"))


@pytest.mark.parametrize("step", ["PkgPrSelGenData", "PkgDrRollMdGenData", "PkgDrRollMdGenStateCfg"])
def test_a_step_without_the_step_machine_raises(step):
    # the host's error, not the end of the process (in a child: a crash ends the test, not the run)
    code = f"import types, Vantrel\nVantrel.CVantrel().{step}(types.SimpleNamespace())"
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert p.returncode == 1 and "AttributeError" in p.stderr and "tRgMdSynCtl" in p.stderr, p.stderr[-500:]


def test_the_loader_keeps_a_setting_the_record_lacks():
    mgr = Osmund.LPCManage(NS(ModName="line0"))
    mgr.SetLPCPara(NS(max_preamble_cnt=8))
    mgr.SetLPCPara(NS())
    assert mgr.max_preamble_cnt == 8


def test_what_the_call_changed_reaches_the_namespace():
    ns = NS(xpk_prmgrcfg_path="/nonexistent/PRMgrCfg.json")
    assert Halvery.LdXPKPrMgrProc(ns) == 0
    assert isinstance(ns.tXPKPRFrm, Halvery.HalveryClass)
    # only what changed is set: no other field of the record appears
    assert sorted(vars(ns)) == ["tXPKPRFrm", "xpk_prmgrcfg_path"]
    # a value the record cannot hold is refused as the record refuses it
    with pytest.raises(TypeError):
        Download.SetTraceInfo(NS(trace=["1"]))


def test_records_read_by_attribute():
    # the transfer parameters by their one attribute, split at every comma
    para = NS(AutoTerminateList="reset, poweroff")
    assert Torvane.ChkTermMdSupFrCmdArg(NS(tTransPara=para), Tessary.AutoTermMdReset) == 1
    assert Torvane.ChkTermMdSupFrCmdArg(NS(tTransPara=para), Tessary.AutoTermMdPwrOff) == 0
    # the explicit list is the host's own object
    lst = ["1a86:7523"]
    assert Torvane.GetComFilterExpltList(NS(filter_explicitcom_list=lst)) is lst
    # the download record fills the host's DldInfoClass
    rec = Torvane.DldInfoClass()
    assert Torvane.GetGlobalImgDldInfo(NS(**DLD_READS), rec) == 0
    assert rec.total_dld_size == sum(rec.dld_size_dict.values())


def test_port_filters_on_host_objects():
    hwid = "USB VID:PID=1a86:7523 SER=1 LOCATION=1-1"
    ids = [NS(usb_vid="1a86", usb_pid="7523")]
    assert Torvane.CheckEmbHwidListFiltered(hwid, ids) == 1
    assert Torvane.CheckEmbHwidListFiltered(hwid, [NS(usb_vid="0403", usb_pid="6001")]) == 0
    info = NS(GetFilterExplictComList=lambda: ["SER=9"], GetEmbUsbHwidList=lambda: ids)
    for flags in (Tessary.FilterTypeEmbedUsb, Tessary.FilterTypeExternCom, Tessary.FilterTypeExplicitCom):
        assert Torvane.ChkComCustFiltered(hwid, flags, info) == (flags == Tessary.FilterTypeEmbedUsb)
    with pytest.raises(AttributeError, match="GetEmbUsbHwidList"):
        Torvane.ChkComCustFiltered(hwid, Tessary.FilterTypeEmbedUsb, NS())


def test_write_back_reaches_the_host_object():
    # genimghd's image id goes back into the host's object (no lists before a load: 152)
    ns = NS(imgtype="nosuchimage", imgid=0)
    assert Torvane.genimghd(ns) == Tessary.UnknownImageError
    with pytest.raises(AttributeError, match="imgtype"):
        Torvane.genimghd(NS())


@pytest.mark.parametrize("call,text", [
    (lambda: Torvane.GetGlobalImgDldInfo(NS(**DLD_READS), NS()), "tdldinfo: expected DldInfoClass, got SimpleNamespace"),
])
def test_records_of_another_type_name_it(call, text):
    with pytest.raises(TypeError, match=text):
        call()


# A record the system requires is never None: the host's TypeError (or the
# AttributeError of the attribute a function reads), never a crash.
NONE_REFUSED = [
    ("TryLockLine", lambda: Torvane.GetProductLine().TryLockLine(None)),
    ("UnLockLine", lambda: Torvane.GetProductLine().UnLockLine(None)),
    ("LoadParaToArgs", lambda: Torvane.LoadParaToArgs(None)),
    ("LoadParaToArgs_MuluiAsynLoad", lambda: Torvane.LoadParaToArgs_MuluiAsynLoad(None)),
    ("InitLoadImgInfo", lambda: Torvane.InitLoadImgInfo(None)),
    ("InstallImageLists", lambda: ImageSets.InstallImageLists([None])),
    ("SetTraceInfo", lambda: Osmund.SetTraceInfo(None)),
    ("LPCSyncProcess", lambda: Osmund.LPCManage(NS(ModName="line0")).LPCSyncProcess(None)),
    ("LPCEFuseBurn", lambda: Osmund.LPCManage(NS(ModName="line0")).LPCEFuseBurn(None)),
    ("SetLPCPara", lambda: Osmund.LPCManage(NS(ModName="line0")).SetLPCPara(None)),
    ("Burn", lambda: Torvane.GetProductLine().GetLineById(0).Burn(None)),
    ("DldBurnApndedResImgOne",
     lambda: Torvane.GetProductLine().GetLineById(0).DldBurnApndedResImgOne(Tessary.Args(), None)),
]


@pytest.mark.parametrize("name,call", NONE_REFUSED, ids=[c[0] for c in NONE_REFUSED])
def test_none_for_a_record_is_refused(name, call):
    with pytest.raises((TypeError, AttributeError)):
        call()
    # the lists stay as they were
    assert Torvane.GetImgInfoByType("x") is None


def test_line_ids_any_host_value():
    for lineid in (2 ** 64, -2 ** 70, "0", 1.5, None):
        assert Torvane.GetLineDldStat(lineid, 0) is None
        assert Torvane.GetDLDTotalSize(lineid) == 0
        assert Torvane.GetLineDetStat(lineid) == -1
        assert Torvane.GetDLDInfo(lineid, NS(tdldinfo=Torvane.DldInfoClass())) == 0
    # a word that matches nothing is refused whatever the id
    ns = NS(lineid=2 ** 64)
    assert Torvane.do_main("nothing", ns) == Tessary.ParameterError
    assert ns.lineid == 2 ** 64
    # a wrap call of a word that matches nothing, on a namespace record
    assert Torvane.WrapCallMain(NS(lineid=2 ** 63, tWrapCallCtx=NS(CmdStr="nope"))) == Tessary.ParameterError


# The wrap call's words, each with the label its messages begin with.
WRAP_WORDS = {"FetchChipId": "FetchChipID", "FetchFbDevVer": "FetchFbDevVer", "PreErsBurnSecCtl": "PreErsBurnSecCtl",
              "DiverseProc": "DiverseProc", "TryChkChocFlxChipId": "TryChkChocFlxChipId",
              "FuseRawBitsRead": "FuseRawBitsRead", "FuseRawBitsBurn": "FuseRawBitsBurn"}


def misspellings(word, label):
    """A word as a station mistypes it: its label, its last capital lowered
    ("FuseRawBitsburn"), all lower, all upper."""
    last = max(i for i, c in enumerate(word) if c.isupper())
    return {label, word[:last] + word[last].lower() + word[last + 1:], word.lower(), word.upper()} - {word}


WRAP_MISSPELT = sorted((m, w) for w, label in WRAP_WORDS.items() for m in misspellings(w, label))


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_a_misspelt_wrap_call_word_is_refused(rig, capfd):
    assert rig.loadpara() == 0
    for record in (Tessary.WrapCallCtxClass, NS):
        for misspelt, word in WRAP_MISSPELT:
            ctx = record()
            ctx.CmdStr, ctx.CallParaBytes, ctx.CallRspBytes = misspelt, b"", b"kept"
            logs(capfd)
            assert Torvane.WrapCallMain(NS(lineid=1, tWrapCallCtx=ctx)) == Tessary.ParameterError, misspelt
            errors = logs(capfd).texts(level="ERROR")
            assert errors == ["WrapCall failed, unknown CmdStr %r (the word is %r), ret=0x00000002, Thread1[%d]"
                              % (misspelt, word, threading.get_ident())], misspelt
            assert ctx.CallRspBytes == b"kept", misspelt
    # the words themselves reach the line: line 2 is none of the two configured
    for word, label in WRAP_WORDS.items():
        ctx = Tessary.WrapCallCtxClass()
        ctx.CmdStr = word
        logs(capfd)
        assert Torvane.WrapCallMain(NS(lineid=2, tWrapCallCtx=ctx)) == Tessary.LineNoNumError, word
        assert logs(capfd).texts(level="ERROR")[0].startswith("%s failed, ret=0x00002002" % label), word


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 2}], indirect=True)
def test_a_number_equal_to_a_line_id_finds_the_line(rig):
    assert rig.loadpara() == 0
    assert Torvane.do_main("burn", rig.cmdargs(1)) == 0
    found = (Torvane.GetDLDTotalSize(1), Torvane.GetLineDldStat(1, 1), Torvane.GetLineDetStat(1))
    assert found[0] > 0 and found[1] is not None
    for lineid in (True, 1.0):
        assert (Torvane.GetDLDTotalSize(lineid), Torvane.GetLineDldStat(lineid, 1),
                Torvane.GetLineDetStat(lineid)) == found, lineid
    assert (Torvane.GetDLDTotalSize(1.5), Torvane.GetLineDldStat(1.5, 1)) == (0, None)


def under_a_file(tmp):
    (tmp / "f").write_bytes(b"")
    return str(tmp / "f" / "x")


# A file error reaches the host as the host's own open() raises it.
OS_PATHS = {
    "missing": lambda tmp: "/nonexistent/k",
    "a folder": str,
    "under a file": under_a_file,
    "a quote in its name": lambda tmp: str(tmp / "it's"),
}
FILE_READERS = {
    "key file": lambda p: Kerrow.KeyFileClass("curve_256").GetPubKeyUnion(p),
    "INI file": lambda p: Quillet.IniDocument().read_file(p),
    "serial port": lambda p: Download.SerialPort(p, 115200, 1.0),
}


@pytest.mark.parametrize("path", OS_PATHS)
@pytest.mark.parametrize("reader", FILE_READERS)
def test_a_file_error_is_the_hosts_own(tmp_path, path, reader):
    p = OS_PATHS[path](tmp_path)
    with pytest.raises(OSError) as own:
        open(p, "rb")
    with pytest.raises(OSError) as got:
        FILE_READERS[reader](p)
    e, o = got.value, own.value
    assert (type(e), e.errno, e.strerror, e.filename, str(e)) == (type(o), o.errno, o.strerror, o.filename, str(o))


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_tldcallpara_of_another_type(rig):
    with pytest.raises(TypeError, match="tLdCallPara: expected LdCallParaClass, got SimpleNamespace"):
        rig.loadpara(tLdCallPara=NS())
    own = Torvane.LdCallParaClass()
    own.SetInterEmptyAssPara()
    assert rig.loadpara(tLdCallPara=own) == 0


class LineIndex:
    """A host's line number: an index with its own comparison."""

    def __init__(self, n, beyond):
        self.n, self.beyond = n, beyond

    def __index__(self):
        return self.n

    def __ge__(self, other):
        return self.beyond


E = Tessary
# (word, request fields, answer) on a loaded two-line configuration without boards
DO_MAIN = [
    # compared by its own __ge__, then line 0 by its index (no board there)
    ("burn", dict(lineid=LineIndex(0, beyond=True)), E.LineNoNumError),
    ("burn", dict(lineid=LineIndex(0, beyond=False)), E.ComOpenFailErr),
    ("burn", dict(lineid=9, reset=None), E.LineNoNumError),
    ("burn", dict(lineid=9, cli_flag="1"), E.LineNoNumError),
    ("burn", dict(lineid=9, cli_port=7), E.LineNoNumError),
    ("burn", dict(lineid=9, erasetype="1"), E.LineNoNumError),
    ("burn", dict(lineid=9, mului_norecovery="x"), E.LineNoNumError),
    ("burn", dict(lineid=2 ** 64), E.LineNoNumError),
    ("burn", dict(lineid=-2 ** 64), E.LineNoNumError),
    ("burnone", dict(lineid=9, imgtype=None), E.LineNoNumError),
    ("termode", dict(lineid=9, termode_v=None), E.LineNoNumError),
    # None is an absent mode: the line connects (no board there)
    ("termode", dict(lineid=0, termode_v=None), E.ComOpenFailErr),
    # converted inside the guarded call: refused before the board is touched
    ("termode", dict(lineid=0, termode_v="1"), E.LineExceptError),
    ("memread", dict(lineid=0, memaddr="0", memlen=4, memrbf="m.bin"), E.LineExceptError),
    ("query_agdld", dict(lineid="0"), E.ParameterError),
    ("rst2dldboot", dict(lineid="0"), E.ParameterError),
    ("getdldinfo", dict(lineid="0"), E.ParameterError),
    # the host's own record answered by attribute
    ("query_agdld", dict(lineid=0, tQueryAgDld=NS()), 0),
    ("getglbdld", dict(lineid=0, tdldinfo=Torvane.DldInfoClass(), skipconnect=None, cli_flag=1), 0),
    ("cfgtoxml", dict(lineid="0", xsdfile="/nonexist/a.xsd", xmlfile="/nonexist/b.xml", reset=0), 0),
    ("efusedump", dict(lineid=2 ** 64, efusebin="/nonexist/e.bin"), E.FileNotExistErr),
    ("efusedump", dict(lineid="0", efusebin="/nonexist/e.bin"), E.FileNotExistErr),
    ("efusedump", dict(lineid=0, efusebin="/nonexist/e.bin"), E.FileNotExistErr),
    # a new record's CmdStr is empty: no word
    ("WrapCall", dict(lineid=2 ** 63, tWrapCallCtx=Torvane.WrapCallCtxClass()), E.ParameterError),
    ("loadpara", dict(lineid=2 ** 64), 0),
]


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_do_main_request_fields(rig, capfd):
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    for word, fields, answer in DO_MAIN:
        assert Torvane.do_main(word, NS(**fields)) == answer, (word, fields)
        assert pl.GetBusyLineSet() == set(), (word, fields)
    # a word outside the lines' guard raises the refusal, naming itself and the field
    with pytest.raises(TypeError, match="^cfgtoxml: reset: expected int, got NoneType$"):
        Torvane.do_main("cfgtoxml", NS(lineid="0", xsdfile="/nonexist/a.xsd", xmlfile="/nonexist/b.xml", reset=None))
    ctx = Torvane.WrapCallCtxClass()
    ctx.CmdStr = "FetchChipId"
    assert Torvane.do_main("WrapCall", NS(lineid=2 ** 63, tWrapCallCtx=ctx)) == E.LineNoNumError
    # the host's own record works by its attributes, for every word
    for word in ("FetchChipId", "FuseRawBitsRead", "DiverseProc"):
        own = NS(CmdStr=word)
        assert Torvane.do_main("WrapCall", NS(lineid=2 ** 63, tWrapCallCtx=own)) == E.LineNoNumError
        assert Torvane.WrapCallMain(NS(lineid=9, tWrapCallCtx=own)) == E.LineNoNumError
        assert vars(own) == {"CmdStr": word}
    # the answer of a query on the host's own record is its attribute
    own = NS()
    assert Torvane.do_main("query_agdld", NS(lineid=1, tQueryAgDld=own)) == 0
    assert own.AgDownloadStatusVar == Torvane.AgNotDownloadStatus
    # a Tessary.Args as the request of a package word: the word's own answer
    assert Torvane.do_main("chkpkgimg", Tessary.Args()) == Torvane.do_main("chkpkgimg", NS())
    # the only traces: the refused fields, named with their word
    traces = [t for t in capfd.readouterr().err.splitlines() if t.startswith("Traceback")]
    assert traces == ["Traceback: TypeError: termode: termode_v: expected int, got str",
                      "Traceback: TypeError: memread: memaddr: expected int, got str"]
    # a request field of the wrong kind is refused by a word that reads it, named with the word
    req = NS(lineid=0, tdldinfo=Torvane.DldInfoClass(), reset=None, cli_flag="1")
    assert Torvane.do_main("getglbdld", req) == E.LineExceptError
    assert "Traceback: TypeError: getglbdld: reset: expected int, got NoneType" in capfd.readouterr().err


@pytest.mark.parametrize("rig", ONE_BOARD, indirect=True)
def test_product_line_and_line_operations_take_the_hosts_object(rig):
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    for op in (pl.GetGlbImgDldInfo, pl.ChkPkgImg, pl.Pkg2Img):
        assert op(NS()) == op(pl.args)
    # a line operation on the host's request, made as a command makes it
    line = pl.GetLineById(0)
    base = pl.args
    for k, v in vars(rig.cmdargs(0)).items():
        setattr(base, k, v)
    assert line.Burn(rig.cmdargs(0)) == line.Burn(base)
    for a in (rig.cmdargs(0), base):
        with pytest.raises((RuntimeError, OSError), match="port .*not open|not open"):
            line.tLPCMgr.LPCCatchChipInfo(a, line.tCatchedChipInfo)
    with pytest.raises(TypeError):
        line.MemRead(None)


@pytest.mark.parametrize("rig", ONE_BOARD, indirect=True)
def test_image_type_of_another_type_names_no_image(rig):
    assert rig.loadpara() == 0
    unknown = Torvane.do_main("burnone", rig.cmdargs(0, imgtype="nosuchimage"))
    assert unknown != 0
    for imgtype in (None, 5):
        assert Torvane.do_main("burnone", rig.cmdargs(0, imgtype=imgtype)) == unknown


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_global_sizes_read_each_field_when_needed(rig):
    assert rig.loadpara() == 0
    types_in = [i.imgtype for i in Torvane.imglist]
    assert "bootld2" in types_in and "cp_system" in types_in and not Torvane.appended_resimg_list
    own = Torvane.DldInfoClass()
    assert Torvane.GetGlobalImgDldInfo(Torvane.GetProductLine().args, own) == 0
    # a supported second bootloader needs no bl2skip; no appended image, no load-skip set
    rec = Torvane.DldInfoClass()
    assert Torvane.GetGlobalImgDldInfo(NS(bootloader2_support=1, cpsys_support=1), rec) == 0
    assert set(types_in) <= set(rec.dld_size_dict) and set(own.dld_size_dict) <= set(rec.dld_size_dict)
    # a field missing midway raises, and what the walk found before it still
    # reaches the host's record, through a subclass's own update too
    before = types_in[:types_in.index("cp_system")]
    for kind in (Torvane.DldInfoClass, NotedSizes):
        part = kind()
        with pytest.raises(AttributeError, match="cpsys_support"):
            Torvane.GetGlobalImgDldInfo(NS(bootloader2_support=1), part)
        found = part.calls if kind is NotedSizes else list(part.dld_size_dict.items())
        assert found == [(t, rec.dld_size_dict[t]) for t in before], kind


def _self_holding():
    lst = []
    lst.append(lst)
    return lst


def _nested(depth):
    top = cur = []
    for _ in range(depth):
        cur.append([])
        cur = cur[0]
    return top


@pytest.mark.parametrize("make", [_self_holding, lambda: _nested(200000)], ids=["holds-itself", "deep"])
def test_a_list_without_end_is_refused(make):
    # converted without a depth limit, either ran out of stack
    lst = make()
    with pytest.raises(RecursionError):
        Torvane.CheckEmbHwidListFiltered("USB VID:PID=1a86:7523", lst)
    with pytest.raises(RecursionError):
        Torvane.do_main("getdldinfo", NS(lineid=lst))
    # a nested list of a sane depth converts through to its items
    with pytest.raises(AttributeError, match="usb_vid"):
        Torvane.CheckEmbHwidListFiltered("USB VID:PID=1a86:7523", _nested(8))


@pytest.mark.parametrize("op", ["BootATResetResponseCheck", "BootATResetCfgBaudClose", "BootAssSndPortCmdRspCheck"])
def test_a_port_operation_on_a_record_without_its_port(op):
    # the port started out None and was read through as if open
    line = Torvane.GetProductLine().GetLineById(0)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'port'"):
        getattr(line, op)(Tessary.Args())


class NotedSizes(Torvane.DldInfoClass):
    """A host's download-size record whose update only notes its calls."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def UpdImgDldSize(self, imgtype, size):
        self.calls.append((imgtype, size))


# Every fill of a download-size record the host passes, with the record.
DLD_FILLS = [
    ("GetDLDInfo", lambda pl, rec: Torvane.GetDLDInfo(0, NS(tdldinfo=rec))),
    ("GetDLDInfo of a Tessary.Args", lambda pl, rec: Torvane.GetDLDInfo(0, args_with(tdldinfo=rec))),
    ("GetLineDldInfo", lambda pl, rec: pl.GetLineDldInfo(0, NS(tdldinfo=rec))),
    ("GetGlbImgDldInfo", lambda pl, rec: pl.GetGlbImgDldInfo(NS(tdldinfo=rec))),
    ("GetGlobalImgDldInfo", lambda pl, rec: Torvane.GetGlobalImgDldInfo(NS(**DLD_READS), rec)),
    ("FlashLineOne.GetDldInfo", lambda pl, rec: pl.GetLineById(0).GetDldInfo(NS(), rec)),
    ("getdldinfo", lambda pl, rec: Torvane.do_main("getdldinfo", NS(lineid=0, tdldinfo=rec))),
    ("getglbdld", lambda pl, rec: Torvane.do_main("getglbdld", NS(tdldinfo=rec))),
]


@pytest.mark.parametrize("rig", TWO, indirect=True)
@pytest.mark.parametrize("fill", [f[1] for f in DLD_FILLS], ids=[f[0] for f in DLD_FILLS])
def test_a_fill_goes_through_the_records_own_update(rig, fill):
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    pl.GetLineById(0)
    plain = Torvane.DldInfoClass()
    plain.UpdImgDldSize("earlier", 5)
    assert fill(pl, plain) == 0
    found = list(plain.dld_size_dict.items())[1:]
    assert found and all(size > 0 for _, size in found)
    assert plain.total_dld_size == 5 + sum(size for _, size in found)
    # a subclass's override gets each size, in order, and nothing else writes its record
    noted = NotedSizes()
    noted.UpdImgDldSize("earlier", 5)
    assert fill(pl, noted) == 0
    assert noted.calls == [("earlier", 5)] + found
    assert noted.dld_size_dict == {} and noted.total_dld_size == 0
