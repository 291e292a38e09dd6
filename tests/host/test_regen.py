"""Rewriting config.ini after a package run: forwards from the run's record,
backwards to the state before the package, through the regeneration entry."""
import configparser
import io
import os
import stat

import pytest

import Corrand
import Quillet
import Tessary

P_ERR = Tessary.ParameterError

BASE_CFG = """\
# the bench's own configuration
[config]
LineNum = 2

[package_info]
pkg_inicfg_regened_state = initial_no_change

[control]
forbid_burn_imgbl1 = 0

[bootloader]
blpath = old/bl.bin
blloadskip = 0

[bootld2]
bl2path = old/bl2.bin

[system]
syspath = old/sys.bin
burnaddr = 0x800000

[cp_system]
cp_syspath = old/cp.bin

[res_a]
appended_resident_idx = 0
filepath = old/a.bin

[res_old]
appended_resident_idx = 1
filepath = old/gone.bin

[pkgflx0]
filepath = old/p0.bin

[pkgflx3]
filepath = old/p3.bin

[pkgflx20]
filepath = stays.bin
"""


def record(items, resimgs=()):
    ctl = Corrand.PkgRgMdSynCtl()
    info = ctl.pkg_rgcfginfo
    for section, pairs in items.items():
        for k, v in pairs:
            info.AppendItem(section, Corrand.PkgRgCfgItem(k, v))
    for r in resimgs:
        info.AddPkgApndResImgSet(r)
    return ctl


def forward_record():
    return record({
        "package_info": [("pkg_inicfg_regened_state", Tessary.PkgFwdRegenedStateStrV)],
        "bootloader": [("blpath", "pkg/bl.bin")],
        "system": [("syspath", "pkg/sys.bin"), ("burnaddr", "0x800000")],
        "cp_system": [("cp_syspath", "pkg/cp.bin")],
        "res_a": [("filepath", "pkg/a.bin")],
        "pkgflx0": [("filepath", "pkg/p0.bin")],
        "pkgflx5": [("filepath", "pkg/p5.bin"), ("burnaddr", "0x900000")],
    }, resimgs=["res_a"])


@pytest.fixture
def cfgfile(tmp_path):
    p = tmp_path / "config.ini"
    p.write_text(BASE_CFG)
    assert Quillet.SetTopCfgFile(str(p)) == 0
    return p


def args_with(ctl, phase="post", step=5, mode=Tessary.SynPkgBinsRegenIniCfgFile, roll=0):
    args = Quillet.Args()
    if ctl is not None:
        if phase == "post":
            ctl.SetPostGenCfgPhase()
        elif phase == "prsel":
            ctl.SetPrSelGenCfgPhase()
        ctl.SetCurStepVal(step)
        ctl.SetCargSyncMode(mode)
        ctl.SetDrMdRollCondHit(roll)
        args.tRgMdSynCtl = ctl
    return args


def parsed(path):
    cp = configparser.ConfigParser()
    cp.read(str(path))
    return cp


def test_forward_then_backward(cfgfile):
    ctl = forward_record()
    assert Quillet.RegenCfgFile(args_with(ctl)) == 0
    assert ctl.GetRegenCfgUpdFlag() == 1
    assert not os.path.exists(cfgfile.parent / "config.regen.tmp")
    cp = parsed(cfgfile)
    assert cp["package_info"]["pkg_inicfg_regened_state"] == "forward_regened"
    assert cp["bootloader"]["blpath"] == "pkg/bl.bin" and cp["bootloader"]["blloadskip"] == "0"
    assert not cp.has_section("bootld2")               # the package has no second bootloader
    assert cp["system"]["syspath"] == "pkg/sys.bin"
    assert cp["res_a"]["filepath"] == "pkg/a.bin" and not cp.has_section("res_old")
    assert [s for s in cp.sections() if s.startswith("pkgflx")] == ["pkgflx0", "pkgflx20", "pkgflx5"]
    assert cp["pkgflx5"]["burnaddr"] == "0x900000"
    assert "# the bench" not in cfgfile.read_text()    # rewritten in the writer's form

    back = record({"package_info": [("pkg_inicfg_regened_state", Tessary.PkgBwdRegenedStateStrV)]})
    assert Quillet.RegenCfgFile(args_with(back, mode=Tessary.SynIniCfgBinsDrawFromPkg, roll=1)) == 0
    cp = parsed(cfgfile)
    assert cp["package_info"]["pkg_inicfg_regened_state"] == "backward_restored"
    assert [s for s in cp.sections() if s.startswith("pkgflx")] == ["pkgflx20"]
    assert back.GetRegenCfgUpdFlag() == 1


def test_forward_without_change_leaves_the_file_alone(cfgfile):
    ctl = record({
        "package_info": [("pkg_inicfg_regened_state", "forward_regened")],
        "bootloader": [("blpath", "old/bl.bin")], "bootld2": [("bl2path", "old/bl2.bin")],
        "system": [("syspath", "old/sys.bin")], "cp_system": [("cp_syspath", "old/cp.bin")],
        "res_a": [("filepath", "old/a.bin")], "res_old": [("filepath", "old/gone.bin")],
        "pkgflx0": [("filepath", "old/p0.bin")], "pkgflx3": [("filepath", "old/p3.bin")],
    }, resimgs=["res_a", "res_old"])
    cfgfile.write_text(BASE_CFG.replace("initial_no_change", "forward_regened"))
    before = cfgfile.read_bytes()
    assert Quillet.RegenCfgFile(args_with(ctl)) == 0
    assert ctl.GetRegenCfgUpdFlag() == 0
    assert cfgfile.read_bytes() == before


@pytest.mark.parametrize("phase, step, mode, roll", [
    ("none", 5, 1, 0),
    ("post", 4, 1, 0),          # the post-extraction step itself is too early
    ("post", 5, 0, 0),          # draw mode without the roll-back condition
    ("post", 5, -1, 0),
    ("prsel", 4, 1, 0),
])
def test_entry_refusals(cfgfile, phase, step, mode, roll):
    before = cfgfile.read_bytes()
    ctl = forward_record()
    assert Quillet.RegenCfgFile(args_with(ctl, phase, step, mode, roll)) == P_ERR
    assert cfgfile.read_bytes() == before
    assert ctl.gen_cfg_phase_finish_bitmap == 0


def test_entry_without_step_machine(cfgfile):
    assert Quillet.RegenCfgFile(Quillet.Args()) == P_ERR


@pytest.mark.parametrize("state, code", [
    (Tessary.PkgBwdRegenedStateStrV, Tessary.PkgIniCfgRegenStateErr),   # the other direction
    ("Forward_regened", Tessary.PkgIniCfgRegenStateErr),
    (None, P_ERR),
])
def test_forward_state_item_refused(cfgfile, state, code):
    items = {"system": [("syspath", "x")]}
    if state is not None:
        items["package_info"] = [("pkg_inicfg_regened_state", state)]
    before = cfgfile.read_bytes()
    ctl = record(items)
    assert Quillet.RegenCfgFile(args_with(ctl)) == code
    assert cfgfile.read_bytes() == before
    assert ctl.gen_cfg_phase_finish_bitmap == 2        # the phase ends whatever the writer answered


def test_missing_image_section_stops_before_writing(cfgfile):
    ctl = forward_record()
    ctl.pkg_rgcfginfo.reset()
    ctl.pkg_rgcfginfo.AppendItem("package_info", Corrand.PkgRgCfgItem("pkg_inicfg_regened_state", "forward_regened"))
    ctl.pkg_rgcfginfo.AppendItem("bootloader", Corrand.PkgRgCfgItem("blpath", "x"))
    before = cfgfile.read_bytes()
    assert Quillet.RegenCfgFile(args_with(ctl)) == P_ERR           # no [system] in the record
    assert cfgfile.read_bytes() == before


@pytest.mark.parametrize("forbid, skip, code", [
    (None, "0", 0), ("0", "0", 0), ("2", "0", 0), ("1", "1", 0), ("1", "0", P_ERR), ("1", None, P_ERR),
    ("x", "1", P_ERR),
])
def test_bootloader_coherence(forbid, skip, code):
    cf = Quillet.IniDocument()
    text = ""
    if forbid is not None:
        text += "[control]\nforbid_burn_imgbl1 = %s\n" % forbid
    if skip is not None:
        text += "[bootloader]\nblloadskip = %s\n" % skip
    cf.read_string(text)
    assert Quillet.ForbidBl1CoherentChk(cf) == code
    assert Quillet.FwdGenIniCoherentChk(cf) == code


def test_item_edits():
    cf = Quillet.IniDocument()
    cf.read_string("[a]\nKey = v\n")
    steps = [("a", "KEY", "v", 0), ("a", "key", "V", 1), ("a", "new", "", 1), ("A", "key", "v", 1)]
    for sec, key, val, changed in steps:
        assert Quillet.RegenItemTestAndSetVal(cf, sec, key, val) == changed, (sec, key, val)
    assert cf.sections() == ["a", "A"]
    assert cf.section_items("a") == [("key", "V"), ("new", "")]
    assert (Quillet.RegenItemTestMiss(cf, "b", "k"), Quillet.RegenItemTestMiss(cf, "a", "k"),
            Quillet.RegenItemTestMiss(cf, "a", "key")) == (1, 1, 0)
    for value, regened in [("initial_no_change", 0), ("forward_regened", 1), ("", 1), ("Initial_no_change", 1)]:
        cf.read_string("[package_info]\npkg_inicfg_regened_state = %s\n" % value) if not cf.has_section(
            "package_info") else cf.set("package_info", "pkg_inicfg_regened_state", value)
        assert Quillet.RegenChkCfgRegened(Quillet.Args(), cf) == regened, value


@pytest.mark.parametrize("text", [
    "[s]\nk = v\n",
    "[DEFAULT]\nd = 1\n\n[s]\nK = two\n  lines\nempty =\n",
    "[one]\na: 1\n[two]\nb=2\n; note\nc = %%(b)s\n",
])
def test_writer_matches_configparser(tmp_path, text):
    cf = Quillet.IniDocument()
    cf.read_string(text)
    cp = configparser.ConfigParser()
    cp.read_string(text)
    out = io.StringIO()
    cp.write(out)
    assert cf.write() == out.getvalue()


def test_rewrite_failure_leaves_the_old_file(cfgfile):
    before = cfgfile.read_bytes()
    # A file in the private area's place: neither the lock nor the temporary
    # file can be made there.
    area = cfgfile.parent / ".img.runs"
    area.write_bytes(b"")
    assert Quillet.RegenCfgFile(args_with(forward_record())) == Tessary.FileCheckErr
    assert cfgfile.read_bytes() == before
    area.unlink()
    # A read-only configuration is not rewritten.
    os.chmod(cfgfile, stat.S_IRUSR)
    try:
        with pytest.raises(OSError):
            Quillet.RegenCfgFile(args_with(forward_record()))
        assert cfgfile.read_bytes() == before
    finally:
        os.chmod(cfgfile, stat.S_IRUSR | stat.S_IWUSR)


def test_rewrite_keeps_permission_bits(cfgfile):
    os.chmod(cfgfile, 0o640)
    assert Quillet.RegenCfgFile(args_with(forward_record())) == 0
    assert stat.S_IMODE(os.stat(cfgfile).st_mode) == 0o640


def test_a_site_file_named_like_a_temporary_stays(cfgfile):
    site_file = cfgfile.parent / "config.regen.tmp"
    site_file.write_bytes(b"the site's own notes")
    assert Quillet.RegenCfgFile(args_with(forward_record())) == 0
    assert parsed(cfgfile)["bootloader"]["blpath"] == "pkg/bl.bin"
    assert site_file.read_bytes() == b"the site's own notes"
    # nothing of the rewrite is left, in the folder or its private area
    assert sorted(os.listdir(cfgfile.parent)) == [".img.runs", "config.ini", "config.regen.tmp"]
    assert os.listdir(cfgfile.parent / ".img.runs") == ["lock"]


@pytest.mark.parametrize("writer", ["RegenCfgFile", "FwdGenCfgFile"])
def test_a_rewrite_waits_for_no_site_lock_another_holds(cfgfile, writer):
    """The site lock of config.ini's folder, held by a package step of
    another process (here: another open file description), refuses the
    rewrite at once, through the step word or the writer called alone."""
    import fcntl
    rewrite = getattr(Quillet, writer)
    before = cfgfile.read_bytes()
    (cfgfile.parent / ".img.runs").mkdir()
    with open(cfgfile.parent / ".img.runs" / "lock", "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        assert rewrite(args_with(forward_record())) == Tessary.LineBusyError
        assert cfgfile.read_bytes() == before
    assert rewrite(args_with(forward_record())) == 0
    assert cfgfile.read_bytes() != before


USER = 1000

# name: (links under the test folder, each (link, its text, whether another
# user's), the top configuration's name, whether the rewrite goes through)
CFG_LINKS = {
    "another user's link at the name": ([("config.ini", "site/config.ini", True)], "config.ini", False),
    "a folder that is another user's link": ([("att/site", "../site", True)], "att/site/config.ini", False),
    "a second link in a chain another user's": ([("config.ini", "chain", False), ("chain", "site/config.ini", True)],
                                                "config.ini", False),
    "the host's links at the name and a folder": ([("to", "site", False), ("config.ini", "to/config.ini", False)],
                                                  "config.ini", True),
}


@pytest.mark.parametrize("links, name, through", list(CFG_LINKS.values()), ids=list(CFG_LINKS))
def test_a_rewrite_through_links_follows_only_the_hosts_and_keeps_the_owner(tmp_path, links, name, through):
    # the operator's configuration in a folder only root can enter; the rewrite as root
    if os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    site = tmp_path / "site"
    site.mkdir()
    (tmp_path / "att").mkdir()
    real = site / "config.ini"
    real.write_text(BASE_CFG)
    os.chown(real, USER, USER)
    os.chmod(real, 0o640)
    os.chmod(site, 0o700)
    for link, text, others in links:
        os.symlink(text, tmp_path / link)
        if others:
            os.lchown(tmp_path / link, USER, USER)
    before, names = real.read_bytes(), sorted(os.listdir(site))
    assert Quillet.SetTopCfgFile(str(tmp_path / name)) == 0
    try:
        answer = Quillet.RegenCfgFile(args_with(forward_record()))
    except OSError:
        answer = None
    st = os.stat(real)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (USER, USER, 0o640)
    assert all(os.path.islink(tmp_path / link) for link, _, _ in links)
    if through:
        assert answer == 0 and parsed(real)["bootloader"]["blpath"] == "pkg/bl.bin"
    else:
        # nothing made there, the site's lock area neither
        assert answer != 0 and real.read_bytes() == before
        assert sorted(os.listdir(site)) == names
