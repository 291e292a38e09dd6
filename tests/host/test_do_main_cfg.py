"""The configuration and image-query words through do_main: rgcfgfile,
chkoptstor, getimginfo, setcfgfile and preldpara, on a loaded tool folder."""
import os
import subprocess
import sys
import textwrap
import types

os.environ["FLASH_LOG_LEVEL"] = "debug"  # chkoptstor logs at debug level

import pytest  # noqa: E402

import Corrand  # noqa: E402
import Quillet  # noqa: E402
import Sallow  # noqa: E402
import Tessary  # noqa: E402
import Torvane  # noqa: E402

from do_main_helpers import rig, limits, logs, Logs, MODULE_CHANNEL  # noqa: F401,E402

ONE = [{"lines": 1, "boards": 0}]
P_ERR = Tessary.ParameterError
# The CP flash as an optional storage needs a CP system image (skipped).
CP_OPT = [{"lines": 1, "boards": 0, "config": {
    "storage_cfg": {"opt_storage_list": "ap_flash,cp_flash"},
    "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 1, "burnaddr": "0x8800000"}}}]


def write_cp_image(rig):
    with open(os.path.join(rig.tool.root, "images", "cp_system.bin"), "wb") as f:
        f.write(os.urandom(0x1000))


def module_texts(capfd, level=None):
    return logs(capfd).texts(channel=MODULE_CHANNEL, level=level)


def ns(**fields):
    return types.SimpleNamespace(**fields)


# ---- chkoptstor

@pytest.mark.parametrize("rig", CP_OPT, indirect=True)
@pytest.mark.parametrize("fields, ret", [
    ({"opt_stor_str": "cp_flash"}, 0),
    ({"opt_stor_str": "ap_flash"}, Tessary.OptStorNotSupErr),
    ({"opt_stor_str": "CP_FLASH"}, Tessary.OptStorNotSupErr),
    ({"opt_stor_str": 5}, Tessary.OptStorNotSupErr),
    ({"opt_stor_str": None}, Tessary.OptStorNotSupErr),
    ({}, Tessary.OptStorNotSupErr),
])
def test_chkoptstor_with_cp_flash_configured(rig, capfd, fields, ret):
    write_cp_image(rig)
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("chkoptstor", ns(**fields)) == ret
    debug = module_texts(capfd, level="DEBUG")
    assert "do_main: cmd chkoptstor" in debug
    assert ("chkoptstor success" in debug) == (ret == 0)
    # the bound function reads the request by the word's rule
    assert Torvane.GetOptStorSup(Torvane.GetCopyFromPLArgs(), ns(**fields)) == ret


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_chkoptstor_reads_the_loaded_list_never_the_hosts(rig, capfd):
    # examples/config.ini names only the AP flash
    assert rig.loadpara() == 0
    req = ns(opt_stor_str="cp_flash", opt_storage_list="cp_flash")
    assert Torvane.do_main("chkoptstor", req) == Tessary.OptStorNotSupErr


# ---- getimginfo

@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_getimginfo_hands_the_shared_descriptor(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    req = ns(imgtype="system")
    assert Torvane.do_main("getimginfo", req) == 0
    assert req.imginfo.imgtype == "system"
    assert req.imginfo.burnaddr == 0x900000
    # the descriptor of the published lists, not a copy
    req.imginfo.burnaddr = 0x910000
    assert Torvane.GetGLImgInfoByType("system").burnaddr == 0x910000
    assert module_texts(capfd) == [
        "do_main: cmd getimginfo",
        "imginfo.imghd.burnaddr 0",  # no header generated yet
        "imginfo.burnaddr 900000",
    ]


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_getimginfo_unknown_type_keeps_the_earlier_answer(rig, capfd):
    assert rig.loadpara() == 0
    req = ns(imgtype="bootloader")
    assert Torvane.do_main("getimginfo", req) == 0
    earlier = req.imginfo
    logs(capfd)
    req.imgtype = "nosuchimage"
    assert Torvane.do_main("getimginfo", req) == Tessary.UnknownImageError
    assert req.imginfo is earlier
    assert module_texts(capfd) == ["do_main: cmd getimginfo",
                                   "genimghd: GetGLImgInfoByType fail, args.imgtype=nosuchimage"]
    with pytest.raises(AttributeError):
        Torvane.do_main("getimginfo", ns())


# ---- setcfgfile

@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("cfgfile, text", [
    ("", "SetTopCfgFile failed, cfgfile is empty' or None"),
    (None, "SetTopCfgFile failed, cfgfile is empty' or None"),
    ("/nonexistent/config.ini", "SetTopCfgFile failed, cfgfile(/nonexistent/config.ini) not exist"),
])
def test_setcfgfile_refusal_keeps_the_top_file(rig, capfd, cfgfile, text):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("setcfgfile", ns(cfgfile=cfgfile)) == Tessary.FileNotExistErr
    texts = logs(capfd).texts()
    assert "do_main: cmd setcfgfile" in texts and text in texts
    assert Quillet.GetTopCfgFile() == rig.tool.cfgfile
    # a later load still reads the previous file
    assert Torvane.do_main("loadpara", ns()) == 0


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_setcfgfile_takes_the_absolute_path(rig, monkeypatch):
    other = os.path.join(rig.tool.root, "other.ini")
    with open(rig.tool.cfgfile) as src, open(other, "w") as dst:
        dst.write(src.read())
    monkeypatch.chdir(rig.tool.root)
    assert Torvane.do_main("setcfgfile", ns(cfgfile="other.ini")) == 0
    assert Quillet.GetTopCfgFile() == other
    with pytest.raises(AttributeError):
        Torvane.do_main("setcfgfile", ns())


# ---- preldpara

@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0, "config": {"storage_cfg": {
    "ap_flash_size": "0x200000", "cp_flash_size": "0x80000", "cp_flash_base_addr": "0x8900000"}}}], indirect=True)
def test_preldpara_writes_sizes_and_limits(rig, capfd, limits):
    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    logs(capfd)
    req = ns(cfgfile="/host/own.ini")
    assert Torvane.do_main("preldpara", req) == 0
    assert req.cfgfile == rig.tool.cfgfile
    assert (req.ap_flash_size, req.cp_flash_size, req.cp_flash_base_addr) == (0x200000, 0x80000, 0x8900000)
    assert (Tessary.APFlashMaxSize, Tessary.CPFlashMaxSize, Tessary.CPFlashBaseAddr) == (0x200000, 0x80000, 0x8900000)
    texts = logs(capfd).texts()
    assert texts[0] == "do_main: cmd preldpara" and "PreLoad para sync success" in texts


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("storage, windows, load", [
    ({"ap_flash_size": "0x200000"}, (0x200000, 0x100000, 0x8800000), 0),
    ({"ap_flash_size": "0x1_0000_0000"}, None, P_ERR),   # the mask would make it 0
    ({"ap_flash_size": "-1"}, None, P_ERR),              # 0xFFFFFFFF, over the CP base
    ({"ap_flash_size": "0"}, None, P_ERR),
    ({"opt_storage_list": "ap_flash cp_flash", "cp_flash_base_addr": "0xA00000"}, None, P_ERR),  # inside AP flash
    ({"opt_storage_list": "ap_flash cp_flash", "cp_flash_size": "0"}, (0x400000, 0, 0x8800000), P_ERR),
    # the CP size counts for the load only with CP flash listed; the pre-load always reads it
    ({"cp_flash_base_addr": "0xFFFFF000", "cp_flash_size": "0x2000"}, None, 0),
])
def test_flash_windows_that_wrap_or_meet_are_not_published(rig, capfd, limits, storage, windows, load):
    a = Quillet.Args()
    a.ap_flash_size, a.cp_flash_size, a.cp_flash_base_addr = before = (0x300000, 0x80000, 0x9000000)
    Tessary.ConstUpdateFromCfg(a)
    if "cp_flash" in storage.get("opt_storage_list", ""):
        write_cp_image(rig)
        rig.tool.write(CP_OPT[0]["config"])
    rig.tool.write({"storage_cfg": storage})

    def published():
        return (Tessary.APFlashMaxSize, Tessary.CPFlashMaxSize, Tessary.CPFlashBaseAddr)

    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    assert Torvane.do_main("preldpara", types.SimpleNamespace()) == (0 if windows else P_ERR)
    assert published() == (windows or before)
    Tessary.ConstUpdateFromCfg(a)
    logs(capfd)
    assert rig.loadpara() == load
    if load:
        errors = logs(capfd).texts(channel="Para", level="ERROR")
        assert any(e.startswith("invalid config, flash window ") or e.endswith(" not a 32-bit number")
                   for e in errors), errors
        assert published() == before
        assert Sallow.GetStorIdFromLNA(0x8800000, 0x100) != Tessary.StorIdApFlash
    else:
        assert published() != before


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 1}], indirect=True)
def test_preldpara_leaves_the_windows_of_the_installed_set(rig, tmp_path, limits):
    """A pre-load of another file sets what the host reads and the next load
    starts from; commands under the installed set keep its windows."""
    from do_main_helpers import Tool
    assert rig.loadpara() == 0
    small = Tool(tmp_path / "small", lines=1, config={"storage_cfg": {"ap_flash_size": "0x100000"}})
    assert Torvane.SetTopCfgFile(small.cfgfile) == 0
    assert Torvane.do_main("preldpara", ns()) == 0
    assert Tessary.APFlashMaxSize == 0x100000
    # the system image at 0x900000 lies in the installed 4 MiB window only
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_preldpara_on_a_vanished_file(rig, capfd, limits):
    assert Torvane.SetTopCfgFile(rig.tool.cfgfile) == 0
    os.remove(rig.tool.cfgfile)
    logs(capfd)
    req = ns()
    assert Torvane.do_main("preldpara", req) == Tessary.FileNotExistErr
    assert req.cfgfile == rig.tool.cfgfile
    assert not hasattr(req, "ap_flash_size")
    assert "PreLoad para fail 1000" in logs(capfd).texts()


# ---- rgcfgfile

def step_machine(step=1, phase=None):
    ctl = Corrand.PkgRgMdSynCtl()
    ctl.SetCurStepVal(step)
    if phase == "prsel":
        ctl.SetPrSelGenCfgPhase()
    elif phase == "post":
        ctl.SetPostGenCfgPhase()
    return ctl


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("fields, text", [
    ({}, "RegenCfgFile failed, tRgMdSynCtl para not exist"),
    ({"tRgMdSynCtl": step_machine()}, "RegenCfgFile failed, ChkPostGenCfgPhase not match"),
    ({"tRgMdSynCtl": step_machine(4, "prsel")}, "RegenCfgFile failed, PrSelGenCfgfile , GetCurStep() 4 error"),
    ({"tRgMdSynCtl": step_machine(4, "post")}, "RegenCfgFile failed, PostGenCfgfile , GetCurStep() 4 error"),
])
def test_rgcfgfile_refused_runs(rig, capfd, fields, text):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("rgcfgfile", ns(**fields)) == Tessary.ParameterError
    texts = logs(capfd).texts()
    assert "do_main: cmd rgcfgfile" in texts and text in texts
    assert "rgcfgfile success" not in texts and "rgcfgfile except" not in texts


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_rgcfgfile_product_selection_phase_marks_the_hosts_machine(rig, capfd):
    assert rig.loadpara() == 0
    with open(rig.tool.cfgfile) as f:
        before = f.read()
    ctl = step_machine(1, "prsel")
    logs(capfd)
    assert Torvane.do_main("rgcfgfile", ns(tRgMdSynCtl=ctl)) == 0
    assert ctl.gen_cfg_phase_finish_bitmap & 0x01  # the host's own object
    assert ctl.GetPrSelCfgUpdFlag() == 0  # no product selection configured: nothing rewritten
    with open(rig.tool.cfgfile) as f:
        assert f.read() == before
    texts = module_texts(capfd, level="INFO")
    assert texts[0] == "do_main: cmd rgcfgfile" and texts[-1] == "rgcfgfile success"


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_rgcfgfile_exception_becomes_line_except_and_frees_the_lock(rig, capfd):
    assert rig.loadpara() == 0
    with open(rig.tool.cfgfile, "w") as f:
        f.write("no section header\n")
    logs(capfd)
    assert Torvane.do_main("rgcfgfile", ns(tRgMdSynCtl=step_machine(1, "prsel"))) == Tessary.LineExceptError
    err = capfd.readouterr().err
    assert "Traceback" in err
    got = Logs(err).texts(channel=MODULE_CHANNEL, level="INFO")
    assert got[-1].split("\n")[0] == "rgcfgfile except"  # the trace follows on standard error
    # the module lock is free again: a global word that takes it runs
    assert Torvane.do_main("chkoptstor", ns(opt_stor_str="x")) == Tessary.OptStorNotSupErr


# ---- before any load

def test_words_before_any_load_raise_and_leave_the_lock_free():
    """In a fresh interpreter: the private copy raises to the host, twice in a
    row (a held lock would hang the second call); the package words and the
    rewrite of config.ini refuse instead, with a line that says to load."""
    words = ("rgcfgfile", "chkoptstor", "getimginfo", "pkg2img", "chkpkgimg", "getglbdld")
    code = "WORDS = %r\n" % (words,) + textwrap.dedent("""
        import types, Torvane
        req = types.SimpleNamespace(imgtype="system", tdldinfo=Torvane.DldInfoClass())
        for _ in range(2):
            for word in WORDS:
                try:
                    ret = Torvane.do_main(word, req)
                except Exception as e:
                    print(word, type(e).__name__)
                else:
                    print(word, "returned", ret)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True).stdout
    refused = ("rgcfgfile", "pkg2img", "chkpkgimg")
    assert out.split("\n")[:-1] == [("%s returned %d" % (w, Tessary.ParameterError)) if w in refused else
                                     "%s AttributeError" % w for w in words] * 2


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_getimginfo_descriptor_shows_what_a_burn_changed(rig, capfd):
    assert rig.loadpara() == 0
    req = ns(imgtype="system")
    assert Torvane.do_main("getimginfo", req) == 0
    assert req.imginfo.imghd.imgbody.burnaddr == 0
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    # the burn generated the header into the descriptor the host holds
    assert req.imginfo.imghd.imgbody.burnaddr == 0x900000
    logs(capfd)
    assert Torvane.do_main("getimginfo", req) == 0
    assert module_texts(capfd, level="INFO")[-2:] == ["imginfo.imghd.burnaddr 900000", "imginfo.burnaddr 900000"]
