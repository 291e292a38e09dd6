"""A whole package run as a host drives it: the step machine moved step by
step, one pkg2img per step through the product line with the real packer,
the configuration regenerated from the package, then a load of config.ini
and a burn through the line objects into boardsim, read back byte for byte."""
import configparser
import json
import os
import signal
import subprocess
import sys
import time
import types

import pytest

import Corrand
import Quillet
import Tessary
import Torvane

import burn_helpers as bh
from do_main_helpers import logs, MODULE_CHANNEL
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


# A resident image of the package: its type (the packer takes it from the
# address macro) and its link address.
RES_AP = ("RES1", 0x900000)
RES_CP = ("RESC", 0x8801000)


def resident_input(tmp_path, res):
    """The resident image's file, the packer options and macro that make it one."""
    kind, addr = res
    (tmp_path / "res").mkdir(exist_ok=True)
    path = tmp_path / "res" / f"{kind.lower()}.bin"
    path.write_bytes(bytes(range(256)) * 3)
    return path, ["-kvdata", f"resident_img_set={kind}"], f"#define {kind}_ADDR 0x{addr:08x}\n"


def flexible_inputs(tmp_path, flexible):
    """The flexible images' files, and the macros that give their addresses."""
    (tmp_path / "flx").mkdir()
    inputs, defines = [], ""
    for kind, addr, *_ in flexible:
        path = tmp_path / "flx" / f"{kind.lower()}.bin"
        path.write_bytes(os.urandom(0x700))
        inputs.append((path, f"{kind}_ADDR"))
        defines += f"#define {kind}_ADDR 0x{addr:08x}\n"
    return inputs, defines


def regeneration_run(tmp_path, board, line, res=None, upto=8, flexible=()):
    """A regeneration-mode run, steps 1 to `upto`; with `res`, the package
    carries that resident image, with `flexible` those flexible images."""
    opts, inputs, defines = ["-pkgmode", "1", "-productname", "P1"], product_files(tmp_path, board, line), ""
    if res:
        path, more, defines = resident_input(tmp_path, res)
        opts += more
        inputs += [(path, f"{res[0]}_ADDR")]
    if flexible:
        more, flx_defines = flexible_inputs(tmp_path, flexible)
        inputs += more
        defines += flx_defines
    bench = Bench(tmp_path, board, line, pkg_opts=opts, extra_inputs=inputs, package_extra=PRODUCT_SELECTION,
                  defines=defines)
    for name in ("bootloader", "system", "cp"):
        (tmp_path / "images" / f"{name}.bin").write_bytes(b"the bench's old image")
    bench.started = bench.cfg.read_bytes()  # config.ini as the run finds it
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
    if upto == 4:
        return bench, target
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


def roll_back_to_step_4(bench, edit=lambda text: text, declared="P1"):
    """An old-format package meets the forward-regenerated config.ini
    (`edit` changes its text first): steps 1 to 4 of the roll-back, the
    product selection naming the `declared` product left to the host."""
    bench.package(data_reps=40)                                     # an old-format package now
    bench.cfg.write_text(edit(bench.cfg.read_text()))
    bench.ctl = ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert ctl.pkg_rgcfginfo.GetSectionItems("package_info") == {"selected_product": declared}
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    ctl.SetPrSelLoadSuc()
    assert bench.pkg2img(3) == 0
    assert (ctl.GetCargSyncMode(), ctl.GetDrMdRollCondHit()) == (Tessary.SynIniCfgBinsDrawFromPkg, 1)
    assert bench.pkg2img(4) == 0
    return ctl


def roll_back(bench):
    """The whole roll-back: config.ini taken back, the images drawn over the
    files it names; config.ini as the roll-back left it."""
    ctl = roll_back_to_step_4(bench)
    assert bench.pkg2img(5) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0               # config.ini backwards
    rolled_back = bench.cfg.read_text()
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    assert bench.pkg2img(7) == 0                                    # drawn over the restored names
    assert bench.pkg2img(8) == 0
    assert (ctl.step_suc_bitmap, ctl.step_fail_bitmap) == (0xFF, 0)
    assert bench.cfg.read_text() == rolled_back
    return rolled_back


def configured_images(bench):
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    return {name: cp[section][key] for section, key, name in
            (("bootloader", "blpath", "bl"), ("system", "syspath", "ap"), ("cp_system", "cp_syspath", "cp"))}


def test_draw_roll_back_restores_the_regenerated_config_and_burns(tmp_path, board):
    bench, _ = regeneration_run(tmp_path, board, 3)
    # The roll-back's data generation empties the backup and restore map, so
    # the backward rewrite restores no item: config.ini keeps the forward
    # run's image paths and burn offsets, and only its state changes. The
    # draw check reads those offsets as the burner does, in the configured
    # flash, where they name the package's addresses.
    forward = bench.cfg.read_text()
    assert "pkg_drmd_burnaddr_nocompare" not in forward
    state = "pkg_inicfg_regened_state = %s\n"
    assert forward.count(state % Tessary.PkgFwdRegenedStateStrV) == 1
    rolled_back = roll_back(bench)
    assert rolled_back == forward.replace(state % Tessary.PkgFwdRegenedStateStrV, state % Tessary.PkgBwdRegenedStateStrV)
    # The image files config.ini names now hold the old-format package's images.
    for name, path in configured_images(bench).items():
        with open(path, "rb") as f:
            assert f.read() == bench.refs[name], name
    bench.loadpara()
    bench.burn_and_read_back(board)


def test_a_draw_host_over_a_forward_regenerated_site_succeeds_at_step_8(tmp_path, board, capfd):
    """The README's draw host meets a config.ini an earlier package
    regenerated: after step 3 the roll-back mark is 1, step 4 only extracts,
    and the run's success is logged once the images are drawn."""
    bench, _ = regeneration_run(tmp_path, board, 3)
    bench.package(data_reps=40)                                     # an old-format package now
    bench.ctl = ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()

    def step(n, word="pkg2img"):
        ctl.SetCurStepVal(n)
        logs(capfd)
        ret = Torvane.do_main(word, types.SimpleNamespace(tRgMdSynCtl=ctl))
        return ret, word + " success" in logs(capfd).texts(channel=MODULE_CHANNEL)

    assert step(1) == (0, False)
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    ctl.SetPrSelLoadSuc()
    assert step(3) == (0, False)
    assert ctl.GetDrMdRollCondHit() == 1
    assert step(4) == (0, False)                                    # extracted, nothing drawn yet
    assert all(open(p, "rb").read() != bench.refs[n] for n, p in configured_images(bench).items())
    assert step(5) == (0, False)
    assert step(5, "rgcfgfile") == (0, True)                        # config.ini backwards
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    assert step(7) == (0, False)
    assert step(8) == (0, True)
    for name, path in configured_images(bench).items():
        with open(path, "rb") as f:
            assert f.read() == bench.refs[name], name


def test_draw_roll_back_refuses_other_places_before_it_draws(tmp_path, board):
    # config.ini burns the system image one block above the package's address.
    bench, _ = regeneration_run(tmp_path, board, 3)
    forward_images = {n: open(p, "rb").read() for n, p in configured_images(bench).items()}
    ctl = roll_back_to_step_4(bench, lambda t: t.replace("burnaddr = 0x20000\n", "burnaddr = 0x30000\n", 1))
    assert bench.pkg2img(5) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0
    ctl.SetRegenSuc()
    ctl.SetCurStepVal(6)
    bench.loadpara()
    ctl.SetReloadSuc()
    assert bench.pkg2img(7) == Tessary.ParameterError
    # Nothing drawn: every configured file still holds the forward package's image.
    assert {n: open(p, "rb").read() for n, p in configured_images(bench).items()} == forward_images


def test_draw_roll_back_checks_the_product_before_config_ini_changes(tmp_path, board):
    # The old package is declared for another product than the one selected.
    bench, _ = regeneration_run(tmp_path, board, 3)
    roll_back_to_step_4(bench, lambda t: t.replace("old_package_defined_product = P1",
                                                   "old_package_defined_product = P2"), declared="P2")
    before = bench.cfg.read_bytes()
    assert bench.pkg2img(5) == Tessary.ParameterError
    # No backward rewrite is due: config.ini keeps its flexible sections and state.
    assert Quillet.RegenCfgFile(bench.command()) == Tessary.ParameterError
    assert bench.cfg.read_bytes() == before
    bench.loadpara()


def test_resident_image_forward_loaded_again_and_burned(tmp_path, board):
    bench, target = regeneration_run(tmp_path, board, 4, res=RES_AP)
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    assert dict(cp["RES1"]) == {"filepath": str(target / "res1.bin"), "burnaddr": "0x100000",
                                "appended_resident_idx": "0"}
    bench.loadpara()
    bench.burn_and_read_back(board, [((tmp_path / "res" / "res1.bin").read_bytes(), 0x100000)])


def test_roll_back_removes_the_forward_runs_resident_sections(tmp_path, board):
    bench, _ = regeneration_run(tmp_path, board, 5, res=RES_AP)
    assert "[RES1]" in bench.cfg.read_text()
    rolled_back = roll_back(bench)
    assert "[RES1]" not in rolled_back and "appended_resident_idx" not in rolled_back
    bench.loadpara()
    bench.burn_and_read_back(board)                                 # the three images alone


def test_resident_image_in_cp_flash_is_refused_before_anything_is_collected(tmp_path, board):
    bench, target = regeneration_run(tmp_path, board, 6, res=RES_CP, upto=4)
    listing = sorted(os.listdir(target))
    assert bench.pkg2img(5) == Tessary.ParameterError
    assert bench.ctl.pkg_rgcfginfo.GetCfgKeys() == [] and not bench.ctl.pkg_rgcfginfo.GetPkgApndResImgSet()
    assert sorted(os.listdir(target)) == listing                    # nothing copied
    assert bench.cfg.read_bytes() == bench.started                  # the run's rewrite taken back
    assert Quillet.RegenCfgFile(bench.command()) == Tessary.ParameterError
    assert bench.cfg.read_bytes() == bench.started
    bench.loadpara()                                                # the site still loads


# Flexible images of the package: the type the packer takes from the address
# macro, the link address, and the storage and offset they are burned at.
FLEXIBLE = [("PKGFLXA", 0x910000, "ap_flash", 0x110000), ("PKGFLXB", 0x8840000, "cp_flash", 0x40000)]


def burn_one(bench, board, imgtype):
    """A single-image burn of the loaded set: its result and the board's new burn records."""
    before = len(board.transcript("burned"))
    a = bench.command()
    a.imgtype = imgtype
    ret = Torvane.tProductLine.GetLineById(bench.line).BurnOne(a)
    return ret, [f for _, f in board.transcript("burned")[before:]]


def test_flexible_images_burned_forward_and_gone_after_the_roll_back(tmp_path, board):
    bench, target = regeneration_run(tmp_path, board, 7, flexible=FLEXIBLE)
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    for i, (kind, _, storage, offset) in enumerate(FLEXIBLE):
        assert dict(cp[f"pkgflx{i}"]) == {"filepath": str(target / f"{kind.lower()}.bin"), "burnaddr": hex(offset),
                                         "storage_type": storage, "bindtype": kind}
    bench.loadpara()
    bench.burn_and_read_back(board)                                 # the whole burn leaves them to burnone
    for i, (kind, _, storage, offset) in enumerate(FLEXIBLE):
        data = (tmp_path / "flx" / f"{kind.lower()}.bin").read_bytes()
        ret, burned = burn_one(bench, board, f"pkgflx{i}")
        assert ret == 0 and [(f["storage"], f["offset"], f["size"]) for f in burned] == [(storage, offset, len(data))]
        assert bh.burned(board, storage, offset, len(data)) == data, kind
    rolled_back = roll_back(bench)
    assert "[pkgflx" not in rolled_back
    bench.loadpara()
    bench.burn_and_read_back(board)                                 # the three images alone
    assert burn_one(bench, board, "pkgflx0") == (Tessary.UnknownImageError, [])   # no such image loaded


def test_a_flexible_image_at_the_start_of_its_flash_is_loaded_and_placed(tmp_path, board, capfd):
    """Regeneration writes an image at the CP flash's first address as
    offset 0x0 of cp_flash: the loader takes that section, and burnone places
    it there, over the CP system image the set burns at that place: refused."""
    bench, _ = regeneration_run(tmp_path, board, 8, flexible=[("PKGFLXC", 0x8800000, "cp_flash", 0)])
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    assert (cp["pkgflx0"]["burnaddr"], cp["pkgflx0"]["storage_type"]) == ("0x0", "cp_flash")
    bench.loadpara()
    capfd.readouterr()
    ret, burned = burn_one(bench, board, "pkgflx0")
    assert (ret, burned) == (Tessary.UnknownImageError, [])
    assert "pkgflx0 at 0x0 overlaps cp_system at 0x0 in cp_flash" in capfd.readouterr().err


# One step 1 in a process of its own; prints its answer.
STEP_1 = """
import sys, Corrand, Torvane
from pkg_bench import Bench
bench = Bench.__new__(Bench)
bench.cfg, bench.line, bench.ctl = sys.argv[1], 1, Corrand.PkgRgMdSynCtl()
assert Torvane.SetTopCfgFile(bench.cfg) == 0
bench.loadpara()
print(bench.pkg2img(1))
"""


def test_step_1_takes_the_product_files_it_copied_whatever_the_time_since_its_extraction(tmp_path):
    """Step 1 extracts, copies the product files and checks the copies: they
    are its own, however long the station took between the extraction and
    the copies (a large package, a busy station). Stopped for 7 s as the
    copies' folder is made, step 1 still answers 0."""
    idle = types.SimpleNamespace(path="/dev/ttyIDLE-slow")  # no line burns here
    bench = Bench(tmp_path, idle, 1, pkg_opts=["-pkgmode", "1", "-productname", "P1"],
                  extra_inputs=product_files(tmp_path, idle, 1), package_extra=PRODUCT_SELECTION)
    target = tmp_path / "regen" / "p1_images"
    step = subprocess.Popen([sys.executable, "-c", STEP_1, str(bench.cfg)], stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not target.exists() and step.poll() is None and time.monotonic() < deadline:
        pass  # no sleep: the stop comes before the first copy
    step.send_signal(signal.SIGSTOP)
    time.sleep(7)
    step.send_signal(signal.SIGCONT)
    out, _ = step.communicate(timeout=120)
    assert out.split() == ["0"]
    assert (target / "P1_uart.bin").read_bytes() == (tmp_path / "pkg" / "pkg_extract_tmp" / "P1_uart.bin").read_bytes()
