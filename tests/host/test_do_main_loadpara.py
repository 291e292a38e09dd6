"""loadpara through do_main: the write-backs into the request, the refusal
while a line is claimed, the asynchronous reload, failures of the list
building and of the copy-back, and the module lock left free on every path."""
import os
import subprocess
import sys
import threading
import types
import weakref

import pytest

import Corrand
import Download
import Quillet
import Tessary
import Torvane

import burn_helpers
from do_main_helpers import rig, logs, AP_BASE  # noqa: F401

WRITTEN = {"lineid", "lineconfig", "detect", "pkg_inicfg_regened_intv", "filter_para", "tTransPara"}
ONE = [{"lines": 1, "boards": 0}]


def lock_is_free():
    """A command's parameter copy (it takes tGlobalLock) finishes at once."""
    t = threading.Thread(target=Torvane.GetCopyFromPLArgs)
    t.start()
    t.join(5)
    return not t.is_alive()


def claimed(lineid=0):
    pl = Torvane.GetProductLine()
    line = pl.GetLineById(lineid)
    assert pl.TryLockLine(line) == 0
    return pl, line


@pytest.mark.parametrize("rig", [{"lines": 3, "boards": 0, "config": {
    "config": {"filter_embedusb": 1, "filter_explicitcom0": "USB VID:PID=1a86:7523", "filter_explicitcom1": "COM9"},
    "control": {"detect": 1}}}], indirect=True)
def test_write_backs(rig, capfd):
    sets = []

    class Noting(types.SimpleNamespace):
        def __setattr__(self, name, value):
            sets.append(name)
            super().__setattr__(name, value)

    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    logs(capfd)
    ns = Noting()
    assert Torvane.do_main("loadpara", ns) == 0
    assert sets == ["lineid", "lineconfig", "detect", "pkg_inicfg_regened_intv", "filter_para", "tTransPara"]
    assert ns.lineconfig.linenum == 3
    assert [(l.idx, l.port) for l in ns.lineconfig.tLineList] == [(n, "/dev/ttyFLASH%d" % n) for n in range(3)]
    assert (ns.detect, ns.pkg_inicfg_regened_intv) == (1, Tessary.PkgInitialNoChgStateIntV)
    assert ns.filter_para == (Tessary.FilterTypeEmbedUsb | Tessary.FilterTypeExplicitCom,
                              ["USB VID:PID=1a86:7523", "COM9"])
    assert type(ns.filter_para) is tuple
    assert ns.tTransPara.AutoTerminateList == "reset,poweroff,resetdldboot"
    top = logs(capfd).texts(channel="VerodUze")
    assert top[0] == "do_main: cmd loadpara" and "Async para load enable" not in top
    assert [i.imgtype for i in Torvane.imglist][:3] == ["agentboot", "bootloader", "system"]
    # the host's copies are its own, down to its lines' records
    ns.lineconfig.linenum = 30
    ns.lineconfig.tLineList[1].port = "/dev/ttyMOVED1"
    ns.tTransPara.AutoTerminateList = ""
    for args in (Torvane.GetCopyFromPLArgs(), Torvane.GetProductLine().args):
        assert args.lineconfig.linenum == 3 and args.tTransPara.AutoTerminateList == "reset,poweroff,resetdldboot"
        assert args.lineconfig.tLineList[1].port == "/dev/ttyFLASH1"
    assert lock_is_free()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_refused_while_a_line_is_claimed(rig, capfd):
    assert rig.loadpara() == 0
    published = list(Torvane.imglist)
    pl, line = claimed()
    try:
        # absent or any value not equal to 1 is no asynchronous load
        for fields in ({}, {"mului_async_load_en": 0}, {"mului_async_load_en": 2}, {"mului_async_load_en": None},
                       {"mului_async_load_en": "1"}, {"mului_async_load_en": 1.5}):
            logs(capfd)
            ns = types.SimpleNamespace(**fields)
            assert Torvane.do_main("loadpara", ns) == Tessary.LineBusyError
            assert vars(ns) == dict(fields, lineid=4294967295)
            top = logs(capfd).texts(channel="VerodUze")
            assert top == ["do_main: cmd loadpara", "Can not reload para when process is not idle"]
        assert all(a is b for a, b in zip(published, Torvane.imglist))
    finally:
        pl.UnLockLine(line)
    assert lock_is_free()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_asynchronous_reload(rig, capfd):
    assert rig.loadpara() == 0
    published = list(Torvane.imglist)
    pl, line = claimed(5)  # a line the configuration does not hold: no busy line's configuration changes
    try:
        # unchanged configuration while a line runs: accepted, the published lists stay
        for on in (1, 1.0):
            logs(capfd)
            assert rig.loadpara(mului_async_load_en=on) == 0
            assert set(vars(rig.loaded)) == WRITTEN | {"mului_async_load_en"}
            top = logs(capfd).texts(channel="VerodUze")
            assert top[:2] == ["do_main: cmd loadpara", "Async para load enable"]
            assert "InitLoadImgInfo Multi UI Async Once Cmp success" in top
            assert all(a is b for a, b in zip(published, Torvane.imglist))
        # a moved burn address while a line runs: refused, the installed set's
        # file differs in more than the port of an idle line; nothing written
        old = rig.tool.burnaddr["system"]
        rig.tool.write({"system": {"burnaddr": "0xA00000"}})
        assert rig.loadpara(mului_async_load_en=True) == Tessary.LineBusyError
        top = logs(capfd).texts(channel="VerodUze")
        assert top[:2] == ["do_main: cmd loadpara", "Async para load enable"]
        assert "ChkConfParaChgForbid config unmatch" in top
        assert "Load para async not allow when at least one line is busy, digest not equal" in top
        assert set(vars(rig.loaded)) == {"lineid", "mului_async_load_en"}
        assert all(a is b for a, b in zip(published, Torvane.imglist))
        assert Torvane.GetCopyFromPLArgs().sysburnaddr == old
    finally:
        pl.UnLockLine(line)
    assert lock_is_free()
    # with every line idle the switch only shows in its text: new lists
    assert rig.loadpara(mului_async_load_en=1) == 0
    assert Torvane.GetGLImgInfoByType("system").burnaddr == 0xA00000
    assert "Async para load enable" in logs(capfd).texts(channel="VerodUze")


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 0}], indirect=True)
def test_a_reloaded_record_is_judged_on_its_own_previous_load(rig, capfd):
    assert rig.loadpara() == 0
    rec = Quillet.Args()
    rec.tLdCallPara = Torvane.LdCallParaClass()
    rec.tLdCallPara.SetInterEmptyAssPara()
    assert Torvane.LoadParaToArgs(rec) == 0
    rec.mului_async_load_en = 1
    pl, line = claimed(0)
    try:
        for port_line, code in ((1, 0), (0, Tessary.LineBusyError)):
            rig.tool.write({"config": {"line_%d_com" % port_line: "/dev/ttyMOVED%d" % port_line}})
            logs(capfd)
            assert Torvane.LoadParaToArgs(rec) == code
            top = logs(capfd).texts(channel="VerodUze")
            assert ("ChkConfParaChgForbid ForbidSet {0}" in top) == bool(code), top
    finally:
        pl.UnLockLine(line)
    assert lock_is_free()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_the_copies_of_a_host_loaded_record_own_its_records(rig):
    # a host's load of its own record: each later copy holds its own records
    # (the result records, the step machine), apart from the host's and from
    # every other copy's
    assert rig.loadpara() == 0
    rec = Quillet.Args()
    rec.tLdCallPara = Torvane.LdCallParaClass()
    rec.tLdCallPara.SetInterEmptyAssPara()
    rec.tdldinfo = Torvane.DldInfoClass()
    rec.tQueryAgDld = Torvane.QueryAgDldClass()
    rec.tRst2DldInfo = Torvane.Rst2DldInfoClass()
    rec.tBurnAgInfo = types.SimpleNamespace(step0_brompream_glbrst_brk=0, mului_burnag=1)
    rec.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    rec.tRgMdSynCtl.SetCurStepVal(rec.tRgMdSynCtl.step_product_sel_gen)
    assert Torvane.LoadParaToArgs(rec) == 0
    one, two = Torvane.GetCopyFromPLArgs(), Torvane.GetProductLine().args
    for name in ("tdldinfo", "tQueryAgDld", "tRst2DldInfo", "tBurnAgInfo", "tRgMdSynCtl"):
        assert getattr(one, name) is not getattr(two, name), name
        assert getattr(one, name) is not getattr(rec, name), name
    assert vars(one.tBurnAgInfo) == vars(rec.tBurnAgInfo)
    one.tdldinfo.UpdImgDldSize("system", 5)
    one.tBurnAgInfo.step0_brompream_glbrst_brk = 1
    one.tRst2DldInfo.AssSndPortCmdRspStr = b"OK\r\n"
    assert (two.tdldinfo.total_dld_size, rec.tdldinfo.total_dld_size) == (0, 0)
    assert (two.tRst2DldInfo.AssSndPortCmdRspStr, rec.tRst2DldInfo.AssSndPortCmdRspStr) == ("", "")
    copy = Torvane.GetCopyFromPLArgs()
    assert (copy.tdldinfo.total_dld_size, copy.tBurnAgInfo.step0_brompream_glbrst_brk) == (0, 0)
    assert copy.tRst2DldInfo.AssSndPortCmdRspStr == ""
    assert rec.tBurnAgInfo.step0_brompream_glbrst_brk == 0
    # the step machine as the set was loaded with it, its items apart
    assert one.tRgMdSynCtl.pkg_rgcfginfo is not rec.tRgMdSynCtl.pkg_rgcfginfo
    one.tRgMdSynCtl.SetCurStepVal(one.tRgMdSynCtl.step_prextract)
    one.tRgMdSynCtl.pkg_rgcfginfo.AppendItem("system", Corrand.PkgRgCfgItem("syspath", "a.bin"))
    for ctl in (two.tRgMdSynCtl, rec.tRgMdSynCtl, Torvane.GetCopyFromPLArgs().tRgMdSynCtl):
        assert ctl.GetCurStep() == ctl.step_product_sel_gen
        assert ctl.pkg_rgcfginfo.GetSectionItems("system") is None
    rec.tRgMdSynCtl.SetCurStepVal(rec.tRgMdSynCtl.step_regen)
    assert Torvane.GetCopyFromPLArgs().tRgMdSynCtl.GetCurStep() == rec.tRgMdSynCtl.step_product_sel_gen


def load_record(**fields):
    rec = Quillet.Args()
    rec.tLdCallPara = Torvane.LdCallParaClass()
    rec.tLdCallPara.SetInterEmptyAssPara()
    for name, value in fields.items():
        setattr(rec, name, value)
    return rec


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_a_host_object_the_loaded_set_kept_is_let_go_with_it(rig):
    # the record's setter (Tessary's) kept the object; the next load
    # (Torvane's call) lets it go without the GIL: dropped by that call's end
    class BurnAg:
        step0_brompream_glbrst_brk, mului_burnag = 0, 1

    assert rig.loadpara() == 0
    info = BurnAg()
    seen = weakref.ref(info)
    assert Torvane.LoadParaToArgs(load_record(tBurnAgInfo=info)) == 0
    del info
    assert seen() is not None
    assert Torvane.LoadParaToArgs(load_record()) == 0
    assert seen() is None


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("copy", [Torvane.GetCopyFromPLArgs, lambda: Torvane.GetProductLine().args],
                         ids=["GetCopyFromPLArgs", "ProductLine.args"])
def test_a_host_loaded_record_hands_no_commands_ports_to_its_copies(rig, copy):
    # a host's record after a command of its own carries that command's port
    # objects and ROM virtual-port decision; a load of it installs neither:
    # each copy holds no port and decides anew on its own port
    assert rig.loadpara() == 0
    rec = Quillet.Args()
    rec.tLdCallPara = Torvane.LdCallParaClass()
    rec.tLdCallPara.SetInterEmptyAssPara()
    rec.ser, rec.snd_ass_ser = Download.SerialPort(), Download.SerialPort()
    rec.rom_vcom_flag = 1
    assert Torvane.LoadParaToArgs(rec) == 0
    one = copy()
    assert (one.ser, one.snd_ass_ser, one.rom_vcom_flag) == (None, None, None)
    ser = Download.SerialPort("/dev/ttyS0")
    assert Torvane.GetProductLine().GetLineById(0).UpdateRomVComFlag(one, ser) == 0
    assert (ser.rom_vcom_flag, one.rom_vcom_flag) == (None, None)


# The host's own load functions on a namespace while a line runs: the switch
# as each compares it (LoadParaToArgs: equal to 1; the asynchronous one:
# absent or equal to 0 refuses). (value, LoadParaToArgs, the asynchronous one)
ABSENT = object()
SWITCHES = [
    (1, 0, 0),
    (1.0, 0, 0),
    (True, 0, 0),
    (ABSENT, Tessary.LineBusyError, Tessary.UnknownExceptError),
    (0, Tessary.LineBusyError, Tessary.UnknownExceptError),
    (0.0, Tessary.LineBusyError, Tessary.UnknownExceptError),
    ("1", Tessary.LineBusyError, 0),
    (None, Tessary.LineBusyError, 0),
]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("value,load,async_load", SWITCHES)
def test_the_host_loads_read_the_switch_of_a_namespace(rig, value, load, async_load):
    assert rig.loadpara() == 0
    request = lambda: types.SimpleNamespace() if value is ABSENT else types.SimpleNamespace(mului_async_load_en=value)
    pl, line = claimed(5)  # a line the configuration does not hold: an unchanged reload may go on
    try:
        assert Torvane.LoadParaToArgs(request()) == load
        assert Torvane.LoadParaToArgs_MuluiAsynLoad(request()) == async_load
    finally:
        pl.UnLockLine(line)
    assert lock_is_free()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_load_call_record_is_the_hosts(rig):
    rec = Torvane.LdCallParaClass()
    rec.SetInterEmptyAssPara()
    assert rig.loadpara(tLdCallPara=rec) == 0
    assert rig.loaded.tLdCallPara is rec
    refused = Torvane.LdCallParaClass()  # no caller set: the load refuses it
    assert rig.loadpara(tLdCallPara=refused) == Tessary.ParameterError
    assert set(vars(rig.loaded)) == {"lineid", "tLdCallPara"}


# Requests without a load-call record of their own, the module's own record
# (whose tLdCallPara is None) among them: each loads as an internal caller.
NO_LOAD_RECORD = {
    "namespace": types.SimpleNamespace,
    "None": lambda: types.SimpleNamespace(tLdCallPara=None),
    "Tessary.Args": Tessary.Args,
    "own copy": Torvane.GetCopyFromPLArgs,
}


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("request_of", NO_LOAD_RECORD)
def test_a_request_without_a_load_call_record_loads(rig, request_of):
    assert rig.loadpara() == 0
    rig.tool.write({"system": {"burnaddr": "0xA00000"}})
    assert Torvane.do_main("loadpara", NO_LOAD_RECORD[request_of]()) == 0
    assert Torvane.GetGLImgInfoByType("system").burnaddr == 0xA00000
    assert lock_is_free()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_failures(rig, capfd):
    assert rig.loadpara() == 0
    published = list(Torvane.imglist)
    # the image lists cannot be built: a CP image with no flash to go to
    rig.tool.write({"cp_system": {"cp_syspath": "images/system.bin", "cp_sysloadskip": 0, "burnaddr": "0xA00000"}})
    logs(capfd)
    ret = rig.loadpara()
    errors = logs(capfd).texts(channel="VerodUze", level="ERROR")
    assert ret == Tessary.ParameterError
    assert errors[-1] == "loadpara error->InitLoadImgInfo 2"
    assert "loadpara except->InitLoadImgInfo " not in errors
    assert vars(rig.loaded) == {"lineid": 4294967295}
    assert all(a is b for a, b in zip(published, Torvane.imglist))
    assert lock_is_free()

    class NoTransPara(types.SimpleNamespace):
        def __setattr__(self, name, value):
            if name == "tTransPara":
                raise RuntimeError("refused")
            super().__setattr__(name, value)

    rig.tool.cp.remove_section("cp_system")
    rig.tool.write({})
    ns = NoTransPara()
    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    assert Torvane.do_main("loadpara", ns) == Tessary.ParameterError
    assert set(vars(ns)) == WRITTEN - {"tTransPara"}
    assert logs(capfd).texts(channel="VerodUze", level="ERROR") == ["loadpara error->GetCopyToLoadParaCmdArgs except"]
    assert lock_is_free()

    class Refusing:
        @property
        def mului_async_load_en(self):
            raise KeyError("no")

    with pytest.raises(KeyError):
        Torvane.do_main("loadpara", Refusing())
    assert lock_is_free()
    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    os.remove(rig.tool.cfgfile)
    ns = types.SimpleNamespace()
    assert Torvane.do_main("loadpara", ns) == Tessary.FileNotExistErr
    assert vars(ns) == {"lineid": 4294967295}


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_a_load_whose_lists_fail_leaves_the_flash_windows(rig):
    def windows():
        return Tessary.APFlashMaxSize, Tessary.CPFlashMaxSize, Tessary.CPFlashBaseAddr

    rig.tool.write({"storage_cfg": {"ap_flash_size": "0x200000"}})
    assert rig.loadpara() == 0
    installed = windows()
    assert installed[0] == 0x200000
    rig.tool.write({"storage_cfg": {"ap_flash_size": "0x100000"},
                    "cp_system": {"cp_syspath": "images/system.bin", "cp_sysloadskip": 0, "burnaddr": "0xA00000"}})
    assert rig.loadpara() == Tessary.ParameterError
    assert windows() == installed
    for section in ("storage_cfg", "cp_system"):
        rig.tool.cp.remove_section(section)
    rig.tool.write({})
    assert rig.loadpara() == 0
    assert windows()[0] == 0x400000


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("storage, code", [
    ({"ap_flash_spec_images": "cp_system"}, 0),
    ({"ap_flash_spec_images": "cp_system cp_system"}, Tessary.ParameterError),
    ({"opt_storage_list": "ap_flash cp_flash", "cp_flash_spec_images": "cp_system cp_system"}, Tessary.ParameterError),
])
def test_a_cp_system_the_burn_would_leave_out_is_refused_at_load(rig, capfd, storage, code):
    rig.tool.write({"cp_system": {"cp_syspath": "images/system.bin", "cp_sysloadskip": 0, "burnaddr": "0xA00000"},
                    "storage_cfg": storage})
    logs(capfd)
    assert rig.loadpara() == code
    errors = logs(capfd).texts(channel="VerodUze", level="ERROR")
    if code:
        assert any(e.startswith("invalid config, cp_system listed ") for e in errors), errors
        assert errors[-1] == "loadpara error->InitLoadImgInfo 2"
    else:
        assert Torvane.GetGLImgInfoByType("cp_system").opt_storage_type_str == "ap_flash"


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 0}], indirect=True)
def test_a_second_load_replaces_the_first(rig):
    assert rig.loadpara() == 0
    rig.tool.write({"config": {"linenum": 1}})
    assert rig.loadpara() == 0
    assert rig.loaded.lineconfig.linenum == 1
    assert Torvane.GetCopyFromPLArgs().lineconfig.linenum == 1
    assert Torvane.do_main("burnag", types.SimpleNamespace(lineid=1)) == Tessary.LineNoNumError


@pytest.mark.parametrize("rig", [{"lines": 40, "boards": 0}], indirect=True)
def test_every_line_below_linenum_is_taken_past_the_most_lines(rig):
    """linenum 40 with 40 entries: every index is a line, and line 35 burns
    through its own entry."""
    board = burn_helpers.Board()
    try:
        rig.tool.write({"config": {"line_35_com": board.path}})
        assert rig.loadpara() == 0
        lc = Torvane.GetCopyFromPLArgs().lineconfig
        assert lc.linenum == 40 and [line.idx for line in lc.tLineList] == list(range(40))
        assert Torvane.do_main("burn", types.SimpleNamespace(lineid=35)) == 0
        for image in ("bootloader", "system"):
            body = rig.tool.bodies[image]
            assert burn_helpers.burned(board, "ap_flash", rig.tool.burnaddr[image] - AP_BASE, len(body)) == body
        assert Torvane.do_main("burn", types.SimpleNamespace(lineid=40)) == Tessary.LineNoNumError
    finally:
        board.close()


def finishes(call, seconds=10):
    """call() on a thread; its result, or a failure when it is still running
    after `seconds` (a read waiting on a pipe)."""
    out = []
    t = threading.Thread(target=lambda: out.append(call()), daemon=True)
    t.start()
    t.join(seconds)
    assert not t.is_alive(), "the call did not finish"
    return out[0]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("standin", ["fifo", "oversized", "binary"])
def test_a_config_that_is_no_file_or_too_large_is_refused_at_once(rig, capfd, standin):
    assert rig.loadpara() == 0
    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    with open(rig.tool.cfgfile) as f:
        text = f.read()
    os.remove(rig.tool.cfgfile)
    if standin == "fifo":
        os.mkfifo(rig.tool.cfgfile)
        refusal = "SetTopCfgFile failed, cfgfile(%s) not a readable file" % rig.tool.cfgfile
    elif standin == "oversized":
        # a valid configuration, padded with comments past the 4 MiB an INI may hold
        with open(rig.tool.cfgfile, "w") as f:
            f.write(text + ("# " + "x" * 1022 + "\n") * (4 * 1024 + 1))
        refusal = "ConfigParser read error from cfgfile(%s), please check it" % rig.tool.cfgfile
    else:
        # a file that stands and can be read: the refusal says what it is
        with open(rig.tool.cfgfile, "wb") as f:
            f.write(b"\x7fELF\x01\x01\x01" + bytes(range(256)) * 4)
        assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
        refusal = "LoadPara cfgfile(%s) cannot be read as INI: " % rig.tool.cfgfile
    logs(capfd)
    assert finishes(lambda: Torvane.do_main("loadpara", types.SimpleNamespace())) == Tessary.FileNotExistErr
    said = logs(capfd).texts()
    assert any(t.startswith(refusal) for t in said), said
    assert lock_is_free()


def test_a_load_resolves_every_path_against_the_file_it_took(tmp_path):
    """While one host thread loads, another keeps naming the top file: each
    installed set is all of one file (its lines, addresses and images)."""
    from do_main_helpers import Tool
    burnaddr = {"a": 0x900000, "b": 0xA00000}
    tools = [Tool(tmp_path / name, lines=1, config={"system": {"burnaddr": hex(a)}}) for name, a in burnaddr.items()]
    addr = {str(tmp_path / name): a for name, a in burnaddr.items()}
    stop = threading.Event()

    def rename_top():
        while not stop.is_set():
            for t in tools:
                Torvane.SetTopCfgFile(t.cfgfile)

    mixed = []
    # named before the first load: the renamer may not have run yet
    Torvane.SetTopCfgFile(tools[0].cfgfile)
    renamer = threading.Thread(target=rename_top)
    renamer.start()
    try:
        for _ in range(150):
            assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
            a = Torvane.GetCopyFromPLArgs()
            folder = os.path.dirname(a.cfgfile)
            paths = (a.bl_biname, a.sys_biname, a.pkg_cfg_file_absdir + "/")
            if not all(p.startswith(folder + "/") for p in paths) or a.sysburnaddr != addr[folder]:
                mixed.append((a.cfgfile, paths, hex(a.sysburnaddr)))
    finally:
        stop.set()
        renamer.join()
    assert mixed == []


# (keys changed in config.ini while line 0 burns, answer of the asynchronous reload)
ASYNC_ROWS = [
    ({"storage_cfg": {"ap_flash_size": "0x200000"}}, Tessary.LineBusyError),
    ({"config": {"line_0_com": "/dev/ttyMOVED0"}}, Tessary.LineBusyError),
    ({"control": {"msg_waittime": 4}}, Tessary.LineBusyError),
    ({"config": {"baud": 230400}}, Tessary.LineBusyError),
    ({"config": {"line_1_com": "/dev/ttyMOVED1"}}, 0),
]


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 1, "board_options": ("--baud", 115200),
                                  "sizes": {"system": 0x30000}}], indirect=True)
def test_an_asynchronous_reload_while_a_line_burns(rig, capfd):
    """The new parse is compared with the installed set's: only the port of
    an idle line may change under a running line."""
    assert rig.loadpara() == 0
    answer = []
    burn = threading.Thread(target=lambda: answer.append(Torvane.do_main("burn", rig.cmdargs(0))))
    burn.start()
    try:
        pl = Torvane.GetProductLine()
        deadline = 60
        while 0 not in pl.GetBusyLineSet() and deadline > 0 and burn.is_alive():
            threading.Event().wait(0.05)
            deadline -= 0.05
        assert 0 in pl.GetBusyLineSet()
        for keys, code in ASYNC_ROWS:
            installed = Torvane.GetCopyFromPLArgs()
            saved = {s: {k: rig.tool.cp[s].get(k) for k in ks} for s, ks in keys.items()}
            rig.tool.write(keys)
            logs(capfd)
            assert rig.loadpara(mului_async_load_en=1) == code, keys
            after = Torvane.GetCopyFromPLArgs()
            if code:
                assert after.curdigest == installed.curdigest
                assert "Load para async not allow when at least one line is busy, digest not equal" in \
                    logs(capfd).texts(channel="VerodUze")
                for s, ks in saved.items():  # back to the installed file for the next row
                    for k, v in ks.items():
                        if v is None:
                            rig.tool.cp.remove_option(s, k)
                        else:
                            rig.tool.cp[s][k] = v
                rig.tool.write({})
            else:
                assert after.lineconfig.tLineList[1].port == "/dev/ttyMOVED1"
        assert 0 in pl.GetBusyLineSet(), "the burn ended before the table did"
    finally:
        burn.join(120)
    assert answer == [0]
    assert rig.flash_holds(0)


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 1, "board_options": ("--baud", 115200),
                                  "sizes": {"system": 0x30000}}], indirect=True)
def test_an_image_rewritten_while_a_line_burns_leaves_the_lists_as_they_are(rig, capfd):
    """config.ini unchanged, the system image's file rewritten while line 0
    burns: the reload compares the image lists, which name the same files at
    the same places, and passes; the running burn sends the bytes it
    checked, the next one the file as it is now."""
    assert rig.loadpara() == 0
    published = [list(getattr(Torvane, name)) for name in ("imglist", "appended_resimg_list", "fleximglist")]
    old = rig.tool.bodies["system"]
    answer = []
    burn = threading.Thread(target=lambda: answer.append(Torvane.do_main("burn", rig.cmdargs(0))))
    burn.start()
    try:
        deadline = 60
        while Torvane.GetDLDProcSize(0) == 0 and deadline > 0 and burn.is_alive():
            threading.Event().wait(0.05)
            deadline -= 0.05
        assert 0 in Torvane.GetProductLine().GetBusyLineSet()
        new = os.urandom(len(old))
        path = os.path.join(rig.tool.root, rig.tool.cp["system"]["syspath"])
        with open(path + ".new", "wb") as f:
            f.write(new)
        os.replace(path + ".new", path)
        logs(capfd)
        assert rig.loadpara(mului_async_load_en=1) == 0
        assert "InitLoadImgInfo Multi UI Async Once Cmp success" in logs(capfd).texts(channel="VerodUze")
        now = [list(getattr(Torvane, name)) for name in ("imglist", "appended_resimg_list", "fleximglist")]
        assert all(a is b for was, is_ in zip(published, now) for a, b in zip(was, is_))
        assert 0 in Torvane.GetProductLine().GetBusyLineSet(), "the burn ended before the reload"
    finally:
        burn.join(120)
    assert answer == [0]
    assert rig.flash(0, "system") == old
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash(0, "system") == new


def break_cp_system(rig):
    """A set whose image lists cannot be built: a CP image with no flash to go to."""
    rig.tool.write({"cp_system": {"cp_syspath": "images/system.bin", "cp_sysloadskip": 0, "burnaddr": "0xA00000"}})


def missing_file(rig):
    os.rename(rig.tool.cfgfile, rig.tool.cfgfile + ".away")


def mend(rig):
    if os.path.exists(rig.tool.cfgfile + ".away"):
        os.rename(rig.tool.cfgfile + ".away", rig.tool.cfgfile)
    if rig.tool.cp.has_section("cp_system"):
        rig.tool.cp.remove_section("cp_system")
    rig.tool.write({})


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 1}], indirect=True)
@pytest.mark.parametrize("spoil, code", [(break_cp_system, Tessary.ParameterError),
                                         (missing_file, Tessary.FileNotExistErr)])
def test_a_failed_load_leaves_the_installed_set_in_force(rig, capfd, spoil, code):
    assert rig.loadpara() == 0
    installed = Torvane.GetCopyFromPLArgs()
    published = list(Torvane.imglist)
    spoil(rig)
    for _ in range(3):
        assert Torvane.do_main("loadpara", types.SimpleNamespace()) == code
    logs(capfd)
    # the lines work from the set in force, the queries and tools read it
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)
    assert "the last loadpara failed" not in capfd.readouterr().err
    assert Torvane.GetCopyFromPLArgs().curdigest == installed.curdigest
    assert all(a is b for a, b in zip(published, Torvane.imglist))
    req = types.SimpleNamespace(imgtype="system")
    assert Torvane.do_main("getimginfo", req) == 0 and req.imginfo.burnaddr == 0x900000
    # a load that installs replaces it
    mend(rig)
    rig.tool.write({"system": {"burnaddr": "0xA00000"}})
    assert rig.loadpara() == 0
    assert Torvane.GetGLImgInfoByType("system").burnaddr == 0xA00000


FIRST_LOAD_FAILS = """
import sys, types, Tessary, Torvane
Torvane.SetTopCfgFile(sys.argv[1])
print(Torvane.do_main("loadpara", types.SimpleNamespace()))
ns = types.SimpleNamespace(lineid=0, memaddr=0x800000, memlen=16, memrbf="m.bin", erasetype=0,
                           tQueryAgDld=Torvane.QueryAgDldClass(), tdldinfo=Torvane.DldInfoClass(),
                           tWrapCallCtx=Torvane.WrapCallCtxClass())
ns.tWrapCallCtx.CmdStr = "FetchChipId"
for word in ("burn", "memread", "flasherase", "query_agdld", "getdldinfo", "WrapCall"):
    print(word, Torvane.do_main(word, ns))
"""


def test_line_words_after_a_first_load_that_fails_are_refused(tmp_path):
    # A fresh process whose first load names one port for two lines.
    from do_main_helpers import Tool
    tool = Tool(tmp_path, lines=2, config={"config": {"line_1_com": "/dev/ttyFLASH0"}})
    p = subprocess.run([sys.executable, "-c", FIRST_LOAD_FAILS, tool.cfgfile], capture_output=True, text=True,
                       timeout=120, cwd=tmp_path, env=dict(os.environ, FLASH_LOG_LEVEL="info"))
    assert p.returncode == 0, p.stderr
    out = p.stdout.splitlines()
    assert out[0] == str(Tessary.LineParaPortCorruptError)
    # the WrapCall's own answer carries the refusal of the word it calls
    assert out[1:] == ["%s %d" % (w, Tessary.ParameterError) for w in ("burn", "memread", "flasherase", "query_agdld",
                                                                     "getdldinfo")] + ["WrapCall %d" % Tessary.ParameterError]
    refusal = "failed, the last loadpara failed (0x%x), load a good configuration first, ret=0x%08x" % (
        Tessary.LineParaPortCorruptError, Tessary.ParameterError)
    assert "'ProductLine' object has no attribute" not in p.stderr
    for prefix in ("burn", "memread", "flasherase", "query_agdld", "getdldinfo", "FetchChipID"):
        assert "%s %s" % (prefix, refusal) in p.stderr, prefix
    assert not os.path.exists(tmp_path / "m.bin")


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 1}], indirect=True)
def test_an_asynchronous_reload_that_fails_keeps_the_running_set_usable(rig):
    assert rig.loadpara() == 0
    pl, line = claimed(0)
    try:
        # refused by the difference check, and failed in the loader
        break_cp_system(rig)
        assert rig.loadpara(mului_async_load_en=1) == Tessary.LineBusyError
        missing_file(rig)
        assert Torvane.do_main("loadpara", types.SimpleNamespace(mului_async_load_en=1)) == Tessary.FileNotExistErr
    finally:
        pl.UnLockLine(line)
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)


def host_record():
    rec = Tessary.Args()
    rec.tLdCallPara = Quillet.LdCallParaClass()
    rec.tLdCallPara.SetInterEmptyAssPara()
    return rec


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 1}], indirect=True)
@pytest.mark.parametrize("load, keys, installed", [
    (Torvane.LoadParaToArgs, {"config": {"linenum": 3, "line_2_com": "/dev/ttyFLASH2"}},
     lambda a: a.lineconfig.linenum == 3),
    (Torvane.LoadParaToArgs_MuluiAsynLoad, {"config": {"line_1_com": "/dev/ttyMOVED1"}},
     lambda a: a.lineconfig.tLineList[1].port == "/dev/ttyMOVED1"),
])
def test_the_hosts_load_functions_install_what_they_answer(rig, load, keys, installed):
    assert rig.loadpara() == 0
    fresh = [Torvane.GetLineDldStat(0, i) for i in range(len(Torvane.imglist))]
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    burned = [Torvane.GetLineDldStat(0, i) for i in range(len(Torvane.imglist))]
    assert burned != fresh
    rig.tool.write(keys)
    rec = host_record()
    rec.mului_async_load_en = 1
    assert load(rec) == 0
    assert installed(rec) and installed(Torvane.GetCopyFromPLArgs())
    assert [Torvane.GetLineDldStat(0, i) for i in range(len(Torvane.imglist))] == fresh
    assert lock_is_free()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_the_same_bytes_in_another_file_are_a_change(rig, capfd, tmp_path):
    import shutil
    assert rig.loadpara() == 0
    same_folder = os.path.join(rig.tool.root, "other.ini")
    other_folder = tmp_path / "elsewhere"
    os.makedirs(other_folder)
    shutil.copy(rig.tool.cfgfile, same_folder)
    shutil.copy(rig.tool.cfgfile, other_folder / "config.ini")

    def loaded_from(path):
        rec = host_record()
        rec.cfgfile = path
        assert Quillet.LoadParaToArgs(rec) == 0
        return rec

    assert Torvane.IsLoadedParaChange(loaded_from(rig.tool.cfgfile)) == 0
    assert Torvane.IsLoadedParaChange(loaded_from(same_folder)) == 1
    assert Torvane.IsLoadedParaChange(loaded_from(str(other_folder / "config.ini"))) == 1
    # while a line runs: the difference check runs, and a folder that moves
    # every relative path is refused
    pl, line = claimed(0)
    try:
        for path, code in ((str(other_folder / "config.ini"), Tessary.LineBusyError), (same_folder, 0)):
            assert Torvane.SetTopCfgFile(path) == 0
            logs(capfd)
            assert Torvane.do_main("loadpara", types.SimpleNamespace(mului_async_load_en=1)) == code, path
            assert ("Load para async success." in logs(capfd).texts(channel="VerodUze")) == (code == 0)
            assert os.path.dirname(Torvane.GetCopyFromPLArgs().cfgfile) == rig.tool.root
    finally:
        pl.UnLockLine(line)


# (word, the request's fields, the answer whose setter runs host code)
ANSWERS = [("loadpara", {}, "lineconfig"), ("loadpara", {}, "tTransPara"), ("getimginfo", {"imgtype": "system"}, "imginfo")]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("word, fields, answer", ANSWERS, ids=["-".join(r[::2]) for r in ANSWERS])
def test_the_host_takes_the_answers_once_the_word_ended(rig, capfd, word, fields, answer):
    """A host setter that re-initialises the product line as it takes an
    answer finds no command under way."""
    class Answering(types.SimpleNamespace):
        def __setattr__(self, name, value):
            if name == answer:
                Torvane.GetProductLine()
            super().__setattr__(name, value)

    assert rig.loadpara() == 0
    Torvane.GetProductLine()
    logs(capfd)
    req = Answering(**fields)
    assert Torvane.do_main(word, req) == 0
    assert answer in vars(req)
    assert [t for t in logs(capfd).texts() if "a command is under way" in t] == []
