"""Target checks and extraction decisions over package folders that brenko
extracted and the package control synchronised: fresh, stale, modified."""
import os
import time
from pathlib import Path

import pytest

import Corrand
import Tessary
import Vantrel

from vantrel_helpers import Pkg, image_bytes, pkgflx, regen_config, resident

OK, CHECK = 0, Tessary.FileCheckErr


def same_time(pkg, targets):
    """A copy carries its own times; a run makes it within the second of the
    extraction. One time for the extracted images and the copies, so that the
    5 s margin of the later time check is measured from it exactly."""
    t = int(time.time()) - 100
    for f in [*pkg.ext.iterdir(), *Path(targets).rglob("*.bin")]:
        os.utime(f, (t, t))


def run_draw(pkg, a):
    """A draw-mode package run as the step flows drive it after an extraction."""
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(a) == OK
    v.SetExtUpdated(1)
    assert v.PkgSyncBurnBinsDrMd(a) == OK
    same_time(pkg, Path(a.bl_biname).parent)
    assert v.PkgImgTgtDrMdChk(a) == OK
    assert v.DumpExtSyncRec(a) == OK
    return v


@pytest.fixture
def draw(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap", "cp"])
    a = pkg.args()
    a.pkgflag = 1
    cfg = tmp_path / "cfg"
    a.bl_biname, a.sys_biname, a.cp_sys_biname = (str(cfg / n) for n in ("bl.bin", "sys.bin", "cp.bin"))
    a.blburnaddr, a.sysburnaddr, a.cp_sysburnaddr = 0x800000, 0x820000, 0
    return pkg, a, cfg


def decide(a):
    """The answers of the pre-extraction decision, the draw-mode post-extraction
    decision on what it loaded, and the check-only entry."""
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    pre = v.PkgPreExtNeeded(a)
    post = v.PkgDrMdPostExtNeeded(a) if pre == 0 else None
    return pre, post, Vantrel.CVantrel().PkgChkExtOnly(a)


def modify_keep_time(path):
    st = path.stat()
    data = bytearray(path.read_bytes())
    data[5] ^= 0xFF
    path.write_bytes(bytes(data))
    os.utime(path, (st.st_atime, st.st_mtime))


def touch(path, delta):
    st = path.stat()
    os.utime(path, (st.st_atime, st.st_mtime + delta))


DRAW_CASES = [
    # name, change(pkg, a, cfg), pre, post, check-only
    ("fresh", lambda p, a, c: None, 0, 0, 0),
    ("sync record missing", lambda p, a, c: p.extract(), 1, None, Tessary.PkgChkExtNeedReloadErr),
    ("package touched", lambda p, a, c: touch(p.path, 10), 1, None, Tessary.PkgChkExtNeedReloadErr),
    ("image information missing", lambda p, a, c: p.info.unlink(), Tessary.FileNotExistErr, None,
     Tessary.PkgChkExtNeedReloadErr),
    ("forward-regenerated configuration", lambda p, a, c: setattr(a, "pkg_inicfg_regened_intv", 2), 1, None,
     Tessary.PkgChkExtNeedReloadErr),
    ("target modified", lambda p, a, c: modify_keep_time(c / "sys.bin"), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("target touched", lambda p, a, c: touch(c / "bl.bin", 6), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("target touched within 5 s", lambda p, a, c: touch(c / "bl.bin", 5), 0, 0, 0),
    ("target missing", lambda p, a, c: (c / "cp.bin").unlink(), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("skipped target missing", lambda p, a, c: ((c / "cp.bin").unlink(), setattr(a, "cp_sysskip", 1)), 0, 0, 0),
    ("wrong burn address", lambda p, a, c: setattr(a, "sysburnaddr", 0x830000), 0, 1, Tessary.PkgChkExtNotPassErr),
    # an offset in AP flash, as a forward regeneration writes it, names the package's address
    ("burn address as a flash offset", lambda p, a, c: setattr(a, "sysburnaddr", 0x20000), 0, 0, 0),
    ("wrong burn address as a flash offset", lambda p, a, c: setattr(a, "sysburnaddr", 0x30000), 0, 1,
     Tessary.PkgChkExtNotPassErr),
    ("wrong burn address not compared", lambda p, a, c: (setattr(a, "sysburnaddr", 0x830000),
                                                          setattr(a, "pkg_drmd_burnaddr_nocompare", 1)), 0, 0, 0),
    ("product mismatch", lambda p, a, c: product(a, sel="A", declared="B"), 0, 0, Tessary.ParameterError),
    ("product not found", lambda p, a, c: product(a, sel="A", declared="A", found=0), 0, 0,
     Tessary.PkgProdSelectNotFindError),
]


def product(a, sel, declared=None, found=1):
    asso = a.tTransPara.GetAssoPara()
    asso.select_product_support = 1
    asso.selected_product = sel
    if declared is not None:
        asso.old_package_defined_product = declared
    asso.select_product_finded = found


@pytest.mark.parametrize("name, change, pre, post, only", DRAW_CASES, ids=[c[0] for c in DRAW_CASES])
def test_draw_mode_decisions(draw, name, change, pre, post, only):
    pkg, a, cfg = draw
    run_draw(pkg, a)
    change(pkg, a, cfg)
    assert decide(a) == (pre, post, only)


def test_single_target_check_codes(draw):
    pkg, a, cfg = draw
    v = run_draw(pkg, a)
    v.SetExtUpdated(0)
    item = v.pkginfo.ap_image
    target = cfg / "sys.bin"
    assert v.PkgChkOneTgtBin(a, item, str(target)) == OK
    item.filemsize = target.stat().st_size
    assert v.PkgChkOneTgtBin(a, item, str(target)) == OK, "a target as large as the limit passes"
    item.filemsize -= 1
    assert v.PkgChkOneTgtBin(a, item, str(target)) == Tessary.ImageSizeErr
    item.filemsize = 0xFFFFFFFF
    modify_keep_time(target)
    assert v.PkgChkOneTgtBin(a, item, str(target)) == Tessary.InvalidBodyKeyHashError
    touch(target, 3600)
    assert v.PkgChkOneTgtBin(a, item, str(target)) == CHECK
    v.SetExtUpdated(1)
    assert v.PkgChkOneTgtBin(a, item, str(target)) == Tessary.InvalidBodyKeyHashError, "times are not compared"
    os.chmod(target, 0)
    if not os.access(target, os.R_OK):  # root reads anything
        assert v.PkgChkOneTgtBin(a, item, str(target)) == Tessary.FileNotExistErr
    os.chmod(target, 0o644)
    (pkg.ext / "ap.bin").unlink()
    assert v.PkgChkOneTgtBin(a, item, str(target)) == CHECK
    assert v.PkgChkOneTgtBin(a, item, str(cfg / "none.bin")) == CHECK


def test_draw_check_lifts_only_the_bootloader_size_limit(draw):
    pkg, a, cfg = draw
    v = run_draw(pkg, a)
    v.pkginfo.bl_image.filemsize = 10
    v.PkgChkRstReset()
    assert v.PkgChkTgtBinsDrMd(a) == Tessary.ImageSizeErr
    assert v.pkg_chkresult.chk_loc_target_str_list == ["Check BL fail"]
    a.pkg_drmd_burnsize_nocheck = 1
    assert v.PkgChkTgtBinsDrMd(a) == OK
    assert v.pkginfo.bl_image.filemsize == 10, "the item keeps its limit"
    assert v.pkg_chkresult.chk_loc_target_str_list[-1] == "Check  'BL' 'AP' 'CP' Success."
    a.blskip = a.sysskip = a.cp_sysskip = 1
    assert v.PkgChkTgtBinsDrMd(a) == OK
    assert v.pkg_chkresult.chk_loc_target_str_list[-1] == "Check  Success."


def test_check_only_leaves_a_running_package_run_alone(draw):
    pkg, a, cfg = draw
    v = run_draw(pkg, a)
    texts = list(v.pkg_chkresult.chk_loc_target_str_list)
    ctl = Corrand.PkgRgMdSynCtl()
    a.tRgMdSynCtl = ctl
    modify_keep_time(cfg / "sys.bin")
    assert v.PkgChkExtOnly(a) == Tessary.PkgChkExtNotPassErr
    assert v.GetExtUpdated() == 1 and v.pkginfo.GetPrimLoaded() == 1
    assert v.pkg_chkresult.chk_loc_target_str_list == texts
    assert a.tRgMdSynCtl is ctl
    a.pkgflag = 0
    assert v.PkgChkExtOnly(a) == Tessary.ParameterError


@pytest.fixture
def regen(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap", "res1", "flx0", "ef", "prm"], pkgmode=1, product="ProdA",
              kvdata="resident_img_set=RES1")
    a = pkg.args()
    a.pkgflag = 1
    a.pkg_inicfg_regened_intv = Tessary.PkgFwdRegenedStateIntV
    a.cp_sysskip = 1
    regen_config(a, tmp_path / "regen")
    product(a, sel="ProdA")
    sub = tmp_path / "regen" / "proda_images"
    a.bl_biname, a.sys_biname = str(sub / "bl.bin"), str(sub / "ap.bin")
    res = resident(sub / "res1.bin")
    res.bindtype, res.burnaddr, res.opt_storage_type_str = "RES1", 0x100000, "ap_flash"
    a.appended_resimg_list = [res]
    f0, f1 = pkgflx(sub / "flx0.bin"), pkgflx(sub / "ef.bin")
    f0.bindtype, f0.burnaddr, f0.opt_storage_type_str = "PKGFLX0", 0x110000, "ap_flash"
    f1.bindtype, f1.burnaddr, f1.opt_storage_type_str = "PKGFLXEF", 0, "EF"
    a.pkgflx_list = [f0, f1]
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(a) == OK
    v.SetExtUpdated(1)
    assert v.PkgSyncBurnBinsRgMd(a) == OK
    same_time(pkg, sub)
    assert v.PkgChkTgtBinsRgMd(a) == OK
    assert v.pkg_chkresult.chk_loc_target_str_list == [
        "Check  'BL' 'AP' Success.", "Check  ResImg files bitmap 0x1 Success.",
        "Check  PkgFlxfiles bitmap 0x3 Success."]
    assert v.DumpExtSyncRec(a) == OK
    return pkg, a, sub


def set_on(index, **fields):
    def change(p, a, s):
        items = list(a.pkgflx_list)
        for k, val in fields.items():
            setattr(items[index], k, val)
        a.pkgflx_list = items
    return change


def set_res(**fields):
    def change(p, a, s):
        items = list(a.appended_resimg_list)
        for k, val in fields.items():
            setattr(items[0], k, val)
        a.appended_resimg_list = items
    return change


REGEN_CASES = [
    ("fresh", lambda p, a, s: None, 0, 0, 0),
    ("configuration not regenerated", lambda p, a, s: setattr(a, "pkg_inicfg_regened_intv", 0), 1, None,
     Tessary.PkgChkExtNeedReloadErr),
    ("product changed", lambda p, a, s: product(a, sel="ProdB"), 1, None, Tessary.PkgChkExtNeedReloadErr),
    ("product not found", lambda p, a, s: product(a, sel="ProdA", found=0), 0, 0, Tessary.PkgProdSelectNotFindError),
    ("fixed target modified", lambda p, a, s: modify_keep_time(s / "ap.bin"), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("resident target missing", lambda p, a, s: (s / "res1.bin").unlink(), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("resident bind type", set_res(bindtype="RES2"), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("resident address", set_res(burnaddr=0x100004), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("resident storage empty", set_res(opt_storage_type_str=""), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("flexible path spelled otherwise", set_on(0, filepath="x/../" + "flx0.bin"), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("flexible storage", set_on(0, opt_storage_type_str="cp_flash"), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("external storage unknown", set_on(1, opt_storage_type_str="EFID01"), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("external offset", set_on(1, burnaddr=0x10), 0, 1, Tessary.PkgChkExtNotPassErr),
    ("configured file another copy", lambda p, a, s: (Path(p.root / "copy.bin").write_bytes((s / "bl.bin").read_bytes()),
                                                      setattr(a, "bl_biname", str(p.root / "copy.bin"))), 0, 1,
     Tessary.PkgChkExtNotPassErr),
    ("configured file a hard link", lambda p, a, s: (os.link(s / "bl.bin", p.root / "link.bin"),
                                                     setattr(a, "bl_biname", str(p.root / "link.bin"))), 0, 0, 0),
]


@pytest.mark.parametrize("name, change, pre, post, only", REGEN_CASES, ids=[c[0] for c in REGEN_CASES])
def test_regen_mode_decisions(regen, name, change, pre, post, only):
    pkg, a, sub = regen
    change(pkg, a, sub)
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    got_pre = v.PkgPreExtNeeded(a)
    got_post = None
    if got_pre == 0:
        got_post = v.PkgRgMdPostExtNeeded(a, Corrand.PkgRgMdSynCtl())
        assert v.GetRgMdExtTgtChked() == (1 if got_post == 0 else 0)
    assert (got_pre, got_post, Vantrel.CVantrel().PkgChkExtOnly(a)) == (pre, post, only)


def test_second_bootloader_rule_of_regen_mode(regen):
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPreExtractLoad(a) == OK
    a.bootloader2_support = 1
    assert v.PkgChkTgtBinsRgMd(a) == Tessary.ParameterError, "configured but not in the package"
    a.bootloader2_support = 2
    assert v.PkgChkTgtBinsRgMd(a) == OK


def test_xpkgd_files_decide_the_product_selection_extraction(regen):
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgChkTgtBinsXPK(a) == CHECK, "nothing loaded"
    assert v.PkgPrSelGenExtLoad(a) == OK
    assert v.PkgChkTgtBinsXPK(a) == CHECK, "not copied yet"
    assert v.PkgSyncXPGDCmnMd(a) == OK
    same_time(pkg, sub)
    v.PkgChkRstReset()
    assert v.PkgXPKTgtCmnMdChk(a) == OK
    assert v.pkg_chkresult.chk_loc_target_str_list == ["Check  XPKGD file bitmap 0x1 Success."]
    w = Vantrel.CVantrel()
    w.PkgInfoReset()
    assert w.PkgPrSelGenExtNeeded(a) == 0
    modify_keep_time(sub / "prm.bin")
    w.PkgInfoReset()
    assert w.PkgPrSelGenExtNeeded(a) == 1


def test_guarded_entry_turns_a_failure_into_a_code(regen):
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPreExtractLoad(a) == OK
    # The configured file has gone: the same-file test cannot be made.
    os.unlink(a.bl_biname)
    assert v.PkgChkTgtBinsRgMd(a) == CHECK
    a.bl_biname = str(sub / "bl.bin")
    a.tTransPara = None
    with pytest.raises(AttributeError):
        v.PkgChkTgtBinsRgMd(a)
    assert v.PkgImgTgtRgMdChk(a) == CHECK


@pytest.mark.parametrize("support, sel, carried, declared, found, chged, mismatch, notfound", [
    (0, "A", "B", "C", 0, 0, 0, 0),
    (2, "A", "B", "C", 0, 0, 0, 0),
    (1, "ProdA", "proda", "ProdA", 1, 1, 0, 0),
    (1, "ProdA", "", "X", 0, 1, 1, 1),
    (1, "ProdA", "ProdA", "ProdA", 1, 0, 0, 0),
])
def test_product_selection_predicates(support, sel, carried, declared, found, chged, mismatch, notfound):
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    asso = a.tTransPara.GetAssoPara()
    asso.select_product_support, asso.selected_product = support, sel
    asso.old_package_defined_product, asso.select_product_finded = declared, found
    v = Vantrel.CVantrel()
    v.pkginfo.pkgcarg.product_name = carried
    assert (v.PkgChkRgMdSelProdChged(a), v.PkgChkDrMdSelProdMisMatch(a), v.PkgChkSelProdNotFinded(a)) == (
        chged, mismatch, notfound)
    assert v.PkgChkSelProdSup(a) == v.PkgChkRgAndDrRollSup(a) == (1 if support == 1 else 0)
    assert v.PkgInICfgRegenNeeded(a) == 1
