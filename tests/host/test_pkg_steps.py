"""The package steps a host drives one "pkg2img" at a time: the step entry,
the pre-extraction step with the real packer, the draw-mode pass, the draw
roll-back flow, the product-selection steps and their collected items."""
import hashlib
import json
import os
import shutil
import struct

import pytest

import Corrand
import Tessary
import Vantrel

from packer_fixtures import run
from vantrel_helpers import Pkg, image_bytes, regen_config

P_ERR, F_CHK = Tessary.ParameterError, Tessary.FileCheckErr
DRAW, REGEN = Tessary.SynIniCfgBinsDrawFromPkg, Tessary.SynPkgBinsRegenIniCfgFile


def run_args(pkg, **fields):
    """The record of a package command: the packer's command and a step machine."""
    a = pkg.args()
    a.pkgflag = 1
    a.pkg_extract_exe = str(pkg.exe)
    a.pkg_extract_para_list = ["-E", "-input", str(pkg.path), "-info", str(pkg.info), "-dir", str(pkg.ext)]
    a.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    for k, v in fields.items():
        setattr(a, k, v)
    return a


def at_step(ctl, step, suc):
    """The host's moves: the marks of the earlier steps, then the step itself."""
    ctl.step_suc_bitmap = suc
    ctl.SetCurStepVal(step - 1)
    ctl.SetCurStepVal(step)


def pre_extract(v, a):
    at_step(a.tRgMdSynCtl, 3, 0b11)
    return v.Pkg2Img(a)


def draw_targets(a, folder, cp=False):
    """The configured image files a draw writes; without a CP image the configuration skips it."""
    folder.mkdir(exist_ok=True)
    a.cp_sysskip = 0 if cp else 1
    a.bl_biname, a.sys_biname, a.cp_sys_biname = (str(folder / n) for n in ("bl.bin", "sys.bin", "cp.bin"))
    a.blburnaddr, a.sysburnaddr, a.cp_sysburnaddr = 0x800000, 0x820000, 0x8800000


def test_entry_refusals_come_before_any_step_work(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap"])
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    a.pkgflag = 0
    a.tRgMdSynCtl = None
    assert v.Pkg2Img(a) == P_ERR                       # the flag first: no step machine is asked for
    a.pkgflag = 1
    assert v.Pkg2Img(a) == P_ERR
    a.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    tp, a.tTransPara = a.tTransPara, None
    assert v.Pkg2Img(a) == P_ERR
    a.tTransPara = tp
    assert v.Pkg2Img(a) == F_CHK                       # idle: post-extraction path, nothing extracted
    at_step(a.tRgMdSynCtl, 2, 0b1)
    assert v.Pkg2Img(a) == P_ERR                       # the product-selection load is the host's
    at_step(a.tRgMdSynCtl, 3, 0b1)                     # pre-extraction without the load step's mark
    assert v.Pkg2Img(a) == F_CHK
    ctl = a.tRgMdSynCtl
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap, v.extract_update) == (0b1, 0, 0)


def test_pre_extraction_runs_the_packer_only_when_the_extraction_is_stale(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap", "cp"])
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    assert pre_extract(v, a) == 0
    ctl = a.tRgMdSynCtl
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0b111, 0)
    assert (v.extract_update, ctl.GetDumpNeedStepsCnt()) == (1, 1)   # no sync record yet: extracted
    assert (ctl.GetCargSyncMode(), ctl.GetDrMdRollCondHit()) == (DRAW, 0)
    assert v.pkginfo.GetPrimLoaded() == 1 and v.pkginfo.ap_image.valid == 1
    assert v.DumpExtSyncRec(a) == 0
    mtime = pkg.info.stat().st_mtime_ns

    b = run_args(pkg)
    assert pre_extract(v, b) == 0
    assert (v.extract_update, b.tRgMdSynCtl.GetDumpNeedStepsCnt()) == (0, 0)
    assert pkg.info.stat().st_mtime_ns == mtime, "a current extraction is not redone"
    assert v.pkginfo.GetCargLoaded() == 1 and b.tRgMdSynCtl.step_suc_bitmap == 0b111


def other_package(tmp_path):
    (tmp_path / "other").mkdir()
    return Pkg(tmp_path / "other", ["bl", "ap"]).path


def copied_back(tmp_path, pkg):
    data = pkg.path.read_bytes()
    os.replace(other_package(tmp_path), pkg.path)
    (tmp_path / "copy").write_bytes(data)
    os.replace(tmp_path / "copy", pkg.path)


def failed_midway(tmp_path, pkg):
    broken = tmp_path / "broken.binpkg"
    broken.write_bytes(other_package(tmp_path).read_bytes()[:-100])
    rc, _ = run(pkg.exe, "-E", "-input", broken, "-info", pkg.info, "-dir", pkg.ext)
    assert rc != 0 and (pkg.ext / "bl.bin").read_bytes() == image_bytes("bl")  # the other's first image stands


# what follows the extraction; whether the dump then names the package extracted
AFTER_EXTRACTION = {
    "package in place": (lambda tmp_path, pkg: None, True),
    "package replaced": (lambda tmp_path, pkg: os.replace(other_package(tmp_path), pkg.path), False),
    "package replaced, then a copy of it put back": (copied_back, True),
    "the folder's record lost": (lambda tmp_path, pkg: (pkg.ext / ".img.runs" / "extracted.json").unlink(missing_ok=True), False),
    "another package's extraction failed midway": (failed_midway, False),
}


@pytest.mark.parametrize("after", AFTER_EXTRACTION)
@pytest.mark.parametrize("by_hand", [False, True], ids=["a package step", "brenko -E by hand"])
def test_a_dump_outside_a_run_records_only_the_package_extracted(tmp_path, by_hand, after):
    """A package step or the packer by hand extracts; a direct caller then
    writes the sync record outside a run: it names that package while the
    file holds it, else it is refused and the information file stays as it
    was."""
    pkg = Pkg(tmp_path, ["bl", "ap", "cp"])
    v = Vantrel.CVantrel()
    if by_hand:
        pkg.extract()
    else:
        assert pre_extract(v, run_args(pkg)) == 0
    extracted = hashlib.sha256(pkg.path.read_bytes()).hexdigest()
    act, named = AFTER_EXTRACTION[after]
    act(tmp_path, pkg)
    text = pkg.info.read_bytes()
    assert v.DumpExtSyncRec(pkg.args()) == (0 if named else F_CHK)
    if named:
        assert json.loads(pkg.info.read_text())["ExtractSyncRec"]["PackageHash"] == extracted
    else:
        assert pkg.info.read_bytes() == text


@pytest.mark.parametrize("names,pkgmode,fields,code,mode,roll", [
    (["bl", "ap"], None, {"pkg_inicfg_regened_intv": 1}, 0, DRAW, 0),
    (["bl", "ap"], None, {"pkg_inicfg_regened_intv": 2, "backward_cfg_restore_en": 1}, 0, DRAW, 1),
    (["bl", "ap"], None, {"pkg_inicfg_regened_intv": 2, "backward_cfg_restore_en": 0},
     Tessary.PkgBwdCfgRestoreDisabledErr, DRAW, 7),
    (["bl", "bl2", "ap"], None, {}, P_ERR, DRAW, 7),  # draw mode refuses a second bootloader
    (["bl", "ap"], 1, {}, 0, REGEN, 7),
    (["bl", "ap"], 2, {}, F_CHK, -1, 7),  # the loader already refuses an unknown carried mode
])
def test_pre_extraction_rules_settle_the_mode_before_the_step_counts_as_done(tmp_path, names, pkgmode, fields,
                                                                             code, mode, roll):
    pkg = Pkg(tmp_path, names, pkgmode=pkgmode, product="P1" if pkgmode else None)
    v = Vantrel.CVantrel()
    a = run_args(pkg, **fields)
    a.tRgMdSynCtl.SetDrMdRollCondHit(7)
    assert pre_extract(v, a) == code
    ctl = a.tRgMdSynCtl
    assert (ctl.GetCargSyncMode(), ctl.GetDrMdRollCondHit()) == (mode, roll)
    # the step's success bit only once every rule passed; a refusal marks the step failed
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == ((0b111, 0) if code == 0 else (0b11, 0b100))
    if code:
        assert v.Pkg2Img(_post(a)) == F_CHK, "no later step runs on a refused pre-extraction"


def _post(a):
    at_step(a.tRgMdSynCtl, 4, a.tRgMdSynCtl.step_suc_bitmap)
    return a


@pytest.mark.parametrize("damage,code", [
    ("exe", Tessary.FileNotExistErr),
    ("package", Tessary.PkgPathNotExistErr),
    ("both", Tessary.FileNotExistErr),    # the packer is looked for first
    ("corrupt", Tessary.PkgExtractErr),
])
def test_a_failed_packer_run_marks_the_step_failed(tmp_path, damage, code):
    pkg = Pkg(tmp_path, ["bl", "ap"])
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    if damage in ("exe", "both"):
        a.pkg_extract_exe = str(tmp_path / "no-packer")
    if damage in ("package", "both"):
        a.arg_pkg_path_val = str(tmp_path / "gone.binpkg")
    if damage == "corrupt":
        pkg.path.write_bytes(b"not a package")
    assert pre_extract(v, a) == code
    ctl = a.tRgMdSynCtl
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap, v.extract_update) == (0b11, 0b100, 0)


def test_plain_draw_runs_the_whole_pass_at_every_step(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap", "cp"])
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    draw_targets(a, tmp_path / "cfg", cp=True)
    assert pre_extract(v, a) == 0
    ctl = a.tRgMdSynCtl
    for step in (0, 4, 7):                              # idle, the post-extraction step, a later one
        for target in (a.bl_biname, a.sys_biname, a.cp_sys_biname):
            if os.path.exists(target):
                os.remove(target)
        at_step(ctl, step, 0b111)
        assert v.Pkg2Img(a) == 0, step
        assert ctl.step_suc_bitmap == 0b1111, step
        for target, name in ((a.bl_biname, "bl"), (a.sys_biname, "ap"), (a.cp_sys_biname, "cp")):
            with open(target, "rb") as f:
                assert f.read() == image_bytes(name), (step, name)


def test_draw_pass_refusals_and_the_skip_when_targets_are_current(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap"])
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    draw_targets(a, tmp_path / "cfg")
    assert v.PkgPostExtDrawMode(a) == P_ERR           # nothing loaded
    assert pre_extract(v, a) == 0
    a.pkg_inicfg_regened_intv = 2
    assert v.PkgPostExtDrawMode(a) == Tessary.PkgOFmtUsingCfgForPkgNFmtErr
    a.pkg_inicfg_regened_intv = 0
    exe, a.pkg_extract_exe = a.pkg_extract_exe, str(tmp_path / "no-packer")
    assert v.PkgPostExtDrawMode(a) == Tessary.FileNotExistErr
    assert v.pkg_chkresult.chkrst_need == 1 and v.pkginfo.GetPrimLoaded() == 1   # nothing reset yet
    a.pkg_extract_exe = exe
    assert v.PkgPostExtDrawMode(a) == 0 and v.extract_update == 1
    mtime = pkg.info.stat().st_mtime_ns
    a.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()            # the next run reloads the recorded extraction
    assert pre_extract(v, a) == 0 and v.extract_update == 0
    assert v.PkgPostExtDrawMode(a) == 0                # targets match it: nothing to do
    assert v.pkg_chkresult.chkrst_need == 0 and pkg.info.stat().st_mtime_ns == mtime
    a.pkgflag = 0
    assert v.PkgPostExtDrawMode(a) == P_ERR


def emptied(package, name):
    """The package rewritten with image `name` holding no bytes, as the packer
    never writes one: its record gives size 0 and the digest of nothing."""
    data = package.read_bytes()
    count, psize = struct.unpack_from("<I", data, 16)[0], struct.unpack_from("<H", data, 30)[0]
    assert data[:8].rstrip(b"\0") == b"111"
    out, pos = bytearray(data[:52 + psize]), 52 + psize
    for _ in range(count):
        rec, size = bytearray(data[pos:pos + 364]), struct.unpack_from("<I", data, pos + 76)[0]
        body = data[pos + 364:pos + 364 + size]
        if rec[:64].rstrip(b"\0") == name.encode():
            body = b""
            rec[80:336] = hashlib.sha256(b"").hexdigest().upper().encode().ljust(256, b"\0")
        struct.pack_into("<II", rec, 72, len(out), len(body))
        out += rec + body
        pos += 364 + size
    package.write_bytes(out)


@pytest.mark.parametrize("name", ["bl", "ap", "cp"])
def test_an_empty_image_in_a_package_is_never_drawn(tmp_path, name):
    """Every burn refuses an image of no bytes: the draw refuses it before it
    copies anything, and the check of the configured files refuses an empty
    copy an earlier run drew."""
    pkg = Pkg(tmp_path, ["bl", "ap", "cp"])
    emptied(pkg.path, name)
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    draw_targets(a, tmp_path / "cfg", cp=True)
    targets = {"bl": a.bl_biname, "ap": a.sys_biname, "cp": a.cp_sys_biname}
    for t in targets.values():
        with open(t, "wb") as f:
            f.write(b"the site's image")
    assert pre_extract(v, a) == 0
    assert os.path.getsize(pkg.ext / f"{name}.bin") == 0
    at_step(a.tRgMdSynCtl, 4, 0b111)
    assert v.Pkg2Img(a) == Tessary.ImageSizeErr
    for t in targets.values():
        with open(t, "rb") as f:
            assert f.read() == b"the site's image", t
    for n, t in targets.items():
        shutil.copyfile(pkg.ext / f"{n}.bin", t)
    assert v.PkgChkTgtBinsDrMd(a) == Tessary.ImageSizeErr


def test_new_format_package_is_never_drawn(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap"], pkgmode=1, product="P1")
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    assert v.PkgPreExtractLoad(a) == 0
    assert v.PkgPostExtDrawMode(a) == P_ERR


def roll_back_run(tmp_path, **fields):
    pkg = Pkg(tmp_path, ["bl", "ap"])
    v = Vantrel.CVantrel()
    a = run_args(pkg, pkg_inicfg_regened_intv=2, backward_cfg_restore_en=1, **fields)
    regen_config(a, tmp_path / "regen")
    asso = a.tTransPara.GetAssoPara()
    asso.old_package_defined_product = asso.selected_product = "P1"
    asso.select_product_finded = 1
    draw_targets(a, tmp_path / "cfg")
    assert pre_extract(v, a) == 0 and a.tRgMdSynCtl.GetDrMdRollCondHit() == 1
    return pkg, v, a


def test_draw_roll_back_runs_step_by_step(tmp_path):
    pkg, v, a = roll_back_run(tmp_path)
    ctl = a.tRgMdSynCtl
    ctl.pkg_rgcfginfo.AppendItem("system", Corrand.PkgRgCfgItem("syspath", "stale"))
    at_step(ctl, 5, 0b111)
    assert v.Pkg2Img(a) == F_CHK                       # regeneration before the post-extraction
    at_step(ctl, 4, 0b111)
    assert v.Pkg2Img(a) == 0                           # always extracts again
    assert (ctl.step_suc_bitmap, v.extract_update, ctl.GetDumpNeedStepsCnt()) == (0b1111, 1, 2)
    at_step(ctl, 5, 0b1111)
    assert v.Pkg2Img(a) == 0
    info = ctl.pkg_rgcfginfo
    assert info.GetCfgKeys() == ["package_info"]
    assert info.GetSectionItems("package_info") == {"pkg_inicfg_regened_state": "backward_restored"}
    assert ctl.cur_gen_cfg_phase == 2 and ctl.step_suc_bitmap == 0b1111   # the host marks step 5
    at_step(ctl, 6, 0b11111)
    assert v.Pkg2Img(a) == F_CHK                       # the reload is the host's
    at_step(ctl, 7, 0b111111)
    assert v.Pkg2Img(a) == 0
    assert (ctl.step_suc_bitmap, ctl.GetDumpNeedStepsCnt()) == (0b1111111, 3)
    with open(a.sys_biname, "rb") as f:
        assert f.read() == image_bytes("ap")
    at_step(ctl, 8, 0b1111111)
    assert v.Pkg2Img(a) == 0
    assert ctl.step_suc_bitmap == 0xFF and ctl.step_fail_bitmap == 0
    fresh = Vantrel.CVantrel()                         # the record on disk matches the drawn targets
    assert fresh.PkgPreExtractLoad(a) == 0 and fresh.PkgDrMdPostExtNeeded(a) == 0


@pytest.mark.parametrize("on_args,key,value,code", [
    (True, "backward_cfg_restore_en", 0, Tessary.PkgBwdCfgRestoreDisabledErr),
    (False, "selected_product", "P2", P_ERR),                  # not the old packages' product
    (False, "select_product_finded", 0, Tessary.PkgProdSelectNotFindError),
])
def test_draw_roll_back_target_sync_refusals_leave_the_step_unmarked(tmp_path, on_args, key, value, code):
    pkg, v, a = roll_back_run(tmp_path)
    ctl = a.tRgMdSynCtl
    at_step(ctl, 4, 0b111)
    assert v.Pkg2Img(a) == 0
    setattr(a if on_args else a.tTransPara.GetAssoPara(), key, value)
    at_step(ctl, 7, 0b111111)
    assert v.Pkg2Img(a) == code
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0b111111, 0)
    assert not os.path.exists(a.sys_biname)


def test_draw_roll_back_needs_product_selection(tmp_path):
    pkg, v, a = roll_back_run(tmp_path)
    a.tTransPara.GetAssoPara().select_product_support = 0
    at_step(a.tRgMdSynCtl, 4, 0b111)
    assert v.Pkg2Img(a) == P_ERR
    assert a.tRgMdSynCtl.step_suc_bitmap == 0b111


def prsel_run(tmp_path, pkgmode=1, names=("bl", "ap", "prm", "base"), product="P1"):
    pkg = Pkg(tmp_path, list(names), pkgmode=pkgmode, product=product)
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    regen_config(a, tmp_path / "regen")
    asso = a.tTransPara.GetAssoPara()
    asso.old_package_defined_product = "OLD"
    asso.selected_product = product or "OLD"
    at_step(a.tRgMdSynCtl, 1, 0)
    return pkg, v, a


def test_product_selection_generation_copies_the_extra_data_and_collects_the_items(tmp_path):
    pkg, v, a = prsel_run(tmp_path)
    ctl = a.tRgMdSynCtl
    assert v.Pkg2Img(a) == 0
    folder = tmp_path / "regen" / "p1_images"
    assert sorted(os.listdir(folder)) == [".img.runs", ".img.sync.tmp", "base.bin", "prm.bin"]
    assert (folder / "prm.bin").read_bytes() == image_bytes("prm")
    items = ctl.pkg_rgcfginfo.GetSectionItems("package_info")
    assert list(items.items()) == [("selected_product", "P1"), ("xpk_prmgrcfg", str(folder / "prm.bin"))]
    assert (ctl.GetCargSyncMode(), ctl.cur_gen_cfg_phase, ctl.gen_cfg_phase_mask_bitmap) == (REGEN, 1, 0)
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0, 0)     # the host marks step 1
    assert (v.extract_update, ctl.GetDumpNeedStepsCnt()) == (1, 1)
    assert v.Pkg2Img(a) == P_ERR                       # the phase is current: not ready again
    ctl.step_suc_bitmap = 1
    assert v.PkgProdSelFlow(a) == F_CHK                # not available once step 1 is marked


def test_product_selection_of_an_old_package_names_the_configured_product(tmp_path):
    pkg, v, a = prsel_run(tmp_path, pkgmode=None, names=("bl", "ap"), product=None)
    assert v.Pkg2Img(a) == 0
    ctl = a.tRgMdSynCtl
    assert ctl.pkg_rgcfginfo.GetSectionItems("package_info") == {"selected_product": "OLD"}
    assert (ctl.GetCargSyncMode(), ctl.cur_gen_cfg_phase) == (DRAW, 1)


@pytest.mark.parametrize("pkgmode,names,code,items", [
    (0, ("bl", "ap"), P_ERR, None),  # carried draw mode: PkgPrSelGenExtLoad refuses it
    (1, ("bl", "ap", "base"), F_CHK, {"selected_product": "P1"}),  # extra data without its product file
])
def test_product_selection_refusals_leave_the_phase_none(tmp_path, pkgmode, names, code, items):
    pkg, v, a = prsel_run(tmp_path, pkgmode=pkgmode, names=names)
    ctl = a.tRgMdSynCtl
    assert v.Pkg2Img(a) == code
    assert ctl.cur_gen_cfg_phase == 0
    assert ctl.pkg_rgcfginfo.GetSectionItems("package_info") == items


def test_without_product_selection_the_phase_is_masked_and_nothing_runs(tmp_path):
    pkg, v, a = prsel_run(tmp_path)
    a.tTransPara.GetAssoPara().select_product_support = 0
    os.remove(pkg.info)
    assert v.Pkg2Img(a) == 0
    ctl = a.tRgMdSynCtl
    assert (ctl.gen_cfg_phase_mask_bitmap, ctl.cur_gen_cfg_phase, v.extract_update) == (1, 0, 0)
    assert not pkg.info.exists()
    assert v.PkgProdSelLoad(a) == 0


def test_extra_data_product_file_must_be_valid(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "prm", "base"])
    v = Vantrel.CVantrel()
    a = run_args(pkg)
    v.PkgInfoReset()
    assert v.PkgLoadPrimXPKGOnly(a) == 0
    items = v.pkginfo.xpkgd_img_list
    prm = v.PkgPrSelGenXPKDPRM(a)
    assert prm.bindtype == "XPKGDPRM" and prm.GetFileName() == "prm.bin"
    assert v.PkgPrSelGenXPKNeed(a) == 1
    for it in items:
        if it.valid == 1 and it.bindtype == "XPKGDPRM":
            it.valid = 0
    assert v.PkgPrSelGenXPKDPRM(a) is None


def test_backup_dictionary_hand_over(tmp_path):
    v = Vantrel.CVantrel()
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    want = {"bootloader": ("headpath", "blpath"), "system": ("headpath", "syspath"),
            "cp_system": ("headpath", "cp_syspath")}
    code, d = v.PkgBackupDictFill(a)
    assert code == 0 and d == want and list(d) == list(want)
    assert v.PkgRgRegenBkupCfg(a) == P_ERR             # no step machine
    a.tTransPara.GetAssoPara().select_product_support = 1
    assert v.PkgDrRollMdGenBkupCfg(a) == 0             # skipped before the step machine is asked for
    a.tTransPara.GetAssoPara().select_product_support = 0
    a.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    for op in (v.PkgRgRegenBkupCfg, v.PkgDrRollMdGenBkupCfg):
        assert op(a) == 0
        got = a.tRgMdSynCtl.pkg_rgcfginfo.GetBkupRestoreDict()
        assert [(k, tuple(p)) for k, p in got.items()] == list(want.items())
    assert v.PkgDrRollMdGenStorCfg(Tessary.Args()) == 0
