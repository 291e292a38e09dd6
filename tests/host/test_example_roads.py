"""The package roads as examples/ ships them and the README quotes them, run as
they stand: a package made from ELF files by examples/package_from_elf.sh and
drawn by examples/package_road.py, and the regeneration road walked by the
same script on a config.ini whose product sub-selection is the README's
[package_info] block pasted as it is, then rolled back by it with a package
without parameters."""
import glob
import json
import os
import subprocess
import sys
import textwrap
import types

import ecdsa
import pytest

from do_main_helpers import Tool
from packer_fixtures import build_elf, objcopy_bin, private_brenko, run
from pkg_bench import AP_ADDR, BL_ADDR, Bench, product_files
from test_pkg_run import configured_images
from vantrel_helpers import MEM_H

SRC = os.environ["FLASH_SOURCE_DIR"]
EXAMPLES = os.path.join(SRC, "examples")
IDLE = types.SimpleNamespace(path="/dev/ttyIDLE-roads")  # no line burns here


def shipped(script, *args, env=()):
    """An example script run as shipped, the modules' log at error."""
    path = os.path.join(EXAMPLES, script)
    command = [path] if script.endswith(".sh") else [sys.executable, path]
    return subprocess.run(command + [str(a) for a in args], capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, FLASH_LOG_LEVEL="error", **dict(env)))


def readme_block(after):
    """The indented block that follows the line holding `after` in README.md
    or a page of docs/, without its indent."""
    pages = [os.path.join(SRC, "README.md")] + sorted(glob.glob(os.path.join(SRC, "docs", "*.md")))
    for page in pages:
        with open(page) as f:
            lines = f.read().splitlines()
        start = next((i for i, line in enumerate(lines) if after in line), None)
        if start is not None:
            break
    assert start is not None, after
    block, indent = [], None
    for line in lines[start + 1:]:
        if indent is None:
            if line.startswith("    "):
                indent = " " * (len(line) - len(line.lstrip()))
            else:
                continue
        if line.strip() and not line.startswith(indent):
            break
        block.append(line[len(indent):])
    return "\n".join(block).strip() + "\n"


def test_a_package_made_from_elf_files_is_drawn_over_the_configured_images(tmp_path):
    exe = private_brenko(tmp_path)
    src = tmp_path / "src"
    refs = {}
    for name, origin in (("bl", BL_ADDR), ("ap", AP_ADDR)):
        elf, _ = build_elf(src, name, origin)
        refs[name] = objcopy_bin(elf, tmp_path / f"{name}.ref")
    (src / "mem.h").write_text(MEM_H)
    made = shipped("package_from_elf.sh", src / "mem.h", tmp_path / "out", src / "bl.elf", src / "ap.elf",
                   env={"BRENKO": str(exe)})
    assert made.returncode == 0, made.stderr
    pkg = made.stdout.split()[-1]
    # the merged file and what -g unpacks are gone, the ELF files stay
    assert os.listdir(tmp_path / "out") == ["fw.binpkg"] and pkg == str(tmp_path / "out" / "fw.binpkg")
    assert (src / "bl.elf").exists() and (src / "ap.elf").exists()
    # the form the draw road takes: no parameters, a bootloader and a system
    ext = tmp_path / "ext"
    assert run(exe, "-E", "-input", pkg, "-info", ext / "i.json", "-dir", ext) == (0, "")
    doc = json.loads((ext / "i.json").read_text())
    assert "pkgarg" not in doc and [e["type"] for e in doc["imageinfo"]] == ["BL", "AP"]
    tool = Tool(tmp_path / "site", lines=1, config={
        "package_info": {"pkgflag": 1, "pkg_extract_exe": exe, "arg_pkg_path_val": pkg},
        "bootloader": {"burnaddr": hex(BL_ADDR)}, "system": {"burnaddr": hex(AP_ADDR)}})
    ran = shipped("package_road.py", tool.cfgfile)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert [r.split()[0] for r in ran.stdout.splitlines()][-1] == "chkpkgimg"
    for name, path in (("bl", "bootloader.bin"), ("ap", "system.bin")):
        with open(os.path.join(tool.root, "images", path), "rb") as f:
            assert f.read() == refs[name], name


def road_steps(ran):
    """The steps the script walked, as it printed them."""
    return [r.split(":")[0] for r in ran.stdout.splitlines() if r.startswith("step ")]


# The roll-back: a package without parameters (no product, no product files)
# on the site the regeneration road left, its images drawn over the files
# config.ini names there, the regeneration folder's.
@pytest.mark.parametrize("rolled_back", [False, True], ids=["regeneration", "roll-back"])
def test_the_readme_regeneration_road_runs_as_written(tmp_path, rolled_back):
    block = readme_block("`[package_info]` of config.ini, beside")
    if "backward_cfg_restore_en" not in block:
        block += "backward_cfg_restore_en = 1\n"  # the roll-back's switch
    files = product_files(tmp_path, IDLE, 0)
    # the package's product-manager file: the README's entry as it stands
    entry = readme_block('(`"cp_flash_spec_images": "cp_system"`):')
    files[0][0].write_text(json.dumps(json.loads(entry)))
    bench = Bench(tmp_path, IDLE, 0, pkg_opts=["-pkgmode", "1", "-productname", "P1"],
                  extra_inputs=files, package_extra=block)
    ran = shipped("package_road.py", bench.cfg)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert road_steps(ran) == ["step %d" % n for n in range(1, 9)], ran.stdout
    if rolled_back:
        bench.package(data_reps=40)
        ran = shipped("package_road.py", bench.cfg)
        assert ran.returncode == 0, ran.stdout + ran.stderr
        # no product to write for: step 2 only marked, no load of its own
        assert road_steps(ran) == ["step %d" % n for n in (1, 3, 4, 5, 6, 7, 8)], ran.stdout
        assert ran.stdout.splitlines()[-1].split()[0] == "chkpkgimg"
    target = tmp_path / "regen" / "p1_images"
    for name, path in configured_images(bench).items():
        assert os.path.dirname(os.path.join(tmp_path, path)) == str(target), path
        with open(os.path.join(tmp_path, path), "rb") as f:
            assert f.read() == bench.refs[name], name


@pytest.mark.parametrize("after, script", [
    ("A package from ELF files, then through `do_main`", "package_from_elf.sh"),
    ("`examples/package_road.py CONFIG` puts the", "package_road.py"),
    ("little-endian, as a signer of its own writes it", "sign_fused_set.py"),
])
def test_the_readme_quotes_the_shipped_scripts(after, script):
    block = readme_block(after)
    with open(os.path.join(EXAMPLES, script)) as f:
        text = f.read()
    assert any(textwrap.indent(block, indent) in text for indent in ("", "  ", "    ")), block


def test_the_signer_names_a_key_pair_that_is_not_one(tmp_path):
    """A private key and the public key of another: a sentence naming both, no
    traceback, no header written."""
    other = tmp_path / "other_pub.pem"
    other.write_bytes(ecdsa.SigningKey.generate(curve=ecdsa.SECP256k1).get_verifying_key().to_pem())
    priv = os.path.join(EXAMPLES, "keys", "secp256k1", "key_priv.pem")
    tool = Tool(tmp_path / "site", lines=1)
    before = sorted(os.listdir(tool.root))
    ran = shipped("sign_fused_set.py", tool.cfgfile, priv, other)
    assert ran.returncode == 1 and "Traceback" not in ran.stderr, ran.stderr
    assert ran.stderr.strip() == ("%s and %s are not one curve_256 key pair: a digest signed with the first does "
                                  "not verify with the second" % (priv, other)), ran.stderr
    assert sorted(os.listdir(tool.root)) == before
