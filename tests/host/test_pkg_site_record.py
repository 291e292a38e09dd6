"""Package runs on a site that changes between runs: what a run may replace is
what runs wrote (the folders' run records), not what a sync log says. Each
situation is judged on the site's bytes before and after the run of a new
package, and a run after it (once the site has taken its own file back
where the run refused) answers 0."""
import collections
import os

import pytest

import Corrand
import Tessary
import Torvane

from pkg_bench import Bench, product_files, PRODUCT_SELECTION
from test_pkg_site_folder import NO_BOARD, LINE, file_state, host_steps

SITE_FILE = b"the site's own bytes"


def make_bench(tmp_path, monkeypatch, regen, extra=""):
    site = tmp_path / "site"
    site.mkdir()
    opts, inputs, package_extra = (), (), "arg_extract_dir_val = fw\n" + extra
    if regen:
        opts = ["-pkgmode", "1", "-productname", "P1"]
        inputs = product_files(site, NO_BOARD, LINE)
        package_extra += PRODUCT_SELECTION
    bench = Bench(tmp_path, NO_BOARD, LINE, pkg_opts=opts, extra_inputs=inputs, package_extra=package_extra,
                  site=site)
    bench.opts, bench.inputs = opts, inputs
    for name in ("bootloader", "system", "cp"):
        (site / "images" / f"{name}.bin").write_bytes(b"the site's old image")
    (site / "notes.bin").write_bytes(SITE_FILE)
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    return bench


def answers(bench, regen):
    return [a for _, a in host_steps(bench, regen)]


def link_to_notes(site, rel):
    (site / rel).unlink()
    os.symlink(site / "notes.bin", site / rel)


def own_file(site, rel):
    (site / rel).unlink()
    (site / rel).write_bytes(SITE_FILE)


def same_bytes_new_file(site, rel):
    data = (site / rel).read_bytes()
    (site / rel).unlink()
    (site / rel).write_bytes(data)


def key_link(site, bench):
    """config.ini names a link to the private key as the system image."""
    os.symlink(site / "keys" / "secp256k1" / "key_priv.pem", site / "images" / "linked.bin")
    bench.cfg.write_text(bench.cfg.read_text().replace("syspath = images/system.bin", "syspath = images/linked.bin"))


REGEN_DIR = "regen/p1_images"
OK_DRAW, OK_REGEN = [0, 0, 0], [0] * 6

# regen, what the site does after a first run (site folder, bench), the new
# package's renamed images, the answers of the new package's run, the names
# (relative to the site) whose bytes the run must keep, and what the site
# then does to take its file back before a last run that answers 0.
Row = collections.namedtuple("Row", "regen change names answers kept undo", defaults=((), None))
ROWS = {
    "sync logs emptied": Row(True, lambda s, b: [(p.write_bytes(b"")) for p in s.rglob(".img.sync.tmp")], None,
                             OK_REGEN),
    "sync logs deleted": Row(True, lambda s, b: [p.unlink() for p in s.rglob(".img.sync.tmp")], None, OK_REGEN),
    "run records deleted": Row(True, lambda s, b: [p.unlink() for p in s.rglob(".img.runs.json")], None,
                               [Tessary.FileCheckErr], (f"{REGEN_DIR}/PRMgrCfg.bin",),
                               lambda s: [p.unlink() for p in (s / REGEN_DIR).glob("*.bin")]),
    "link at an extraction name": Row(False, lambda s, b: link_to_notes(s, "fw/ap.bin"), None,
                                      [0, Tessary.PkgExtractErr], ("notes.bin", "fw/ap.bin"),
                                      lambda s: (s / "fw" / "ap.bin").unlink()),
    "link at a regeneration target": Row(True, lambda s, b: link_to_notes(s, f"{REGEN_DIR}/ap.bin"), None,
                                         [0, 0, 0, Tessary.FileCheckErr], ("notes.bin", f"{REGEN_DIR}/ap.bin"),
                                         lambda s: (s / REGEN_DIR / "ap.bin").unlink()),
    "site file under a listed name": Row(False, lambda s, b: own_file(s, "fw/ap.bin"), None,
                                         [0, Tessary.PkgExtractErr], ("fw/ap.bin",),
                                         lambda s: (s / "fw" / "ap.bin").unlink()),
    "site file under a name the package drops": Row(False, lambda s, b: own_file(s, "fw/cp.bin"), {"cp": "cp2"},
                                                    OK_DRAW, ("fw/cp.bin",)),
    "file still as the extraction wrote it": Row(False, lambda s, b: same_bytes_new_file(s, "fw/ap.bin"), None,
                                                 OK_DRAW),
    "replacement temporaries left by a killed run": Row(
        False, lambda s, b: [(s / rel).write_bytes(b"half") for rel in ("fw/.ap.bin.rpl-k1ll3d",
                                                                        "images/.system.bin.rpl-Xk1ll3")],
        None, OK_DRAW),
    "configured image a link to a key file": Row(False, key_link, None, [0, 0, Tessary.FileCheckErr],
                                                 ("keys/secp256k1/key_priv.pem",),
                                                 lambda s: own_file(s, "images/linked.bin")),
}


@pytest.mark.parametrize("row", ROWS)
def test_site_situations_keep_the_site_files(tmp_path, monkeypatch, row):
    r = ROWS[row]
    bench = make_bench(tmp_path, monkeypatch, r.regen)
    assert answers(bench, r.regen) == (OK_REGEN if r.regen else OK_DRAW)
    r.change(bench.site, bench)
    bench.package(bench.opts, bench.inputs, data_reps=40, names=r.names)
    before = file_state(bench.site)
    assert answers(bench, r.regen) == r.answers
    after = file_state(bench.site)
    for rel in r.kept:
        assert after[rel] == before[rel], rel
    assert after["notes.bin"] == before["notes.bin"]
    assert not [rel for rel in after if ".rpl-" in rel or ".new-" in rel]
    if r.answers[-1] != 0:
        r.undo(bench.site)
        assert answers(bench, r.regen) == (OK_REGEN if r.regen else OK_DRAW)
    ext = bench.site / "fw"
    assert (ext / "ap.bin").read_bytes() == bench.refs["ap"]


def test_two_lines_interleaved_own_each_others_extraction(tmp_path, monkeypatch):
    """Lines A and B run on one site, step by step in turn (A1 B1 A3 B3 A4
    B4); the new package brings a name the old one did not have."""
    bench = make_bench(tmp_path, monkeypatch, False)
    assert answers(bench, False) == OK_DRAW
    bench.package(data_reps=40, names={"ap": "app"})
    bench.loadpara()
    ctls = {"A": Corrand.PkgRgMdSynCtl(), "B": Corrand.PkgRgMdSynCtl()}

    def step(line, n):
        ctl = ctls[line]
        if n == 3:
            ctl.SetPrSelGenSuc()
            ctl.SetCurStepVal(2)
            ctl.SetPrSelLoadSuc()
        ctl.SetCurStepVal(n)
        a = Torvane.GetCopyFromPLArgs()
        a.tRgMdSynCtl, a.LineId = ctl, LINE
        return Torvane.tProductLine.Pkg2Img(a)

    got = [step(line, n) for n in (1, 3, 4) for line in "AB"]
    assert got == [0] * 6
    assert (bench.site / "fw" / "app.bin").read_bytes() == bench.refs["ap"]
    assert (bench.site / "images" / "system.bin").read_bytes() == bench.refs["ap"]


def test_a_stray_packer_output_does_not_land(tmp_path, monkeypatch):
    """The packer a wrapper that also writes a file the information file does
    not list into the extraction folder it is given."""
    bench = make_bench(tmp_path, monkeypatch, False)
    wrapper = tmp_path / "tool" / "wrapper"
    wrapper.write_text(f"#!/bin/sh\n'{bench.exe}' \"$@\" || exit $?\n"
                       "while [ $# -gt 1 ]; do [ \"$1\" = -dir ] && echo stray > \"$2/stray.bin\"; shift; done\n")
    wrapper.chmod(0o755)
    bench.cfg.write_text(bench.cfg.read_text().replace(f"pkg_extract_exe = {bench.exe}", f"pkg_extract_exe = {wrapper}"))
    assert answers(bench, False) == OK_DRAW
    assert sorted(os.listdir(bench.site / "fw")) == [".img.runs.json", "ap.bin", "bl.bin", "cp.bin"]
