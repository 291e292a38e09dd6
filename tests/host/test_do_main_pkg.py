"""The package words through do_main: pkg2img and chkpkgimg without a
configured package, and a whole run on a package that brenko links from ARM
ELF fixtures, drawn, loaded and burned into boardsim."""
import json
import os
import types

import pytest

import Corrand
import Tessary
import Torvane

from burn_helpers import burned
from do_main_helpers import rig, limits, logs, Rig, Tool, MODULE_CHANNEL  # noqa: F401
from packer_fixtures import build_elf, objcopy_bin, private_brenko, run
from vantrel_helpers import MEM_H

NO_PKG = [{"lines": 1, "boards": 0}]  # examples/config.ini: pkgflag = 0

WORDS = {
    # word: (entry text, the product line's text, the word's failure prefix)
    "pkg2img": ("do_main: cmd pkg2img", "Pkg2Img failed, pkgflag not configured, ret = 0x2", "pkg2img"),
    "chkpkgimg": ("do_main: cmd chkpkg", "ChkPkgImg failed, pkgflag not configured, ret = 0x2", "chkpkg"),
}


def top(capfd):
    return logs(capfd).texts(channel=MODULE_CHANNEL)


@pytest.mark.parametrize("rig", NO_PKG, indirect=True)
@pytest.mark.parametrize("word", sorted(WORDS))
@pytest.mark.parametrize("lineid", [None, 0, 7])
def test_without_pkgflag_both_words_answer_parameter_error(rig, capfd, word, lineid):
    assert rig.loadpara() == 0
    ctl = Corrand.PkgRgMdSynCtl()
    ctl.SetCurStepVal(ctl.step_prextract)
    req = types.SimpleNamespace(tRgMdSynCtl=ctl)
    if lineid is not None:
        req.lineid = lineid
    logs(capfd)
    assert Torvane.do_main(word, req) == Tessary.ParameterError
    entry, service, prefix = WORDS[word]
    # untagged, on the module channel; the line number plays no part
    assert top(capfd) == [entry, service, "%s failed, ret=0x00000002" % prefix]
    assert (ctl.GetSucBitMap(), ctl.GetFailBitMap()) == (0, 0)
    # the module lock is free again
    assert Torvane.do_main("chkoptstor", types.SimpleNamespace()) == Tessary.OptStorNotSupErr


# ---- a whole package run, as a host drives it

BL_ADDR, AP_ADDR = 0x800000, 0x820000


class PkgRig:
    """A package that brenko links from ARM ELF fixtures (bootloader and
    system), and a tool folder whose config.ini draws from it, with one board."""

    def __init__(self, tmp_path, ap_addr=AP_ADDR, sys_burnaddr=None, mem=lambda text: text, config=None):
        exe = private_brenko(tmp_path)
        src = tmp_path / "src"
        self.refs = {}
        self.ap_addr = ap_addr
        for name, origin in (("bootloader", BL_ADDR), ("system", ap_addr)):
            elf, _ = build_elf(src, name, origin)
            self.refs[name] = objcopy_bin(elf, src / f"{name}.bin")
        (src / "mem.h").write_text(mem(MEM_H.replace("#define AP_ADDR 0x%08x" % AP_ADDR, "#define AP_ADDR 0x%08x" % ap_addr)))
        (tmp_path / "pkg").mkdir()
        self.pkg = tmp_path / "pkg" / "fw.binpkg"
        rc, err = run(exe, "-M", "-input", src / "bootloader.bin", "-addrname", "BL_ADDR", "-flashsize", "BL_SIZE",
                      "-input", src / "system.bin", "-addrname", "AP_ADDR", "-flashsize", "AP_SIZE",
                      "-def", src / "mem.h", "-outfile", self.pkg)
        assert rc == 0, err
        (tmp_path / "site").mkdir()
        sections = {"package_info": {"pkgflag": 1, "pkg_extract_exe": exe, "arg_pkg_path_val": self.pkg},
                    "system": {"burnaddr": hex(ap_addr if sys_burnaddr is None else sys_burnaddr)}}
        for section, keys in (config or {}).items():
            sections.setdefault(section, {}).update(keys)
        self.rig = Rig(tmp_path / "site", lines=1, config=sections)
        self.ctl = Corrand.PkgRgMdSynCtl()

    def pkg2img(self, step, mark_before=()):
        """The host marks the steps it carried out itself, sets `step` and
        calls pkg2img."""
        for m in mark_before:
            getattr(self.ctl, m)()
        self.ctl.SetCurStepVal(step)
        return Torvane.do_main("pkg2img", types.SimpleNamespace(tRgMdSynCtl=self.ctl))

    def flash(self, image):
        board = self.rig.boards[0]
        addr = BL_ADDR if image == "bootloader" else self.ap_addr
        return burned(board, "ap_flash", addr - Tessary.APFlashBaseAddr, len(self.refs[image]))


@pytest.fixture
def pkgrig(tmp_path):
    r = PkgRig(tmp_path)
    yield r
    r.rig.close()


def test_pkg2img_loadpara_and_burn_on_a_package(pkgrig, capfd):
    r = pkgrig
    assert r.rig.loadpara() == 0
    images = os.path.join(r.rig.tool.root, "images")
    logs(capfd)
    # (step, steps the host marked before, result, "pkg2img success" logged)
    for step, marks, ret, success in [
        (1, (), 0, False),  # no product selection
        (2, ("SetPrSelGenSuc",), Tessary.ParameterError, False),  # the load step is the host's own
        (3, ("SetPrSelLoadSuc",), 0, False),  # extraction with the packer
        (4, (), 0, True),  # the draw pass closes a draw-mode run
    ]:
        assert r.pkg2img(step, marks) == ret, step
        texts = top(capfd)
        assert texts[0] == "do_main: cmd pkg2img"
        assert ("pkg2img success" in texts) == success, step
        assert ("pkg2img failed, ret=0x%08x" % ret in texts) == (ret != 0), step
    assert r.ctl.GetCargSyncMode() == Tessary.SynIniCfgBinsDrawFromPkg
    for name in ("bootloader", "system"):
        with open(os.path.join(images, name + ".bin"), "rb") as f:
            assert f.read() == r.refs[name]
    # the check against the package leaves the host's machine alone
    before = (r.ctl.step_cur, r.ctl.step_suc_bitmap, r.ctl.step_fail_bitmap)
    assert Torvane.do_main("chkpkgimg", types.SimpleNamespace(tRgMdSynCtl=r.ctl)) == 0
    assert "chkpkg success" in top(capfd)
    assert (r.ctl.step_cur, r.ctl.step_suc_bitmap, r.ctl.step_fail_bitmap) == before
    # the drawn images are what the next load and burn use
    assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
    assert Torvane.do_main("burn", r.rig.cmdargs(0)) == 0
    assert r.flash("bootloader") == r.refs["bootloader"] and r.flash("system") == r.refs["system"]


def test_pkg2img_without_a_step_machine(pkgrig, capfd):
    assert pkgrig.rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("pkg2img", types.SimpleNamespace()) == Tessary.ParameterError
    captured = logs(capfd)
    assert "Pkg2Img step err, tRgMdSynCtl para not exist" in captured.texts()  # the package control's channel
    assert captured.texts(channel=MODULE_CHANNEL) == ["do_main: cmd pkg2img", "pkg2img failed, ret=0x00000002"]


def test_package_codes_pass_unchanged_with_the_failure_text(pkgrig, capfd):
    r = pkgrig
    assert r.rig.loadpara() == 0
    assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
    assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0
    # a target the draw pass cannot write
    sysbin = os.path.join(r.rig.tool.root, "images", "system.bin")
    os.remove(sysbin)
    os.mkdir(sysbin)
    logs(capfd)
    ret = r.pkg2img(4)
    assert ret not in (0, Tessary.UnknownImageError)
    assert top(capfd) == ["do_main: cmd pkg2img", "pkg2img failed, ret=0x%08x" % ret]
    ret = Torvane.do_main("chkpkgimg", types.SimpleNamespace())
    assert ret not in (0, Tessary.UnknownImageError)
    assert top(capfd) == ["do_main: cmd chkpkg", "chkpkg failed, ret=0x%08x" % ret]
    # the lock is free: the next load runs
    os.rmdir(sysbin)
    assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0


def test_preldpara_of_another_file_leaves_the_windows_of_a_package_step(tmp_path, capfd, limits):
    """The draw pass compares the package's system address (past the first
    MiB) with the configured offset in the windows of the installed set
    (4 MiB AP), whatever a pre-load of a 1 MiB file has published since."""
    r = PkgRig(tmp_path, ap_addr=0x920000, sys_burnaddr=0x120000)
    try:
        assert r.rig.loadpara() == 0
        assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
        assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0
        small = Tool(tmp_path / "small", lines=1, config={"storage_cfg": {"ap_flash_size": "0x100000"}})
        assert Torvane.SetTopCfgFile(small.cfgfile) == 0
        assert Torvane.do_main("preldpara", types.SimpleNamespace()) == 0
        assert Tessary.APFlashMaxSize == 0x100000
        assert Torvane.SetTopCfgFile(r.rig.tool.cfgfile) == 0
        logs(capfd)
        assert r.pkg2img(4) == 0
        captured = logs(capfd)
        assert "PkgChkTgtBinsDrMd not match lna" not in captured.texts()
        assert "pkg2img success" in captured.texts(channel=MODULE_CHANNEL)
        with open(os.path.join(r.rig.tool.root, "images", "system.bin"), "rb") as f:
            assert f.read() == r.refs["system"]
    finally:
        r.rig.close()



def folder_at_system(r):
    sysbin = os.path.join(r.rig.tool.root, "images", "system.bin")
    os.remove(sysbin)
    os.mkdir(sysbin)
    return "system"


@pytest.mark.parametrize("rig_options, before_draw, code, said", [
    # the package's bootloader is larger than the flash size it declares
    ({"mem": lambda t: t.replace("#define BL_SIZE 0x10000", "#define BL_SIZE 0x10")}, None, Tessary.ImageSizeErr,
     "exceed max size 0x10"),
    # config.ini burns the system elsewhere than the package does: the
    # refusal names the image and both addresses
    ({"sys_burnaddr": AP_ADDR + 0x1000}, None, Tessary.ParameterError,
     "PkgChkTgtBinsDrMd not match lna: system at 0x%x in the package, 0x%x in config.ini" % (AP_ADDR, AP_ADDR + 0x1000)),
    # the system's configured file is a folder
    ({}, folder_at_system, Tessary.FileCheckErr, None),
], ids=["size", "address", "target"])
def test_a_refused_draw_step_leaves_every_configured_image(tmp_path, capfd, rig_options, before_draw, code, said):
    r = PkgRig(tmp_path, **rig_options)
    try:
        assert r.rig.loadpara() == 0
        assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
        assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0
        gone = before_draw(r) if before_draw else None
        logs(capfd)
        assert r.pkg2img(4) == code
        captured = logs(capfd)
        assert "pkg2img success" not in captured.texts(channel=MODULE_CHANNEL)
        errors = captured.texts(level="ERROR")
        assert said is None or any(said in e for e in errors), errors
        for name in ("bootloader", "system"):
            if name != gone:
                with open(os.path.join(r.rig.tool.root, "images", name + ".bin"), "rb") as f:
                    assert f.read() == r.rig.tool.bodies[name], name
    finally:
        r.rig.close()


@pytest.mark.parametrize("rig_options", [
    # the package's bootloader is larger than the flash size it declares
    {"mem": lambda t: t.replace("#define BL_SIZE 0x10000", "#define BL_SIZE 0x10")},
    # config.ini places the bootloader elsewhere than the package does
    {"config": {"bootloader": {"burnaddr": hex(BL_ADDR + 0x1000)}}},
], ids=["size", "address"])
def test_a_skipped_image_is_not_drawn(tmp_path, capfd, rig_options):
    """A bootloader config.ini skips is neither judged nor drawn: a bad
    package entry for it leaves its configured file, the system is drawn."""
    options = dict(rig_options)
    config = options.pop("config", {})
    config.setdefault("bootloader", {})["blloadskip"] = 1
    r = PkgRig(tmp_path, config=config, **options)
    try:
        assert r.rig.loadpara() == 0
        assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
        assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0
        logs(capfd)
        assert r.pkg2img(4) == 0
        assert "pkg2img success" in top(capfd)
        images = os.path.join(r.rig.tool.root, "images")
        with open(os.path.join(images, "bootloader.bin"), "rb") as f:
            assert f.read() == r.rig.tool.bodies["bootloader"]
        with open(os.path.join(images, "system.bin"), "rb") as f:
            assert f.read() == r.refs["system"]
    finally:
        r.rig.close()


def test_a_record_restored_between_steps_is_not_taken_for_a_lost_one(pkgrig):
    """The images folder's run record is removed, a draw step refused after
    it looked there, the record restored: the next draw step leaves it a
    record that was never lost."""
    r = pkgrig
    images = os.path.join(r.rig.tool.root, "images")
    record = os.path.join(images, ".img.runs", "runs.json")
    assert r.rig.loadpara() == 0
    assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
    assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0 and r.pkg2img(4) == 0
    with open(record, "rb") as f:
        saved = f.read()
    os.remove(record)
    r.ctl = Corrand.PkgRgMdSynCtl()
    assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
    assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0
    folder_at_system(r)
    assert r.pkg2img(4) == Tessary.FileCheckErr
    os.rmdir(os.path.join(images, "system.bin"))
    with open(record, "wb") as f:
        f.write(saved)
    assert r.pkg2img(4) == 0
    with open(record) as f:
        assert "rebuilt" not in json.load(f)


def test_a_burn_after_a_draw_sends_the_drawn_images(tmp_path, capfd):
    """With genhead = 1 a burn keeps its prepared images for the next; a
    draw that replaces the configured files makes them stale: the next burn
    sends the package's images, without a load in between."""
    r = PkgRig(tmp_path)
    try:
        r.rig.tool.write({"control": {"genhead": 1}})
        assert r.rig.loadpara() == 0
        assert Torvane.do_main("burn", r.rig.cmdargs(0)) == 0
        assert r.pkg2img(1) == 0 and r.pkg2img(2, ("SetPrSelGenSuc",)) == Tessary.ParameterError
        assert r.pkg2img(3, ("SetPrSelLoadSuc",)) == 0 and r.pkg2img(4) == 0
        assert Torvane.do_main("chkpkgimg", types.SimpleNamespace(tRgMdSynCtl=r.ctl)) == 0
        assert Torvane.do_main("burn", r.rig.cmdargs(0)) == 0
        assert r.flash("bootloader") == r.refs["bootloader"] and r.flash("system") == r.refs["system"]
    finally:
        r.rig.close()
