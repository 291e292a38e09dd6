"""The regeneration road on packages it must refuse: a site that a good run
regenerated meets an odd package, the host drives the road up to the first
step that does not answer 0, loads config.ini and burns. Every file
config.ini names still holds the good run's image and the burn sends it.
Also the rules a step keeps whatever the package: the site lock another
holder has, and a site file rewritten in place under a run's name."""
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import types

import pytest

import Corrand
import Quillet
import Tessary
import Torvane

import burn_helpers as bh
from packer_fixtures import run
from pkg_bench import Bench, host_road, product_files, PRODUCT_SELECTION
from test_pkg_run import configured_images, regeneration_run
from test_pkg_site_folder import USER

IMAGE_SIZE, FILE_CHECK = Tessary.ImageSizeErr, Tessary.FileCheckErr
IDLE = types.SimpleNamespace(path="/dev/ttyIDLE-regen")  # a line no test burns on


@pytest.fixture
def board():
    b = bh.Board()
    yield b
    b.close()


# ---- odd packages

def inputs(bench):
    """The packer's inputs of the good package: [file, address macro, size macro]."""
    src, xpk = bench.root / "src", bench.root / "xpk"
    return [[src / "bl.bin", "BL_ADDR", "BL_SIZE"], [src / "ap.bin", "AP_ADDR", "AP_SIZE"],
            [src / "cp.bin", "CP_ADDR", "CP_SIZE"], [xpk / "PRMgrCfg.json", "XPKGDPRM_ADDR", "SMALL_SIZE"],
            [xpk / "P1_uart.ini", "XPKGDBASE_ADDR", "SMALL_SIZE"]]


def repack(bench, edit):
    """The package made again from the good package's inputs as `edit`
    leaves them (edit(folder, rows) -> (packer options, macros))."""
    odd = bench.root / "odd"
    odd.mkdir()
    rows = inputs(bench)
    for row in rows:
        shutil.copy(row[0], odd / row[0].name)
        row[0] = odd / row[0].name
    opts, defines = edit(odd, rows)
    (odd / "mem.h").write_text((bench.root / "src" / "mem.h").read_text() + defines)
    cmd = ["-M"]
    for path, addr, size in rows:
        cmd += ["-input", path, "-addrname", addr, "-flashsize", size]
    if "-productname" not in opts:
        opts = ["-productname", "P1", *opts]
    cmd += ["-def", odd / "mem.h", "-outfile", bench.pkg, "-pkgmode", "1", *opts]
    rc, err = run(bench.exe, *cmd)
    assert rc == 0, err


def file_of(rows, name):
    return next(row[0] for row in rows if row[0].name == name)


def bytes_of(name, data):
    def edit(odd, rows):
        file_of(rows, name).write_bytes(data)
        return [], ""
    return edit


def partition_table(size):
    def edit(odd, rows):
        layout = {"loadAddr": "PT_ADDR", "loadSize": "PT_SIZE",
                  "module": [{"address": "AP_ADDR", "length": "AP_SIZE", "attribute": 1, "valid": 1, "rsvd": [0, 0]}]}
        (odd / "layout.json").write_text(json.dumps(layout))
        return ["-ptt", odd / "layout.json", "-banoldtool", "1"], f"#define PT_ADDR 0x00920000\n#define PT_SIZE {size:#x}\n"
    return edit


def second_image(kind, addr):
    def edit(odd, rows):
        (odd / f"{kind.lower()}_two.bin").write_bytes(os.urandom(0x300))
        rows.append([odd / f"{kind.lower()}_two.bin", f"{kind}_TWO_ADDR", f"{kind}_SIZE"])
        return [], f"#define {kind}_TWO_ADDR {addr:#010x}\n"
    return edit


def base_changed(edit=None):
    """`edit` and the product's base file changed by one harmless value:
    step 1's rewrite of config.ini then takes the base file's image paths."""
    def both(odd, rows):
        base = file_of(rows, "P1_uart.ini")
        base.write_text(base.read_text().replace("msg_waittime = 2", "msg_waittime = 3"))
        return edit(odd, rows) if edit else ([], "")
    return both


def product_named(name):
    return lambda odd, rows: (["-productname", name], "")


def without_the_product(odd, rows):
    doc = json.loads(file_of(rows, "PRMgrCfg.json").read_text())
    doc["product_sets"][0]["prod_name"] = "P2"
    file_of(rows, "PRMgrCfg.json").write_text(json.dumps(doc))
    return [], ""


def emptied_after_extraction(name):
    """The package as it was; its image `name` left empty in the extraction
    folder before step 5 (the packer refuses an empty input)."""
    def before(bench, n):
        if n == 5:
            (bench.root / "pkg" / "pkg_extract_tmp" / name).write_bytes(b"")
    return before


# (the package's edit, what happens on the site during the road, the
# refused step and its answer). The first step admits the whole package;
# a later refusal puts back the config.ini the run began with.
ODD = {
    "AP image one byte over its window": (bytes_of("ap.bin", b"\x5a" * 0x40001), None, 1, IMAGE_SIZE),
    "AP image over its window, base file changed": (base_changed(bytes_of("ap.bin", b"\x5a" * 0x40001)), None, 1,
                                                     IMAGE_SIZE),
    "empty bootloader": (bytes_of("ap.bin", os.urandom(0x400)), emptied_after_extraction("bl.bin"), 5, IMAGE_SIZE),
    "empty bootloader, base file changed": (base_changed(bytes_of("ap.bin", os.urandom(0x400))),
                                            emptied_after_extraction("bl.bin"), 5, IMAGE_SIZE),
    "partition table of load size 0": (partition_table(0), None, 1, IMAGE_SIZE),
    "blank product-manager file": (bytes_of("PRMgrCfg.json", b"\n"), None, 1, FILE_CHECK),
    "malformed product-manager file": (bytes_of("PRMgrCfg.json", b"{"), None, 1, FILE_CHECK),
    "product-manager file without the selected product": (base_changed(without_the_product), None, 1,
                                                           Tessary.PkgProdSelectNotFindError),
    "one-newline base file": (bytes_of("P1_uart.ini", b"\n"), None, 1, FILE_CHECK),
    "base file of no section": (bytes_of("P1_uart.ini", b"# nothing here\n"), None, 1, FILE_CHECK),
    "base file with DEFAULT items": (bytes_of("P1_uart.ini", b"[DEFAULT]\nbaud = 115200\n[control]\ndetect = 0\n"),
                                     None, 1, FILE_CHECK),
    "two bootloaders": (second_image("BL", 0x808000), None, 1, FILE_CHECK),
    "two AP images, base file changed": (base_changed(second_image("AP", 0x870000)), None, 1, FILE_CHECK),
    "product name ending in a blank": (product_named("P1 "), None, 1, FILE_CHECK),
    "product name beginning with a blank": (product_named(" P1"), None, 1, FILE_CHECK),
}


@pytest.mark.parametrize("case", list(ODD))
def test_a_refused_regeneration_step_leaves_every_configured_image(tmp_path, board, case):
    edit, during, refused_at, code = ODD[case]
    bench, target = regeneration_run(tmp_path, board, list(ODD).index(case) + 1)
    good = dict(bench.refs)
    site = {n: open(p, "rb").read() for n, p in configured_images(bench).items()}
    recorded = (target / "PRMgrCfg.bin").read_bytes()
    config = bench.cfg.read_bytes()
    repack(bench, edit)
    assert host_road(bench, before=(lambda n: during(bench, n)) if during else (lambda n: None))[-1] == (refused_at, code)
    assert bench.cfg.read_bytes() == config
    assert {n: open(p, "rb").read() for n, p in configured_images(bench).items()} == site
    assert (target / "PRMgrCfg.bin").read_bytes() == recorded
    bench.loadpara()
    bench.refs = good
    bench.burn_and_read_back(board)
    a = bench.command()
    a.imgtype = "pkgflx0"
    assert Torvane.tProductLine.GetLineById(bench.line).BurnOne(a) == Tessary.UnknownImageError


# A site whose products' storages replace config.ini's, and a product over a
# base file that burns its [cp_system] image: how the product places that
# image, and the road's answers. A product that places it nowhere is
# refused before config.ini is rewritten from it (a load of that would be
# refused, and the site stuck).
CP_PLACED = {
    "on no flash": ({}, [(1, FILE_CHECK)]),
    "on its CP flash": ({"cp_flash_spec_images": "cp_system"}, [(n, 0) for n in (1, 3, 4, 5, 7, 8)]),
}


PRODUCT_OPTS = ["-pkgmode", "1", "-productname", "P1"]


def product_site(tmp_path, board, specific, with_cp_flash, line=1):
    """A fresh site with `select_ovwr_storcfg = 1`, and a package whose product
    has the `specific` items (and a CP flash, with `with_cp_flash`); the
    board on `line`."""
    inputs = product_files(tmp_path, board, line)
    doc = json.loads((tmp_path / "xpk" / "PRMgrCfg.json").read_text())
    doc["product_sets"][0]["specific_info"].update(specific)
    (tmp_path / "xpk" / "PRMgrCfg.json").write_text(json.dumps(doc))
    cp_flash(tmp_path / "xpk" / "PRMgrCfg.json", with_cp_flash)
    bench = Bench(tmp_path, board, line, pkg_opts=PRODUCT_OPTS, extra_inputs=inputs,
                  package_extra=PRODUCT_SELECTION.replace("select_ovwr_storcfg = 0", "select_ovwr_storcfg = 1"))
    return bench, inputs


@pytest.mark.parametrize("placed", CP_PLACED)
def test_a_product_is_admitted_against_its_base_file(tmp_path, board, placed):
    specific, road = CP_PLACED[placed]
    bench, _ = product_site(tmp_path, board, specific, bool(specific))
    config = bench.cfg.read_bytes()
    assert host_road(bench) == road
    if road[-1][1] != 0:
        assert bench.cfg.read_bytes() == config
    bench.loadpara()


def host_load():
    a = Tessary.Args()
    a.tLdCallPara = Quillet.LdCallParaClass()
    a.tLdCallPara.SetInterEmptyAssPara()
    return Torvane.LoadParaToArgs(a)


def cp_flash(path, present):
    """The product's CP flash in the product-manager file at `path`, or none."""
    doc = json.loads(path.read_text())
    storages = [st for st in doc["product_sets"][0]["storage_info"] if st["NAME"] != "CP"]
    if present:
        storages.append({"NAME": "CP", "BASE_LNA": "0x8800000", "BASE_SIZE": "0x100000"})
    doc["product_sets"][0]["storage_info"] = storages
    path.write_text(json.dumps(doc))


def files_of(folder):
    """The files of `folder` but its sync log (a record for people)."""
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file() and p.name != ".img.sync.tmp"} \
        if folder.is_dir() else {}


REWRITE_SITES = ["fresh", "regenerated", "regenerated, site lock held at the load"]


@pytest.mark.parametrize("site", REWRITE_SITES)
def test_a_product_rewrite_the_load_refuses_is_put_back(tmp_path, board, capfd, site):
    """A product step 1 admits but whose config.ini the load refuses (its CP
    system image on a CP flash it lacks), on a fresh site's first run and on
    a site a good run regenerated: the refused load puts config.ini and the
    product's files back as step 1 found them, and the site loads (and
    burns what it burned) and takes the next package. While another holds
    the site lock the refused load names every copy and where it goes, and
    the next refused load puts them back."""
    bench, inputs = product_site(tmp_path, board, {"cp_flash_spec_images": "cp_system"}, site != "fresh",
                                 line=17 + REWRITE_SITES.index(site))  # lines no other test burns on
    prm, regen = tmp_path / "xpk" / "PRMgrCfg.json", tmp_path / "regen" / "p1_images"
    good = dict(bench.refs)
    if site != "fresh":
        assert host_road(bench) == [(n, 0) for n in (1, 3, 4, 5, 7, 8)]
        cp_flash(prm, False)
        bench.package(PRODUCT_OPTS, inputs)
    config, product = bench.cfg.read_bytes(), files_of(regen)
    bench.ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0
    assert bench.cfg.read_bytes() != config
    rewritten = bench.cfg.read_bytes()
    if site.endswith("held at the load"):
        with open(tmp_path / ".img.runs" / "lock", "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            capfd.readouterr()
            assert host_load() == Tessary.ParameterError
            err = capfd.readouterr().err
        assert bench.cfg.read_bytes() == rewritten
        area = tmp_path / ".img.runs"
        assert (f"not put back: {tmp_path} is in another process's package step; load again once it ends; the files "
                f"as step 1 found them are kept: copy {area}/config.ini.before-rewrite over {bench.cfg}, "
                f"{regen}/.img.runs/PRMgrCfg.bin.before-rewrite over {regen}/PRMgrCfg.bin") in err
    capfd.readouterr()
    assert host_load() == Tessary.ParameterError
    err = capfd.readouterr().err
    # the files step 1 added where none stood go, with the folder it made for them
    assert bench.cfg.read_bytes() == config and files_of(regen) == product
    assert regen.is_dir() == (site != "fresh")
    assert f"config.ini {bench.cfg} as rgcfgfile rewrote it for a product (selected_product = P1; " in err
    assert "put back, with the product's files, as step 1 found them; load it again" in err
    assert host_load() == 0
    if site != "fresh":
        bench.refs = good
        bench.burn_and_read_back(board)
    # The package built again with its product's CP flash walks the road.
    cp_flash(prm, True)
    bench.package(PRODUCT_OPTS, inputs)
    assert host_road(bench) == [(n, 0) for n in (1, 3, 4, 5, 7, 8)]
    assert not [p for p in tmp_path.rglob(".img.runs/*") if "rewrite" in p.name]


def to_a_copy(cfg, files):
    """The station points config.ini at a copy of the file it led to."""
    files["b.ini"].write_bytes(cfg.read_bytes())
    cfg.unlink()
    os.symlink(files["b.ini"], cfg)


def to_a_copy_of_a_users_own(cfg, files):
    """An operator puts at config.ini a link of their own to a copy."""
    to_a_copy(cfg, files)
    os.lchown(cfg, USER, USER)


def replaced_by_a_copy(cfg, files):
    """The file config.ini leads to replaced whole by a copy of itself."""
    new = files["a.ini"].with_name("a.ini.new")
    new.write_bytes(files["a.ini"].read_bytes())
    os.replace(new, files["a.ini"])


# What the site does to config.ini (a link of root's to a.ini) between the
# product rewrite and the load that refuses it, and the words of the refusal.
REWRITE_MOVED = {
    "pointed at a copy": (to_a_copy, "{site}/config.ini leads to {site}/b.ini now, not to {site}/a.ini"),
    "another user's link to a copy": (to_a_copy_of_a_users_own, "[Errno 13] Permission denied: '{site}/config.ini'"),
    "its file replaced by a copy": (replaced_by_a_copy, "{site}/a.ini is another file now than the file the rewrite"),
}


@pytest.mark.parametrize("moved", REWRITE_MOVED)
def test_a_product_rewrite_is_put_back_only_onto_the_file_it_wrote(tmp_path, board, capfd, moved):
    """config.ini whose name leads, when the load refuses its product rewrite,
    to another file than the rewrite wrote (one holding the same bytes), or
    is another user's link: nothing is put back, neither config.ini nor the
    product's files, and the refusal says why and names the copies kept."""
    change, why = REWRITE_MOVED[moved]
    if moved.startswith("another user's") and os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    bench, _ = product_site(tmp_path, board, {"cp_flash_spec_images": "cp_system"}, False,
                            line=20 + list(REWRITE_MOVED).index(moved))
    files = {name: tmp_path / name for name in ("a.ini", "b.ini")}
    files["a.ini"].write_bytes(bench.cfg.read_bytes())
    bench.cfg.unlink()
    os.symlink(files["a.ini"], bench.cfg)
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert Quillet.RegenCfgFile(bench.command()) == 0
    change(bench.cfg, files)
    regen = tmp_path / "regen" / "p1_images"
    state = files_of(tmp_path), files_of(regen)
    capfd.readouterr()
    assert host_load() == Tessary.ParameterError
    err = capfd.readouterr().err
    assert (files_of(tmp_path), files_of(regen)) == state
    assert "not put back: " + why.format(site=tmp_path) in err
    assert f"the files as step 1 found them are kept: copy {tmp_path}/.img.runs/config.ini.before-rewrite" in err


def test_two_images_of_one_type_are_refused_on_the_draw_road(tmp_path):
    src = tmp_path / "extra"
    src.mkdir()
    (src / "bl_two.bin").write_bytes(os.urandom(0x300))
    bench = Bench(tmp_path, IDLE, 1, extra_inputs=[(src / "bl_two.bin", "BL_TWO_ADDR")],
                  defines="#define BL_TWO_ADDR 0x00808000\n")
    images = {n: b"the bench's old image" for n in ("bootloader", "system", "cp")}
    for name, data in images.items():
        (tmp_path / "images" / f"{name}.bin").write_bytes(data)
    bench.loadpara()
    ctl = bench.ctl
    assert bench.pkg2img(1) == 0
    assert bench.pkg2img(2, ["SetPrSelGenSuc"]) == Tessary.ParameterError  # the load step is the host's
    assert bench.pkg2img(3, ["SetPrSelLoadSuc"]) == FILE_CHECK
    assert bench.pkg2img(4) != 0
    for name, data in images.items():
        assert (tmp_path / "images" / f"{name}.bin").read_bytes() == data
    assert ctl.step_suc_bitmap & 0b1100 == 0


# ---- the site lock and the run's identity of its files

def test_a_step_is_refused_while_another_holds_the_site_lock(tmp_path, board):
    """The lock of config.ini's folder held here (another open file
    description, as another process holds it): the step answers
    LineBusyError at once and leaves every name of the site as it was;
    once the lock is free the same step runs."""
    bench, _ = regeneration_run(tmp_path, board, 1, upto=4)
    state = site_state(tmp_path)
    with open(tmp_path / ".img.runs" / "lock", "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        assert bench.pkg2img(5) == Tessary.LineBusyError
        assert site_state(tmp_path) == state
    bench.ctl.SetCurStepVal(4)  # the step machine takes a step again after the one before it
    assert bench.pkg2img(5) == 0


@pytest.mark.parametrize("where", ["site", "extraction folder"])
@pytest.mark.parametrize("kind", ["folder", "link"])
def test_a_site_lock_that_is_no_file_is_named_with_the_way_out(tmp_path, board, capfd, where, kind):
    bench, _ = regeneration_run(tmp_path, board, 1, upto=4)
    lock = {"site": tmp_path, "extraction folder": tmp_path / "pkg" / "pkg_extract_tmp"}[where] / ".img.runs" / "lock"
    lock.unlink()
    if kind == "folder":
        lock.mkdir()
        stands, way = "a folder", "remove it"
    else:
        lock.symlink_to(bench.cfg)
        stands, way = f"a symbolic link to {bench.cfg}", "remove the link"
    config = bench.cfg.read_bytes()
    capfd.readouterr()
    assert bench.pkg2img(5) == FILE_CHECK
    assert f"{lock} is {stands}, not the site lock file the tool takes: {way} and run again" in capfd.readouterr().err
    assert bench.cfg.read_bytes() == config
    if kind == "folder":
        lock.rmdir()
    else:
        lock.unlink()
    bench.ctl.SetCurStepVal(4)
    assert bench.pkg2img(5) == 0


def site_state(root):
    out = {}
    for p in sorted(root.rglob("*")):
        st = p.lstat()
        out[p.relative_to(root).as_posix()] = (p.read_bytes() if p.is_file() and not p.is_symlink() else None,
                                                st.st_ino, st.st_mtime_ns)
    return out


def rewrite_in_place(path):
    """The site writes its own bytes into the run's file: same inode, same
    size, and the file's times set back."""
    st = os.stat(path)
    data = bytes(b ^ 0xFF for b in path.read_bytes())
    with open(path, "r+b") as f:
        f.write(data)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    assert (os.stat(path).st_ino, os.stat(path).st_size) == (st.st_ino, st.st_size)
    return data


@pytest.mark.parametrize("when, refused_at", [("by the next run", 5), ("between two steps of one run", 7)])
def test_a_site_file_rewritten_in_place_is_not_the_runs_own(tmp_path, board, when, refused_at):
    bench, target = regeneration_run(tmp_path, board, 2)
    system = target / "ap.bin"
    repack(bench, bytes_of("ap.bin", os.urandom(0x400)))  # a new system image
    kept = {}

    def before(n):
        if (when == "by the next run" and n == 1) or (when != "by the next run" and n == 7):
            kept["bytes"] = rewrite_in_place(system)

    answers = host_road(bench, before=before)
    assert answers[-1] == (refused_at, FILE_CHECK)
    assert system.read_bytes() == kept["bytes"]


# ---- the sync log

SYNC_HOST = """
import sys, Tessary, Vantrel
v = Vantrel.CVantrel()
a = Tessary.Args()
a.arg_chk_info_path, a.pkg_extract_dir = "info.json", "ext"
for d in sys.argv[2:]:
    v.PkgTgtSyncRecFileReset()
    print(v.PkgSyncOneBin(a, sys.argv[1], d + "/a.bin"), flush=True)
"""


def test_the_sync_log_is_no_pipe_nor_another_name_of_a_site_file(tmp_path):
    """A pipe at the sync log's name (nobody reading: an open for writing
    would wait for good, the site locked) and a hard link of a site file
    there: the copy is made, the log is not written through either, and the
    line says what stands there and what to do."""
    src = tmp_path / "src.bin"
    src.write_bytes(b"image")
    pipe, linked = tmp_path / "pipe", tmp_path / "linked"
    pipe.mkdir()
    linked.mkdir()
    os.mkfifo(pipe / ".img.sync.tmp")
    (linked / "notes.txt").write_bytes(b"the site's notes")
    os.link(linked / "notes.txt", linked / ".img.sync.tmp")
    host = subprocess.run([sys.executable, "-c", SYNC_HOST, str(src), str(pipe), str(linked)], capture_output=True,
                          text=True, timeout=60)
    assert host.returncode == 0, host.stderr
    assert host.stdout.split() == ["0", "0"]
    for d in (pipe, linked):
        assert (d / "a.bin").read_bytes() == b"image"
    assert (linked / "notes.txt").read_bytes() == b"the site's notes"
    assert f"{pipe}/.img.sync.tmp is a pipe, not a log file the tool writes: remove it" in host.stderr
    assert f"{linked}/.img.sync.tmp is another name of a file (2 names)" in host.stderr


# ---- a process that never loaded, a second file system

@pytest.mark.parametrize("word, prefix", [("pkg2img", "pkg2img"), ("chkpkgimg", "chkpkg"),
                                          ("rgcfgfile", "rgcfgfile")])
def test_a_package_word_before_any_load_is_refused(word, prefix):
    code = ("import types, Torvane, Corrand\n"
            f"print(Torvane.do_main({word!r}, types.SimpleNamespace(tRgMdSynCtl=Corrand.PkgRgMdSynCtl())))\n")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split() == [str(Tessary.ParameterError)]
    assert (f"{prefix} failed, no parameters loaded in this process: run loadpara first, "
            f"ret=0x{Tessary.ParameterError:08x}") in p.stderr


# A full file system at the second copy of a sync set: the folder the
# copies go to is a small file system that holds the good run's images; the
# new package's bootloader (one page) would fit, its system image (16 pages)
# does not. Prints the refused step and its answer, then whether the
# configured images and config.ini are as they were.
FULL = """
import os, subprocess, sys, types
from pathlib import Path
sys.path.insert(0, os.environ["HOST_TESTS"])
from packer_fixtures import run
from pkg_bench import Bench, host_road
import test_pkg_regen_refusals as t
from test_pkg_run import configured_images, regeneration_run
road, root = sys.argv[1], Path(sys.argv[2])
os.chdir(root)  # config.ini's relative image paths
idle = types.SimpleNamespace(path="/dev/ttyIDLE-full")
bl, ap = os.urandom(0x400), os.urandom(0x10000)

def mount(folder):
    kept = {p.name: p.read_bytes() for p in folder.iterdir()} if folder.exists() else {}
    folder.mkdir(exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "none", str(folder)], check=True)
    for name, data in kept.items():
        (folder / name).write_bytes(data)

def fill(folder):
    st = os.statvfs(folder)
    (folder / "filler").write_bytes(bytes(st.f_bavail * st.f_frsize - 4 * 4096))

if road == "regeneration":
    mount(root / "regen")
    bench, _ = regeneration_run(root, idle, 1)
    def edit(odd, rows):
        t.file_of(rows, "bl.bin").write_bytes(bl)
        t.file_of(rows, "ap.bin").write_bytes(ap)
        return [], ""
    t.repack(bench, edit)
    copies_at, folder = 5, root / "regen"
else:
    bench = Bench(root, idle, 1)
    mount(root / "images")
    for name in ("bootloader", "system", "cp"):
        (root / "images" / f"{name}.bin").write_bytes(b"the bench's old image")
    src = root / "src"
    (src / "bl.bin").write_bytes(bl)
    (src / "ap.bin").write_bytes(ap)
    cmd = ["-M"]
    for name, macro in (("bl", "BL"), ("ap", "AP"), ("cp", "CP")):
        cmd += ["-input", src / f"{name}.bin", "-addrname", macro + "_ADDR", "-flashsize", macro + "_SIZE"]
    assert run(bench.exe, *cmd, "-def", src / "mem.h", "-outfile", bench.pkg)[0] == 0
    copies_at, folder = 4, root / "images"
site = {n: open(p, "rb").read() for n, p in configured_images(bench).items()}
config = bench.cfg.read_bytes()
answers = host_road(bench, regen=road == "regeneration", before=lambda n: n == copies_at and fill(folder))
print(answers[-1], flush=True)
print({n: open(p, "rb").read() for n, p in configured_images(bench).items()} == site, bench.cfg.read_bytes() == config,
      flush=True)
"""


def in_mount_namespace(script, *argv):
    """`script` run with `argv` in a mount namespace of its own (skipped
    where this user has none); the finished process."""
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no mount namespace for this user")
    p = subprocess.run(["unshare", "-m", sys.executable, "-c", script, *map(str, argv)], capture_output=True,
                       text=True, timeout=300, env=dict(os.environ, HOST_TESTS=os.path.dirname(__file__)))
    assert p.returncode == 0, p.stderr[-3000:]
    return p


@pytest.mark.parametrize("road, step", [("regeneration", 5), ("draw", 4)])
def test_a_full_disk_at_the_second_copy_replaces_no_image_of_the_set(tmp_path, road, step):
    p = in_mount_namespace(FULL, road, tmp_path)
    answer, kept = p.stdout.splitlines()
    assert eval(answer) == (step, FILE_CHECK)
    assert kept == "True True"
    assert "No space left on device" in p.stderr
    assert ("not synced: no file of the sync set was replaced, the site keeps its images; free space on its file "
            "system, and run again") in p.stderr


# An extraction onto a full file system: the extraction folder is a small
# file system filled up before the step that extracts (1 on the regeneration
# road, 3 on the draw road). Prints that run's answers, whether the site is
# as it was, then the answers of a run once the space is freed.
EXTRACT_FULL = """
import os, subprocess, sys, types
from pathlib import Path
sys.path.insert(0, os.environ["HOST_TESTS"])
from pkg_bench import Bench, host_road, product_files, PRODUCT_SELECTION
import test_pkg_regen_refusals as t
road, root = sys.argv[1], Path(sys.argv[2])
os.chdir(root)
idle = types.SimpleNamespace(path="/dev/ttyIDLE-extract-full")
regen = road == "regeneration"
if regen:
    bench = Bench(root, idle, 1, pkg_opts=t.PRODUCT_OPTS, extra_inputs=product_files(root, idle, 1),
                  package_extra=PRODUCT_SELECTION)
else:
    bench = Bench(root, idle, 1)
for name in ("bootloader", "system", "cp"):
    (root / "images" / f"{name}.bin").write_bytes(b"the bench's old image")
ext = root / "pkg" / "pkg_extract_tmp"
ext.mkdir()
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "none", str(ext)], check=True)

def fill():
    st = os.statvfs(ext)
    (ext / "filler").write_bytes(bytes(st.f_bavail * st.f_frsize))

def site():  # its files, the tool's own and the runs' locks aside
    return sorted((str(p.relative_to(root)), p.read_bytes()) for p in root.rglob("*")
                  if p.is_file() and p.name != "filler" and not {"tool", ".img.runs"} & set(p.parts))

before = site()
print(host_road(bench, regen=regen, before=lambda n: n == (1 if regen else 3) and fill()), flush=True)
print(site() == before, flush=True)
(ext / "filler").unlink()
print(host_road(bench, regen=regen), flush=True)
"""


@pytest.mark.parametrize("road, step, steps", [("regeneration", 1, [1, 3, 4, 5, 7, 8]), ("draw", 3, [1, 3, 4])])
def test_an_extraction_onto_a_full_disk_names_the_file_and_the_way_out(tmp_path, road, step, steps):
    p = in_mount_namespace(EXTRACT_FULL, road, tmp_path)
    refused, kept, again = p.stdout.splitlines()
    assert eval(refused)[-1] == (step, Tessary.PkgExtractErr)
    assert kept == "True"  # nothing on the site changed
    assert eval(again) == [(n, 0) for n in steps]
    ext = tmp_path / "pkg" / "pkg_extract_tmp"
    # the packer's line: the file it was writing, the system's error number
    assert re.search(rf"Error: write file {re.escape(str(ext))}/\S+/bl\.bin failed, code:28\n", p.stderr), p.stderr
    assert (f"script excuted ret = 0x000000ff: nothing it extracted was put in place, the site keeps its files; {ext} "
            "has ") in p.stderr
    assert "free space on its file system, and run again" in p.stderr


MOUNTED = """
import os, subprocess, sys
sys.path.insert(0, os.environ["HOST_TESTS"])
from test_vantrel_regen import Bench, extracted_by_hand, step
where, root = sys.argv[1:]
bench = Bench(root)
v, a, ctl = extracted_by_hand(bench)
assert step(v, a, ctl, 4) == 0
mount = {"area": bench.regen / ".img.runs", "full": bench.regen}[where]
mount.mkdir(parents=True)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "none", str(mount)], check=True)
print(step(v, a, ctl, 5), flush=True)
print(sorted(p.name for p in bench.regen.iterdir()), flush=True)
"""


@pytest.mark.parametrize("where, text", [
    # the regeneration folder's area is a mount of another file system
    ("area", ".img.runs is on another file system than {regen} (a mount there), where the tool cannot move its "
             "files from it into the folder: unmount it or remove it, and run again"),
    # the regeneration folder's file system is full: the copy's failure says why
    ("full", "[A exception error occurred: "),
])
def test_a_copy_that_cannot_be_made_says_why(tmp_path, where, text):
    p = in_mount_namespace(MOUNTED, where, tmp_path)
    answer, names = p.stdout.splitlines()
    assert int(answer) == FILE_CHECK
    assert text.format(regen=tmp_path / "regen") in p.stderr
    if where == "full":
        assert "No space left on device" in p.stderr
    else:
        assert eval(names) == [".img.runs"]  # refused before the first copy
