"""Names a host script reaches on the modules: the forwarders and the module
lock of Torvane, its shared image lists and port snapshot, the tool
directory of a packaged host, Vantrel's companions, and the line objects'
operations and contexts."""
import importlib
import os
import re
import subprocess
import sys
import threading
import time
import types

import pytest

import Download
import Dravic
import Ferrit
import Halvery
import Osmund
import Pellamy
import Quillet
import Tessary
import Torvane
import Vantrel

from do_main_helpers import rig  # noqa: F401
from host_names import NAMES

ONE = [{"lines": 1, "boards": 0}]
LIST_NAMES = ("imglist", "appended_resimg_list", "fleximglist", "pkgflximglist")


def test_regen_forwarder_answers_the_regeneration():
    assert Torvane.RegenCfgFile(Tessary.Args()) == Tessary.ParameterError


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_host_holding_the_module_lock_delays_a_load(rig):
    lock = Torvane.tGlobalLock
    result = []
    with lock:
        assert lock.locked()
        t = threading.Thread(target=lambda: result.append(rig.loadpara()))
        t.start()
        time.sleep(0.3)
        # the load waits for the lock without holding the GIL: this thread runs
        assert t.is_alive() and not result
        assert lock.acquire(False) is False and lock.acquire(timeout=0.05) is False
    t.join(30)
    assert result == [0] and not lock.locked()
    with pytest.raises(RuntimeError):
        lock.release()
    with pytest.raises(ValueError):
        lock.acquire(False, 1)


NAN, INF = float("nan"), float("inf")


# The module lock refuses a call as the host's own lock refuses it.
@pytest.mark.parametrize("blocking,timeout", [(True, NAN), (False, NAN), (False, 1), (True, -2), (True, INF),
                                              (True, 1e10)])
def test_the_module_lock_refuses_a_timeout_as_the_hosts_lock(blocking, timeout):
    with pytest.raises(Exception) as own:
        threading.Lock().acquire(blocking, timeout)
    with pytest.raises(own.type) as got:
        if Torvane.tGlobalLock.acquire(blocking, timeout):
            Torvane.tGlobalLock.release()
    if own.type is ValueError:  # the host's own overflow texts differ between its paths
        assert str(got.value) == str(own.value)


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_image_lists_are_one_list_per_published_set(rig):
    assert rig.loadpara() == 0
    first = {name: getattr(Torvane, name) for name in LIST_NAMES}
    for name in LIST_NAMES:
        assert getattr(Torvane, name) is first[name], name
    assert [i.imgtype for i in first["imglist"]][:3] == ["agentboot", "bootloader", "system"]
    assert rig.loadpara() == 0
    for name in LIST_NAMES:
        assert getattr(Torvane, name) is not first[name], name
        assert getattr(Torvane, name) is getattr(Torvane, name), name


LIST_COM = r"""
import os, sys
import Torvane
root = sys.argv[1]
for name in ("ttyUSB7", "ttyUSB8"):
    os.makedirs(os.path.join(root, "class", "tty", name, "device"))
Torvane.SetSysfsRoot(root)
Torvane.list_com()
print(repr([d for d, _ in Torvane.plist]))
"""


def test_list_com_lists_the_start_up_snapshot(tmp_path):
    # ports that appear after the import are not the snapshot's
    env = dict(os.environ, FLASH_LOG_LEVEL="info")
    p = subprocess.run([sys.executable, "-c", LIST_COM, str(tmp_path / "sys")], env=env, capture_output=True,
                       text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    plist = eval(p.stdout.strip().splitlines()[-1])
    listed = [line.split("- Port : ", 1)[1].split(", busy")[0] for line in p.stderr.splitlines() if "- Port : " in line]
    assert listed == plist
    assert "/dev/ttyUSB7" not in listed
    if not plist:
        assert "No useful port!" in p.stderr


# A packaged host: its packager sets sys.frozen and sys.executable before the
# tools' first import. argv: the executable, the value of "frozen" (or
# "absent"), the module.
PACKAGED = r"""
import importlib.util, os, sys
exe, frozen, name = sys.argv[1:4]
sys.executable = exe
if frozen != "absent":
    sys.frozen = eval(frozen)
print(__import__(name).GetPyExeScriptDir())
print(os.path.dirname(importlib.util.find_spec(name).origin))
"""


@pytest.mark.parametrize("module", ["Pellamy", "Halvery", "Quillet"])
@pytest.mark.parametrize("frozen", ["True", "False", "None", "absent"])
def test_tool_dir_of_a_packaged_host(module, frozen, tmp_path):
    exe = str(tmp_path / "pack" / ".." / "tool" / "flasher")
    host = subprocess.run([sys.executable, "-c", PACKAGED, exe, frozen, module], capture_output=True, text=True,
                          timeout=60)
    assert host.returncode == 0, host.stderr
    tool, own = host.stdout.splitlines()[-2:]
    # presence counts, not the value
    assert tool == (own if frozen == "absent" else str(tmp_path / "tool"))


def test_vantrel_names_its_companions():
    import Corrand
    import Halvery as H
    import Sallow
    for name, mod in (("Corrand", Corrand), ("Halvery", H), ("Quillet", Quillet), ("Tessary", Tessary),
                      ("Sallow", Sallow)):
        assert getattr(Vantrel, name) is mod
    assert Vantrel.Tessary.ParameterError == Tessary.ParameterError
    assert isinstance(Vantrel.tLogMgr, Vantrel.LogMgr)
    mgr = Vantrel.LogMgr()
    mgr.AddMod("HostNames")
    mgr.ModLog("HostNames").log("a host channel")


@pytest.mark.parametrize("rig", [{"lines": 1, "board_options": ("--start-in-system",),
                                  "config": {"control": {"detect": 1, "atreset": "at+qvrst=delay,200"}}}],
                         indirect=True)
def test_burn_after_detection_through_an_at_reset(rig):
    assert rig.loadpara() == 0
    assert rig.loaded.detect == 1
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)
    assert Torvane.GetLineATResetRsp(0) == b"OK\r\n"
    events = rig.boards[0].events()
    assert [e for e in events if e.startswith("at at+qvrst=delay,200")], events
    assert "at reset download" in events and "rx garbage" not in events


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_whole_burn_keeps_the_records_until_it_writes_them(rig):
    assert rig.loadpara() == 0
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    slots = range(len(Torvane.imglist))
    done = [Torvane.GetLineDldStat(0, i) for i in slots]
    assert Tessary.gdldsuccess in done
    # a burn that fails before any image leaves the host's records as they were
    ret = Torvane.do_main("burn", rig.cmdargs(0, cli_port="/dev/ttyFLASHnone"))
    assert ret != 0
    assert [Torvane.GetLineDldStat(0, i) for i in slots] == done


def signatures(op):
    """The parameter names after self of each overload of a bound operation
    (of a class: of its constructor), from its signature; a class without a
    constructor of its own takes none."""
    if isinstance(op, type):
        op = op.__init__
        if not (op.__doc__ or "").startswith("__init__("):
            return {()}
    doc = op.__doc__ or ""
    heads = [doc.split("\n", 1)[0]]
    if heads[0].endswith("(*args, **kwargs)") and "\n1. " in doc:
        heads = re.findall(r"^\d+\. (.*)$", doc, re.M)
    out = set()
    for head in heads:
        inner = head[head.index("(") + 1:head.rindex(")")] if "(" in head else ""
        names = [p.split(":")[0].strip() for p in inner.split(", ") if p]
        out.add(tuple(n for n in names if n not in ("self", "*args", "**kwargs", "/")))
    return out


def parameters(op):
    """The parameter names of an operation that has one form."""
    (one,) = signatures(op)
    return one


def names_of(row):
    """A row's names, each with the parameter names it gives (a bare name: none)."""
    return {m[1]: tuple(p.strip() for p in m[2].split(",")) if m[2] else ()
            for m in re.finditer(r"(\w+)(?:\(([^)]*)\))?", row)}


MODULES = ("Tessary", "Sallow", "Ferrit", "Kerrow", "Image", "Download", "Dravic", "Osmund", "Halvery", "Corrand",
           "Quillet", "Vantrel", "Pellamy", "Torvane")


def test_every_owner_offers_its_names():
    roots = {name: importlib.import_module(name) for name in MODULES}
    roots["line"] = Torvane.GetProductLine().GetLineById(0)
    wrong = []
    for path, row in NAMES.items():
        owner = roots[path.split(".")[0]]
        for part in path.split(".")[1:]:
            owner = getattr(owner, part)
        for name, params in names_of(row).items():
            if not hasattr(owner, name):
                wrong.append((path, name, "missing"))
                continue
            value = getattr(owner, name)
            if callable(value) and signatures(value) != {params}:
                wrong.append((path, name, signatures(value)))
    assert wrong == []


# Keyword forms of the rows, called as a host writes them.
KEYWORD_CALLS = [
    ("Ferrit setters", lambda: [
        Ferrit.ChipCtlParaCls().SetVerifyFlhSzNeed(VerifyFlhSzNeed=1),
        Ferrit.ChipCtlParaCls().SetAPFlhSize(ApFlhSz=4), Ferrit.ChipCtlParaCls().SetCPFlhSize(CpFlhSz=1),
        Ferrit.ExtFlhDldCtlIECls().SetExtFlhDldCtl(ExtFlhPwrCtlNeed=1, ExtFlhPwrCtlGpio=5, ExtFlhPCtlGpioLvl=0),
        Ferrit.ExtFlhDldCtlIECls().SetExtFlhFreqSeq(FreqSeq=3),
        Ferrit.BoardCtlParaCls().SetPwrIO18Or33(PwrIO18_or_33=1),
        Osmund.PrRunTmCtlParaCls().SetRunTmCtlEn(RunTmCtlEn=2),
        Torvane.PrRunTmCtlParaCls().SetChipCtlParaEn(ChipCtlParaEn=3),
        Torvane.PrRunTmCtlParaCls().SetBoardCtlParaEn(BoardCtlParaEn=1)], [None] * 9),
    ("chip element packs", lambda: _chip_element(), bytes([0x20, 2, 3, 4])),
    ("Assign", lambda: _read_cell_reserved(), 7),
    ("CalLenWithCrc8", lambda: (Osmund.CalLenWithCrc8(Len=3), Download.CalLenWithCrc8(Len=3)),
     (Osmund.CalLenWithCrc8(3),) * 2),
    ("trans", lambda: (Osmund.trans(s=b"\x0a"), Download.trans(s=b"\x0a"), Torvane.trans(s=b"\x0a"),
                       Dravic.trans(s=b"\x0a"), Vantrel.trans(data=b"\x0a")),
     ("0a", "0a", "b'\\x0a'", "b'\\x0a'", "b'\\x0a'")),
]


def _chip_element():
    c = Ferrit.ChipCtlParaCls()
    c.SetVerifyFlhSzNeed(VerifyFlhSzNeed=1)
    c.SetAPFlhSize(ApFlhSz=4)
    c.SetCPFlhSize(CpFlhSz=1)
    return c.to_bytes()


def _read_cell_reserved():
    c = Dravic.LPCEFuseReadCell()
    c.Assign(data=7)
    return c.Reserved


@pytest.mark.parametrize("name,call,answer", KEYWORD_CALLS, ids=[k[0] for k in KEYWORD_CALLS])
def test_keyword_forms(name, call, answer):
    assert call() == answer


@pytest.mark.parametrize("module", ["Download", "Osmund", "Quillet"])
def test_listed_names_are_the_reachable_ones(module):
    mod = importlib.import_module(module)
    star = {}
    exec(f"from {module} import *", star)
    public = {n for n in names_of(NAMES[module]) if not n.startswith("_")}
    assert public - set(dir(mod)) == set()
    assert public - set(star) == set()
    # every listed name is reachable
    assert [n for n in dir(mod) if not hasattr(mod, n)] == []


def test_both_loader_managers_offer_the_same_operations():
    import Osmund

    def ops(cls):
        return {n: parameters(getattr(cls, n)) for n in dir(cls) if not n.startswith("_")}

    assert ops(Osmund.LPCManage) == ops(Torvane.LineLPCManage)


def test_the_product_line_class_gives_the_one_instance():
    pl = Torvane.tProductLine
    assert Torvane.ProductLine() is pl and Torvane.ProductLine._INSTANCE is pl and Torvane.GetProductLine() is pl
    with pytest.raises(TypeError):
        Torvane.ProductLine(1)


def test_the_image_lock_is_released_as_the_hosts_lock_is():
    line = Torvane.GetProductLine().GetLineById(0)
    with pytest.raises(RuntimeError, match="release unlocked lock"):
        line.ImageUnLock()
    assert line.ImageLock() is True
    assert line.ImageUnLock() is True
    with pytest.raises(RuntimeError, match="release unlocked lock"):
        line.ImageUnLock()


def test_line_collaborators_share_the_line():
    line = Torvane.GetProductLine().GetLineById(0)
    assert line.tDLDMgr.ModName == line.tLPCMgr.ModName == line.tBl1SecDldCtx.ModName == line.ModName
    line.SetCurAgNewDldSucAndRV(1, 0x305)
    assert (line.CurAgNewDldAndSuc, line.AgNewDldSucFdBkRomVerInt) == (1, 0x305)
    line.ClrCurAgNewDldSucAndRV()
    assert line.GetCurAgNewDldSucAndRV() == (0, 0)
    ctx = line.tBl1SecDldCtx
    ctx.SetBl1SecDldLastNegoSuc()
    assert line.ChkBl1SecDldLastNegoSuc() == 1
    ctx.SetBl1SecDldLastNegoFail()
    assert line.ChkBl1SecDldLastNegoSuc() == 0
    chip = line.tCatchedChipInfo
    chip.UpdCatchedInfoByFdBkData(b"qv305m2".ljust(16, b"\0") + (1).to_bytes(4, "little") + bytes(12))
    assert line.tCatchedChipInfo.GetCatchedChipMatch305M2_V1() == 1
    chip.reset()
    # a context made by the host keeps its line
    op = Torvane.FlashOperation("ThreadHost")
    own = Torvane.FlashSecCtlCtx(op)
    del op
    own.SetFeedBackPubK(b"\x02" * 33)
    assert own.ModName == "ThreadHost" and own.GetFeedBackPubK() == b"\x02" * 33
    assert Torvane.GetProductLine().GetLineById(0).GetCliFlag(Tessary.Args()) == 0


# The one parameter each of these declares a type for, as the host reads it;
# every other bound function declares none.
DECLARED = {
    **{name: ("tInitLoadData", "InitLoadDataClass")
       for name in ("InitLdAPSpecImgInfo", "InitLdCPSpecImgInfo", "InitLdFlhSpecImgInfo", "InitLdMUIAsynCompare",
                    "InitLdMuluiAsynCmp", "InitLdOnceImgProc", "InitLdOnceImgInfo")},
    "GetGlobalImgDldInfo": ("tdldinfo", "DldInfoClass"),
    "FlashLineOne.GetDldInfo": ("tdldinfo", "DldInfoClass"),
    "ChkComCustFiltered": ("tFilterInfoClass", "ComFilterInfoClass"),
    "FlashOperation.DoQueryAgDld": ("tQueryAgDld", "QueryAgDldClass"),
}


def test_declared_parameter_types():
    import inspect
    for path, (param, type_name) in DECLARED.items():
        owner = Torvane
        for part in path.split(".")[:-1]:
            owner = getattr(owner, part)
        f = getattr(owner, path.split(".")[-1])
        assert f.__annotations__ == {param: getattr(Torvane, type_name)}, path
        assert f.__qualname__ == path and f.__module__ == "Torvane"
        assert all(p.default is inspect.Parameter.empty for p in inspect.signature(f).parameters.values())
    assert getattr(Torvane.GetLineDetStat, "__annotations__", {}) == {}
    # one form, so its text names its parameters
    for name in ("ChkComCustFiltered", "CheckEmbHwidListFiltered"):
        head = getattr(Torvane, name).__doc__.split("\n", 1)[0]
        assert head.startswith(name + "(hwid: str, ") and "*args" not in head

