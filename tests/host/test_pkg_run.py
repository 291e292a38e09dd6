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
BL_ADDR, AP_ADDR = 0x800000, 0x820000

CONFIG = """\
[config]
linenum = 1
line_0_com = {port}
baud = 115200

[package_info]
pkgflag = 1
pkg_extract_exe = {exe}
arg_pkg_path_val = {pkg}
{package_extra}
[storage_cfg]
opt_storage_list = ap_flash
ap_flash_size = 0x400000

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

[control]
detect = 0
reset = 0
msg_waittime = 2
max_preamble_cnt = 16
rom_version = 0000000303030000
"""


class Bench:
    """A tool folder: the packer, config.ini, keys, an agent, and a package
    of the bootloader and system images linked from ARM ELF fixtures."""

    def __init__(self, tmp_path, board, pkg_opts=(), extra_inputs=(), package_extra="",
                 blpath="images/bootloader.bin", syspath="images/system.bin"):
        self.root = tmp_path
        self.exe = private_brenko(tmp_path)
        src = tmp_path / "src"
        self.refs = {}
        for name, origin in (("bl", BL_ADDR), ("ap", AP_ADDR)):
            elf, _ = build_elf(src, name, origin)
            self.refs[name] = objcopy_bin(elf, src / f"{name}.bin")
        (src / "mem.h").write_text(MEM_H)
        cmd = ["-M", "-input", src / "bl.bin", "-addrname", "BL_ADDR", "-flashsize", "BL_SIZE",
               "-input", src / "ap.bin", "-addrname", "AP_ADDR", "-flashsize", "AP_SIZE"]
        for path, addr in extra_inputs:
            cmd += ["-input", path, "-addrname", addr, "-flashsize", "SMALL_SIZE"]
        (tmp_path / "pkg").mkdir()
        self.pkg = tmp_path / "pkg" / "fw.binpkg"
        cmd += ["-def", src / "mem.h", "-outfile", self.pkg, *pkg_opts]
        rc, err = run(self.exe, *cmd)
        assert rc == 0, err
        shutil.copytree(os.path.join(EXAMPLES, "keys"), tmp_path / "keys")
        (tmp_path / "images").mkdir()
        (tmp_path / "images" / "agentboot.bin").write_bytes(os.urandom(0x1400))
        self.cfg = tmp_path / "config.ini"
        self.cfg.write_text(CONFIG.format(port=board.path, exe=self.exe, pkg=self.pkg, package_extra=package_extra,
                                          blpath=blpath, syspath=syspath))
        assert Torvane.SetTopCfgFile(str(self.cfg)) == 0
        self.ctl = Corrand.PkgRgMdSynCtl()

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
        a.LineId = 0
        return a

    def pkg2img(self, step, mark_before=()):
        """The host marks the steps it carries out itself, moves to `step` and
        issues pkg2img there."""
        for m in mark_before:
            getattr(self.ctl, m)()
        self.ctl.SetCurStepVal(step)
        return Torvane.tProductLine.Pkg2Img(self.command())

    def burn_and_read_back(self, board):
        line = Torvane.tProductLine.GetLineById(0)
        assert line.Burn(self.command()) == 0
        burned = {f["id"]: f for _, f in board.transcript("burned")}
        assert len(burned) == 2
        assert bh.burned(board, "ap_flash", BL_ADDR - bh.AP_BASE, len(self.refs["bl"])) == self.refs["bl"]
        assert bh.burned(board, "ap_flash", AP_ADDR - bh.AP_BASE, len(self.refs["ap"])) == self.refs["ap"]


@pytest.fixture
def board():
    b = bh.Board()
    yield b
    b.close()


def test_draw_mode_run_extracts_draws_and_burns(tmp_path, board):
    bench = Bench(tmp_path, board)
    for name in ("bootloader", "system"):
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
    assert bench.pkg2img(4) == 0                                    # the draw pass
    assert ctl.step_suc_bitmap == 0b1111
    assert (tmp_path / "images" / "system.bin").read_bytes() == bench.refs["ap"]
    info = json.loads((tmp_path / "pkg" / "imagedata.json").read_text())
    assert info["ExtractSyncRec"]["PackagePath"] == str(bench.pkg)
    bench.loadpara()
    bench.burn_and_read_back(board)
