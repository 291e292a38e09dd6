"""Regeneration-mode package runs: a package that the real brenko built from
ARM ELF images, extracted by the post-extraction packer run, its images
placed in the regeneration folder, config.ini regenerated from the collected
items and reloaded, the targets synchronised and the sync record written;
and the failures of the packer run, the step machine and the item builders."""
import configparser
import contextlib
import hashlib
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

import Corrand
import Quillet
import Tessary
import Vantrel

from do_main_helpers import limits, running  # noqa: F401
from packer_fixtures import build_elf, objcopy_bin, private_brenko, run

OK, P_ERR, F_CHK = 0, Tessary.ParameterError, Tessary.FileCheckErr

MEM_H = """\
#define BL_ADDR 0x00800000
#define BL_SIZE 0x10000
#define AP_ADDR 0x00820000
#define AP_SIZE 0x40000
#define CP_ADDR 0x08800000
#define CP_SIZE 0x20000
#define EF_ADDR 0x10000200
#define PKGFLX1_ADDR 0x00910000
#define SMALL_SIZE 0x10000
#define PT_ADDR 0x00920000
#define PT_SIZE 0x1000
"""

# The memory layout of a package with a partition table.
LAYOUT = {"loadAddr": "PT_ADDR", "loadSize": "PT_SIZE",
          "module": [{"address": "AP_ADDR", "length": "AP_SIZE", "attribute": 1, "valid": 1, "rsvd": [0, 0]}]}

# name: (link address, address macro, size macro, package type)
IMAGES = {
    "bl": (0x800000, "BL_ADDR", "BL_SIZE"),
    "ap": (0x820000, "AP_ADDR", "AP_SIZE"),
    "cp": (0x8800000, "CP_ADDR", "CP_SIZE"),
    "res1": (0x900000, "RES1_ADDR", "SMALL_SIZE"),
    "ef": (0x10000200, "EF_ADDR", "SMALL_SIZE"),
    "flx1": (0x910000, "PKGFLX1_ADDR", "SMALL_SIZE"),
}
EF_BASE, EF_SIZE = 0x10000000, 0x100000

CONFIG = """\
[config]
linenum = 1
line_0_com = /dev/ttyFLASH0
baud = 115200

[package_info]
pkgflag = 1
pkg_extract_exe = {exe}
arg_pkg_path_val = pkg/fw.binpkg
backward_cfg_restore_en = 1

[storage_cfg]
opt_storage_list = ap_flash,cp_flash,EF
ap_flash_size = 0x400000
ext_stor_info = NAME:EF,BASE_LNA:{ef_base:x},BASE_SIZE:{ef_size:x}

[bootloader]
blpath = old/bl.bin
burnaddr = 0x0

[system]
syspath = old/sys.bin
burnaddr = 0x20000

[cp_system]
cp_syspath = old/cp.bin
burnaddr = 0x0
"""


class Bench:
    """A tool folder with brenko, a package built from ARM ELF files and a
    config.ini that names it for regeneration mode."""

    def __init__(self, root, res_type="RES1", ptt=False):
        self.root = Path(root)
        self.exe = private_brenko(self.root)
        src = self.root / "src"
        (src).mkdir()
        # The packer names the resident image's type after its address macro.
        (src / "mem.h").write_text(MEM_H + f"#define {res_type}_ADDR 0x00900000\n")
        images = dict(IMAGES, res1=(0x900000, f"{res_type}_ADDR", "SMALL_SIZE"))
        cmd = ["-m"]
        self.refs = {}
        for name, (origin, addr, size) in images.items():
            elf, _ = build_elf(src, name, origin)
            self.refs[name] = objcopy_bin(elf, src / f"{name}.ref")
            cmd += ["-input", elf, "-addrname", addr, "-flashsize", size]
        pkgdir = self.root / "pkg"
        pkgdir.mkdir()
        cmd += ["-def", src / "mem.h", "-outfile", pkgdir / "fw.elf", "-PkgMode", "1", "-productname", "ProdA",
                "-kvdata", f"resident_img_set={res_type}"]
        if ptt:
            (src / "layout.json").write_text(json.dumps(LAYOUT))
            cmd += ["-ptt", src / "layout.json", "-banoldtool", "1"]
        assert run(self.exe, *cmd) == (0, "")
        assert run(self.exe, "-g", pkgdir / "fw.elf") == (0, "")
        self.pkg = pkgdir / "fw.binpkg"
        self.info = pkgdir / "imagedata.json"
        self.ext = pkgdir / "pkg_extract_tmp"
        self.regen = self.root / "regen"
        old = self.root / "old"
        old.mkdir()
        for n in ("bl", "sys", "cp"):
            (old / f"{n}.bin").write_bytes(b"old " + n.encode())
        self.cfg = self.root / "config.ini"
        self.cfg.write_text(CONFIG.format(exe=self.exe, ef_base=EF_BASE, ef_size=EF_SIZE))

    def load(self, ctl=None):
        a = Quillet.Args()
        a.cfgfile = str(self.cfg)
        a.tLdCallPara = Quillet.LdCallParaClass()
        a.tLdCallPara.SetInterEmptyAssPara()
        assert Quillet.LoadParaToArgs(a) == 0
        # The configuration reads a regeneration folder only with product
        # selection on; this bench selects no product and names it here.
        a.tTransPara.GetAssoPara().pkg_bins_regen_targetdir = str(self.regen)
        if ctl is not None:
            a.tRgMdSynCtl = ctl
        return a

    def extract_by_hand(self):
        assert run(self.exe, "-E", "-input", self.pkg, "-info", self.info, "-dir", self.ext) == (0, "")


def pre_extraction(v, a, ctl):
    """What the run's first three steps leave: the package model loaded from
    the extraction on disk, the flags and the dump counter cleared, steps
    1 to 3 marked successful and the package's regeneration mode settled."""
    v.PkgInfoReset()
    v.PkgChkRstReset()
    v.ResetExtUpdated()
    v.ResetRgMdExtTgtChked()
    v.PkgResetDumpExtNeed(a)
    assert v.PkgPreExtractLoad(a) == OK
    for step, mark in ((1, ctl.SetPrSelGenSuc), (2, ctl.SetPrSelLoadSuc), (3, ctl.SetPreExtSuc)):
        ctl.SetCurStepVal(step)
        mark()
    ctl.SetCargSyncMode(Tessary.SynPkgBinsRegenIniCfgFile)
    ctl.SetPrSelGenCfgMasked()


def extracted_by_hand(bench):
    """The bench's package extracted by hand and its configuration loaded,
    the first three steps done: (the controller, the record, the steps)."""
    bench.extract_by_hand()
    assert Quillet.SetTopCfgFile(str(bench.cfg)) == 0
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    return v, a, ctl


def step(v, a, ctl, number):
    ctl.SetCurStepVal(number)
    return v.PkgPostExtRegenMode(a)


@pytest.fixture
def bench(tmp_path):
    b = Bench(tmp_path)
    b.extract_by_hand()
    assert Quillet.SetTopCfgFile(str(b.cfg)) == 0
    return b


def items_of(ctl):
    info = ctl.pkg_rgcfginfo
    return {s: list((info.GetSectionItems(s) or {}).items()) for s in info.GetCfgKeys()}


def test_regeneration_maps_addresses_in_the_records_windows(bench, limits):
    """The items take their offsets from the windows of the loaded record
    (4 MiB AP), not from the published ones a later pre-load made 1 MiB."""
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    small = Quillet.Args()
    small.ap_flash_size, small.cp_flash_size, small.cp_flash_base_addr = 0x100000, 0x100000, 0x8800000
    Tessary.ConstUpdateFromCfg(small)
    assert Tessary.APFlashMaxSize == 0x100000
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    assert step(v, a, ctl, 4) == OK
    assert step(v, a, ctl, 5) == OK
    items = items_of(ctl)
    assert ("burnaddr", "0x100000") in items["RES1"]
    assert items["pkgflx1"][1:3] == [("burnaddr", "0x110000"), ("storage_type", "ap_flash")]


def test_regeneration_run_from_extraction_to_record(bench):
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)

    # Post-extraction: the extraction on disk carries no sync record yet, so
    # the packer runs again and the model is reloaded; a file the package does
    # not name stays.
    stale = bench.ext / "stale.bin"
    stale.write_bytes(b"not the package's")
    assert step(v, a, ctl, 4) == OK
    assert ctl.GetSucBitMap() == 0xF and ctl.GetFailBitMap() == 0
    assert (v.GetExtUpdated(), v.GetRgMdExtTgtChked(), ctl.GetDumpNeedStepsCnt()) == (1, 0, 1)
    assert stale.read_bytes() == b"not the package's" and v.pkginfo.GetPrimLoaded() == 1
    assert sorted(n for n in os.listdir(bench.root / "pkg") if n != ".img.runs") == ["fw.binpkg", "imagedata.json",
                                                                                    "pkg_extract_tmp"]
    assert staged_left(bench) == []
    assert json.loads(bench.info.read_text())["imagepath"] == f"{bench.ext}/"

    # Regeneration: the images go to the regeneration folder, the items describe them.
    assert step(v, a, ctl, 5) == OK
    assert ctl.GetSucBitMap() == 0xF, "the host marks the regeneration step"
    r = str(bench.regen)
    assert items_of(ctl) == {
        "package_info": [("pkg_inicfg_regened_state", "forward_regened")],
        "bootloader": [("blpath", f"{r}/bl.bin"), ("burnaddr", "0x0")],
        "system": [("syspath", f"{r}/ap.bin"), ("burnaddr", "0x20000")],
        "cp_system": [("cp_syspath", f"{r}/cp.bin"), ("burnaddr", "0x0")],
        "RES1": [("filepath", f"{r}/res1.bin"), ("burnaddr", "0x100000"), ("appended_resident_idx", "0")],
        "pkgflx0": [("filepath", f"{r}/ef.bin"), ("burnaddr", "0x200"), ("storage_type", "EF"),
                    ("bindtype", "PKGFLXEF")],
        "pkgflx1": [("filepath", f"{r}/flx1.bin"), ("burnaddr", "0x110000"), ("storage_type", "ap_flash"),
                    ("bindtype", "PKGFLX1")],
    }
    assert ctl.pkg_rgcfginfo.GetPkgApndResImgSet() == {"RES1"}
    assert ctl.cur_gen_cfg_phase == ctl.post_ext_gen_cfg_phase and ctl.GetRegenTgtCopyUpdFlag() == 1
    for name, ref in bench.refs.items():
        assert (bench.regen / f"{name}.bin").read_bytes() == ref == (bench.ext / f"{name}.bin").read_bytes()

    # The host has config.ini regenerated forwards; Python's reader agrees.
    assert Quillet.RegenCfgFile(a) == OK
    cp = configparser.ConfigParser()
    assert cp.read(bench.cfg) == [str(bench.cfg)]
    assert cp["package_info"]["pkg_inicfg_regened_state"] == "forward_regened"
    assert (cp["bootloader"]["blpath"], cp["system"]["syspath"]) == (f"{r}/bl.bin", f"{r}/ap.bin")
    assert cp["system"]["burnaddr"] == "0x20000" and cp["cp_system"]["cp_syspath"] == f"{r}/cp.bin"
    assert dict(cp["RES1"]) == {"filepath": f"{r}/res1.bin", "burnaddr": "0x100000", "appended_resident_idx": "0"}
    assert cp["pkgflx0"]["storage_type"] == "EF" and cp["pkgflx1"]["bindtype"] == "PKGFLX1"
    ctl.SetRegenSuc()

    # Reload, then target synchronisation on the reloaded parameters.
    a = bench.load(ctl)
    assert a.bl_biname == f"{r}/bl.bin" and [p.filepath for p in a.pkgflx_list] == [f"{r}/ef.bin", f"{r}/flx1.bin"]
    ctl.SetCurStepVal(6)
    ctl.SetReloadSuc()
    assert step(v, a, ctl, 7) == OK
    assert ctl.GetSucBitMap() == 0x7F and (v.GetRgMdExtTgtChked(), ctl.GetDumpNeedStepsCnt()) == (1, 2)

    # Record dump: the sync record names the package.
    assert step(v, a, ctl, 8) == OK and ctl.GetSucBitMap() == 0xFF
    rec = json.loads(bench.info.read_text())["ExtractSyncRec"]
    assert rec["PackagePath"] == str(bench.pkg) and rec["PackageSize"] == bench.pkg.stat().st_size

    # A second run finds everything current: no packer run, no copy, no dump.
    ctl2 = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl2)
    pre_extraction(v, a, ctl2)
    ext_inode = bench.ext.stat().st_ino
    info_text = bench.info.read_text()
    assert step(v, a, ctl2, 4) == OK
    assert (v.GetExtUpdated(), v.GetRgMdExtTgtChked(), ctl2.GetDumpNeedStepsCnt()) == (0, 1, 0)
    assert bench.ext.stat().st_ino == ext_inode
    assert step(v, a, ctl2, 5) == OK and ctl2.GetRegenTgtCopyUpdFlag() == 0
    for n in (5, 6):
        ctl2.SetCurStepVal(n)
        (ctl2.SetRegenSuc if n == 5 else ctl2.SetReloadSuc)()
    assert step(v, a, ctl2, 7) == OK and step(v, a, ctl2, 8) == OK
    assert ctl2.GetSucBitMap() == 0xFF and bench.info.read_text() == info_text


def test_partition_table_is_regenerated_and_synchronised_as_a_flexible_image(tmp_path):
    """A package that -t passes, with a partition table, on the regeneration road."""
    bench = Bench(tmp_path, ptt=True)
    assert run(bench.exe, "-t", "-pm", bench.pkg) == (0, "")
    v, a, ctl = extracted_by_hand(bench)
    assert step(v, a, ctl, 4) == OK and step(v, a, ctl, 5) == OK
    r = str(bench.regen)
    assert items_of(ctl)["pkgflx2"] == [("filepath", f"{r}/partition_table.bin"), ("burnaddr", "0x120000"),
                                        ("storage_type", "ap_flash"), ("bindtype", "PKGFLXPT")]
    assert (bench.regen / "partition_table.bin").read_bytes() == (bench.ext / "partition_table.bin").read_bytes()
    assert Quillet.RegenCfgFile(a) == OK
    ctl.SetRegenSuc()
    a = bench.load(ctl)
    assert [p.filepath for p in a.pkgflx_list][-1] == f"{r}/partition_table.bin"
    ctl.SetCurStepVal(6)
    ctl.SetReloadSuc()
    assert step(v, a, ctl, 7) == OK and step(v, a, ctl, 8) == OK


FAKE_PACKERS = {
    # name: (script body, expected result)
    "fails": ("exit 3", Tessary.PkgExtractErr),
    "hangs": ("exec sleep 30", Tessary.PkgExtractErr),
    "killed": ("kill -9 $$", Tessary.PkgExtractErr),
    # Writes a half extraction and a fresh information file, then fails.
    "half": ('mkdir -p "$7"; echo "{}" > "$5"; echo junk > "$7/bl.bin"; echo junk > "$7/new.bin"; exit 1', Tessary.PkgExtractErr),
    # Ends well but leaves no information file, or one that lists nothing.
    "no information": ("exit 0", Tessary.PkgExtractErr),
    "unreadable information": ('mkdir -p "$7"; echo "{}" > "$5"; echo junk > "$7/bl.bin"; exit 0', Tessary.PkgExtractErr),
    # A whole, readable extraction, and a failing exit code: only the code decides.
    "complete, then fails": ('"$(dirname "$0")/tool/brenko" "$@" || exit 9; exit 1', Tessary.PkgExtractErr),
    "unstartable": (None, P_ERR),
    "missing": (None, Tessary.FileNotExistErr),
}


def run_with_packer(bench, exe):
    """A controller after pre-extraction, with `exe` as the packer."""
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    a.pkg_extract_exe = str(exe)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    return v, a, ctl


def staged_left(bench):
    """What runs staged and left in the private areas beside the package and
    in the extraction folder."""
    return [n for d in (bench.root / "pkg", bench.ext) if (d / ".img.runs").is_dir()
            for n in os.listdir(d / ".img.runs") if n not in ("lock", "runs.json", "runs.seen", "extracted.json")]


def extraction(bench):
    """The extraction folder's files and the information file, as bytes."""
    return {p: p.read_bytes() for p in sorted(bench.ext.iterdir()) if p.name != ".img.runs"}, bench.info.read_bytes()


@contextlib.contextmanager
def packer_time_limit(ms):
    old_limit = Vantrel.GetPackerTimeLimitMs()
    Vantrel.SetPackerTimeLimitMs(ms)
    try:
        yield
    finally:
        Vantrel.SetPackerTimeLimitMs(old_limit)


@pytest.mark.parametrize("kind", FAKE_PACKERS)
def test_failing_packer_leaves_the_old_extraction(bench, kind, tmp_path):
    body, want = FAKE_PACKERS[kind]
    fake = tmp_path / "fake_packer"
    if body is not None:
        fake.write_text("#!/bin/sh\n" + body + "\n")
        fake.chmod(0o755)
    elif kind == "unstartable":
        fake.write_text("not a program\n")
        fake.chmod(0o644)
    v, a, ctl = run_with_packer(bench, fake)
    before = extraction(bench)
    with packer_time_limit(500):
        t0 = time.monotonic()
        assert step(v, a, ctl, 4) == want
        assert time.monotonic() - t0 < 10
    assert ctl.GetFailBitMap() == 0x8 and ctl.GetSucBitMap() == 0x7
    assert (v.GetExtUpdated(), ctl.GetDumpNeedStepsCnt()) == (0, 0)
    assert v.PkgModelAnyLoaded() == (kind == "missing"), "the model is emptied once the packer is found"
    assert extraction(bench) == before
    assert sorted(n for n in os.listdir(bench.root / "pkg") if n != ".img.runs") == ["fw.binpkg", "imagedata.json",
                                                                                    "pkg_extract_tmp"]
    assert staged_left(bench) == []
    # Once the packer is mended, the run goes again from pre-extraction.
    a.pkg_extract_exe = str(bench.exe)
    pre_extraction(v, a, ctl)
    assert step(v, a, ctl, 4) == OK and ctl.GetSucBitMap() == 0xF


def test_packer_time_limit_ends_what_a_wrapper_started(bench, tmp_path):
    # The wrapper leaves a child that would rewrite the extraction after the
    # limit, and hangs itself.
    pidfile = tmp_path / "child.pid"
    fake = tmp_path / "wrapper_packer"
    fake.write_text("#!/bin/sh\n"
                    f"(sleep 1.5; echo late > '{bench.info}'; echo late > '{bench.ext}/bl.bin') &\n"
                    f"echo $! > '{pidfile}'\n"
                    "exec sleep 30\n")
    fake.chmod(0o755)
    v, a, ctl = run_with_packer(bench, fake)
    before = extraction(bench)
    with packer_time_limit(300):
        assert step(v, a, ctl, 4) == Tessary.PkgExtractErr
    child = int(pidfile.read_text())
    assert not running(child)  # gone, or a zombie nobody reaped: it runs nothing
    time.sleep(2)
    assert extraction(bench) == before


def test_nothing_a_packer_started_writes_after_its_output_is_in_place(bench, tmp_path):
    # The wrapper ends well, leaving a child holding the new files open.
    fake = tmp_path / "wrapper_packer"
    fake.write_text("#!/bin/sh\n"
                    f"'{bench.exe}' \"$@\" || exit $?\n"
                    '(exec 3>>"$5" 4>>"$7/bl.bin"; sleep 1.5; echo late >&3; echo late >&4) &\n'
                    "exit 0\n")
    fake.chmod(0o755)
    v, a, ctl = run_with_packer(bench, fake)
    assert step(v, a, ctl, 4) == OK
    after = extraction(bench)
    time.sleep(2)
    assert extraction(bench) == after


def test_packer_time_limit_is_never_off():
    with pytest.raises(ValueError):
        Vantrel.SetPackerTimeLimitMs(0)
    assert Vantrel.GetPackerTimeLimitMs() > 0


def test_extraction_folder_holding_the_package_is_extracted_in_place(bench):
    # An extraction folder that holds the package keeps it beside the images.
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    pkgdir = str(bench.root / "pkg")
    a.pkg_extract_para_list = ["-E", "-input", str(bench.pkg), "-info", str(bench.info), "-dir", pkgdir]
    a.pkg_extract_dir = pkgdir
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    assert step(v, a, ctl, 4) == OK
    assert bench.pkg.exists() and (bench.root / "pkg" / "bl.bin").read_bytes() == bench.refs["bl"]


def test_information_file_inside_the_extraction_folder(bench, tmp_path):
    # A failure leaves the folder and the file in it as they were; a success
    # replaces the images and the file and keeps a file the package does not name.
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    info = bench.ext / "imagedata.json"
    os.replace(bench.info, info)
    a.arg_chk_info_path = str(info)
    a.pkg_extract_para_list = ["-E", "-input", str(bench.pkg), "-info", str(info), "-dir", str(bench.ext)]
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    before = {p.name: p.read_bytes() for p in bench.ext.iterdir() if p.is_file()}
    fake = tmp_path / "fake_packer"
    fake.write_text('#!/bin/sh\nmkdir -p "$7"; echo "{}" > "$5"; exit 1\n')
    fake.chmod(0o755)
    a.pkg_extract_exe = str(fake)
    assert step(v, a, ctl, 4) == Tessary.PkgExtractErr
    assert {p.name: p.read_bytes() for p in bench.ext.iterdir() if p.is_file()} == before
    a.pkg_extract_exe = str(bench.exe)
    pre_extraction(v, a, ctl)
    (bench.ext / "foreign.bin").write_bytes(b"not the package's")
    assert step(v, a, ctl, 4) == OK
    assert sorted(p.name for p in bench.ext.iterdir()) == sorted(set(before) | {"foreign.bin", ".img.runs"})
    assert (bench.ext / "foreign.bin").read_bytes() == b"not the package's"
    assert json.loads(info.read_text())["imagepath"] == f"{bench.ext}/"


def listed_in(info, *files, hashes=None):
    doc = json.loads(info.read_text())
    doc["imageinfo"] += [{"name": f, "file": f, "type": "RES", "addr": 0, "hash": (hashes or {}).get(f, "0")}
                         for f in files]
    info.write_text(json.dumps(doc))


def test_extraction_removes_only_images_the_old_information_file_listed(bench):
    # Of the images only the old information file lists, the extraction takes
    # away those still as an extraction wrote them (the listed SHA-256) that
    # are no guarded file; a site's file under a listed name stays. It
    # replaces each listed image with a new file, so a second name of the old
    # one keeps the old file.
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    (bench.ext / "gone.bin").write_bytes(b"an old image")
    (bench.ext / "site.bin").write_bytes(b"the site's file")
    (bench.ext / "configured.bin").write_bytes(b"the configured image")
    a.bl_biname = str(bench.ext / "configured.bin")
    sums = {f: hashlib.sha256((bench.ext / f).read_bytes()).hexdigest().upper()
            for f in ("gone.bin", "configured.bin")}
    listed_in(bench.info, "gone.bin", "site.bin", "configured.bin", "../fw.binpkg", hashes=sums)
    os.link(bench.ext / "ap.bin", bench.root / "ap-other-name.bin")
    old_inode = (bench.ext / "ap.bin").stat().st_ino
    assert step(v, a, ctl, 4) == OK
    assert not (bench.ext / "gone.bin").exists()
    assert (bench.ext / "site.bin").read_bytes() == b"the site's file"
    assert (bench.ext / "configured.bin").read_bytes() == b"the configured image"
    assert bench.pkg.exists()
    assert (bench.ext / "ap.bin").read_bytes() == bench.refs["ap"]
    assert (bench.ext / "ap.bin").stat().st_ino != old_inode
    assert (bench.root / "ap-other-name.bin").stat().st_ino == old_inode


@pytest.mark.parametrize("victim", ["package", "folder", "config.ini"])
def test_extraction_that_would_replace_a_guarded_file_changes_nothing(bench, victim):
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    cfg_before = bench.cfg.read_bytes()
    if victim == "config.ini":
        # The information file configured onto the configuration file.
        a.pkg_extract_para_list = ["-E", "-input", str(bench.pkg), "-info", str(bench.cfg), "-dir", str(bench.ext)]
    elif victim == "package":
        # The package itself stands where the packer puts an image.
        os.replace(bench.ext / "ap.bin", bench.ext / "ap.bak")
        os.link(bench.pkg, bench.ext / "ap.bin")
    else:
        os.replace(bench.ext / "ap.bin", bench.ext / "ap.bak")
        (bench.ext / "ap.bin").mkdir()
    def contents():
        return {p.name: p.is_dir() or p.read_bytes() for p in bench.ext.iterdir() if p.name != ".img.runs"}

    before = contents()
    info_before = bench.info.read_bytes()
    assert step(v, a, ctl, 4) == Tessary.PkgExtractErr
    assert contents() == before and bench.info.read_bytes() == info_before
    assert bench.cfg.read_bytes() == cfg_before
    assert sorted(n for n in os.listdir(bench.root / "pkg") if n != ".img.runs") == ["fw.binpkg", "imagedata.json",
                                                                                    "pkg_extract_tmp"]
    assert staged_left(bench) == []


# ---- the step machine -------------------------------------------------------------

def loaded_controller(bench, ctl):
    a = bench.load(ctl)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    return v, a


def test_refusals_leave_the_step_machine_unmarked(bench):
    ctl = Corrand.PkgRgMdSynCtl()
    v, a = loaded_controller(bench, ctl)
    a.pkgflag = 0
    assert v.PkgPostExtRegenMode(a) == P_ERR
    a.pkgflag = 1
    bare = bench.load()
    assert v.PkgPostExtRegenMode(bare) == P_ERR
    cases = [(0, F_CHK), (3, F_CHK), (6, F_CHK), (9, F_CHK), (5, F_CHK), (7, F_CHK), (8, F_CHK)]
    for number, want in cases:
        assert step(v, a, ctl, number) == want, number
    assert (ctl.GetSucBitMap(), ctl.GetFailBitMap()) == (0x7, 0)
    ctl.SetCurStepVal(3)
    assert step(v, a, ctl, 4) == OK
    ctl.SetCurStepVal(3)
    assert step(v, a, ctl, 4) == F_CHK, "a second post-extraction after success is not available"


def test_regeneration_step_stays_available_and_starts_empty(bench):
    ctl = Corrand.PkgRgMdSynCtl()
    v, a = loaded_controller(bench, ctl)
    assert step(v, a, ctl, 4) == OK
    ctl.pkg_rgcfginfo.AppendItem("junk", Corrand.PkgRgCfgItem("k", "v"))
    a.tTransPara.GetAssoPara().pkg_bins_regen_targetdir = ""
    ctl.SetCurStepVal(5)
    assert v.PkgPostExtRegenMode(a) == Tessary.PkgRegenPathNotCfgErr
    assert "junk" not in ctl.pkg_rgcfginfo.GetCfgKeys()
    assert items_of(ctl)["package_info"] == [("pkg_inicfg_regened_state", "forward_regened")]
    assert ctl.cur_gen_cfg_phase == ctl.none_gen_cfg_phase and ctl.GetSucBitMap() == 0xF
    a.tTransPara.GetAssoPara().pkg_bins_regen_targetdir = str(bench.regen)
    assert v.PkgPostExtRegenMode(a) == OK and ctl.cur_gen_cfg_phase == ctl.post_ext_gen_cfg_phase


def test_target_sync_failure_and_decisions(bench):
    ctl = Corrand.PkgRgMdSynCtl()
    v, a = loaded_controller(bench, ctl)
    assert step(v, a, ctl, 4) == OK and step(v, a, ctl, 5) == OK
    for n, mark in ((5, ctl.SetRegenSuc), (6, ctl.SetReloadSuc)):
        ctl.SetCurStepVal(n)
        mark()
    # The configuration still names the old images: the copy is refused.
    assert step(v, a, ctl, 7) == F_CHK
    assert ctl.GetFailBitMap() == 0x40 and ctl.GetSucBitMap() == 0x3F
    # Nothing extracted and the targets checked: the step is a success without copies.
    v.SetExtUpdated(0)
    v.SetRgMdExtTgtChked(1)
    assert v.PkgPostExtRegenMode(a) == OK and ctl.GetDumpNeedStepsCnt() == 1
    assert step(v, a, ctl, 8) == OK
    assert "ExtractSyncRec" in json.loads(bench.info.read_text())


def test_forwarders():
    v = Vantrel.CVantrel()
    a = Quillet.Args()
    with pytest.raises(AttributeError):
        v.PkgIncDumpExtNeed(a)
    ctl = Corrand.PkgRgMdSynCtl()
    a.tRgMdSynCtl = ctl
    v.PkgIncDumpExtNeed(a)
    v.PkgIncDumpExtNeed(a)
    assert v.PkgGetDumpExtNeed(a) == 2
    v.PkgResetDumpExtNeed(a)
    assert v.PkgGetDumpExtNeed(a) == 0
    assert v.PkgChkRdyForPrSelGen(a) == 1 and v.PkgChkRdyForPostGen(a) == 0
    assert v.PkgSetPrGenCfgMasked(a) == 0 and v.PkgSetPrGenCfgMasked(a) == 0
    assert ctl.gen_cfg_phase_mask_bitmap == 1 and v.PkgChkRdyForPostGen(a) == 1
    assert v.PkgClrPrGenCfgMask(a) == 0 and v.PkgClrPrGenCfgMask(a) == 0 and ctl.gen_cfg_phase_mask_bitmap == 0
    assert v.PkgSetPrGenCfgPhase(a) == 0 and ctl.cur_gen_cfg_phase == 1 and v.PkgChkRdyForPrSelGen(a) == 0
    assert v.PkgSetPostGenCfgPhase(a) == 0 and ctl.cur_gen_cfg_phase == 2


# ---- the item builders --------------------------------------------------------------

@pytest.fixture
def builder(bench):
    """A controller with the package loaded, ready to build items with copies."""
    ctl = Corrand.PkgRgMdSynCtl()
    v, a = loaded_controller(bench, ctl)
    bench.regen.mkdir()
    return v, a, ctl, bench


def run_builder(v, a, ctl, op, *extra):
    ctl.pkg_rgcfginfo.reset()
    return getattr(v, op)(a, *extra)


def test_main_image_windows(builder):
    v, a, ctl, bench = builder
    ap = v.pkginfo.ap_image
    size = len(bench.refs["ap"])
    ap_end = 0x800000 + 0x400000
    cases = [(ap_end - size, OK, hex(0x400000 - size)), (ap_end - size + 1, P_ERR, None),
             (0x800000, OK, "0x0"), (0x7FFFFF, P_ERR, None), (0x8800000, OK, "0x0")]
    for addr, want, burn in cases:
        ap.addr = addr
        assert run_builder(v, a, ctl, "PkgRgRESBinAndCfg", "system") == want, hex(addr)
        got = dict(ctl.pkg_rgcfginfo.GetSectionItems("system"))
        assert got.get("burnaddr") == burn and got["syspath"] == str(bench.regen / "ap.bin")
    for bad in ("System", "agentboot", "package_info"):
        assert run_builder(v, a, ctl, "PkgRgRESBinAndCfg", bad) == P_ERR
        assert ctl.pkg_rgcfginfo.GetCfgKeys() == []


def test_copy_decision_and_missing_files(builder):
    v, a, ctl, bench = builder
    target = bench.regen / "bl.bin"
    v.SetExtUpdated(0)
    v.SetRgMdExtTgtChked(1)  # nothing copied: the target must already stand there
    assert run_builder(v, a, ctl, "PkgRgRESBinAndCfg", "bootloader") == F_CHK
    v.SetRgMdExtTgtChked(0)
    # The builder collects; the step's copies come after every image is checked.
    assert run_builder(v, a, ctl, "PkgRgRESBinAndCfg", "bootloader") == OK and not target.exists()
    assert v.PkgRgMdPlaceImages(a) == OK
    assert target.read_bytes() == bench.refs["bl"]
    target.write_bytes(b"kept")
    v.SetRgMdExtTgtChked(1)
    assert run_builder(v, a, ctl, "PkgRgRESBinAndCfg", "bootloader") == OK and target.read_bytes() == b"kept"
    (bench.ext / "bl.bin").unlink()
    assert run_builder(v, a, ctl, "PkgRgRESBinAndCfg", "bootloader") == F_CHK
    assert dict(ctl.pkg_rgcfginfo.GetSectionItems("bootloader")) == {"blpath": str(target)}
    # The target is the source itself: the copy refuses rather than truncating it.
    (bench.ext / "bl.bin").write_bytes(bench.refs["bl"])
    v.SetExtUpdated(1)
    res = v.pkginfo.apnd_resimg_list[0]
    a.tTransPara.GetAssoPara().pkg_bins_regen_targetdir = str(bench.ext)
    assert v.PkgRgMdPlaceImages(a) == F_CHK
    assert (bench.ext / res.GetFileName()).read_bytes() == bench.refs["res1"]


@pytest.mark.parametrize("guard", ["keyfile", "prmgrcfg_path", "arg_pkg_path_val"])
def test_copies_never_replace_a_file_the_run_keeps(builder, guard):
    """A key, the product file or the package standing where a regeneration
    or sync copy would write is left as it is, and the copy fails."""
    v, a, ctl, bench = builder
    v.SetExtUpdated(1)
    res = v.pkginfo.apnd_resimg_list[0]
    cases = [("PkgRgMdPlaceImages", (), bench.regen / "bl.bin"),
             ("PkgRgMdPlaceImages", (), bench.regen / res.GetFileName()),
             ("PkgSyncOneBin", (str(bench.ext / "ap.bin"), str(bench.root / "old" / "sys.bin")),
              bench.root / "old" / "sys.bin")]
    def fresh_run():
        # The run's ledger is made from the record as its first copy finds it.
        a.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()

    for op, extra, target in cases:
        # An earlier run's record lists the target: only the guard refuses it.
        target.write_bytes(b"the site's own file")
        record = target.parent / ".img.runs.json"
        files = json.loads(record.read_text())["files"] if record.exists() else {}
        files[target.name] = [{"identity": "", "sha256": hashlib.sha256(target.read_bytes()).hexdigest()}]
        record.write_text(json.dumps({"files": files}))
        fresh_run()
        setattr(a, guard, str(target))
        assert run_builder(v, a, ctl, op, *extra) == F_CHK, op
        assert target.read_bytes() == b"the site's own file", op
    # The same copies with nothing guarded at the target.
    for op, extra, target in cases:
        fresh_run()
        setattr(a, guard, str(bench.root / "elsewhere"))
        assert run_builder(v, a, ctl, op, *extra) == OK, op
        assert target.read_bytes() != b"the site's own file", op


@pytest.mark.parametrize("bindtype", ["system", "bootloader", "config", "DEFAULT", "pkgflx3", "flexfile0", "",
                                      "RES1 twice"])
def test_resident_types_that_name_other_sections_are_refused(builder, bindtype):
    v, a, ctl, bench = builder
    res = v.pkginfo.apnd_resimg_list
    if bindtype == "RES1 twice":
        assert v.LoadApndResImgItem(a, {"file": "flx1.bin", "type": "RES1", "hash": "0" * 64,
                                        "addr": 0x910000}) == OK
    else:
        res[0].bindtype = bindtype
    assert run_builder(v, a, ctl, "PkgRgApndResBinAndCfg") == P_ERR
    if bindtype == "RES1 twice":  # the first image's items stay; the second adds nothing
        assert items_of(ctl)["RES1"][0] == ("filepath", str(bench.regen / "res1.bin"))
        assert ctl.pkg_rgcfginfo.GetPkgApndResImgSet() == {"RES1"}
    else:
        assert ctl.pkg_rgcfginfo.GetCfgKeys() == [] and not ctl.pkg_rgcfginfo.GetPkgApndResImgSet()


@pytest.mark.parametrize("res_type", ["security", "test", "config", "control", "RES7"])
def test_resident_types_through_extraction_load_and_regeneration(tmp_path, res_type):
    bench = Bench(tmp_path, res_type)
    # The packer names a type after the image's own tail when it has one, in
    # any case; this one retypes the upper-case name the macro gave.
    wrapper = tmp_path / "retyping_packer"
    wrapper.write_text(f"""#!/usr/bin/python3
import json, subprocess, sys
rc = subprocess.call([{str(bench.exe)!r}] + sys.argv[1:])
info = sys.argv[sys.argv.index("-info") + 1]
with open(info) as f:
    doc = json.load(f)
for e in doc["imageinfo"]:
    if e["type"] == {res_type.upper()!r}:
        e["type"] = {res_type!r}
with open(info, "w") as f:
    json.dump(doc, f)
sys.exit(rc)
""")
    wrapper.chmod(0o755)
    assert run(wrapper, "-E", "-input", bench.pkg, "-info", bench.info, "-dir", bench.ext) == (0, "")
    text = bench.cfg.read_text().replace(f"pkg_extract_exe = {bench.exe}", f"pkg_extract_exe = {wrapper}")
    bench.cfg.write_text(text + "\n[test]\ntest_protocol = bench\n")
    assert Quillet.SetTopCfgFile(str(bench.cfg)) == 0
    types = [e["type"] for e in json.loads(bench.info.read_text())["imageinfo"] if e["file"] == "res1.bin"]
    assert types == [res_type]
    cfg_before = bench.cfg.read_bytes()
    ctl = Corrand.PkgRgMdSynCtl()
    a = bench.load(ctl)
    v = Vantrel.CVantrel()
    pre_extraction(v, a, ctl)
    assert step(v, a, ctl, 4) == OK
    reserved = res_type != "RES7"
    # A section the configuration reads never becomes a resident section: the
    # next package would remove it whole.
    assert step(v, a, ctl, 5) == (P_ERR if reserved else OK)
    if reserved:
        assert ctl.pkg_rgcfginfo.GetPkgApndResImgSet() == set()
        with pytest.raises(ValueError):
            ctl.pkg_rgcfginfo.AddPkgApndResImgSet(res_type)
        assert bench.cfg.read_bytes() == cfg_before
        return
    assert Quillet.RegenCfgFile(a) == OK
    cp = configparser.ConfigParser()
    assert cp.read(bench.cfg) == [str(bench.cfg)]
    assert dict(cp[res_type]) == {"filepath": str(bench.regen / "res1.bin"), "burnaddr": "0x100000",
                                  "appended_resident_idx": "0"}
    assert dict(cp["test"]) == {"test_protocol": "bench"}
    a = bench.load(ctl)
    assert [(r.resimg_name, r.filepath) for r in a.appended_resimg_list] == [(res_type, str(bench.regen / "res1.bin"))]


def test_resident_image_in_cp_flash_is_refused(builder):
    # The loader takes resident images from AP flash only: one in CP flash
    # would leave a config.ini that no load takes.
    v, a, ctl, bench = builder
    v.pkginfo.apnd_resimg_list[0].addr = 0x8801000
    assert run_builder(v, a, ctl, "PkgRgApndResPlaceChk") == P_ERR
    assert run_builder(v, a, ctl, "PkgRgApndResBinAndCfg") == P_ERR
    assert items_of(ctl)["RES1"] == [("filepath", str(bench.regen / "res1.bin"))]
    assert not ctl.pkg_rgcfginfo.GetPkgApndResImgSet()
    v.pkginfo.apnd_resimg_list[0].addr = 0x900000
    assert run_builder(v, a, ctl, "PkgRgApndResPlaceChk") == OK


def test_flexible_images_on_external_storage(builder):
    v, a, ctl, bench = builder
    ef = v.pkginfo.pkgflx_img_list[0]
    size = len(bench.refs["ef"])
    cases = [
        # (bind type, address, result, storage name)
        ("PKGFLXEF", EF_BASE + EF_SIZE - size, OK, "EF"),
        ("PKGFLXEF", EF_BASE + EF_SIZE - size + 1, P_ERR, None),   # the image runs past the storage's end
        ("PKGFLXEF", EF_BASE - 1, P_ERR, None),
        ("PKGFLXEF1", EF_BASE, Tessary.UnknownExtStorError, None),  # no storage name in the bind type
        ("PKGFLXEFID01", EF_BASE, Tessary.UnknownExtStorError, None),  # a storage that is not configured
    ]
    for bindtype, addr, want, stor in cases:
        ef.bindtype, ef.addr = bindtype, addr
        assert run_builder(v, a, ctl, "PkgRgPkgFlexsBinAndCfg") == want, (bindtype, hex(addr))
        got = dict(ctl.pkg_rgcfginfo.GetSectionItems("pkgflx0"))
        assert got.get("storage_type") == stor and got["filepath"] == str(bench.regen / "ef.bin")
    a.pkgflx_list = []  # the configuration's list may be shorter than the package's
    ef.bindtype = "PKGFLXEF1"
    assert run_builder(v, a, ctl, "PkgRgPkgFlexsBinAndCfg") == Tessary.UnknownExtStorError


# The host of a packer run, killed while its packer runs.
HOST = """
import sys
from pathlib import Path
sys.path[:0] = {path!r}
import Corrand, Quillet, Vantrel
import test_vantrel_regen as t
b = t.Bench.__new__(t.Bench)
b.cfg, b.regen = Path({cfg!r}), Path({regen!r})
ctl = Corrand.PkgRgMdSynCtl()
a = b.load(ctl)
assert Quillet.SetTopCfgFile(str(b.cfg)) == 0
a.pkg_extract_exe = {exe!r}
v = Vantrel.CVantrel()
t.pre_extraction(v, a, ctl)
t.step(v, a, ctl, 4)
"""


def test_a_packer_ends_with_its_host_and_the_next_run_removes_its_folders(bench, tmp_path):
    pidfile = tmp_path / "packer.pid"
    fake = tmp_path / "slow_packer"
    fake.write_text(f"#!/bin/sh\necho $$ > '{pidfile}'\nexec sleep 30\n")
    fake.chmod(0o755)
    before = extraction(bench)
    host = subprocess.Popen([sys.executable, "-c", HOST.format(path=sys.path, cfg=str(bench.cfg),
                                                                regen=str(bench.regen), exe=str(fake))])
    try:
        deadline = time.monotonic() + 30
        while not (pidfile.exists() and pidfile.read_text().strip()):
            assert host.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
        packer = int(pidfile.read_text())
    finally:
        host.kill()
        host.wait()
    deadline = time.monotonic() + 5
    while running(packer) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not running(packer), "the packer outlived its host"
    left = [n for n in staged_left(bench) if ".new-" in n]
    assert left, "the killed host left its folders"
    assert extraction(bench) == before
    # The next run takes away what the killed one left, and only that.
    (bench.root / "pkg" / "imagedata.json.new-site01").write_text("a file of the site's")
    v, a, ctl = run_with_packer(bench, bench.exe)
    assert step(v, a, ctl, 4) == OK
    assert staged_left(bench) == []
    assert sorted(os.listdir(bench.root / "pkg")) == [".img.runs", "fw.binpkg", "imagedata.json", "imagedata.json.new-site01",
                                                      "pkg_extract_tmp"]


def test_a_sync_log_grants_nothing(builder):
    """A sync log is a record for people: a target an earlier copy wrote down
    there, whole or cut, is no file the run may replace."""
    v, a, ctl, bench = builder
    v.SetExtUpdated(1)
    target = bench.root / "old" / "sys.bin"
    line = f"SYNC TGT: {target}".encode()
    limit = 1 << 20
    def filler(room):
        return b"#" * (limit - len(line) - room - 1) + b"\n"

    for log in (filler(0) + line + b".longer\r\n", filler(3) + line + b"\r\n", line + b"\r\n"):
        target.write_bytes(b"the site's own file")
        (target.parent / ".img.sync.tmp").write_bytes(log)
        a.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
        assert run_builder(v, a, ctl, "PkgSyncOneBin", str(bench.ext / "ap.bin"), str(target)) == F_CHK
        assert target.read_bytes() == b"the site's own file"
