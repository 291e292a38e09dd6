"""Whole pkg2img runs, draw and regeneration mode, on a site folder that also
holds the site's own files: whatever folder the configuration names for
extraction, every file the run does not own keeps its bytes, and a target
changed behind a run's back is copied again, not reported as current."""
import collections
import configparser
import json
import os
import types

import pytest

import Corrand
import Quillet
import Tessary
import Torvane

from pkg_bench import Bench, product_files, PRODUCT_SELECTION

# A port that nothing opens: these runs never talk to a board.
NO_BOARD = types.SimpleNamespace(path="/dev/ttyIDLE-site")
LINE = 1

# A site: the configured extraction folder, the site's own files planted
# before the runs (relative to the site), and what else to set up in the
# site folder before them (`prepare(site_dir)`).
Case = collections.namedtuple("Case", "extract_dir foreign prepare", defaults=(None,))

SITES = {
    "own folder": Case("fw", {"fw/release_notes.txt": b"site notes\n", "fw/calib.bin": b"\x5a" * 64}),
    "site folder": Case(".", {"PRMgrCfg.json": b'{"product_sets": []}\n', "notes/release_notes.txt": b"site notes\n",
                              "calib.bin": b"\xa5" * 64}),
}


def snapshot(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


class Site:
    """A site folder with config.ini, keys and images; the packer and the
    package elsewhere; the host started from a third folder."""

    def __init__(self, tmp_path, monkeypatch, site_case, regen):
        case = SITES[site_case]
        extract_dir, self.foreign = case.extract_dir, case.foreign
        self.dir = tmp_path / "site"
        self.dir.mkdir()
        extra = f"arg_extract_dir_val = {extract_dir}\n"
        opts, inputs = (), ()
        if regen:
            opts = ["-pkgmode", "1", "-productname", "P1"]
            inputs = product_files(self.dir, NO_BOARD, LINE)
            extra += PRODUCT_SELECTION
        self.bench = Bench(tmp_path, NO_BOARD, LINE, pkg_opts=opts, extra_inputs=inputs, package_extra=extra,
                           site=self.dir)
        for name in ("bootloader", "system", "cp"):
            (self.dir / "images" / f"{name}.bin").write_bytes(b"the site's old image")
        for rel, data in self.foreign.items():
            (self.dir / rel).parent.mkdir(parents=True, exist_ok=True)
            (self.dir / rel).write_bytes(data)
        if case.prepare:
            case.prepare(self.dir)
        self.ext = (self.dir / extract_dir).resolve()
        self.info = tmp_path / "pkg" / "imagedata.json"
        self.before = snapshot(self.dir)
        (tmp_path / "elsewhere").mkdir()
        monkeypatch.chdir(tmp_path / "elsewhere")

    def owned(self, regen):
        """What a run may rewrite in the site: the configured images, the
        extracted images the information file lists and, in regeneration
        mode, config.ini (the host regenerates it)."""
        own = {f"images/{n}.bin" for n in ("bootloader", "system", "cp")}
        own |= {(self.ext / item["file"]).relative_to(self.dir).as_posix()
                for item in json.loads(self.info.read_text())["imageinfo"]}
        return own | ({"config.ini"} if regen else set())

    def assert_foreign_files_kept(self, regen):
        after = snapshot(self.dir)
        own = self.owned(regen)
        changed = {rel for rel, data in self.before.items() if rel not in own and after.get(rel) != data}
        assert changed == set()
        for rel, data in self.foreign.items():
            assert after[rel] == data, rel
        assert {rel for rel in self.before if rel.startswith("keys/")} <= set(after)
        assert {"config.ini", "images/agentboot.bin"} <= set(after)


def draw_run(bench):
    bench.ctl = ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert bench.pkg2img(2, ["SetPrSelGenSuc"]) == Tessary.ParameterError   # the load step is the host's
    assert bench.pkg2img(3, ["SetPrSelLoadSuc"]) == 0
    assert bench.pkg2img(4) == 0
    assert ctl.step_suc_bitmap == 0b1111
    assert (bench.site / "images" / "system.bin").read_bytes() == bench.refs["ap"]


@pytest.mark.parametrize("site_case", SITES)
def test_draw_mode_runs_keep_the_site_files(tmp_path, monkeypatch, site_case):
    site = Site(tmp_path, monkeypatch, site_case, regen=False)
    draw_run(site.bench)
    site.assert_foreign_files_kept(regen=False)
    # A new package: extracted again over the old extraction.
    site.bench.package(data_reps=40)
    draw_run(site.bench)
    assert (site.ext / "ap.bin").read_bytes() == site.bench.refs["ap"]
    site.assert_foreign_files_kept(regen=False)


@pytest.mark.parametrize("site_case", SITES)
def test_regeneration_runs_keep_the_site_files_and_recopy_a_changed_target(tmp_path, monkeypatch, site_case):
    site = Site(tmp_path, monkeypatch, site_case, regen=True)
    bench = site.bench
    assert bench.regen_run() == ((0, 0), (0xFF, 0))
    site.assert_foreign_files_kept(regen=True)
    cp = configparser.ConfigParser()
    cp.read(bench.cfg)
    assert cp["package_info"]["pkg_inicfg_regened_state"] == Tessary.PkgFwdRegenedStateStrV
    target = cp["system"]["syspath"]

    # A second run finds the extraction current; after its post-extraction
    # step one byte of a regenerated image changes behind its back.
    def tamper():
        data = bytearray(open(target, "rb").read())
        data[0] ^= 0xFF
        with open(target, "wb") as f:
            f.write(data)
        assert Torvane.tProductLine.ChkPkgImg(bench.command()) == Tessary.PkgChkExtNotPassErr

    # The run copies the target again and checks it, so its success is true.
    assert bench.regen_run(tamper) == ((0, 0), (0xFF, 0))
    assert open(target, "rb").read() == bench.refs["ap"]
    assert Torvane.tProductLine.ChkPkgImg(bench.command()) == 0
    site.assert_foreign_files_kept(regen=True)
