"""Record lists and copies as a host script holds them: an element handed out
stays valid whatever happens to its list later, list changes reach the
record, and deep copies share nothing."""
import copy
import importlib
import os
import subprocess
import sys
import textwrap
import types

import pytest

import Corrand
import Download
import Halvery
import Image
import Pellamy
import Sallow
import Tessary
import Torvane
import Vantrel


def run_isolated(body):
    """Runs `body` in a fresh interpreter, so that a crash fails the test
    instead of ending the run."""
    code = "import Tessary, Sallow, Halvery, Image\n" + textwrap.dedent(body)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, timeout=60)
    assert r.returncode == 0, r.stderr + r.stdout
    return r.stdout


def line(port):
    p = Tessary.LinePara()
    p.port = port
    return p


def stor(name, size):
    s = Sallow.StorResClass()
    s.name = name
    s.base_size = size
    return s


def test_held_elements_outlive_their_list():
    out = run_isolated("""
        a = Tessary.Args()
        for i in range(4):
            p = Tessary.LinePara(); p.port = "COM%d" % i; a.lineconfig.AddLine(p)
        x = a.lineconfig.tLineList[0]
        a.lineconfig.Reset()
        for i in range(64):
            p = Tessary.LinePara(); p.port = "other%d" % i; a.lineconfig.AddLine(p)
        x.port = x.port + "!"
        print(x.port)

        t = Tessary.TrAssoParaClass()
        s = Sallow.StorResClass(); s.name = "EF"; s.base_size = 0x1000
        t.ext_stor_dict = {"EF": s}
        got = t.GetExtStorByType("EF")
        t.reset()
        t.ext_stor_dict = {"EF%d" % i: Sallow.StorResClass() for i in range(64)}
        print(got.name, got.GetSize())

        a.tHalvery = Halvery.HalveryClass()
        h = a.tHalvery
        h.LoadStat = 5
        a.tHalvery = None
        print(h.LoadStat, a.tHalvery)
    """)
    assert out.split("\n")[:3] == ["COM0!", "EF 4096", "5 None"]


def test_list_changes_reach_the_record():
    lc = Tessary.LineConfig()
    lc.tLineList.append(line("COM1"))
    lc.tLineList += [line("COM2")]
    lc.tLineList.insert(0, line("COM0"))
    assert len(lc.tLineList) == 3
    assert lc.IsPortExist("COM2") == 1
    lc.tLineList[1].port = "COM9"
    assert [p.port for p in lc.tLineList] == ["COM0", "COM9", "COM2"]
    assert lc.IsPortExist("COM9") == 1
    del lc.tLineList[-1]
    assert lc.IsPortExist("COM2") == 0
    lc.tLineList.sort(key=lambda p: p.port, reverse=True)
    assert [p.port for p in lc.tLineList] == ["COM9", "COM0"]
    assert lc.tLineList.pop().port == "COM0"
    kept = lc.tLineList[0]
    lc.tLineList.clear()
    assert not lc.tLineList and kept.port == "COM9"


def test_list_keeps_host_list_rules():
    a = Tessary.Args()
    imgs = [Tessary.TPkgFlximg() for _ in range(3)]
    for i, f in enumerate(imgs):
        f.flexname = "P%d" % i
    a.pkgflx_list = imgs
    # assignment shares the records, as assigning a host list does
    imgs[2].burnaddr = 7
    assert a.pkgflx_list[-1].burnaddr == 7
    assert a.pkgflx_list[0] is a.pkgflx_list[0]
    assert [f.flexname for f in a.pkgflx_list[1:]] == ["P1", "P2"]
    assert imgs[1] in a.pkgflx_list
    assert a.pkgflx_list == imgs
    with pytest.raises(IndexError):
        a.pkgflx_list[3]
    with pytest.raises(TypeError):
        a.pkgflx_list.append("not a record")
    with pytest.raises(TypeError):
        a.pkgflx_list = [imgs[0], 5]
    assert len(a.pkgflx_list) == 3
    # iterating over a snapshot: changing the list meanwhile is harmless
    for f in a.pkgflx_list:
        a.pkgflx_list.clear()
    assert len(a.pkgflx_list) == 0


def test_storage_dict_is_a_dict_of_shared_records():
    t = Tessary.TrAssoParaClass()
    ef = stor("EF", 0x2000)
    t.ext_stor_dict = {"EF": ef}
    t.ext_stor_dict["NV"] = stor("NV", 0x100)
    assert sorted(t.ext_stor_dict) == ["EF", "NV"]
    ef.base_size = 0x3000
    assert t.GetExtStorByType("EF").GetSize() == 0x3000
    assert t.GetExtStorByType("NV").GetSize() == 0x100
    del t.ext_stor_dict["NV"]
    assert t.GetExtStorByType("NV") is None
    assert "EF" in t.GetExtStorDict() and len(t.GetExtStorDict()) == 1


def test_deep_copies_share_nothing():
    tp = Tessary.TransParaClass()
    tp.tAssoPara.ext_stor_dict = {"EF": stor("EF", 0x1000)}
    tp.tTransSubAPara.embedusb_hwid_list = [Tessary.USBHwidClass("1", "2")]
    c = copy.deepcopy(tp)
    c.tAssoPara.ext_stor_dict["EF"].base_size = 1
    c.tTransSubAPara.embedusb_hwid_list[0].usb_vid = "9"
    c.tAssoPara.tHalvery.LoadStat = 3
    assert tp.tAssoPara.GetExtStorByType("EF").GetSize() == 0x1000
    assert tp.tTransSubAPara.embedusb_hwid_list[0].usb_vid == "1"
    assert tp.tAssoPara.tHalvery.LoadStat == 0

    a = Tessary.Args()
    a.tTransPara = tp
    a.lineconfig.AddLine(line("COM1"))
    a.tHalvery = Halvery.HalveryClass()
    b = copy.deepcopy(a)
    assert b.tTransPara is not a.tTransPara
    b.tTransPara.AutoTerminateList = "x"
    b.lineconfig.tLineList[0].port = "COM2"
    b.tHalvery.LoadStat = 1
    assert a.tTransPara.AutoTerminateList == "" and a.lineconfig.tLineList[0].port == "COM1"
    assert a.tHalvery.LoadStat == 0

    for rec in (Tessary.TrAssoParaClass(), Tessary.LineConfig(), Tessary.TResidentImg(), Sallow.StorResClass(),
                Halvery.ProductClass(), Tessary.FlxFLNotExistErrInfo()):
        assert type(copy.deepcopy(rec)) is type(rec)


def usb_ids(rec):
    rec.embedusb_hwid_list = [Tessary.USBHwidClass("1", "2")]
    return lambda r: r.embedusb_hwid_list[0], "usb_vid"


def storages(rec):
    rec.ext_stor_dict = {"EF": stor("EF", 0x1000)}
    return lambda r: r.ext_stor_dict["EF"], "base_size"


# Records holding records that their copies below the bindings share, and
# how one is filled: a copy the host makes holds records of its own.
SHARED_HOLDERS = [(Tessary.Tconfig, usb_ids), (Tessary.TransSubAParaClass, usb_ids),
                  (Torvane.ComFilterInfoClass, usb_ids), (Tessary.StorageCfg, storages),
                  (Tessary.TrAssoParaClass, storages)]


@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("make,fill", SHARED_HOLDERS, ids=[m.__name__ for m, _ in SHARED_HOLDERS])
def test_a_copy_holds_shared_records_of_its_own(make, fill, how):
    rec = make()
    held, field = fill(rec)
    before = getattr(held(rec), field)
    c = how(rec)
    setattr(held(c), field, before * 2)
    assert held(c) is not held(rec) and getattr(held(rec), field) == before and getattr(held(c), field) == before * 2


# The result records a host's record may carry: (field, made, an answer
# stored into it, what the answer shows).
RESULT_RECORDS = [
    ("tdldinfo", Torvane.DldInfoClass, lambda r: r.UpdImgDldSize("system", 5), lambda r: r.total_dld_size),
    ("tQueryAgDld", Torvane.QueryAgDldClass, lambda r: setattr(r, "AgDownloadStatusVar", 1),
     lambda r: r.GetAgDldValid()),
    ("tRst2DldInfo", Torvane.Rst2DldInfoClass, lambda r: setattr(r, "AssSndPortCmdRspStr", b"OK\r\n"),
     lambda r: r.AssSndPortCmdRspStr),
    ("tBurnAgInfo", lambda: types.SimpleNamespace(step0_brompream_glbrst_brk=0, mului_burnag=1),
     lambda r: setattr(r, "step0_brompream_glbrst_brk", 1), lambda r: r.step0_brompream_glbrst_brk),
]


@pytest.mark.parametrize("name, make, answer, seen", RESULT_RECORDS, ids=[r[0] for r in RESULT_RECORDS])
def test_a_deep_copy_of_a_record_has_its_own_result_records(name, make, answer, seen):
    a = Tessary.Args()
    setattr(a, name, make())
    a.ser = Download.SerialPort()
    b = copy.deepcopy(a)
    assert getattr(b, name) is not getattr(a, name)
    before = seen(getattr(a, name))
    assert seen(getattr(b, name)) == before
    answer(getattr(b, name))
    assert seen(getattr(a, name)) == before and seen(getattr(b, name)) != before
    # the open port is the record's, copied or not
    assert b.ser is a.ser


STAGING_LISTS = ["imglist", "appended_resimg_list", "fleximglist", "pkgflximglist"]


@pytest.mark.parametrize("name", STAGING_LISTS)
def test_a_staging_list_keeps_the_hosts_edits(name):
    data = Torvane.InitLoadDataClass()
    held, desc = getattr(data, name), Image.ImageInfo()
    held.append(desc)
    assert len(getattr(data, name)) == 1 and getattr(data, name)[0] is desc
    with pytest.raises(TypeError):
        held.append(None)
    setattr(data, name, [Image.ImageInfo(), desc])
    assert held[1] is desc and len(held) == 2
    del held[0]
    assert list(getattr(data, name)) == [desc]


def test_a_list_the_host_holds_sees_the_placed_descriptor():
    a, data = Tessary.Args(), Torvane.InitLoadDataClass()
    a.cp_sysskip = 1  # placed as the stand-in of a skipped image
    held = data.imglist
    assert Torvane.InitLdFlhSpecImgInfo(a, data) == 0
    assert len(held) == 1 and held[data.imgidx_cp_sys].bindtype == "CP_SYSTEM"


def test_the_size_map_keeps_the_hosts_edits():
    d = Tessary.DldInfoClass()
    held = d.dld_size_dict
    held["system"] = 5
    d.dld_size_dict["bootloader"] = 7
    assert d.dld_size_dict == {"system": 5, "bootloader": 7} and list(held) == ["system", "bootloader"]
    del d.dld_size_dict["system"]
    assert held == {"bootloader": 7}
    d.UpdImgDldSize("cp_system", 3)
    assert held == {"bootloader": 7, "cp_system": 3} and d.GetImgDldSizeSelected(["bootloader", "cp_system"]) == 10
    d.dld_size_dict = {"x": 1}
    assert held == {"x": 1}
    with pytest.raises(TypeError):
        held["y"] = "not a size"
    d.reset()
    assert held == {} and d.total_dld_size == 0


class HostsChipInfo(Tessary.WrapClDvsChipInfoCtx):
    """A host's own kind of diverse context."""


def test_a_deep_copy_of_a_wrapped_call_has_its_own_context():
    mine = HostsChipInfo()
    mine.note = ["kept"]
    for ctx in (Tessary.WrapClDvsChipInfoCtx(), mine):
        ctx.SetChipName("chip")
        w = Tessary.WrapCallCtxClass()
        w.SetWrapClDvsCtx(ctx)
        assert copy.copy(w).tWrapClDvsCtx is ctx
        deep = copy.deepcopy(w).tWrapClDvsCtx
        assert type(deep) is type(ctx) and deep is not ctx and deep.GetChipName() == "chip"
        deep.SetChipName("other")
        assert ctx.GetChipName() == "chip"
        assert Tessary.WrClDivrsCtxValidator.GetObjClsMatch(deep, type(ctx)) == 1
    deep = copy.deepcopy(mine)
    assert deep.note == ["kept"] and deep.note is not mine.note


def test_copies_keep_the_attributes_the_host_added():
    a = Tessary.Args()
    a.station = ["desk 3"]
    assert copy.copy(a).station is a.station
    deep = copy.deepcopy(a)
    assert deep.station == ["desk 3"] and deep.station is not a.station
    # one object twice in what is copied stays one object in the copy
    pair = copy.deepcopy([a, a])
    assert pair[0] is pair[1]


def test_a_deep_copy_of_the_step_machine_has_its_own_items():
    ctl = Corrand.PkgRgMdSynCtl()
    ctl.SetCurStepVal(ctl.step_product_sel_gen)
    ctl.pkg_rgcfginfo.AddPkgApndResImgSet("res0")
    assert copy.copy(ctl).pkg_rgcfginfo is ctl.pkg_rgcfginfo
    deep = copy.deepcopy(types.SimpleNamespace(ctl=ctl)).ctl
    assert deep.GetCurStep() == ctl.step_product_sel_gen
    assert deep.pkg_rgcfginfo is not ctl.pkg_rgcfginfo and deep.pkg_rgcfginfo.GetPkgApndResImgSet() == {"res0"}
    assert deep.pkg_rgcfginfo.product_cfg is not ctl.pkg_rgcfginfo.product_cfg
    deep.pkg_rgcfginfo.AddPkgApndResImgSet("res1")
    assert ctl.pkg_rgcfginfo.GetPkgApndResImgSet() == {"res0"}


MODULES = ["Tessary", "Sallow", "Ferrit", "Kerrow", "Image", "Download", "Osmund", "Dravic", "Pellamy", "Halvery",
           "Corrand", "Quillet", "Vantrel", "Torvane"]
# The kinds made without arguments that are no record: objects with an
# identity of their own (the product line, the package controller, a port,
# a line's cancel token, the logger) and holders of constants or of a test.
NOT_RECORDS = {"ProductLine", "CVantrel", "SerialPort", "CancelToken", "LogMgr", "TestArgClass", "ChipIdEnumCls",
               "WrClDivrsCtxValidator"}


def made_without_arguments():
    for name in MODULES:
        for cls in vars(importlib.import_module(name)).values():
            if not isinstance(cls, type) or issubclass(cls, BaseException) or cls.__name__ in NOT_RECORDS:
                continue
            try:
                yield cls()
            except TypeError:
                pass  # made with arguments only


def test_every_record_copies():
    failed = {}
    for rec in made_without_arguments():
        for how in (copy.copy, copy.deepcopy):
            try:
                assert type(how(rec)) is type(rec) and how(rec) is not rec
            except Exception as e:
                failed[type(rec).__module__ + "." + type(rec).__name__, how.__name__] = repr(e)
    assert failed == {}


def test_choice_list_is_a_host_list():
    info = Image.ChoiceFlxFileInfo()
    items = info.flx_choice_item_list
    items.append(("0b", "b.bin"))
    items.append(("0a", "a.bin"))
    assert len(items) == 2
    assert list(items) == [("0b", "b.bin"), ("0a", "a.bin")]
    assert sorted(items) == [("0a", "a.bin"), ("0b", "b.bin")]
    assert len(info.flx_choice_item_list) == 2
    d = copy.deepcopy(items)
    d.clear()
    assert len(items) == 2


# Every member holding one of the system's records (or a list of them) that
# its owner never lacks: None is refused and the member stays.
NOT_NULLABLE = [
    ("Tessary.Args", "ap_flash_spec_images"),
    ("Tessary.Args", "apndresimg_loadskip_set"),
    ("Tessary.Args", "appended_resimg_list"),
    ("Tessary.Args", "cp_flash_spec_images"),
    ("Tessary.Args", "filter_explicitcom_list"),
    ("Tessary.Args", "flexlist"),
    ("Tessary.Args", "lineconfig"),
    ("Tessary.Args", "pkg_extract_para_list"),
    ("Tessary.Args", "pkgflx_list"),
    ("Tessary.LineConfig", "tLineList"),
    ("Tessary.PackageInfo", "pkg_extract_para_list"),
    ("Tessary.PackageInfo", "selinfo"),
    ("Tessary.StorageCfg", "ap_flash_spec_images"),
    ("Tessary.StorageCfg", "cp_flash_spec_images"),
    ("Tessary.StorageCfg", "ext_stor_dict"),
    ("Tessary.TControl", "bl1ro_version_int_append_list"),
    ("Tessary.TControl", "rom_version_int_append_list"),
    ("Tessary.TFleximg", "flx_choice_item_list"),
    ("Tessary.Tconfig", "embedusb_hwid_list"),
    ("Tessary.Tconfig", "filter_explicitcom_list"),
    ("Tessary.TrAssoParaClass", "bl1ro_version_int_append_list"),
    ("Tessary.TrAssoParaClass", "ext_stor_dict"),
    ("Tessary.TrAssoParaClass", "rom_version_int_append_list"),
    ("Tessary.TransAssoLdRslt", "t_flxfile_not_exit_errinfo"),
    ("Tessary.TransParaClass", "tAssoPara"),
    ("Tessary.TransParaClass", "tTransAssoLdRslt"),
    ("Tessary.TransParaClass", "tTransSubAPara"),
    ("Tessary.TransSubAParaClass", "embedusb_hwid_list"),
    ("Tessary.TransSubAParaClass", "filter_explicitcom_list"),
    ("Tessary.WrapCallCtxClass", "CallStepInfoRecList"),
    ("Image.ChoiceFlxFileInfo", "flx_choice_item_list"),
    ("Image.ImageHead", "ctlinfo"),
    ("Image.ImageHead", "imgbody"),
    ("Image.ImageHead", "reservearea"),
    ("Image.ImageHead", "reserved0"),
    ("Image.ImageHead", "verinfo"),
    ("Image.ImageInfo", "flx_choice_item_list"),
    ("Image.ImageInfo", "imghd"),
    ("Halvery.HalveryClass", "tFurtherSecCfg"),
    ("Halvery.ProductClass", "file_basedir_keys_list"),
    ("Halvery.ProductClass", "specific_info"),
    ("Halvery.ProductClass", "tBaseUartIniCfg"),
    ("Halvery.ProductClass", "tBaseUsbIniCfg"),
    ("Corrand.ProductCfg", "ap_flash_spec_images"),
    ("Corrand.ProductCfg", "cp_flash_spec_images"),
    ("Vantrel.CPkgCheckResult", "chk_loc_target_str_list"),
    ("Vantrel.CPkgCheckResult", "chk_sync_bins_str_list"),
    ("Pellamy.ClusterItem", "cluster_field_list"),
    ("Torvane.ComFilterInfoClass", "embedusb_hwid_list"),
    ("Torvane.ComFilterInfoClass", "filter_explicitcom_list"),
]


@pytest.mark.parametrize("cls,member", NOT_NULLABLE, ids=[f"{c}.{m}" for c, m in NOT_NULLABLE])
def test_none_for_a_record_member_is_refused(cls, member):
    module, name = cls.split(".")
    obj = getattr(importlib.import_module(module), name)()
    before = getattr(obj, member)
    with pytest.raises(TypeError):
        setattr(obj, member, None)
    assert getattr(obj, member) is not None and type(getattr(obj, member)) is type(before)


# Members the host reads but the module keeps: an edit is refused, never
# made to a copy and lost. (owner, member)
READ_ONLY_MEMBERS = [
    (lambda: Torvane.GetProductLine(), "FlashLineList"),
    (Vantrel.CPkgInfo, "pkgflx_img_list"),
    (Vantrel.CPkgInfo, "xpkgd_img_list"),
    (Vantrel.CPkgInfo, "apnd_resimg_list"),
    (Halvery.HalveryClass, "product_dict"),
    (Halvery.ProductClass, "storage_dict"),
    (Download.BREQISupListResultCls, "SupDict"),
    (Pellamy.FuseTgtBurningInfo, "burning_dict"),
]
LIST_EDITS = [lambda x: x.append(None), lambda x: x.extend([None]), lambda x: x.insert(0, None),
              lambda x: x.__iadd__([None]), lambda x: x.__setitem__(slice(0, 0), [None]), lambda x: x.clear()]
DICT_EDITS = [lambda x: x.__setitem__("k", None), lambda x: x.update(k=None), lambda x: x.setdefault("k"),
              lambda x: x.clear(), lambda x: x.popitem()]


@pytest.mark.parametrize("make,member", READ_ONLY_MEMBERS, ids=[m for _, m in READ_ONLY_MEMBERS])
def test_an_edit_of_a_member_the_module_keeps_is_refused(make, member):
    owner = make()
    held = getattr(owner, member)
    before = copy.copy(held)
    for edit in LIST_EDITS if isinstance(held, list) else DICT_EDITS:
        with pytest.raises(TypeError, match="read-only"):
            edit(held)
        assert getattr(owner, member) == before and held == before
    # a copy is the host's own, to change as it likes
    for mine in (copy.copy(held), copy.deepcopy(held), type(before)(held)):
        assert len(mine) == len(before) and type(mine) in (list, dict)


def test_the_published_sets_globals_are_the_modules_names():
    names = ("imglist", "appended_resimg_list", "fleximglist", "pkgflximglist", "pkgflag", "arg_pkg_path_val")
    assert set(names) <= set(dir(Torvane))
    star = {}
    exec("from Torvane import *", star)
    assert all(star[n] == getattr(Torvane, n) for n in names)
