"""A whole package run as a host drives it: the step machine moved step by
step, one pkg2img per step through the product line with the real packer,
the configuration regenerated from the package, then a load of config.ini
and a burn through the line objects into boardsim, read back byte for byte."""
import configparser
import json
import os

import pytest

import Corrand
import Quillet
import Tessary
import Torvane

import burn_helpers as bh
from pkg_bench import Bench, product_files, PRODUCT_SELECTION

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
