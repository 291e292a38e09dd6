"""Package control on packages that brenko built and extracted: loading the
image information, draw-mode and regen-mode syncs, the sync record."""
import hashlib
import json
import os
import subprocess
import sys

import pytest

import Tessary
import Vantrel

from vantrel_helpers import Pkg, image_bytes, pkgflx, regen_config, resident, sync_records, tree


USER = 1000  # an operator, and the user of the links another user put


def sha(data):
    return hashlib.sha256(data).digest()


def loaded(pkg):
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(pkg.args()) == 0
    return v


def test_draw_mode_copies_over_the_configured_files_and_records_the_package(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap", "cp"])
    v = loaded(pkg)
    info = v.pkginfo
    assert (info.GetPToolVerNumber(), info.GetPToolVerCfgStat(), info.GetCargCfgStat()) == (111, 1, 0)
    assert info.GetCargSyncMode() == Tessary.SynIniCfgBinsDrawFromPkg
    assert info.GetPrimLoaded() == 1 and info.bl2_image.valid == 0
    for item, name, addr in ((info.bl_image, "bl", 0x800000), (info.ap_image, "ap", 0x820000),
                             (info.cp_image, "cp", 0x8800000)):
        assert (item.GetFileName(), item.GetAddr(), item.GetBindType(), item.valid) == (f"{name}.bin", addr,
                                                                                         name.upper(), 1)
        assert item.hashv == sha(image_bytes(name))
    assert info.cp_image.GetFileMSize() == 0x20000

    out = tmp_path / "cfg"
    out.mkdir()
    a = pkg.args()
    a.bl_biname, a.sys_biname, a.cp_sys_biname = (str(out / n) for n in ("boot.bin", "sys.bin", "cp/cpsys.bin"))
    (out / "sys.bin").write_bytes(b"old system image")
    os.link(out / "sys.bin", out / "sys_alias.bin")
    old_inode = (out / "sys.bin").stat().st_ino
    for name in ("bl", "ap", "cp"):  # extracted long ago
        os.utime(pkg.ext / f"{name}.bin", (1_000_000_000, 1_000_000_000))
    assert v.PkgSyncBurnBinsDrMd(a) == 0
    assert v.pkg_chkresult.chk_sync_bins_str_list == ["PkgSyncBurnBinsDrMd ", "BL ", "AP ", "CP ", "success"]
    for target, name in (("boot.bin", "bl"), ("sys.bin", "ap"), ("cp/cpsys.bin", "cp")):
        assert (out / target).read_bytes() == image_bytes(name)
        assert (out / target).stat().st_mtime > 1_000_000_000, "the copy has its own times"
    assert (out / "sys.bin").stat().st_ino != old_inode, "the target is a new file"
    assert (out / "sys_alias.bin").read_bytes() == b"old system image", "another name of the old target keeps it"
    records = sync_records(out / ".img.sync.tmp")
    assert [r[1:] for r in records] == [
        (f"ImageInfo:{pkg.info}", f"ExtractDir:{pkg.ext}", f"SYNC SRC: {pkg.ext}/{n}.bin", f"SYNC TGT: {out}/{t}")
        for n, t in (("bl", "boot.bin"), ("ap", "sys.bin"))]
    assert len(sync_records(out / "cp" / ".img.sync.tmp")) == 1

    before = json.loads(pkg.info.read_text())
    assert v.DumpExtSyncRec(a) == 0
    text = pkg.info.read_text()
    doc = json.loads(text)
    assert text == json.dumps(doc, indent=1, separators=(", ", ": "), ensure_ascii=False)
    assert list(doc) == list(before) + ["ExtractSyncRec"]
    rec = doc["ExtractSyncRec"]
    st = pkg.path.stat()
    assert list(rec) == ["LastSyncTime", "LastSyncStat", "PackagePath", "PackageExtDir", "PackageModTime",
                         "PackageSize", "PackageHash"]
    assert (rec["LastSyncStat"], rec["PackagePath"], rec["PackageExtDir"]) == (1, str(pkg.path), str(pkg.ext))
    assert (rec["PackageModTime"], rec["PackageSize"]) == (int(st.st_mtime), st.st_size)
    assert rec["PackageHash"] == hashlib.sha256(pkg.path.read_bytes()).hexdigest()

    # The next run finds the package unchanged; a touched package asks for extraction.
    w = loaded(pkg)
    srec = w.pkginfo.extract_sync_rec
    assert (srec.GetLoaded(), srec.GetCfgStat(), srec.package_hashv) == (1, 1, sha(pkg.path.read_bytes()))
    assert w.pkg_chkresult.chk_last_sync_timestr == srec.GetTimFormatStr() != ""
    assert srec.ChkPkgUpdated(a) == 0
    os.utime(pkg.path, (st.st_atime, st.st_mtime + 10))
    assert srec.ChkPkgUpdated(a) == 1 and srec.ChkPkgSyncRec(a) == Tessary.FileCheckErr
    a.arg_pkg_path_val = str(pkg.root / "pkg" / "." / "fw.binpkg")
    assert srec.ChkPkgSyncRec(a) == Tessary.FileCheckErr, "another spelling of the path is another package"


def test_sync_record_rewrite_keeps_the_mode_and_a_link(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap"])
    v = loaded(pkg)
    real = tmp_path / "site_info.json"
    os.replace(pkg.info, real)
    os.symlink(real, pkg.info)
    os.chmod(real, 0o640)
    owner = USER if os.geteuid() == 0 else os.geteuid()  # an operator's file, where the suite runs as root
    os.chown(real, owner, owner)
    assert v.DumpExtSyncRec(pkg.args()) == 0
    assert pkg.info.is_symlink() and os.readlink(pkg.info) == str(real)
    st = real.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (owner, owner, 0o640)
    assert json.loads(real.read_text())["ExtractSyncRec"]["PackagePath"] == str(pkg.path)


def test_draw_mode_refuses_a_second_bootloader_and_draws_nothing_before_every_check(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "bl2", "ap"])
    v = loaded(pkg)
    a = pkg.args()
    out = tmp_path / "cfg"
    a.bl_biname, a.sys_biname = str(out / "bl.bin"), str(out / "sys.bin")
    assert v.PkgSyncBurnBinsDrMd(a) == Tessary.ParameterError
    assert not out.exists()
    assert v.pkg_chkresult.chk_sync_bins_str_list == ["PkgSyncBurnBinsDrMd "]

    v.pkginfo.bl2_image.valid = 0
    (pkg.ext / "ap.bin").unlink()
    out.mkdir()
    (out / "sys.bin").write_bytes(b"keep me")
    assert v.PkgSyncBurnBinsDrMd(a) == Tessary.FileNotExistErr
    # a missing system image: the bootloader is not drawn either
    assert sorted(p.name for p in out.iterdir()) == ["sys.bin"]
    assert (out / "sys.bin").read_bytes() == b"keep me", "a missing source leaves the target alone"
    assert v.pkg_chkresult.chk_sync_bins_str_list == ["PkgSyncBurnBinsDrMd "]


@pytest.fixture
def regen(tmp_path):
    pkg = Pkg(tmp_path, ["bl", "ap", "res1", "flx0", "ef", "prm", "base"], pkgmode=1, product="ProdA",
              kvdata="resident_img_set=RES1")
    a = pkg.args()
    rg = tmp_path / "regen"
    regen_config(a, rg)
    sub = rg / "proda_images"
    a.bl_biname, a.sys_biname = str(sub / "bl.bin"), str(sub / "ap.bin")
    a.appended_resimg_list = [resident(sub / "res1.bin")]
    a.pkgflx_list = [pkgflx(sub / "flx0.bin"), pkgflx(sub / "ef.bin")]
    return pkg, a, sub


def test_regen_mode_loads_every_family_and_syncs_into_the_product_directory(regen):
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPreExtractLoad(a) == 0, "a new-format package with carried arguments"
    info = v.pkginfo
    assert (info.pkgcarg.GetProdName(), info.GetCargSyncMode(), info.pkgcarg.tKVData.resident_img_set) == (
        "ProdA", 1, {"RES1"})
    assert [(i.GetFileName(), i.GetBindType()) for i in info.apnd_resimg_list] == [("res1.bin", "RES1")]
    flx = info.pkgflx_img_list[:info.get_valid_pkgflx_imgs_num()]
    assert [(i.GetFileName(), i.GetBindType(), i.GetExtImgFlag()) for i in flx] == [
        ("flx0.bin", "PKGFLX0", 0), ("ef.bin", "PKGFLXEF", 1)]
    xpk = info.xpkgd_img_list[:info.get_valid_xpkgd_imgs_num()]
    assert [i.GetBindType() for i in xpk] == ["XPKGDPRM", "XPKGDBASE"]

    assert v.PkgSyncBurnBinsRgMd(a) == 0
    assert "".join(v.pkg_chkresult.chk_sync_bins_str_list) == (
        "PkgSyncBurnBinsRgMd BL AP ApndRes Total[1]-> [0]res1 PkgFlxs Total[2]-> [0]flx0 [1]ef success")
    for name in ("bl", "ap", "res1", "flx0", "ef"):
        assert (sub / f"{name}.bin").read_bytes() == image_bytes(name)
    assert len(sync_records(sub / ".img.sync.tmp")) == 5

    assert v.PkgSyncXPGDCmnMd(a) == 0
    assert "".join(v.pkg_chkresult.chk_sync_bins_str_list) == "PkgSyncXPGDCmnMdXPKGD Total[2]-> [0]prm [1]base success"
    assert (sub / "prm.bin").read_bytes() == image_bytes("prm")
    assert tree(sub) == {"bl.bin", "ap.bin", "res1.bin", "flx0.bin", "ef.bin", "prm.bin", "base.bin", ".img.sync.tmp", ".img.runs/runs.json", ".img.runs/runs.seen"}


def test_a_new_package_replaces_the_product_manager_file_a_reload_names(regen):
    """The regenerated configuration names the package's own product-manager
    file in the product directory; the next package's XPKGD sync replaces it."""
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(a) == 0
    sub.mkdir(parents=True)
    (sub / "prm.bin").write_bytes(b"the last package's file")
    a.xpk_prmgrcfg_path = str(sub / "prm.bin")
    assert v.PkgSyncXPGDCmnMd(a) == 0
    assert (sub / "prm.bin").read_bytes() == image_bytes("prm")


def test_regen_mode_insists_on_the_package_file_in_the_regeneration_directory(regen, tmp_path):
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(a) == 0
    # Another spelling of the very file passes.
    sub.mkdir(parents=True)
    (sub / "ap.bin").write_bytes(b"x")
    a.sys_biname = str(sub / "." / "ap.bin")
    assert v.PkgSyncBurnBinsRgMd(a) == 0
    # A second name of it would get a new file of its own, which is not that
    # file: refused, and the set put back (the name again the second name).
    os.link(sub / "ap.bin", tmp_path / "alias_ap.bin")
    a.sys_biname = str(tmp_path / "alias_ap.bin")
    assert v.PkgSyncBurnBinsRgMd(a) == Tessary.FileCheckErr
    assert (tmp_path / "alias_ap.bin").samefile(sub / "ap.bin") and (sub / "ap.bin").stat().st_nlink == 2
    assert (sub / "ap.bin").read_bytes() == image_bytes("ap")
    a.sys_biname = str(sub / "." / "ap.bin")
    # A file outside the directory is refused, and the set's copies taken back.
    a.bl_biname = str(tmp_path / "elsewhere.bin")
    assert v.PkgSyncBurnBinsRgMd(a) == Tessary.FileCheckErr
    assert not (tmp_path / "elsewhere.bin").exists()
    assert v.pkg_chkresult.chk_sync_bins_str_list == ["PkgSyncBurnBinsRgMd "]
    # Without the package's file in the directory the test cannot be made.
    (sub / "bl.bin").unlink()
    with pytest.raises(OSError):
        v.PkgSyncBurnBinsRgMd(a)
    # Counts must agree before anything is copied.
    a.bl_biname = str(sub / "bl.bin")
    a.appended_resimg_list = []
    (sub / "res1.bin").unlink()
    assert v.PkgSyncBurnBinsRgMd(a) == Tessary.FileCheckErr
    assert not (sub / "res1.bin").exists()


@pytest.mark.parametrize("sync, refuse, code, kept", [
    # the system's extracted file is missing: the bootloader before it stays
    ("PkgSyncBurnBinsRgMd", lambda pkg, sub: (pkg.ext / "ap.bin").unlink(), Tessary.FileNotExistErr, "bl.bin"),
    # the second flexible image's target is a folder
    ("PkgSyncBurnPkgFlxsRgMd", lambda pkg, sub: (sub / "ef.bin").mkdir(), Tessary.FileCheckErr, "flx0.bin"),
    # the second XPKGD image's extracted file is missing
    ("PkgSyncXPGDCmnMd", lambda pkg, sub: (pkg.ext / "base.bin").unlink(), Tessary.FileNotExistErr, "prm.bin"),
    # an image of no bytes, which every burn refuses: the system's, the second flexible image's
    ("PkgSyncBurnBinsRgMd", lambda pkg, sub: (pkg.ext / "ap.bin").write_bytes(b""), Tessary.ImageSizeErr, "bl.bin"),
    ("PkgSyncBurnPkgFlxsRgMd", lambda pkg, sub: (pkg.ext / "ef.bin").write_bytes(b""), Tessary.ImageSizeErr,
     "flx0.bin"),
], ids=["main", "flexible", "xpkgd", "main empty", "flexible empty"])
def test_a_refused_regeneration_copy_leaves_the_targets_before_it(regen, sync, refuse, code, kept):
    pkg, a, sub = regen
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(a) == 0
    sub.mkdir(parents=True)
    (sub / kept).write_bytes(b"the last package's file")
    refuse(pkg, sub)
    assert getattr(v, sync)(a) == code
    assert (sub / kept).read_bytes() == b"the last package's file"


@pytest.mark.parametrize("support, subdir, product, expected", [
    (1, 1, "ProdA", "regen/proda_images"), (0, 1, "ProdA", "regen"), (1, 0, "ProdA", "regen"), (1, 1, "", "regen/_images")])
def test_regeneration_directory(tmp_path, support, subdir, product, expected):
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    regen_config(a, "regen", support, subdir)
    assert Vantrel.CVantrel().PkgGetSelRgFullTgtDir(a, product) == expected


# name: (the link another user put: at the information file's name, or at its
# folder; where the package's information file then stands)
INFO_LINKS = {
    "another user's link at the information file's name": ("imagedata.json", "closed/imagedata.json"),
    "another user's link at its folder": ("ext", "closed"),
}


@pytest.mark.parametrize("link, moved", list(INFO_LINKS.values()), ids=list(INFO_LINKS))
def test_the_sync_record_is_never_written_through_another_users_link(tmp_path, link, moved):
    # the information file moved into a root-only folder, another user's link put in its place
    if os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    pkg = Pkg(tmp_path, ["bl", "ap"])
    v = loaded(pkg)
    closed = tmp_path / "closed"
    closed.mkdir(mode=0o700)
    at = pkg.ext if link == "ext" else pkg.info
    os.replace(at, tmp_path / moved)
    os.symlink(tmp_path / moved, at)
    os.lchown(at, USER, USER)
    names = set(closed.rglob("*"))
    before = {p: p.read_bytes() for p in names if p.is_file()}
    assert v.DumpExtSyncRec(pkg.args()) == Tessary.FileCheckErr
    assert {p: p.read_bytes() for p in closed.rglob("*") if p.is_file()} == before
    assert set(closed.rglob("*")) == names


# what stands at the copy's name: a file's (mode, whether an operator's), or
# nothing; the mode the copy takes
COPY_OVER = {
    "an operator's file": ((0o640, True), 0o640),
    "an operator's set-id file": ((0o4750, True), 0o4750),
    "a file of the host's user": ((0o600, False), 0o600),
    "a new name": (None, 0o644),
}


@pytest.mark.parametrize("before, mode", list(COPY_OVER.values()), ids=list(COPY_OVER))
def test_a_copy_keeps_the_owner_group_and_mode_of_the_file_it_replaces(tmp_path, before, mode):
    operator = USER if os.geteuid() == 0 else os.geteuid()
    src, tgt = tmp_path / "src.bin", tmp_path / "t.bin"
    src.write_bytes(b"image")
    owner = os.geteuid()
    if before:
        tgt.write_bytes(b"older")
        if before[1]:
            owner = operator
            os.chown(tgt, operator, operator)
        os.chmod(tgt, before[0])
    assert Vantrel.CVantrel().PkgSyncOneBin(Tessary.Args(), str(src), str(tgt)) == 0
    st = tgt.stat()
    assert tgt.read_bytes() == b"image"
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (owner, owner if before else os.getegid(), mode)


def test_single_copy_guards_its_target(tmp_path):
    v = Vantrel.CVantrel()
    a = Tessary.Args()
    a.arg_chk_info_path, a.pkg_extract_dir = "info.json", "ext"
    src = tmp_path / "src.bin"
    src.write_bytes(b"image")
    assert v.PkgSyncOneBin(a, str(src), str(src)) == Tessary.FileCheckErr
    assert src.read_bytes() == b"image", "the source is never its own target"
    (tmp_path / "dir.bin").mkdir()
    assert v.PkgSyncOneBin(a, str(src), str(tmp_path / "dir.bin")) == Tessary.FileCheckErr
    outside = tmp_path / "outside.bin"
    outside.write_bytes(b"outside")
    (tmp_path / "t").mkdir()
    os.symlink(outside, tmp_path / "t" / "link.bin")
    assert v.PkgSyncOneBin(a, str(src), str(tmp_path / "t" / "link.bin")) == 0
    # The copy replaces the name: the link goes, the file it named keeps its bytes.
    assert not (tmp_path / "t" / "link.bin").is_symlink()
    assert (tmp_path / "t" / "link.bin").read_bytes() == b"image" and outside.read_bytes() == b"outside"
    assert v.PkgSyncOneBin(a, str(tmp_path / "none.bin"), str(tmp_path / "x" / "y.bin")) == Tessary.FileNotExistErr
    assert not (tmp_path / "x").exists()
    assert v.PkgSyncOneBin(a, str(src), "") == Tessary.FileCheckErr


def test_sync_log_is_emptied_only_by_the_first_header_of_a_run(tmp_path):
    v = Vantrel.CVantrel()
    a = Tessary.Args()
    a.arg_chk_info_path, a.pkg_extract_dir = "info.json", "ext"
    src = tmp_path / "src.bin"
    src.write_bytes(b"image")
    for size, kept in ((8191, True), (8192, False)):
        d = tmp_path / str(size)
        d.mkdir()
        log = d / ".img.sync.tmp"
        log.write_bytes(b"x" * size)
        v.PkgTgtSyncRecFileReset()
        assert v.PkgSyncOneBin(a, str(src), str(d / "a.bin")) == 0
        assert v.PkgSyncOneBin(a, str(src), str(d / "b.bin")) == 0
        data = log.read_bytes()
        assert data.startswith(b"x" * size) is kept
        rest = data[size:] if kept else data
        assert rest.count(b"\r\nSYNC SRC: ") == 2 and rest.count(b"\r\n") == 10
    # Later in the same run a full log of another directory is only appended to.
    d = tmp_path / "later"
    d.mkdir()
    (d / ".img.sync.tmp").write_bytes(b"y" * 9000)
    assert v.PkgSyncOneBin(a, str(src), str(d / "c.bin")) == 0
    assert (d / ".img.sync.tmp").read_bytes().startswith(b"y" * 9000)


def test_a_sync_log_that_cannot_be_written_does_not_fail_the_copy(tmp_path):
    v = Vantrel.CVantrel()
    a = Tessary.Args()
    (tmp_path / ".img.sync.tmp").mkdir()
    src = tmp_path / "s.bin"
    src.write_bytes(b"s")
    assert v.PkgSyncOneBin(a, str(src), str(tmp_path / "t.bin")) == 0
    assert (tmp_path / "t.bin").read_bytes() == b"s"


# name: (the link under the test's folder, its text, whether it is another
# user's; the copy's target; whether the log is written where the link leads)
LOG_LINKS = {
    "a folder that is another user's link": (("att/sub", "../closed", True), "att/sub/t.bin", False),
    "the host's folder link": (("att/sub", "../closed", False), "att/sub/t.bin", True),
    "the host's link at the log's name": (("att/.img.sync.tmp", "../closed/.img.sync.tmp", False), "att/t.bin", False),
}


@pytest.mark.parametrize("link, target, followed", list(LOG_LINKS.values()), ids=list(LOG_LINKS))
def test_the_sync_log_is_written_only_through_links_no_other_user_can_change(tmp_path, monkeypatch, link, target,
                                                                             followed):
    # a root-only folder the links lead into; the log of a copy written as root
    if os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    monkeypatch.chdir(tmp_path)
    (tmp_path / "att").mkdir()
    closed = tmp_path / "closed"
    closed.mkdir(mode=0o700)
    name, text, others = link
    os.symlink(text, name)
    if others:
        os.lchown(name, USER, USER)
    a = Tessary.Args()
    a.arg_chk_info_path, a.pkg_extract_dir = "info.json", "ext"
    v = Vantrel.CVantrel()
    v.PkgTgtSyncRecFileReset()
    assert v.PkgGenTgtSyncRecFile(a, "src.bin", target) == (0 if followed else Tessary.FileCheckErr)
    assert os.listdir(closed) == ([".img.sync.tmp"] if followed else [])
    assert os.path.islink(name)


def test_deep_copies_of_the_model_are_deep(tmp_path):
    import copy
    pkg = Pkg(tmp_path, ["bl", "res1"], pkgmode=1, product="P", kvdata="resident_img_set=RES1")
    v = loaded(pkg)
    info = copy.deepcopy(v.pkginfo)
    assert info.bl_image.hashv == v.pkginfo.bl_image.hashv and info.bl_image.pkginfo is info
    assert info.pkgcarg.tKVData.resident_img_set == {"RES1"}
    info.bl_image.valid = 0
    info.apnd_resimg_list[0].filename = "other.bin"
    info.pkgcarg.tKVData.resident_img_set = set()
    info.extract_sync_rec.pkg_extdir = "/elsewhere"
    assert v.pkginfo.bl_image.valid == 1 and v.pkginfo.apnd_resimg_list[0].GetFileName() == "res1.bin"
    assert v.pkginfo.pkgcarg.tKVData.resident_img_set == {"RES1"}
    assert info.bl_image.GetFullPath() == "/elsewhere/bl.bin"
    item = copy.deepcopy(v.pkginfo.ap_image)
    item.filename = "x"
    assert v.pkginfo.ap_image.filename == ""


# Watches a file until told to stop; prints each size it saw that is
# neither the old nor the new one ("missing" when the name was gone).
READER = """
import os, sys
path, stop, sizes = sys.argv[1], sys.argv[2], {int(sys.argv[3]), int(sys.argv[4])}
seen = set()
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        size = os.stat(path).st_size
    except FileNotFoundError:
        size = "missing"
    if size not in sizes:
        seen.add(size)
print(sorted(map(str, seen)))
"""


def test_a_reader_of_the_target_sees_the_whole_old_or_the_whole_new_file(tmp_path):
    old, new = b"old image" * 1000, os.urandom(48 << 20)
    src, tgt, stop = tmp_path / "src.bin", tmp_path / "out" / "system.bin", tmp_path / "stop"
    src.write_bytes(new)
    tgt.parent.mkdir()
    tgt.write_bytes(old)
    old_inode = tgt.stat().st_ino
    reader = subprocess.Popen([sys.executable, "-c", READER, tgt, stop, str(len(old)), str(len(new))],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert reader.stdout.readline() == "ready\n"
        assert Vantrel.CVantrel().PkgSyncOneBin(Tessary.Args(), str(src), str(tgt)) == 0
    finally:
        stop.touch()
        seen = reader.communicate(timeout=30)[0]
    assert seen == "[]\n"
    assert tgt.read_bytes() == new and tgt.stat().st_ino != old_inode
    assert sorted(os.listdir(tgt.parent)) == [".img.runs", ".img.sync.tmp", "system.bin"]
