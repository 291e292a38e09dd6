"""Package runs on a site that changes between runs: what a run may replace is
what runs wrote (the folders' run records), not what a sync log says. Each
situation is judged on the site's bytes before and after the run of a new
package, and a run after it (once the site has taken its own file back
where the run refused) answers 0. A host killed at a rename of its run
(the run in a child process, this file its host) leaves
nothing the next run cannot take up.

Run as a script with config.ini's path, it drives one draw run and prints
its answers as JSON."""
import collections
import json
import os
import shutil
import subprocess
import sys

import pytest

import Corrand
import Tessary
import Torvane

from pkg_bench import Bench, host_road, product_files, PRODUCT_SELECTION
from test_pkg_site_folder import NO_BOARD, LINE, USER, file_state

SITE_FILE = b"the site's own bytes"


def make_bench(tmp_path, monkeypatch, regen, extra="", board=NO_BOARD):
    site = tmp_path / "site"
    site.mkdir()
    opts, inputs, package_extra = (), (), "arg_extract_dir_val = fw\n" + extra
    if regen:
        opts = ["-pkgmode", "1", "-productname", "P1"]
        inputs = product_files(site, board, LINE)
        package_extra += PRODUCT_SELECTION
    bench = Bench(tmp_path, board, LINE, pkg_opts=opts, extra_inputs=inputs, package_extra=package_extra,
                  site=site)
    bench.opts, bench.inputs = opts, inputs
    for name in ("bootloader", "system", "cp"):
        (site / "images" / f"{name}.bin").write_bytes(b"the site's old image")
    (site / "notes.bin").write_bytes(SITE_FILE)
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    return bench


def answers(bench, regen):
    return [a for _, a in host_road(bench, regen)]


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
    # The package's product file is byte for byte the one there: taken.
    "run records deleted": Row(True, lambda s, b: [p.unlink() for p in s.rglob(".img.runs/runs.json")], None,
                               [0, 0, 0, Tessary.FileCheckErr], (f"{REGEN_DIR}/ap.bin",),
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
        False, lambda s, b: [(s / rel).write_bytes(b"half") for rel in ("fw/.img.runs/.ap.bin.rpl-k1ll3d",
                                                                        "images/.img.runs/.system.bin.rpl-Xk1ll3")],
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


# An image name a run wrote, replaced by a link to an identical copy outside
# the site: the road and the name (relative to the site).
LINKED_COPIES = {"extraction": (False, "fw/ap.bin"), "regeneration target": (True, f"{REGEN_DIR}/ap.bin")}


@pytest.mark.parametrize("where", LINKED_COPIES)
def test_a_link_to_an_identical_copy_becomes_a_file_of_the_run(tmp_path, monkeypatch, where):
    """The next package's run replaces the link as a name: the copy it led
    to keeps its bytes."""
    regen, rel = LINKED_COPIES[where]
    ok = OK_REGEN if regen else OK_DRAW
    bench = make_bench(tmp_path, monkeypatch, regen)
    assert answers(bench, regen) == ok
    master = tmp_path / "master.bin"
    shutil.copyfile(bench.site / rel, master)
    kept = master.read_bytes()
    (bench.site / rel).unlink()
    os.symlink(master, bench.site / rel)
    bench.package(bench.opts, bench.inputs, data_reps=40)
    assert answers(bench, regen) == ok
    assert not (bench.site / rel).is_symlink() and (bench.site / rel).read_bytes() == bench.refs["ap"]
    assert master.read_bytes() == kept


def lose_records(bench, how="emptied"):
    """The extraction folder's run record emptied (or a folder), the
    information file gone."""
    for rec in (bench.site / "fw").rglob("*runs.json"):
        if how == "emptied":
            rec.write_bytes(b"")
        else:
            rec.unlink()
            rec.mkdir()
    (bench.root / "pkg" / "imagedata.json").unlink(missing_ok=True)


@pytest.mark.parametrize("how", ["emptied", "a folder"])
def test_a_site_whose_records_are_lost_says_so_and_has_a_way_back(tmp_path, monkeypatch, capfd, how):
    bench = make_bench(tmp_path, monkeypatch, False)
    assert answers(bench, False) == OK_DRAW
    if how != "emptied":
        lose_records(bench, how)
        capfd.readouterr()
        assert answers(bench, False) == [0, Tessary.PkgExtractErr]
        record = bench.site / "fw" / ".img.runs" / "runs.json"
        assert f"the run record {record} is no file a run can replace; remove it" in capfd.readouterr().err
        # the record's name freed, the site is as before
        for rec in (bench.site / "fw").rglob("*runs.json"):
            rec.rmdir()
    lose_records(bench)
    # The package that wrote them: its images stand there byte for byte.
    assert answers(bench, False) == OK_DRAW
    lose_records(bench)
    bench.package(data_reps=40)
    before = file_state(bench.site)
    capfd.readouterr()
    assert answers(bench, False) == [0, Tessary.PkgExtractErr]
    err = capfd.readouterr().err
    assert file_state(bench.site) == before
    # Each file it cannot judge is named with the lost record and the way out.
    for name in ("bl.bin", "ap.bin", "cp.bin"):
        line = next(l for l in err.splitlines() if f"would replace {bench.site / 'fw' / name}" in l)
        assert f"run record {bench.site / 'fw' / '.img.runs' / 'runs.json'} is unreadable" in line, line
        assert "remove the file, or put there a file byte-identical to the package's image" in line, line
    # The way out the text gives: the files removed, the next run answers 0.
    for name in ("bl.bin", "ap.bin", "cp.bin"):
        (bench.site / "fw" / name).unlink()
    assert answers(bench, False) == OK_DRAW
    assert (bench.site / "fw" / "ap.bin").read_bytes() == bench.refs["ap"]


@pytest.mark.parametrize("regen, folder", [(True, REGEN_DIR), (False, "fw")], ids=["regeneration", "extraction"])
def test_a_lost_record_is_named_in_every_folder_and_stays_named(tmp_path, monkeypatch, capfd, regen, folder):
    """A folder's runs.json removed after a good run: a new package's run is
    refused with the lost record and the way out, and the record its own
    copies made meanwhile does not hide the loss from the next try."""
    bench = make_bench(tmp_path, monkeypatch, regen)
    assert answers(bench, regen) == (OK_REGEN if regen else OK_DRAW)
    record = bench.site / folder / ".img.runs" / "runs.json"
    record.unlink()
    if not regen:  # an extraction's own list of what it wrote goes too
        (bench.root / "pkg" / "imagedata.json").unlink()
    bench.package(bench.opts, bench.inputs, data_reps=40)
    target = bench.site / folder / "bl.bin"
    for attempt in range(2):
        capfd.readouterr()
        assert answers(bench, regen)[-1] in (Tessary.FileCheckErr, Tessary.PkgExtractErr), attempt
        line = next(l for l in capfd.readouterr().err.splitlines() if f"{target}," in l or f"{target} is" in l)
        assert f"run record {record} " in line, (attempt, line)
        assert "remove the file, or put there a file byte-identical to the package's image" in line, line
    for p in (bench.site / folder).glob("*.bin"):
        p.unlink()
    assert answers(bench, regen) == (OK_REGEN if regen else OK_DRAW)
    assert target.read_bytes() == bench.refs["bl"]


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
    assert sorted(n for n in os.listdir(bench.site / "fw") if n != ".img.runs") == ["ap.bin", "bl.bin", "cp.bin"]



class Host:
    """The host of a run in a process of its own: config.ini set, the steps
    driven as a Bench drives them."""
    loadpara, command = Bench.loadpara, Bench.command

    def __init__(self, cfg):
        assert Torvane.SetTopCfgFile(cfg) == 0
        self.line, self.ctl = LINE, None


# Loaded into a run's host process: numbers the process's renames, on every
# thread but in none of its children, and kills it at the one asked.
RENAME_KILL = os.path.join(os.environ.get("FLASH_BINARY_DIR", "build"), "tests", "host_preload", "rename_kill.so")


def run_traced(bench, log, kill_at=0, regen=False):
    """A draw run (or a regeneration run) of this file's host in a child
    process, the names its renames are onto logged to `log` in the order the
    process numbered them (paths relative to the test folder); with
    `kill_at`, the process killed at that rename, before it is made. The
    child's answers, or None when it was killed."""
    assert os.path.isfile(RENAME_KILL), f"{RENAME_KILL} is not built"
    preload = ":".join(filter(None, (os.environ.get("LD_PRELOAD"), RENAME_KILL)))
    # no byte-code written: the child's renames are the run's
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", LD_PRELOAD=preload, RENAME_KILL_LOG=str(log),
               RENAME_KILL_AT=str(kill_at))
    p = subprocess.run([sys.executable, __file__, str(bench.cfg), "1", "regen" if regen else "draw"],
                       capture_output=True, text=True, timeout=300, env=env)
    numbered = sorted((int(n), path) for n, path in (line.split(" ", 1) for line in log.read_text().splitlines()))
    assert [n for n, _ in numbered] == list(range(1, len(numbered) + 1)), "every rename logged once"
    # the renames counted are the run's own: its test folder's files and its
    # tool folder's digest, which no other test's load renames
    own = (str(bench.root) + os.sep, os.path.dirname(Torvane.__file__) + os.sep)
    assert all(path.startswith(own) for _, path in numbered), [path for _, path in numbered if not path.startswith(own)]
    calls = [os.path.relpath(path, bench.root) for _, path in numbered]
    if p.returncode == -9:
        return None, calls
    assert p.returncode == 0, p.stderr[-3000:]
    return json.loads(p.stdout.strip().splitlines()[-1]), calls


# A draw run killed where it renames onto a name: the rename `after` the
# first one onto `target` (relative to the test folder; "last", the last one
# onto it), killed before it takes effect.
KILLS = {
    "commit, between two images": ("site/fw/ap.bin", 0),
    "commit, an image in place, the next not": ("site/fw/ap.bin", 1),
    "commit, the information file": ("pkg/imagedata.json", 0),
    "commit, the records settling": ("pkg/imagedata.json", 1),
    "the package folder's run record, the run's last rename": ("pkg/.img.runs/runs.json", "last"),
    "draw copy, the system image": ("site/images/system.bin", 0),
    "draw copy, its record": ("site/images/system.bin", 1),
}
RUN_FILES = ("images/bootloader.bin", "images/system.bin", "images/cp.bin")


def site_own(site):
    return {rel: v for rel, v in file_state(site).items()
            if not rel.startswith("fw/") and rel not in RUN_FILES and ".img.runs" not in rel.split("/")
            and not os.path.basename(rel).startswith(".img.")}


@pytest.mark.parametrize("kill", KILLS)
def test_a_killed_run_is_recovered_by_the_next(tmp_path, monkeypatch, kill):
    """The host killed at a rename of a run; the next run answers 0, puts the
    new package in place, and leaves the site's own files and no temporary
    file behind."""
    bench = make_bench(tmp_path, monkeypatch, False)
    assert answers(bench, False) == OK_DRAW
    target, after = KILLS[kill]
    # On a busy machine a run's renames were once seen to differ from the
    # run measured before it; a kill that missed its point is measured and
    # made again, after a run that recovers from it.
    seen = []
    for attempt in range(5):
        # a run over a site a run completed, as the killed one runs: its renames
        bench.package(data_reps=40 + 16 * attempt)
        got, whole = run_traced(bench, tmp_path / "whole.trace")
        assert got == OK_DRAW
        n = len(whole) - whole[::-1].index(target) if after == "last" else whole.index(target) + after + 1

        bench.package(data_reps=48 + 16 * attempt)
        own = site_own(bench.site)
        got, targets = run_traced(bench, tmp_path / "kill.trace", kill_at=n)
        assert got is None, "the run was killed"
        assert len(targets) == n
        landed = (targets[-1:] == [target] if after == "last"
                  else target in targets and targets.index(target) == n - 1 - after)
        if landed:
            break
        seen.append(targets)
        assert answers(bench, False) == OK_DRAW
    else:
        pytest.fail(f"the kill never landed at {target} + {after}; the killed runs renamed {seen}")

    assert answers(bench, False) == OK_DRAW
    assert not [p for p in tmp_path.rglob("*") if ".rpl-" in p.name or ".new-" in p.name]
    assert site_own(bench.site) == own
    assert (bench.site / "fw" / "ap.bin").read_bytes() == bench.refs["ap"]
    assert (bench.site / "images" / "system.bin").read_bytes() == bench.refs["ap"]


def product_package(bench, product="P1", base=None):
    """Another package of the bench's inputs, with its product-manager file
    naming `product` and, when given, `base` as the product's base file."""
    xpk = bench.root / f"xpk-{product}"
    shutil.copytree(bench.site / "xpk", xpk)
    doc = json.loads((xpk / "PRMgrCfg.json").read_text())
    doc["product_sets"][0]["prod_name"] = product
    (xpk / "PRMgrCfg.json").write_text(json.dumps(doc))
    if base is not None:
        (xpk / "P1_uart.ini").write_bytes(base)
    opts = ["-pkgmode", "1", "-productname", product]
    bench.package(opts, [(xpk / path.name, addr) for path, addr in bench.inputs], data_reps=56)


# What lands at the package's path during a run, and whether the run's
# first step extracts (a new package) or finds the site's package extracted
# already: another product's package, a package of the run's product whose
# base file step 1 refuses given alone (0x1001), another build of the run's
# product.
OTHER_PACKAGES = {
    "another product, the site extracted": (lambda b: product_package(b, "P2"), False),
    "a base file step 1 refuses, the site extracted": (lambda b: product_package(b, base=b"\n"), False),
    "another build, a new package extracted": (lambda b: b.package(b.opts, b.inputs, data_reps=48), True),
}
ROAD = [1, 3, 4, 5, 7, 8]  # the pkg2img steps of host_road, in turn


@pytest.mark.parametrize("step", ROAD[1:], ids=lambda n: f"before step {n}")
@pytest.mark.parametrize("kind", OTHER_PACKAGES)
def test_a_package_replaced_during_a_run_is_refused_at_the_next_step(tmp_path, monkeypatch, capfd, kind, step):
    """The run's package is the one its first step admitted, whether that
    step extracted it or found it extracted: another landing at its path is
    refused at the next step's entry, nothing of it taken in, config.ini put
    back where no image of the run stands yet. Run again from its first
    step, the package of the run answers 0, and another build is put in
    place whole."""
    make_other, extracts = OTHER_PACKAGES[kind]
    bench = make_bench(tmp_path, monkeypatch, True)
    assert answers(bench, True) == OK_REGEN
    runs, other = tmp_path / "run.pkg", tmp_path / "other.pkg"
    os.replace(bench.pkg, runs)  # the site's package, as it was extracted
    run_refs = bench.refs
    make_other(bench)
    os.replace(bench.pkg, other)
    other_refs = bench.refs
    if extracts:
        bench.package(bench.opts, bench.inputs, data_reps=40)
        run_refs = bench.refs
    else:
        os.replace(runs, bench.pkg)
    shutil.copy2(bench.pkg, runs)
    cfg = bench.cfg.read_bytes()

    def before(n):
        if n == step:
            os.replace(other, bench.pkg)

    capfd.readouterr()
    assert [a for _, a in host_road(bench, True, before)] == [0] * ROAD.index(step) + [Tessary.ParameterError]
    err = capfd.readouterr().err
    assert ("PkgPrSelGenExtNeeded skip, not needed" in err) != extracts
    assert "not the one this run admitted at its first package step" in err
    assert "run the package again from its first step" in err
    if step < 8:  # the run's images are placed at step 7
        assert bench.cfg.read_bytes() == cfg
    assert not (bench.site / "regen" / "p2_images").exists()
    for name in ("bl", "ap", "cp"):
        assert (bench.site / REGEN_DIR / f"{name}.bin").read_bytes() != other_refs[name], name
    if kind.startswith("another build"):
        refs = other_refs
    else:
        os.replace(runs, bench.pkg)
        refs = run_refs
    assert answers(bench, True) == OK_REGEN
    for name in ("bl", "ap", "cp"):
        assert (bench.site / REGEN_DIR / f"{name}.bin").read_bytes() == refs[name], name


def config_link(bench, to, owner=None):
    """config.ini made a link to `to` (holding config.ini's bytes), of
    `owner` when given."""
    to.write_bytes(bench.cfg.read_bytes())
    bench.cfg.unlink()
    os.symlink(to, bench.cfg)
    if owner is not None:
        os.lchown(bench.cfg, owner, owner)


def repointed(bench, files):
    """The station points config.ini at another file of the site."""
    files["b.ini"].write_bytes(bench.cfg.read_bytes() + b"# the station's own line\n")
    bench.cfg.unlink()
    os.symlink(files["b.ini"], bench.cfg)


def put_back_own_file(bench, files):
    """The operator puts a config.ini of their own back at the name."""
    bench.cfg.unlink()
    bench.cfg.write_bytes(files["closed/a.ini"].read_bytes().split(b"# root's")[0])
    os.chown(bench.cfg, USER, USER)


# config.ini a link as the run begins (the file it leads to, relative to
# the site, and the link's owner), what the site does to it before step 3
# (when the package is gone and the step refused), and the regeneration
# road or the draw road: whether config.ini is put back, and the files that
# must then hold what they held before step 3.
PUT_BACK = {
    "root's link, left as it was": ("a.ini", None, lambda b, f: None, True, True, ()),
    "root's link, pointed at another file": ("a.ini", None, repointed, True, False, ("a.ini", "b.ini")),
    "another user's link to a root-only file": ("closed/a.ini", USER, put_back_own_file, False, False,
                                                ("config.ini", "closed/a.ini")),
}


@pytest.mark.parametrize("row", PUT_BACK)
def test_config_ini_is_put_back_only_onto_the_file_read(tmp_path, monkeypatch, capfd, row):
    """A refused step puts config.ini back onto the file the run read (or
    the one its rewrite put in that file's place), through the walk every
    writer takes: a name that leads to another file now, or that was
    another user's link when the run read it, is refused and nothing is
    written; the log says so."""
    to, owner, change, regen, put_back, kept = PUT_BACK[row]
    if owner is not None and os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    bench = make_bench(tmp_path, monkeypatch, regen)
    (bench.site / "closed").mkdir(mode=0o700)
    files = {rel: bench.site / rel for rel in ("a.ini", "b.ini", "closed/a.ini")}
    config = bench.cfg.read_bytes()
    config_link(bench, files[to], owner)
    if owner is not None:
        files[to].write_bytes(config + b"# root's own line\n")
        files[to].chmod(0o600)
    state = {}

    def before(n):
        if n == 3:
            change(bench, files)
            state.update({rel: (bench.site / rel).read_bytes() for rel in kept})
            bench.pkg.unlink()

    capfd.readouterr()
    assert host_road(bench, regen, before)[-1][0] == 3
    err = capfd.readouterr().err
    for rel, data in state.items():
        assert (bench.site / rel).read_bytes() == data, rel
    if put_back:
        assert files[to].read_bytes() == config and os.readlink(bench.cfg) == str(files[to])
    assert ("put back as the run found it: the run is over" in err) == put_back
    assert ("config.ini not put back as the run found it" in err) != put_back


def test_two_processes_on_one_site(tmp_path, monkeypatch):
    """Two host processes run draw runs on one site at once, round after
    round, each round a new package: a run answers 0 or its step is refused
    at once, the site busy; the site then holds one package's images and a
    later run answers 0."""
    bench = make_bench(tmp_path, monkeypatch, False)
    assert answers(bench, False) == OK_DRAW
    runs = 3
    seen = []
    for n in range(4):
        bench.package(data_reps=40 + 8 * n)
        hosts = [subprocess.Popen([sys.executable, __file__, str(bench.cfg), str(runs)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
                 for _ in range(2)]
        for h in hosts:
            out, err = h.communicate(timeout=300)
            assert h.returncode == 0, err[-3000:]
            got = [json.loads(line) for line in out.splitlines() if line.startswith("[")]
            assert len(got) == runs, out
            for run in got:
                assert run == OK_DRAW or (run[-1] == Tessary.LineBusyError and set(run[:-1]) <= {0}), (n, run)
            seen += got
        for rel in ("fw/ap.bin", "images/system.bin"):
            assert (bench.site / rel).read_bytes() == bench.refs["ap"], (n, rel)
        assert (bench.site / "fw" / "bl.bin").read_bytes() == bench.refs["bl"]
        assert (bench.site / "images" / "cp.bin").read_bytes() == bench.refs["cp"]
    assert OK_DRAW in seen
    assert answers(bench, False) == OK_DRAW
    assert (bench.site / "notes.bin").read_bytes() == SITE_FILE


if __name__ == "__main__":
    host = Host(sys.argv[1])
    for _ in range(int(sys.argv[2]) if len(sys.argv) > 2 else 1):
        print(json.dumps(answers(host, sys.argv[3:] == ["regen"])), flush=True)
