"""Packages that brenko builds from raw binaries and extracts, and the
parameter record that the package controller reads."""
import json
import os
from pathlib import Path

import Sallow
import Tessary

from packer_fixtures import private_brenko, run

# The packer names an image's type after the first part of its address macro.
MEM_H = """\
#define BL_ADDR 0x00800000
#define BL_SIZE 0x10000
#define BL2_ADDR 0x00810000
#define AP_ADDR 0x00820000
#define AP_SIZE 0x40000
#define CP_ADDR 0x08800000
#define CP_SIZE 0x20000
#define RES1_ADDR 0x00900000
#define RES2_ADDR 0x00901000
#define SMALL_SIZE 0x1000
#define PKGFLX0_ADDR 0x00910000
#define EF_ADDR 0x10000000
#define XPKGDPRM_ADDR 0x0
#define XPKGDBASE_ADDR 0x0
"""

# name: (address macro, size macro)
IMAGES = {
    "bl": ("BL_ADDR", "BL_SIZE"),
    "bl2": ("BL2_ADDR", "BL_SIZE"),
    "ap": ("AP_ADDR", "AP_SIZE"),
    "cp": ("CP_ADDR", "CP_SIZE"),
    "res1": ("RES1_ADDR", "SMALL_SIZE"),
    "res2": ("RES2_ADDR", "SMALL_SIZE"),
    "flx0": ("PKGFLX0_ADDR", "SMALL_SIZE"),
    "ef": ("EF_ADDR", "SMALL_SIZE"),
    "prm": ("XPKGDPRM_ADDR", "SMALL_SIZE"),
    "base": ("XPKGDBASE_ADDR", "SMALL_SIZE"),
}

EF_BASE, EF_SIZE = 0x10000000, 0x100000


def image_bytes(name):
    if name == "prm":  # the package's product-manager file: a run parses it (and finds its product) before it copies it
        products = [{"prod_name": n, "specific_info": {"ap_flash_spec_images": ""}, "base_uart_config_file": "base.bin",
                     "base_usb_config_file": "base.bin", "storage_info": []} for n in ("P1", "P", "ProdA", "OLD")]
        return json.dumps({"product_sets": products, "padding": "prm:" * 300}).encode()
    if name == "base":  # the products' base file, beside the product-manager file
        return ("[control]\ndetect = 0\n" + "; base:\n" * 150).encode()
    return (name + ":").encode() * 300


class Pkg:
    """A package built and extracted in a test folder."""

    def __init__(self, tmp_path, names, pkgmode=None, product=None, kvdata=None):
        self.root = Path(tmp_path)
        self.exe = private_brenko(self.root)
        src = self.root / "src"
        src.mkdir()
        (src / "mem.h").write_text(MEM_H)
        cmd = ["-M"]
        for name in names:
            (src / f"{name}.bin").write_bytes(image_bytes(name))
            addr, size = IMAGES[name]
            cmd += ["-input", src / f"{name}.bin", "-addrname", addr, "-flashsize", size]
        cmd += ["-def", src / "mem.h", "-outfile", self.root / "pkg" / "fw.binpkg"]
        for opt, val in (("-pkgmode", pkgmode), ("-productname", product), ("-kvdata", kvdata)):
            if val is not None:
                cmd += [opt, str(val)]
        (self.root / "pkg").mkdir()
        rc, err = run(self.exe, *cmd)
        assert rc == 0, err
        self.path = self.root / "pkg" / "fw.binpkg"
        self.ext = self.root / "pkg" / "pkg_extract_tmp"
        self.info = self.ext / "imagedata.json"
        self.extract()

    def extract(self):
        rc, err = run(self.exe, "-E", "-input", self.path, "-info", self.info, "-dir", self.ext)
        assert rc == 0, err

    def args(self):
        a = Tessary.Args()
        a.tTransPara = Tessary.TransParaClass()
        a.arg_pkg_path_val = str(self.path)
        a.arg_chk_info_path = str(self.info)
        a.pkg_extract_dir = str(self.ext)
        s = Sallow.StorResClass()
        s.name, s.base_lna, s.base_size = "EF", EF_BASE, EF_SIZE
        a.tTransPara.GetAssoPara().ext_stor_dict = {"EF": s}
        return a


def regen_config(args, regen_dir, product_support=1, subdir=1, postfix="_images"):
    asso = args.tTransPara.GetAssoPara()
    asso.pkg_bins_regen_targetdir = str(regen_dir)
    asso.select_product_support = product_support
    asso.selected_regen_sub_targedir = subdir
    asso.selected_regen_subdir_postfix = postfix


def resident(path):
    r = Tessary.TResidentImg()
    r.filepath = str(path)
    return r


def pkgflx(path):
    r = Tessary.TPkgFlximg()
    r.filepath = str(path)
    return r


def sync_records(log_path):
    """The records of a target sync log: (time, info, extdir, src, tgt) per copy."""
    data = Path(log_path).read_bytes().decode()
    assert data.endswith("\r\n")
    lines = data[:-2].split("\r\n")
    assert len(lines) % 5 == 0, lines
    return [tuple(lines[i:i + 5]) for i in range(0, len(lines), 5)]


def tree(folder):
    """Every file below a folder, as relative paths."""
    out = set()
    for dirpath, _, files in os.walk(folder):
        for f in files:
            out.add(os.path.relpath(os.path.join(dirpath, f), folder))
    return out
