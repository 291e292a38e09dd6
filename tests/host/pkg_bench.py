"""A tool folder for whole package runs: the real packer, config.ini, keys,
an agent and a package linked from ARM ELF fixtures, driven step by step
through the product line as a host drives it."""
import json
import os
import shutil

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
    of the bootloader and system images linked from ARM ELF fixtures. With
    `site`, config.ini, the keys and the images live in that folder and the
    packer and the package stay in `tmp_path`."""

    def __init__(self, tmp_path, board, line, pkg_opts=(), extra_inputs=(), package_extra="",
                 blpath="images/bootloader.bin", syspath="images/system.bin", cppath="images/cp.bin", site=None,
                 names=None, defines=""):
        self.root = tmp_path
        site = self.site = site or tmp_path
        self.exe = private_brenko(tmp_path)
        (tmp_path / "pkg").mkdir()
        self.pkg = tmp_path / "pkg" / "fw.binpkg"
        self.package(pkg_opts, extra_inputs, names=names, defines=defines)
        shutil.copytree(os.path.join(EXAMPLES, "keys"), site / "keys")
        (site / "images").mkdir()
        (site / "images" / "agentboot.bin").write_bytes(os.urandom(0x1400))
        self.cfg = site / "config.ini"
        # Each run burns on a line of its own: the product line keeps its
        # lines, and what a line learnt of an earlier board, for the process.
        self.line = line
        self.cfg.write_text(CONFIG.format(lines=line_ports(board, line), linenum=line + 1, exe=self.exe, pkg=self.pkg, package_extra=package_extra,
                                          blpath=blpath, syspath=syspath, cppath=cppath))
        assert Torvane.SetTopCfgFile(str(self.cfg)) == 0
        self.ctl = Corrand.PkgRgMdSynCtl()

    def package(self, pkg_opts=(), extra_inputs=(), data_reps=32, names=None, defines=""):
        """Links the three images, keeps what objcopy makes of them, packs them;
        `names` renames images (the packer names each after its input file);
        `defines` adds address macros for `extra_inputs`."""
        src = self.root / "src"
        names = {"bl": "bl", "ap": "ap", "cp": "cp", **(names or {})}
        self.refs = {}
        for name, origin in (("bl", BL_ADDR), ("ap", AP_ADDR), ("cp", CP_ADDR)):
            elf, _ = build_elf(src, name, origin, data_reps)
            self.refs[name] = objcopy_bin(elf, src / f"{names[name]}.bin")
        (src / "mem.h").write_text(MEM_H + defines)
        cmd = ["-M", "-input", src / f"{names['bl']}.bin", "-addrname", "BL_ADDR", "-flashsize", "BL_SIZE",
               "-input", src / f"{names['ap']}.bin", "-addrname", "AP_ADDR", "-flashsize", "AP_SIZE",
               "-input", src / f"{names['cp']}.bin", "-addrname", "CP_ADDR", "-flashsize", "CP_SIZE"]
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

    def regen_run(self, after_post_extraction=lambda: None):
        """Steps 1 to 8 as the host drives them; the host's own steps 2 and 6
        rewrite config.ini and load it again."""
        self.ctl = ctl = Corrand.PkgRgMdSynCtl()
        self.loadpara()
        assert self.pkg2img(1) == 0
        assert Quillet.RegenCfgFile(self.command()) == 0
        ctl.SetPrSelGenSuc()
        ctl.SetCurStepVal(2)
        self.loadpara()
        ctl.SetPrSelLoadSuc()
        assert self.pkg2img(3) == 0
        assert self.pkg2img(4) == 0
        after_post_extraction()
        assert self.pkg2img(5) == 0
        assert Quillet.RegenCfgFile(self.command()) == 0
        ctl.SetRegenSuc()
        ctl.SetCurStepVal(6)
        self.loadpara()
        ctl.SetReloadSuc()
        results = self.pkg2img(7), self.pkg2img(8)
        return results, (ctl.step_suc_bitmap, ctl.step_fail_bitmap)

    def burn_and_read_back(self, board, residents=()):
        """A burn of the loaded set: the three images, and `residents` (bytes
        and AP flash offset of each) besides them, nothing else."""
        line = Torvane.tProductLine.GetLineById(self.line)
        before = len(board.transcript("burned"))
        assert line.Burn(self.command()) == 0
        burned = {f["id"]: f for _, f in board.transcript("burned")[before:]}
        assert len(burned) == 3 + len(residents)
        for name, storage, offset in (("bl", "ap_flash", BL_ADDR - bh.AP_BASE), ("ap", "ap_flash", AP_ADDR - bh.AP_BASE),
                                      ("cp", "cp_flash", CP_ADDR - bh.CP_BASE)):
            assert bh.burned(board, storage, offset, len(self.refs[name])) == self.refs[name], name
        for data, offset in residents:
            assert bh.burned(board, "ap_flash", offset, len(data)) == data, hex(offset)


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


def host_road(bench, regen=True, before=lambda step: None):
    """A run as the host drives it, up to the first step that does not
    answer 0: on the regeneration road a rewrite of config.ini counts as the
    step it follows, on the draw road steps 1, 3 and 4; `before(n)` runs
    before step n. [(step, answer), ...]"""
    bench.ctl = ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()
    answers = []

    def step(n):
        before(n)
        ctl.SetCurStepVal(n)
        answers.append((n, Torvane.tProductLine.Pkg2Img(bench.command())))
        return answers[-1][1] == 0

    def rewrite(n):
        answers[-1] = (n, Quillet.RegenCfgFile(bench.command()))
        return answers[-1][1] == 0

    if not step(1) or (regen and not rewrite(1)):
        return answers
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    if regen:
        bench.loadpara()
    ctl.SetPrSelLoadSuc()
    if not step(3) or not step(4) or not regen or not step(5) or not rewrite(5):
        return answers
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    step(7) and step(8)
    return answers
