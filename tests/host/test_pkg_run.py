"""A whole package run as a host drives it: the step machine moved step by
step, one pkg2img per step through the product line with the real packer,
the configuration regenerated from the package, then a load of config.ini
and a burn through the line objects into boardsim, read back byte for byte."""
import configparser
import json
import os
import shutil

import pytest

import Corrand
import Quillet
import Tessary
import Torvane

import burn_helpers as bh
from packer_fixtures import build_elf, objcopy_bin, private_brenko, run
from vantrel_helpers import MEM_H

EXAMPLES = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples")
BL_ADDR, AP_ADDR, CP_ADDR = 0x800000, 0x820000, 0x8800000

CONFIG = """\
[config]
linenum = {linenum}
{lines}
baud = 115200

[package_info]
pkgflag = 1
pkg_extract_exe = {exe}
arg_pkg_path_val = {pkg}
{package_extra}
[storage_cfg]
opt_storage_list = ap_flash,cp_flash
ap_flash_size = 0x400000
cp_flash_size = 0x100000

[security]
hashtype = 1
curve_type = curve_256
use_key_union = 0
pemfiletype = encry_pem
privkeyfilebl = keys/secp256k1/key_priv.pem
pubkeyfilebl = keys/secp256k1/key_pub.pem
privkeyfile = keys/secp256k1/key_priv.pem
pubkeyfile = keys/secp256k1/key_pub.pem

[agentboot]
agpath = images/agentboot.bin
agloadskip = 0

[bootloader]
blpath = {blpath}
blloadskip = 0
burnaddr = 0x800000

[system]
syspath = {syspath}
sysloadskip = 0
burnaddr = 0x820000

[cp_system]
cp_syspath = {cppath}
cp_sysloadskip = 0
burnaddr = 0x8800000

[control]
detect = 0
reset = 0
msg_waittime = 2
max_preamble_cnt = 16
rom_version = 0000000303030000
"""


def line_ports(board, line):
    """Lines 0 to `line` of the configuration; the last one on the board's port."""
    return "\n".join(f"line_{i}_com = " + (board.path if i == line else f"/dev/ttyIDLE{i}") for i in range(line + 1))


class Bench:
    """A tool folder: the packer, config.ini, keys, an agent, and a package
    of the bootloader and system images linked from ARM ELF fixtures."""

    def __init__(self, tmp_path, board, line, pkg_opts=(), extra_inputs=(), package_extra="",
                 blpath="images/bootloader.bin", syspath="images/system.bin", cppath="images/cp.bin"):
        self.root = tmp_path
        self.exe = private_brenko(tmp_path)
        (tmp_path / "pkg").mkdir()
        self.pkg = tmp_path / "pkg" / "fw.binpkg"
        self.package(pkg_opts, extra_inputs)
        shutil.copytree(os.path.join(EXAMPLES, "keys"), tmp_path / "keys")
        (tmp_path / "images").mkdir()
        (tmp_path / "images" / "agentboot.bin").write_bytes(os.urandom(0x1400))
        self.cfg = tmp_path / "config.ini"
        # Each run burns on a line of its own: the product line keeps its
        # lines, and what a line learnt of an earlier board, for the process.
        self.line = line
        self.cfg.write_text(CONFIG.format(lines=line_ports(board, line), linenum=line + 1, exe=self.exe, pkg=self.pkg, package_extra=package_extra,
                                          blpath=blpath, syspath=syspath, cppath=cppath))
        assert Torvane.SetTopCfgFile(str(self.cfg)) == 0
        self.ctl = Corrand.PkgRgMdSynCtl()

    def package(self, pkg_opts=(), extra_inputs=(), data_reps=32):
        """Links the three images, keeps what objcopy makes of them, packs them."""
        src = self.root / "src"
        self.refs = {}
        for name, origin in (("bl", BL_ADDR), ("ap", AP_ADDR), ("cp", CP_ADDR)):
            elf, _ = build_elf(src, name, origin, data_reps)
            self.refs[name] = objcopy_bin(elf, src / f"{name}.bin")
        (src / "mem.h").write_text(MEM_H)
        cmd = ["-M", "-input", src / "bl.bin", "-addrname", "BL_ADDR", "-flashsize", "BL_SIZE",
               "-input", src / "ap.bin", "-addrname", "AP_ADDR", "-flashsize", "AP_SIZE",
               "-input", src / "cp.bin", "-addrname", "CP_ADDR", "-flashsize", "CP_SIZE"]
        for path, addr in extra_inputs:
            cmd += ["-input", path, "-addrname", addr, "-flashsize", "SMALL_SIZE"]
        cmd += ["-def", src / "mem.h", "-outfile", self.pkg, *pkg_opts]
        rc, err = run(self.exe, *cmd)
        assert rc == 0, err

    def loadpara(self):
        """The host's "loadpara": the configuration loaded, its image lists built."""
        a = Tessary.Args()
        a.tLdCallPara = Quillet.LdCallParaClass()
        a.tLdCallPara.SetInterEmptyAssPara()
        assert Torvane.LoadParaToArgs(a) == 0
        assert Torvane.InitLoadImgInfo(a) == 0

    def command(self):
        """The record of one command: a copy of the loaded set with the step machine."""
        a = Torvane.GetCopyFromPLArgs()
        a.tRgMdSynCtl = self.ctl
        a.LineId = self.line
        return a

    def pkg2img(self, step, mark_before=()):
        """The host marks the steps it carries out itself, moves to `step` and
        issues pkg2img there."""
        for m in mark_before:
            getattr(self.ctl, m)()
        self.ctl.SetCurStepVal(step)
        return Torvane.tProductLine.Pkg2Img(self.command())

    def burn_and_read_back(self, board):
        line = Torvane.tProductLine.GetLineById(self.line)
        assert line.Burn(self.command()) == 0
        burned = {f["id"]: f for _, f in board.transcript("burned")}
        assert len(burned) == 3
        for name, storage, offset in (("bl", "ap_flash", BL_ADDR - bh.AP_BASE), ("ap", "ap_flash", AP_ADDR - bh.AP_BASE),
                                      ("cp", "cp_flash", CP_ADDR - bh.CP_BASE)):
            assert bh.burned(board, storage, offset, len(self.refs[name])) == self.refs[name], name


@pytest.fixture
def board():
    b = bh.Board()
    yield b
    b.close()


def test_draw_mode_run_extracts_draws_and_burns(tmp_path, board):
    bench = Bench(tmp_path, board, 1)
    for name in ("bootloader", "system", "cp"):
        (tmp_path / "images" / f"{name}.bin").write_bytes(b"the bench's old image")
    bench.loadpara()
    ctl = bench.ctl
    assert bench.pkg2img(1) == 0                                    # no product selection: masked
    assert ctl.gen_cfg_phase_mask_bitmap == 1
    assert bench.pkg2img(2, ["SetPrSelGenSuc"]) == Tessary.ParameterError   # the load step is the host's
    assert bench.pkg2img(3, ["SetPrSelLoadSuc"]) == 0               # extracts with the real packer
    ext = tmp_path / "pkg" / "pkg_extract_tmp"
    assert (ext / "bl.bin").read_bytes() == bench.refs["bl"] and (ext / "ap.bin").read_bytes() == bench.refs["ap"]
    assert (ctl.GetCargSyncMode(), ctl.step_suc_bitmap) == (Tessary.SynIniCfgBinsDrawFromPkg, 0b111)
    refused = bench.command()
    refused.pkgflag = 0
    assert Torvane.tProductLine.Pkg2Img(refused) == Tessary.ParameterError   # the product line's own guard
    assert Torvane.tProductLine.tVantrel.extract_update == 1       # the one controller of the process
    assert bench.pkg2img(4) == 0                                    # the draw pass
    assert ctl.step_suc_bitmap == 0b1111
    assert (tmp_path / "images" / "system.bin").read_bytes() == bench.refs["ap"]
    info = json.loads((tmp_path / "pkg" / "imagedata.json").read_text())
    assert info["ExtractSyncRec"]["PackagePath"] == str(bench.pkg)
    bench.loadpara()
    bench.burn_and_read_back(board)


BASE = """\
[config]
linenum = {linenum}
{lines}
baud = 115200

[storage_cfg]
opt_storage_list = ap_flash,cp_flash
ap_flash_size = 0x400000
cp_flash_size = 0x100000

[agentboot]
agpath = {root}/images/agentboot.bin
agloadskip = 0

[bootloader]
blpath = {root}/images/bootloader.bin
blloadskip = 0
burnaddr = 0x800000

[system]
syspath = {root}/images/system.bin
sysloadskip = 0
burnaddr = 0x820000

[cp_system]
cp_syspath = {root}/images/cp.bin
cp_sysloadskip = 0
burnaddr = 0x8800000

[control]
detect = 0
reset = 0
msg_waittime = 2
max_preamble_cnt = 16
rom_version = 0000000303030000
"""

PRODUCT_SELECTION = """\
select_product_support = 1
pkg_bins_regen_targetdir = regen
selected_regen_subdir_postfix = _images
old_package_defined_product = P1
selected_product = P1
selected_base_inicfg_type = uart
selected_xpk_prmgrcfg_rec = @hash:@SelPrd:
select_xpk_ovwrcfg_explicit = 1
select_xpk_ovwrcfg_path = ovwr.ini
select_ovwr_storcfg = 0
backward_cfg_restore_en = 1
"""


def product_files(tmp_path, board, line):
    """The package's own product-manager file and the product's base file (the
    packer names every image of a package "<name>.bin")."""
    d = tmp_path / "xpk"
    d.mkdir()
    (d / "P1_uart.ini").write_text(BASE.format(lines=line_ports(board, line), root=tmp_path, linenum=line + 1))
    products = [{"prod_name": "P1", "specific_info": {"ap_flash_spec_images": ""},
                 "base_uart_config_file": "P1_uart.bin", "base_usb_config_file": "P1_uart.bin",
                 "storage_info": [{"NAME": "AP", "BASE_LNA": "0x800000", "BASE_SIZE": "0x400000"}]}]
    (d / "PRMgrCfg.json").write_text(json.dumps({"product_sets": products}))
    return [(d / "PRMgrCfg.json", "XPKGDPRM_ADDR"), (d / "P1_uart.ini", "XPKGDBASE_ADDR")]


def regeneration_run(tmp_path, board, line):
    bench = Bench(tmp_path, board, line, pkg_opts=["-pkgmode", "1", "-productname", "P1"],
                  extra_inputs=product_files(tmp_path, board, line), package_extra=PRODUCT_SELECTION)
    for name in ("bootloader", "system", "cp"):
        (tmp_path / "images" / f"{name}.bin").write_bytes(b"the bench's old image")
    ctl = bench.ctl
    bench.loadpara()
    # 1: the product's extra data extracted and copied, its items collected;
    # the host rewrites config.ini for the product and loads it again (2).
    assert bench.pkg2img(1) == 0
    target = tmp_path / "regen" / "p1_images"
    assert (target / "PRMgrCfg.bin").is_file() and (target / "P1_uart.bin").is_file()
    assert Quillet.RegenCfgFile(bench.command()) == 0
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    bench.loadpara()
    ctl.SetPrSelLoadSuc()
    assert bench.pkg2img(3) == 0
    assert ctl.GetCargSyncMode() == Tessary.SynPkgBinsRegenIniCfgFile
    assert bench.pkg2img(4) == 0
    assert bench.pkg2img(5) == 0                                    # the images into the target folder
    assert Quillet.RegenCfgFile(bench.command()) == 0               # config.ini forwards
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    assert bench.pkg2img(7) == 0
    assert bench.pkg2img(8) == 0
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0xFF, 0)
    return bench, target


def test_regeneration_mode_run_regenerates_config_and_burns(tmp_path, board):
    bench, target = regeneration_run(tmp_path, board, 2)
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    assert cp["package_info"]["pkg_inicfg_regened_state"] == Tessary.PkgFwdRegenedStateStrV
    assert os.path.dirname(cp["bootloader"]["blpath"]) == str(target)
    assert (target / os.path.basename(cp["system"]["syspath"])).read_bytes() == bench.refs["ap"]
    bench.loadpara()
    bench.burn_and_read_back(board)


def test_draw_roll_back_restores_the_regenerated_config_and_burns(tmp_path, board):
    bench, _ = regeneration_run(tmp_path, board, 3)
    bench.package(data_reps=40)                                     # an old-format package now
    # The roll-back's data generation empties the backup and restore map, so
    # the backward rewrite restores no item: config.ini keeps the forward
    # run's image paths and burn offsets, and only its state changes. Those
    # offsets differ from the package's addresses; the draw check is told
    # not to compare them.
    text = bench.cfg.read_text()
    bench.cfg.write_text(text.replace("[package_info]\n", "[package_info]\npkg_drmd_burnaddr_nocompare = 1\n", 1))
    forward = bench.cfg.read_text()
    state = "pkg_inicfg_regened_state = %s\n"
    assert forward.count(state % Tessary.PkgFwdRegenedStateStrV) == 1
    rolled_back = forward.replace(state % Tessary.PkgFwdRegenedStateStrV, state % Tessary.PkgBwdRegenedStateStrV)
    bench.ctl = ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert ctl.pkg_rgcfginfo.GetSectionItems("package_info") == {"selected_product": "P1"}
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    ctl.SetPrSelLoadSuc()
    assert bench.pkg2img(3) == 0
    assert (ctl.GetCargSyncMode(), ctl.GetDrMdRollCondHit()) == (Tessary.SynIniCfgBinsDrawFromPkg, 1)
    assert bench.pkg2img(4) == 0
    assert bench.pkg2img(5) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0               # config.ini backwards
    assert bench.cfg.read_text() == rolled_back
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    assert bench.pkg2img(7) == 0                                    # drawn over the restored names
    assert bench.pkg2img(8) == 0
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0xFF, 0)
    assert bench.cfg.read_text() == rolled_back
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    # The image files config.ini names now hold the old-format package's images.
    for section, key, name in (("bootloader", "blpath", "bl"), ("system", "syspath", "ap"),
                               ("cp_system", "cp_syspath", "cp")):
        with open(cp[section][key], "rb") as f:
            assert f.read() == bench.refs[name], name
    bench.loadpara()
    bench.burn_and_read_back(board)
