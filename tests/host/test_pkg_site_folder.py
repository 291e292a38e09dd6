"""Whole pkg2img runs, draw and regeneration mode, on a site folder that also
holds the site's own files: whatever folder the configuration names for
extraction, every file the run does not own keeps its bytes, and a target
changed behind a run's back is copied again, not reported as current. Files
with other names too (an image hard-linked to a golden copy, config.ini a
symbolic link) are replaced with new files where the run writes them, and
keep their other names where it does not; the link stays a link."""
import collections
import configparser
import json
import os
import types

import pytest

import Corrand
import Tessary
import Torvane

from pkg_bench import Bench, host_road, product_files, PRODUCT_SELECTION

# A port that nothing opens: these runs never talk to a board.
NO_BOARD = types.SimpleNamespace(path="/dev/ttyIDLE-site")
LINE = 1

# A site: the configured extraction folder, the site's own files planted
# before the runs (relative to the site), and what else to set up in the
# site folder before them (`prepare(site_dir)`); `linked`, names in the site
# that are second names of golden files outside it; `config_link`, the file
# in the site config.ini is a symbolic link to.
Case = collections.namedtuple("Case", "extract_dir foreign prepare linked config_link", defaults=(None, (), None))

# The configured images of draw mode, before any run. (A file in the
# regeneration folder that no earlier run wrote is not the run's: see the
# refusals below.)
LINKED_IMAGES = ("images/bootloader.bin", "images/system.bin", "images/cp.bin")
# What each configured image holds after a run.
CONFIGURED = (("bootloader", "blpath", "bl"), ("system", "syspath", "ap"), ("cp_system", "cp_syspath", "cp"))

SITES = {
    "own folder": Case("fw", {"fw/release_notes.txt": b"site notes\n", "fw/calib.bin": b"\x5a" * 64}),
    "site folder": Case(".", {"PRMgrCfg.json": b'{"product_sets": []}\n', "notes/release_notes.txt": b"site notes\n",
                              "calib.bin": b"\xa5" * 64}),
    "linked site folder": Case(".", {"notes/release_notes.txt": b"site notes\n"}, linked=LINKED_IMAGES,
                               config_link="site.real.ini"),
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
        self.golden, self.config_link = tmp_path / "golden", case.config_link
        self.linked = {rel: b"golden " + rel.encode() for rel in case.linked}
        for rel, data in self.linked.items():
            (self.golden / rel).parent.mkdir(parents=True, exist_ok=True)
            (self.golden / rel).write_bytes(data)
            (self.dir / rel).parent.mkdir(parents=True, exist_ok=True)
            (self.dir / rel).unlink(missing_ok=True)
            os.link(self.golden / rel, self.dir / rel)
        if self.config_link:
            os.replace(self.bench.cfg, self.dir / self.config_link)
            os.symlink(self.config_link, self.bench.cfg)
        self.ext = (self.dir / extract_dir).resolve()
        self.configured_before = self.configured()
        self.info = tmp_path / "pkg" / "imagedata.json"
        self.before = snapshot(self.dir)
        (tmp_path / "elsewhere").mkdir()
        monkeypatch.chdir(tmp_path / "elsewhere")

    def configured(self):
        """The images config.ini names, relative to the site."""
        cp = configparser.ConfigParser()
        assert cp.read(self.bench.cfg) == [str(self.bench.cfg)]
        return {section: os.path.relpath(os.path.join(self.dir, cp[section][key]), self.dir)
                for section, key, _ in CONFIGURED}

    def owned(self, regen):
        """What a run may rewrite of the site's files from before the first
        run: the configured images (before and after the run) and, in
        regeneration mode, config.ini (the host regenerates it). No
        information file existed then, so no extracted image is among them."""
        own = set(self.configured_before.values()) | set(self.configured().values())
        return own | ({"config.ini", self.config_link or "config.ini"} if regen else set())

    def assert_foreign_files_kept(self, regen):
        after = snapshot(self.dir)
        own = self.owned(regen)
        changed = {rel for rel, data in self.before.items() if rel not in own and after.get(rel) != data}
        assert changed == set()
        for rel, data in self.foreign.items():
            assert after[rel] == data, rel
        assert {rel for rel in self.before if rel.startswith("keys/")} <= set(after)
        assert {"config.ini", "images/agentboot.bin"} <= set(after)
        assert not [rel for rel in after if rel.endswith(".regen.tmp")]
        self.assert_links_as_decided()

    def assert_links_as_decided(self):
        """A configured image holds the package's bytes; where it had another
        name, it is a new file now and the golden file keeps its bytes. A
        linked name the run does not write keeps its other name. config.ini
        stays the link it was."""
        configured = self.configured()
        for section, _, ref in CONFIGURED:
            assert (self.dir / configured[section]).read_bytes() == self.bench.refs[ref], section
        for rel, data in self.linked.items():
            golden = self.golden / rel
            assert golden.read_bytes() == data, rel
            if rel in configured.values():
                assert golden.stat().st_nlink == 1, f"{rel}: the run's file is a new one"
            else:
                assert os.path.samefile(golden, self.dir / rel), rel
        if self.config_link:
            assert self.bench.cfg.is_symlink() and os.readlink(self.bench.cfg) == self.config_link


def draw_run(bench):
    bench.ctl = ctl = Corrand.PkgRgMdSynCtl()
    bench.loadpara()
    assert bench.pkg2img(1) == 0
    assert bench.pkg2img(2, ["SetPrSelGenSuc"]) == Tessary.ParameterError   # the load step is the host's
    assert bench.pkg2img(3, ["SetPrSelLoadSuc"]) == 0
    assert bench.pkg2img(4) == 0
    assert ctl.step_suc_bitmap == 0b1111
    assert ctl.GetCargSyncMode() == Tessary.SynIniCfgBinsDrawFromPkg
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
def test_regeneration_runs_keep_the_site_files_and_a_changed_target(tmp_path, monkeypatch, site_case):
    site = Site(tmp_path, monkeypatch, site_case, regen=True)
    bench = site.bench
    assert bench.regen_run() == ((0, 0), (0xFF, 0))
    assert bench.ctl.GetCargSyncMode() == Tessary.SynPkgBinsRegenIniCfgFile
    site.assert_foreign_files_kept(regen=True)
    # config.ini, or the file it links to, holds the regenerated text.
    real = site.dir / (site.config_link or "config.ini")
    cp = configparser.ConfigParser()
    assert cp.read(real) == [str(real)]
    assert cp["package_info"]["pkg_inicfg_regened_state"] == Tessary.PkgFwdRegenedStateStrV
    assert os.path.dirname(cp["bootloader"]["blpath"]) == str(site.dir / "regen" / "p1_images")
    target = cp["system"]["syspath"]

    # One byte of a regenerated image changes behind the runs' backs: it is
    # no longer a file a run wrote, so the next run leaves it and refuses.
    data = bytearray(open(target, "rb").read())
    data[0] ^= 0xFF
    with open(target, "wb") as f:
        f.write(data)
    assert Torvane.tProductLine.ChkPkgImg(bench.command()) == Tessary.PkgChkExtNotPassErr
    assert [a for _, a in host_road(bench, True)] == [0, 0, 0, Tessary.FileCheckErr]
    assert open(target, "rb").read() == bytes(data)
    # Once the site takes it away, the run copies it again and checks it.
    os.unlink(target)
    assert [a for _, a in host_road(bench, True)] == [0] * 6
    assert open(target, "rb").read() == bench.refs["ap"]
    assert Torvane.tProductLine.ChkPkgImg(bench.command()) == 0
    site.assert_foreign_files_kept(regen=True)


def file_state(root):
    """Every name below `root`: its bytes (a link: what it says), inode and kind."""
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        st = p.lstat()
        if p.is_symlink():
            out[rel] = ("link", os.readlink(p))
        elif p.is_file():
            out[rel] = ("file", p.read_bytes(), st.st_ino)
    return out


KEY_UNION = ("use_key_union = 0\n",
             "use_key_union = 1\nkeyfile = keys/secp256k1/key_union.bin\nkeyfilebl = keys/secp256k1/key_union.bin\n")

# A package image named like a file the run does not own: the key file, the
# configured agent, a foreign .bin of the site; in the extraction folder and
# in the regeneration folder. (regen, extraction folder, regeneration folder
# (no product subfolder) or None, package image names, config.ini edit,
# planted site files, the refused step and its answer.)
Refusal = collections.namedtuple("Refusal", "regen extract_dir regen_dir names edit planted refused")
REFUSALS = {
    "regeneration over the key file": Refusal(True, "fw", "keys/secp256k1", {"bl": "key_union"}, KEY_UNION, {},
                                              (5, Tessary.FileCheckErr)),
    "regeneration over the agent": Refusal(True, "fw", "images", {"bl": "agentboot"}, None, {},
                                           (5, Tessary.FileCheckErr)),
    "regeneration over a foreign file": Refusal(True, "fw", "images", {"ap": "calib"}, None,
                                                {"images/calib.bin": b"\x5a" * 64}, (5, Tessary.FileCheckErr)),
    "extraction over the agent": Refusal(False, "images", None, {"bl": "agentboot"}, None, {},
                                         (3, Tessary.PkgExtractErr)),
    "extraction over the configured image": Refusal(False, "images", None, {"cp": "cp"}, None, {},
                                                    (3, Tessary.PkgExtractErr)),
    "extraction over a foreign file": Refusal(False, ".", None, {"ap": "calib"}, None, {"calib.bin": b"\xa5" * 64},
                                              (3, Tessary.PkgExtractErr)),
}


@pytest.mark.parametrize("row", REFUSALS)
def test_a_run_refuses_to_replace_what_it_does_not_own(tmp_path, monkeypatch, row):
    r = REFUSALS[row]
    site = tmp_path / "site"
    site.mkdir()
    extra = f"arg_extract_dir_val = {r.extract_dir}\n"
    opts, inputs = (), ()
    if r.regen:
        opts = ["-pkgmode", "1", "-productname", "P1"]
        inputs = product_files(site, NO_BOARD, LINE)
        extra += PRODUCT_SELECTION.replace("pkg_bins_regen_targetdir = regen\n",
                                           f"pkg_bins_regen_targetdir = {r.regen_dir}\nselected_regen_sub_targedir = 0\n")
    bench = Bench(tmp_path, NO_BOARD, LINE, pkg_opts=opts, extra_inputs=inputs, package_extra=extra, site=site,
                  names=r.names)
    if r.edit:
        bench.cfg.write_text(bench.cfg.read_text().replace(*r.edit))
    for name in ("bootloader", "system", "cp"):
        (site / "images" / f"{name}.bin").write_bytes(b"the site's old image")
    for rel, data in r.planted.items():
        (site / rel).write_bytes(data)
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    before = file_state(site)
    answers = host_road(bench, r.regen)
    assert answers[-1] == r.refused, answers
    after = file_state(site)
    # config.ini is the host's to rewrite; every other file stands as it was,
    # and nothing half-made is left.
    changed = {rel for rel in before if rel != "config.ini" and after.get(rel) != before[rel]}
    assert changed == set()
    assert not [rel for rel in after if ".rpl-" in rel or ".new-" in rel]


def draw_site(tmp_path, monkeypatch, extract_dir="fw"):
    site = tmp_path / "site"
    site.mkdir()
    bench = Bench(tmp_path, NO_BOARD, LINE, package_extra=f"arg_extract_dir_val = {extract_dir}\n", site=site)
    for name in ("bootloader", "system", "cp"):
        (site / "images" / f"{name}.bin").write_bytes(b"the site's old image")
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    return bench


def test_a_package_the_loader_refuses_leaves_the_old_extraction(tmp_path, monkeypatch):
    bench = draw_site(tmp_path, monkeypatch)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    info = tmp_path / "pkg" / "imagedata.json"
    before, info_before = file_state(bench.site), info.read_bytes()
    # The new package carries a resident image, which draw mode's loader refuses.
    res = tmp_path / "res1.bin"
    res.write_bytes(b"resident" * 64)
    bench.package(extra_inputs=[(res, "RES1_ADDR")], data_reps=40)
    answers = host_road(bench, False)
    assert answers[-1][0] == 3 and answers[-1][1] not in (0, Tessary.PkgExtractErr), answers
    assert file_state(bench.site) == before and info.read_bytes() == info_before


def test_a_linked_information_file_stays_a_link(tmp_path, monkeypatch):
    """The information file a run wrote moved to a shared folder, a link to
    it in its place. (A link that names nothing is refused: see
    test_pkg_site_states.py.)"""
    bench = draw_site(tmp_path, monkeypatch)
    info = tmp_path / "pkg" / "imagedata.json"
    real = tmp_path / "shared" / "imagedata.json"
    real.parent.mkdir()
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    os.rename(info, real)
    os.symlink(real, info)
    for reps in (32, 40):
        bench.package(data_reps=reps)
        assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
        assert info.is_symlink() and os.readlink(info) == str(real)
        rec = json.loads(real.read_text())["ExtractSyncRec"]
        assert rec["PackageSize"] == bench.pkg.stat().st_size
    assert (bench.site / "fw" / "ap.bin").read_bytes() == bench.refs["ap"]


def test_images_an_information_file_lists_for_another_folder_stay(tmp_path, monkeypatch):
    bench = draw_site(tmp_path, monkeypatch)
    ext = bench.site / "fw"
    ext.mkdir()
    (ext / "calib.bin").write_bytes(b"\x5a" * 64)
    other = tmp_path / "other"
    info = tmp_path / "pkg" / "imagedata.json"
    info.write_text(json.dumps({"imagepath": f"{other}/",
                                "imageinfo": [{"name": "calib", "file": "calib.bin", "type": "RES", "addr": 0}]}))
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    assert (ext / "calib.bin").read_bytes() == b"\x5a" * 64
    assert (ext / "ap.bin").read_bytes() == bench.refs["ap"]


# Site files and folders named as a run names its temporary files and
# staging folders, wherever runs write: the extraction folder, planted
# paths (relative to the test folder; one ending in "/" is a folder with a
# note in it). Runs stage in their own hidden folders, so all are kept.
SWEEP_ROWS = {
    "staging names beside the extraction folder": ("fw", ("site/fw.new-backup/", "site/fw.new-r2drop/notes/")),
    "temporary names in the extraction folder": ("fw", ("site/fw/.calib.bin.rpl-backup", "site/fw/.ap.bin.rpl-abc123")),
    "temporary names in the images folder": ("fw", ("site/images/.system.bin.rpl-golden",
                                                    "site/images/.cp.bin.rpl-000000")),
    "beside the information file": ("fw", ("pkg/imagedata.json.new-r2drop/", "pkg/.imagedata.json.rpl-golden",
                                           "pkg/imagedata.json.new-site01")),
    "extraction folder . next to a sibling folder": (".", ("site.new-line02/", "site/.calib.bin.rpl-backup",
                                                           "site/notes.new-abcdef/")),
}


@pytest.mark.parametrize("row", SWEEP_ROWS)
def test_site_files_named_like_temporaries_are_kept(tmp_path, monkeypatch, row):
    extract_dir, planted = SWEEP_ROWS[row]
    bench = draw_site(tmp_path, monkeypatch, extract_dir)
    files = {}
    for rel in planted:
        path = tmp_path / rel / "release.txt" if rel.endswith("/") else tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"the site's " + rel.encode())
        files[path] = path.read_bytes()
    # a first extraction and a new package extracted over it
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    bench.package(data_reps=40)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    assert (bench.site / "images" / "system.bin").read_bytes() == bench.refs["ap"]
    assert {p: p.read_bytes() if p.exists() else None for p in files} == files


# An information file configured onto a file the run writes: an image the
# extraction puts in place (on the first run and over an earlier one), a
# configured image the draw copy replaces.
INFO_ON_IMAGE = {
    "an extracted image": ("fw/bl.bin", False),
    "an extracted image already there": ("fw/ap.bin", True),
    "a configured image": ("images/system.bin", False),
}


@pytest.mark.parametrize("row", INFO_ON_IMAGE)
def test_an_information_file_never_lands_on_an_image(tmp_path, monkeypatch, row):
    info, first = INFO_ON_IMAGE[row]
    bench = draw_site(tmp_path, monkeypatch)
    if first:
        assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
        bench.package(data_reps=40)
    bench.cfg.write_text(bench.cfg.read_text().replace("[package_info]\n", f"[package_info]\narg_info_path_val = {info}\n"))
    before = file_state(bench.site)
    assert host_road(bench, False)[-1] == (3, Tessary.PkgExtractErr)
    after = file_state(bench.site)
    assert {rel: v for rel, v in after.items() if ".img.runs/" not in rel} == \
        {rel: v for rel, v in before.items() if ".img.runs/" not in rel}


def test_a_configured_image_an_extraction_listed_is_not_the_extractions(tmp_path, monkeypatch):
    """config.ini names as the CP image the file the first run extracted,
    with the digest the information file lists: a later extraction does not
    take it for its own."""
    bench = draw_site(tmp_path, monkeypatch)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    bench.cfg.write_text(bench.cfg.read_text().replace("cp_syspath = images/cp.bin", "cp_syspath = fw/cp.bin"))
    bench.package(data_reps=40)
    before = (bench.site / "fw" / "cp.bin").read_bytes()
    assert host_road(bench, False)[-1] == (3, Tessary.PkgExtractErr)
    assert (bench.site / "fw" / "cp.bin").read_bytes() == before


def test_an_extraction_keeps_off_a_configured_image_the_old_information_file_lists(tmp_path, monkeypatch):
    """config.ini names as the CP image, which the draw skips, the file the
    first run extracted: a new package without that image does not take it
    away with the rest of the old extraction."""
    bench = draw_site(tmp_path, monkeypatch)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    bench.cfg.write_text(bench.cfg.read_text().replace("cp_syspath = images/cp.bin", "cp_syspath = fw/cp.bin")
                         .replace("cp_sysloadskip = 0", "cp_sysloadskip = 1"))
    before = (bench.site / "fw" / "cp.bin").read_bytes()
    bench.package(data_reps=40, names={"cp": "cp2"})
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    assert (bench.site / "fw" / "cp.bin").read_bytes() == before
    assert (bench.site / "fw" / "cp2.bin").read_bytes() == bench.refs["cp"]


@pytest.mark.parametrize("where", ["site/notes/release_notes.txt", "tool/libflashcore.so"])
def test_an_information_file_replaces_no_file_a_run_did_not_write(tmp_path, monkeypatch, capfd, where):
    """arg_info_path_val names a site file, or a file of the tool's own
    folder: judged like every other target, the run refuses it."""
    bench = draw_site(tmp_path, monkeypatch)
    target = tmp_path / where
    target.parent.mkdir(exist_ok=True)
    target.write_bytes(b"not an information file")
    bench.cfg.write_text(bench.cfg.read_text().replace("[package_info]\n", f"[package_info]\narg_info_path_val = {target}\n"))
    before = file_state(bench.site)
    capfd.readouterr()
    assert host_road(bench, False)[-1] == (3, Tessary.PkgExtractErr)
    assert target.read_bytes() == b"not an information file"
    assert f"information file would replace {target}, a file no package run wrote" in capfd.readouterr().err
    after = file_state(bench.site)
    assert {rel: v for rel, v in after.items() if ".img.runs/" not in rel} == \
        {rel: v for rel, v in before.items() if ".img.runs/" not in rel}
    # The file taken away, the name is the runs' own: written, then rewritten by the next package.
    target.unlink()
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    bench.package(data_reps=40)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    assert json.loads(target.read_text())["ExtractSyncRec"]["PackageSize"] == bench.pkg.stat().st_size


def test_an_extraction_into_the_configured_images_folder_names_the_cause(tmp_path, monkeypatch, capfd):
    bench = draw_site(tmp_path, monkeypatch, extract_dir="images")   # the package's cp.bin is configured there
    before = file_state(bench.site)
    capfd.readouterr()
    assert host_road(bench, False)[-1] == (3, Tessary.PkgExtractErr)
    err = [line for line in capfd.readouterr().err.splitlines() if "ERROR" in line and "PkgPreExtProc" in line]
    assert len(err) == 1, err
    assert f"arg_extract_dir_val {bench.site / 'images'} is the folder of configured images (cp.bin)" in err[0]
    assert file_state(bench.site)["images/cp.bin"] == before["images/cp.bin"]


USER = 1000  # an operator, and the user of the links another user put

# A name a packer run replaces, relative to the test folder, and the mode
# its operator gave the file there.
REPLACED = {
    "an extracted image": ("site/fw/ap.bin", 0o640),
    "the information file": ("pkg/imagedata.json", 0o640),
    "an extracted image of the host's user": ("site/fw/ap.bin", 0o600),
}


@pytest.mark.parametrize("rel, mode", list(REPLACED.values()), ids=list(REPLACED))
def test_an_extraction_keeps_the_owner_group_and_mode_of_the_files_it_replaces(tmp_path, monkeypatch, rel, mode):
    bench = draw_site(tmp_path, monkeypatch)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    path = tmp_path / rel
    operator = USER if os.geteuid() == 0 and mode != 0o600 else os.geteuid()
    group = USER if operator == USER else os.getegid()
    os.chown(path, operator, group)
    os.chmod(path, mode)
    bench.package(data_reps=40)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    st = path.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (operator, group, mode)
    assert (bench.site / "fw" / "ap.bin").read_bytes() == bench.refs["ap"]
    assert json.loads((tmp_path / "pkg" / "imagedata.json").read_text())["ExtractSyncRec"]["PackageSize"] == \
        bench.pkg.stat().st_size


# What another user's link at an extracted image's name leads to, in a
# root-only folder: a file of other bytes, or of the image's bytes as the
# last run extracted them. The walk follows no such link, so the run cannot
# judge what it leads to: refused, the link stays, the file is never written.
LINKED_IMAGE = {
    "a root-only file": b"root's own file",
    "a root-only copy of the image": None,
}


@pytest.mark.parametrize("held", list(LINKED_IMAGE.values()), ids=list(LINKED_IMAGE))
def test_another_users_link_at_an_image_name_is_refused_and_never_written_through(tmp_path, monkeypatch, held):
    if os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    bench = draw_site(tmp_path, monkeypatch)
    assert [a for _, a in host_road(bench, False)] == [0, 0, 0]
    image = bench.site / "fw" / "ap.bin"
    closed = tmp_path / "closed"
    closed.mkdir(mode=0o700)
    victim = closed / "ap.bin"
    victim.write_bytes(held if held is not None else image.read_bytes())
    victim.chmod(0o600)
    before = victim.read_bytes()
    image.unlink()
    os.symlink(victim, image)
    os.lchown(image, USER, USER)
    bench.package(data_reps=40)
    assert host_road(bench, False)[-1] == (3, Tessary.PkgExtractErr)
    assert victim.read_bytes() == before and victim.stat().st_mode & 0o777 == 0o600
    assert sorted(p.name for p in closed.iterdir()) == ["ap.bin"]
    assert image.is_symlink() and os.readlink(image) == str(victim)
