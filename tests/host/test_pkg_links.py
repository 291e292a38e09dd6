"""Whole package runs on a site whose files have other names too: configured
images hard-linked to golden copies, config.ini a symbolic link to the
site's real file. A run replaces what it writes with new files; every other
name keeps its bytes, and the link stays a link."""
import configparser
import os

import Quillet
import Tessary

from test_pkg_run import PRODUCT_SELECTION, Bench, board, product_files  # noqa: F401 (board: a fixture)


def golden_links(folder, golden, names):
    """Each folder/<name> a second name of golden/<name>, with bytes of its own."""
    golden.mkdir(parents=True, exist_ok=True)
    folder.mkdir(parents=True, exist_ok=True)
    kept = {}
    for name in names:
        kept[name] = b"golden " + name.encode()
        (golden / name).write_bytes(kept[name])
        if (folder / name).exists():
            (folder / name).unlink()
        os.link(golden / name, folder / name)
    return kept


def assert_golden_kept(golden, kept):
    for name, data in kept.items():
        assert (golden / name).read_bytes() == data, name
        assert (golden / name).stat().st_nlink == 1, f"{name}: the run's file is a new one"


def test_draw_mode_run_replaces_hard_linked_images_with_new_files(tmp_path, board):
    bench = Bench(tmp_path, board, 5)
    images = tmp_path / "images"
    golden = tmp_path / "golden"
    kept = golden_links(images, golden, ["bootloader.bin", "system.bin", "cp.bin"])
    ctl = bench.ctl
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert bench.pkg2img(2, ["SetPrSelGenSuc"]) == Tessary.ParameterError   # the load step is the host's
    assert bench.pkg2img(3, ["SetPrSelLoadSuc"]) == 0
    assert ctl.GetCargSyncMode() == Tessary.SynIniCfgBinsDrawFromPkg
    assert bench.pkg2img(4) == 0 and ctl.step_suc_bitmap == 0b1111
    for name, ref in (("bootloader.bin", "bl"), ("system.bin", "ap"), ("cp.bin", "cp")):
        assert (images / name).read_bytes() == bench.refs[ref], name
    assert_golden_kept(golden, kept)


def test_regeneration_run_rewrites_a_linked_config_where_it_lies(tmp_path, board):
    bench = Bench(tmp_path, board, 6, pkg_opts=["-pkgmode", "1", "-productname", "P1"],
                  extra_inputs=product_files(tmp_path, board, 6), package_extra=PRODUCT_SELECTION)
    real = tmp_path / "site.real.ini"
    os.replace(bench.cfg, real)
    os.symlink(real.name, bench.cfg)
    target = tmp_path / "regen" / "p1_images"
    golden = tmp_path / "golden"
    kept = golden_links(target, golden, ["bl.bin", "ap.bin"])
    for name in ("bootloader", "system", "cp"):
        (tmp_path / "images" / f"{name}.bin").write_bytes(b"the bench's old image")
    ctl = bench.ctl
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    bench.loadpara()
    ctl.SetPrSelLoadSuc()
    assert bench.pkg2img(3) == 0
    assert ctl.GetCargSyncMode() == Tessary.SynPkgBinsRegenIniCfgFile
    assert bench.pkg2img(4) == 0
    assert bench.pkg2img(5) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    assert bench.pkg2img(7) == 0
    assert bench.pkg2img(8) == 0
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0xFF, 0)

    # The link still names the real file, which holds the regenerated text.
    assert bench.cfg.is_symlink() and os.readlink(bench.cfg) == real.name
    cp = configparser.ConfigParser()
    assert cp.read(real) == [str(real)]
    assert cp["package_info"]["pkg_inicfg_regened_state"] == Tessary.PkgFwdRegenedStateStrV
    assert os.path.dirname(cp["bootloader"]["blpath"]) == str(target)
    assert not [p for p in os.listdir(tmp_path) if p.endswith(".tmp")]
    for name, ref in (("bl.bin", "bl"), ("ap.bin", "ap")):
        assert (target / name).read_bytes() == bench.refs[ref], name
    assert_golden_kept(golden, kept)
