"""Product selection: config.ini regenerated from the selected product's base
file of the package's product-manager file, then loaded again."""
import configparser
import hashlib
import io
import json
import os
import subprocess
import sys
import types

import pytest

import Corrand
import Quillet
import Tessary
import Torvane

P_ERR = Tessary.ParameterError

CONFIG = """\
[config]
linenum = 2
line_0_com = /dev/ttyBENCH0
baud = 115200

[package_info]
pkgflag = 0
select_product_support = 1
pkg_bins_regen_targetdir = regen
old_package_defined_product = P0
selected_product = P0
selected_base_inicfg_type = uart
selected_xpk_prmgrcfg_rec = @hash:@SelPrd:
select_xpk_ovwrcfg_explicit = 1
select_xpk_ovwrcfg_path = ovwr.ini
select_ovwr_storcfg = 1

[control]
externreset = /usr/bin/bench-reset

[bench_only]
note = gone after the selection

[flexfile4]
filepath = old.bin
"""

BASE = """\
[config]
linenum = 1
line_0_com = /dev/tty{name}
baud = 115200
path_convert_cfg_avail = 1
pathconv_to_file_basedir_pairs = bootloader: blpath ; system:syspath

[package_info]
pkgflag = 1

[storage_cfg]
opt_storage_list = ap_flash
ap_flash_size = 0x400000

[bootloader]
blpath = images/{name}_bl.bin
blloadskip = 0
burnaddr = 0x800000

[system]
syspath = images/{name}_sys.bin
sysloadskip = 0
burnaddr = {sysaddr}

[control]
externreset = /tmp/from-package
detect = 0
"""

OVERWRITE = """\
[config]
baud = 921600

[control]
externreset = /tmp/from-overwrite

[package_info]
pkgflag = 1

[added_by_package]
x = 1
"""


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@pytest.fixture
def bench(tmp_path):
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    products = []
    for name, addr in (("P1", "0x900000"), ("P2", "0xa00000")):
        (pkg / ("%s_uart.ini" % name)).write_text(BASE.format(name=name, sysaddr=addr))
        (pkg / ("%s_usb.ini" % name)).write_text(BASE.format(name=name + "usb", sysaddr=addr))
        products.append({"prod_name": name, "specific_info": {"ap_flash_spec_images": ""},
                         "base_uart_config_file": "%s_uart.ini" % name,
                         "base_usb_config_file": "%s_usb.ini" % name,
                         "storage_info": [{"NAME": "AP", "BASE_LNA": "0x800000", "BASE_SIZE": "0x400000"}]})
    (pkg / "PRMgrCfg.json").write_text(json.dumps({"product_sets": products}))
    (tmp_path / "ovwr.ini").write_text(OVERWRITE)
    cfg = tmp_path / "config.ini"
    cfg.write_text(CONFIG)
    return cfg, pkg


def load(path):
    a = Quillet.Args()
    a.cfgfile = str(path)
    a.tLdCallPara = Quillet.LdCallParaClass()
    a.tLdCallPara.SetInterEmptyAssPara()
    return Quillet.LoadParaToArgs(a), a


def selection(product, prmgr):
    """A package run's step machine in its product-selection step."""
    ctl = Corrand.PkgRgMdSynCtl()
    info = ctl.pkg_rgcfginfo
    info.AppendItem("package_info", Corrand.PkgRgCfgItem("selected_product", product))
    if prmgr is not None:
        info.AppendItem("package_info", Corrand.PkgRgCfgItem("xpk_prmgrcfg", str(prmgr)))
    ctl.SetPrSelGenCfgPhase()
    ctl.SetCurStepVal(1)
    return ctl


def select(args, product, prmgr):
    ctl = selection(product, prmgr)
    args.tRgMdSynCtl = ctl
    return Quillet.RegenCfgFile(args), ctl


def parsed(path):
    cp = configparser.ConfigParser()
    cp.read(str(path))
    return cp


def test_each_product_regenerates_and_loads(bench):
    cfg, pkg = bench
    prmgr = pkg / "PRMgrCfg.json"
    ret, args = load(cfg)
    assert ret == 0
    for name, addr in (("P1", 0x900000), ("P2", 0xa00000)):
        ret, ctl = select(args, name, prmgr)
        assert ret == 0 and ctl.GetPrSelCfgUpdFlag() == 1
        cp = parsed(cfg)
        # The overwrite file's own section is added.
        assert cp.sections() == ["config", "package_info", "control", "storage_cfg", "bootloader", "system",
                                 "added_by_package"]
        assert dict(cp["added_by_package"]) == {"x": "1"}
        info = cp["package_info"]
        assert info["selected_product"] == name
        assert info["selected_xpk_prmgrcfg_rec"] == "%s@hash:%s@SelPrd:%s" % (prmgr, sha(prmgr), name)
        base = pkg / ("%s_uart.ini" % name)
        assert info["selected_base_inicfg_rec"] == "%s@hash:%s" % (base, sha(base))
        assert info["pkgflag"] == "0"                       # the base file's [package_info] is not copied
        assert "selected_xpk_ovwrcfg_ini_info" not in info  # an explicit overwrite file
        assert cp["config"]["line_0_com"] == "/dev/tty" + name
        assert "pathconv_to_file_basedir_pairs" not in cp["config"]
        assert cp["config"]["baud"] == "921600"             # the overwrite file wins
        # Program paths never come from the package's files.
        assert cp["control"]["externreset"] == "/usr/bin/bench-reset"
        assert cp["storage_cfg"]["format_path"] == ""

        ret, args = load(cfg)
        assert ret == 0
        asso = args.tTransPara.GetAssoPara()
        assert asso.GetSelProdFinded() == 1 and args.tXPKPRFrm.GetLoadStat() == 1
        assert args.sys_biname == str(pkg / "images" / ("%s_sys.bin" % name))
        assert args.bl_biname == str(pkg / "images" / ("%s_bl.bin" % name))
        assert args.sysburnaddr == addr and args.baud == 921600
        assert args.externreset == "/usr/bin/bench-reset"


def test_unchanged_product_keeps_the_bench_items(bench):
    cfg, pkg = bench
    prmgr = pkg / "PRMgrCfg.json"
    # Without an overwrite file, and with the storage item the product writes,
    # a second selection of the same product changes nothing.
    os.remove(cfg.parent / "ovwr.ini")
    base = pkg / "P1_uart.ini"
    base.write_text(base.read_text().replace("[storage_cfg]\n", "[storage_cfg]\nformat_path =\n"))
    ret, args = load(cfg)
    assert select(args, "P1", prmgr)[0] == 0
    ret, args = load(cfg)
    assert ret == 0
    before = cfg.read_bytes()
    ret, ctl = select(args, "P1", prmgr)
    assert ret == 0 and ctl.GetPrSelCfgUpdFlag() == 0 and cfg.read_bytes() == before

    # The bench's port survives an unchanged base file; other items follow the base.
    text = before.decode().replace("/dev/ttyP1", "/dev/ttyMINE").replace("linenum = 1", "linenum = 3")
    cfg.write_text(text)
    ret, args = load(cfg)
    assert ret == 0
    ret, ctl = select(args, "P1", prmgr)
    assert ret == 0 and ctl.GetPrSelCfgUpdFlag() == 1
    cp = parsed(cfg)
    assert cp["config"]["line_0_com"] == "/dev/ttyMINE" and cp["config"]["linenum"] == "1"

    # A changed base file is copied whole.
    base.write_text(base.read_text() + "\n[extra]\nk = v\n")
    ret, args = load(cfg)
    assert select(args, "P1", prmgr)[0] == 0
    cp = parsed(cfg)
    assert cp["config"]["line_0_com"] == "/dev/ttyP1" and cp["extra"]["k"] == "v"


@pytest.mark.parametrize("case, code", [
    ("unknown product", Tessary.PkgProdSelectNotFindError),
    ("missing product-manager file", P_ERR),
    ("missing base file", P_ERR),
    ("malformed path declaration", P_ERR),
])
def test_failed_selection_leaves_the_file(bench, case, code):
    cfg, pkg = bench
    prmgr = pkg / "PRMgrCfg.json"
    ret, args = load(cfg)
    assert ret == 0
    product = "P1"
    if case == "unknown product":
        product = "P9"
    elif case == "missing product-manager file":
        prmgr = pkg / "none.json"
    elif case == "missing base file":
        os.remove(pkg / "P1_uart.ini")
    else:
        base = pkg / "P1_uart.ini"
        base.write_text(base.read_text().replace("bootloader: blpath", "bootloader blpath"))
    before = cfg.read_bytes()
    assert select(args, product, prmgr)[0] == code
    assert cfg.read_bytes() == before


@pytest.mark.parametrize("case", ["escaped percent signs", "overwrite file a folder"])
def test_selection_carries_items_as_written(bench, case):
    cfg, pkg = bench
    prmgr = pkg / "PRMgrCfg.json"
    base = pkg / "P1_uart.ini"
    base.write_text(base.read_text() + "\n[extra]\nnote = 100%% done\n")
    ovwr = cfg.parent / "ovwr.ini"
    if case == "overwrite file a folder":
        # An overwrite file that cannot be opened gives no items.
        os.remove(ovwr)
        os.mkdir(ovwr)
    else:
        ovwr.write_text(OVERWRITE + "[memo]\nrate = 5%% of %%(x)s\n")
    ret, args = load(cfg)
    assert ret == 0
    assert select(args, "P1", prmgr)[0] == 0
    cp = parsed(cfg)
    assert cp["extra"]["note"] == "100% done"
    if case == "overwrite file a folder":
        assert cp["config"]["baud"] == "115200" and "added_by_package" not in cp
    else:
        assert cp["config"]["baud"] == "921600" and cp["memo"]["rate"] == "5% of %(x)s"
    assert load(cfg)[0] == 0


def host_record(kind, cfg, **fields):
    """The record a host passes: a Tessary.Args it loaded itself, or its own
    namespace beside the set do_main installed."""
    if kind == "args":
        ret, args = load(cfg)
        assert ret == 0
        for name, value in fields.items():
            setattr(args, name, value)
        return args
    assert Torvane.SetTopCfgFile(str(cfg)) == 0
    assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
    return types.SimpleNamespace(**fields)


@pytest.mark.parametrize("writer", [Quillet.RegenCfgFile, Quillet.PrSelGenCfgfile, Torvane.RegenCfgFile],
                         ids=["Quillet.RegenCfgFile", "Quillet.PrSelGenCfgfile", "Torvane.RegenCfgFile"])
def test_the_hosts_own_record_writes_the_file(bench, writer):
    cfg, pkg = bench
    original = cfg.read_bytes()
    written = []
    for kind in ("args", "namespace"):
        cfg.write_bytes(original)
        ctl = selection("P2", pkg / "PRMgrCfg.json")
        ldcall = Quillet.LdCallParaClass()
        ldcall.SetP2IPrSelGenLdStep()
        assert writer(host_record(kind, cfg, tRgMdSynCtl=ctl, tLdCallPara=ldcall)) == 0, kind
        # the flags land on the record's own step machine and load-call record
        assert ctl.GetPrSelCfgUpdFlag() == 1 and ldcall.ChkP2IPrSelLoadChged() == 1, kind
        written.append(cfg.read_bytes())
    assert written[0] == written[1] != original
    assert parsed(cfg)["package_info"]["selected_product"] == "P2"


@pytest.mark.parametrize("writer, text", [
    (Quillet.RegenCfgFile, "RegenCfgFile failed, tRgMdSynCtl para not exist"),
    (Quillet.PrSelGenCfgfile, "PrSelGenProdSelCfg failed, tRgMdSynCtl para not exist"),
], ids=["RegenCfgFile", "PrSelGenCfgfile"])
def test_a_host_record_without_the_step_machine(bench, capfd, writer, text):
    cfg, _ = bench
    record = host_record("namespace", cfg)
    before = cfg.read_bytes()
    capfd.readouterr()
    assert writer(record) == P_ERR
    assert text in capfd.readouterr().err
    assert cfg.read_bytes() == before


def test_package_without_product_manager_file(bench):
    cfg, pkg = bench
    ret, args = load(cfg)
    assert ret == 0
    # The product is then looked up in the local frame only, which lacks it.
    ret, ctl = select(args, "P1", None)
    assert ret == Tessary.PkgProdSelectNotFindError
    assert args.xpk_prmgrcfg_path == "" and args.tXPKPRFrm.GetLoadStat() == 0


def test_path_conversion_declarations(tmp_path):
    base = tmp_path / "b" / "base.ini"
    cases = [
        ("", 0, {}, {}, "rel/x.bin"),
        ("path_convert_cfg_avail = 2\npathconv_to_file_basedir_pairs = s:k\n", 2, {}, {}, "rel/x.bin"),
        ("path_convert_cfg_avail = yes\npathconv_to_file_basedir_pairs = s: k, , j,;t:\n", 1,
         {"s": ["k", "j"], "t": []}, {}, str(tmp_path / "b" / "rel" / "x.bin")),
        ("path_convert_cfg_avail = 1\npathconv_to_file_basedir_pairs = s:a;s:k\n"
         "pathconv_to_tool_basedir_pairs = s:k\n", 1, {"s": ["k"]}, {"s": ["k"]},
         Quillet.GetDefaultAbsFile("rel/x.bin")),
    ]
    for decl, avail, filemap, toolmap, converted in cases:
        cf = Quillet.IniDocument()
        cf.read_string("[config]\n" + decl + "[s]\nk = rel/x.bin\nabs = /abs/y.bin\n")
        conv = Quillet.BaseIniPathConvPara(str(base))
        assert conv.ParsePathConvCfg(cf) == 0
        assert conv.path_convert_cfg_avail_val == avail
        assert (conv.pathconv_to_file_basedir_pairs_dict, conv.pathconv_to_tool_basedir_pairs_dict) == \
            (filemap, toolmap)
        assert conv.DoConvPath(cf, "s", "k") == 0 and conv.pathconv_result_val == converted, decl
        assert conv.DoConvPath(cf, "s", "abs") == 0 and conv.pathconv_result_val == "/abs/y.bin"
        assert conv.ChkCfgKeyForPathConv("config", "pathconv_x") == 1
        assert conv.ChkCfgKeyForPathConv("config", "path_convert_cfg_avail") == 0
        assert conv.ChkCfgKeyForPathConv("s", "pathconv_x") == 0
    cf = Quillet.IniDocument()
    cf.read_string("[config]\npath_convert_cfg_avail = 1\npathconv_to_tool_basedir_pairs = s:k;broken\n")
    assert Quillet.BaseIniPathConvPara(str(base)).ParsePathConvCfg(cf) == P_ERR
    # File-relative conversion needs an absolute base path.
    cf = Quillet.IniDocument()
    cf.read_string("[config]\npath_convert_cfg_avail = 1\npathconv_to_file_basedir_pairs = s:k\n[s]\nk = a\n")
    conv = Quillet.BaseIniPathConvPara("rel/base.ini")
    assert conv.ParsePathConvCfg(cf) == 0 and conv.DoConvPath(cf, "s", "k") == P_ERR


def test_clearing_of_sections():
    cf = Quillet.IniDocument()
    cf.read_string("".join("[%s]\nk = v\n" % s for s in
                           ("flexfile0", "flexfile3", "flexfile19", "flexfile20", "flexfile05", "FlexFile1",
                            "security")))
    args = Quillet.Args()
    args.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    assert Quillet.PrSelGenClearFlexs(args, cf, ["flexfile3", "flexfile7"]) == 0
    assert cf.sections() == ["flexfile3", "flexfile20", "flexfile05", "FlexFile1", "security"]
    assert args.tRgMdSynCtl.pkg_rgcfginfo.GetCfgChgVal() == 1
    args.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    assert Quillet.PrSelGenClrCmnSects(args, cf, []) == 0
    assert args.tRgMdSynCtl.pkg_rgcfginfo.GetCfgChgVal() == 0
    assert Quillet.PrSelGenClrCmnSects(args, cf, ["security", "test", "flexfile3"]) == P_ERR
    assert "security" not in cf.sections() and "flexfile3" in cf.sections()


def test_storage_items_from_the_record():
    cf = Quillet.IniDocument()
    cf.read_string("[storage_cfg]\nopt_storage_list = ap_flash\nap_flash_spec_images = a\n"
                   "cp_flash_size = 0x1000\nformat_path = keep\n")
    args = Quillet.Args()
    args.tTransPara = Quillet.TransParaClass()
    ctl = Corrand.PkgRgMdSynCtl()
    args.tRgMdSynCtl = ctl
    assert Quillet.RegenStorageCfg(args, cf) == P_ERR            # no [storage_cfg] in the record
    for k, v in (("opt_storage_list", "ap_flash,cp_flash"), ("cp_flash_spec_images", "c"),
                 ("format_path", "pkg")):
        ctl.pkg_rgcfginfo.AppendItem("storage_cfg", Corrand.PkgRgCfgItem(k, v))
    assert Quillet.RegenStorageCfg(args, cf) == P_ERR            # no ap_flash_size: stops there
    assert cf.section_items("storage_cfg") == [
        ("opt_storage_list", "ap_flash,cp_flash"), ("cp_flash_size", "0x1000"), ("format_path", "keep"),
        ("cp_flash_spec_images", "c")]
    ctl.pkg_rgcfginfo.AppendItem("storage_cfg", Corrand.PkgRgCfgItem("ap_flash_size", "0x800000"))
    assert Quillet.RegenStorageCfg(args, cf) == 0
    assert dict(cf.section_items("storage_cfg")) == {
        "opt_storage_list": "ap_flash,cp_flash", "format_path": "keep", "cp_flash_spec_images": "c",
        "ap_flash_size": "0x800000"}


def backup_args(prsel=0, with_map=True):
    args = Quillet.Args()
    args.tTransPara = Quillet.TransParaClass()
    args.tTransPara.GetAssoPara().select_product_support = prsel
    args.tRgMdSynCtl = Corrand.PkgRgMdSynCtl()
    if with_map:
        args.tRgMdSynCtl.pkg_rgcfginfo.SetBkupRestoreDict({})
    return args


def test_backup_then_restore():
    cf = Quillet.IniDocument()
    cf.read_string("[bootloader]\nheadpath = h.bin\nblpath = 100%%.bin\n[system]\nheadpath = sh.bin\n")
    args = backup_args()
    assert list(args.tRgMdSynCtl.pkg_rgcfginfo.GetBkupRestoreDict())[0] == "bootloader"
    assert Quillet.RegenFwdBkupCfg(args, cf) == 0
    assert cf.section_items("bootloader") == [("headpath", "h.bin"), ("blpath", "100%%.bin"),
                                              ("fwdbackuped_headpath", "h.bin"),
                                              ("fwdbackuped_blpath", "100%%.bin")]
    assert cf.section_items("system") == [("headpath", "sh.bin"), ("fwdbackuped_headpath", "sh.bin")]
    assert args.tRgMdSynCtl.pkg_rgcfginfo.GetCfgChgVal() == 0
    cf.set("bootloader", "blpath", "pkg/bl.bin")
    assert Quillet.BwdGenResCfg(args, cf) == 0
    assert cf.get("bootloader", "blpath") == "100%.bin" and cf.has_option("bootloader", "fwdbackuped_blpath")
    # An item the regeneration added after the backup has no backup item.
    cf.set("system", "syspath", "pkg/sys.bin")
    assert Quillet.BwdRestoreRES(args, cf) == P_ERR
    assert Quillet.BwdGenResCfg(args, cf) == P_ERR


@pytest.mark.parametrize("key", ["blpath", "FWDBACKUPED_blpath", "fwdbackuped_", "fwdbackuped_none"])
def test_restore_item_refusals(key):
    cf = Quillet.IniDocument()
    cf.read_string("[bootloader]\nblpath = a\n")
    assert Quillet.BwdRestoreBkupItem(cf, "bootloader", key) == P_ERR
    assert Quillet.BwdRestoreBkupItem(cf, "missing", "fwdbackuped_blpath") == P_ERR
    assert Quillet.RegenFwdBkupItem(cf, "missing", "blpath") == P_ERR
    assert Quillet.RegenFwdBkupItem(cf, "bootloader", "none") == P_ERR
    assert cf.section_items("bootloader") == [("blpath", "a")]


def test_backup_with_product_selection_or_without_step_machine():
    cf = Quillet.IniDocument()
    cf.read_string("[bootloader]\nblpath = a\n")
    args = backup_args(prsel=1)
    for op in (Quillet.RegenFwdBkupRES, Quillet.RegenFwdBkupCfg, Quillet.RegenFwdPreDefCfg,
               Quillet.BwdRestoreRES, Quillet.BwdGenResCfg):
        assert op(args, cf) == 0
    assert cf.section_items("bootloader") == [("blpath", "a")]
    args.tRgMdSynCtl = None
    assert Quillet.RegenFwdBkupRES(args, cf) == 0
    for op in (Quillet.RegenFwdBkupCfg, Quillet.RegenFwdPreDefCfg, Quillet.BwdGenResCfg):
        assert op(args, cf) == P_ERR


def test_demonstration_of_forward_generation(tmp_path):
    cfg = tmp_path / "settings"
    cfg.write_text("# note\n[pkgflx0]\nother = 1\n[pkgflx4]\nk = v\n[config]\nLineNum = 1\n")
    assert Quillet.SetTopCfgFile(str(cfg)) == 0
    args = Quillet.Args()
    args.pkg_bins_regen_targetdir = "regen"
    original = cfg.read_bytes()
    assert Quillet.FwdGenCfgDemoTest(args) == 0
    assert (tmp_path / "settings.org.back").read_bytes() == original
    cp = parsed(cfg)
    assert cp.sections() == ["pkgflx4", "config", "pkgflx0", "pkgflx1", "pkgflx2", "pkgflx3"]
    assert dict(cp["pkgflx0"]) == {"burnaddr": "0x3fe000", "filepath": "regen/lfs-demo-flash.bin"}
    assert cp["pkgflx3"]["filepath"] == "regen/MergeRfTable.bin" and cp["config"]["linenum"] == "1"
    first = cfg.read_bytes()
    args.pkg_bins_regen_targetdir = ""
    assert Quillet.FwdGenCfgDemoTest(args) == 0
    assert (tmp_path / "settings.org.back").read_bytes() == first
    assert parsed(cfg)["pkgflx1"]["filepath"] == "pkgflxfile_0.bin"
    # Without the folder the call fails after the backup, the file untouched.
    args.pkg_bins_regen_targetdir = None
    before = cfg.read_bytes()
    with pytest.raises(AttributeError):
        Quillet.FwdGenCfgDemoTest(args)
    assert cfg.read_bytes() == before
    os.remove(cfg)
    assert Quillet.FwdGenCfgDemoTest(args) == Tessary.FileNotExistErr


USER = 1000  # an operator, and the user of a link another user put


# The copy kept beside the configuration file takes its owner, group and
# mode; a configuration file reached through another user's link is none.
@pytest.mark.parametrize("at", ["an operator's file", "another user's link to a root-only file"])
def test_the_demonstrations_copy_keeps_the_files_owner_and_follows_no_other_users_link(tmp_path, at):
    if os.geteuid() != 0:
        pytest.skip("another user's file takes root")
    cfg, closed = tmp_path / "settings", tmp_path / "closed"
    closed.mkdir(mode=0o700)
    held = cfg if at == "an operator's file" else closed / "settings"
    held.write_text("[config]\nLineNum = 1\n")
    if held == cfg:
        os.chown(cfg, USER, USER)
        cfg.chmod(0o640)
    else:
        held.chmod(0o600)
        os.symlink(held, cfg)
        os.lchown(cfg, USER, USER)
    original = held.read_bytes()
    assert Quillet.SetTopCfgFile(str(cfg)) == 0
    args = Quillet.Args()
    args.pkg_bins_regen_targetdir = "regen"
    back = tmp_path / "settings.org.back"
    if held == cfg:
        assert Quillet.FwdGenCfgDemoTest(args) == 0
        st = os.stat(back)
        assert back.read_bytes() == original
        assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (USER, USER, 0o640)
    else:
        assert Quillet.FwdGenCfgDemoTest(args) == Tessary.FileNotExistErr
        assert not os.path.lexists(back)
        assert held.read_bytes() == original and os.path.islink(cfg)


# The document the backup, restore and storage operations edit.
DOC = """\
[bootloader]
headpath = h.bin
blpath = 100%%.bin
fwdbackuped_headpath = old_h.bin
fwdbackuped_blpath = old%%.bin

[system]
headpath = sh.bin
fwdbackuped_headpath = old_sh.bin

[storage_cfg]
opt_storage_list = ap_flash
cp_flash_size = 0x1000

"""


def step_machine():
    ctl = Corrand.PkgRgMdSynCtl()
    ctl.pkg_rgcfginfo.SetBkupRestoreDict({})
    for k, v in (("opt_storage_list", "ap_flash,cp_flash"), ("ap_flash_size", "0x800000")):
        ctl.pkg_rgcfginfo.AppendItem("storage_cfg", Corrand.PkgRgCfgItem(k, v))
    return ctl


@pytest.mark.parametrize("op, extra", [
    (Quillet.RegenFwdBkupRES, ()), (Quillet.RegenFwdBkupCfg, ()), (Quillet.RegenFwdPreDefCfg, ()),
    (Quillet.BwdRestoreRES, ()), (Quillet.BwdGenResCfg, ()), (Quillet.RegenStorageCfg, ()),
    (Quillet.PrSelGenStorageCfg, (Quillet.SelGenBaseCfgPara("P1", 0, 0),)),
], ids=lambda v: getattr(v, "__name__", ""))
def test_operations_take_the_hosts_own_record_and_parser(bench, op, extra):
    cfg, _ = bench
    # no product selection, which the backup operations pass over
    cfg.write_text(CONFIG.split("[package_info]")[0] + "[package_info]\npkgflag = 0\n\n[control]" +
                   CONFIG.split("[control]")[1])
    ctl = step_machine()
    doc = Quillet.IniDocument()
    doc.read_string(DOC)
    want = op(host_record("args", cfg, tRgMdSynCtl=ctl), doc, *extra)
    host_ctl = step_machine()
    cp = configparser.ConfigParser()
    cp.read_string(DOC)
    assert op(host_record("namespace", cfg, tRgMdSynCtl=host_ctl), cp, *extra) == want == 0
    text = io.StringIO()
    cp.write(text)
    assert text.getvalue() == doc.write()
    assert host_ctl.pkg_rgcfginfo.GetCfgChgVal() == ctl.pkg_rgcfginfo.GetCfgChgVal()
    if op not in (Quillet.PrSelGenStorageCfg,):
        assert doc.write() != DOC, "the operation edits the document"
    with pytest.raises(TypeError):
        op(host_record("namespace", cfg, tRgMdSynCtl=host_ctl), {"bootloader": {}}, *extra)


def test_demonstration_takes_the_hosts_own_record(bench):
    cfg, _ = bench
    record = host_record("namespace", cfg)
    before = cfg.read_bytes()
    # The record is read as a command's; its set names no regeneration folder.
    with pytest.raises(AttributeError, match="pkg_bins_regen_targetdir"):
        Quillet.FwdGenCfgDemoTest(record)
    assert cfg.read_bytes() == before


# The members a host's record holds for a call before any load.
RECORDS = {
    "nothing": lambda: {},
    "a step machine": lambda: {"tTransPara": Quillet.TransParaClass(), "tRgMdSynCtl": step_machine()},
    "a regeneration folder": lambda: {"pkg_bins_regen_targetdir": "regen"},
}
TOP = "[config]\nlinenum = 1\n"
# The operations that take the record alone; the others take a document too.
RECORD_ONLY = ("FwdGenCfgDemoTest", "FwdGenCfgFile", "BwdGenCfgFile", "RegenCfgFile", "PrSelGenCfgfile")


def before_any_load(op, record, folder):
    """What `op` answers and leaves (the document, the top file and the
    files beside it) on a Quillet.Args and on a namespace holding the same
    members, each with a top file of its own."""
    seen = []
    for kind in ("args", "namespace"):
        (folder / kind).mkdir()
        cfg = folder / kind / "config.ini"
        cfg.write_text(TOP)
        assert Quillet.SetTopCfgFile(str(cfg)) == 0
        fields = RECORDS[record]()
        rec = Quillet.Args() if kind == "args" else types.SimpleNamespace()
        for name, value in fields.items():
            setattr(rec, name, value)
        doc = Quillet.IniDocument()
        doc.read_string(DOC)
        untouched = doc.write()
        try:
            ret = getattr(Quillet, op)(rec, *(() if op in RECORD_ONLY else (doc,)))
        except Exception as e:
            ret = "%s: %s" % (type(e).__name__, e)
        seen.append([ret, doc.write() != untouched or cfg.read_text() != TOP, doc.write(), cfg.read_text(),
                     sorted(n for n in os.listdir(cfg.parent) if not n.startswith("."))])
    return seen


BEFORE_LOAD_SCRIPT = """\
import json, pathlib, sys
sys.path.insert(0, %r)
import test_regen_prsel
print(json.dumps(test_regen_prsel.before_any_load(sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]))))
""" % os.path.dirname(os.path.abspath(__file__))


# (operation, the record's members, its answer): each edits its document or
# the top file when it answers 0.
@pytest.mark.parametrize("op, record, want", [
    ("RegenFwdBkupCfg", "nothing", P_ERR),
    ("BwdGenResCfg", "nothing", P_ERR),
    ("RegenFwdPreDefCfg", "nothing", P_ERR),
    ("RegenCfgFile", "nothing", P_ERR),
    ("FwdGenCfgFile", "nothing", P_ERR),
    ("BwdGenCfgFile", "nothing", P_ERR),
    ("PrSelGenCfgfile", "nothing", "AttributeError: 'NoneType' object has no attribute 'GetAssoPara'"),
    ("RegenFwdBkupCfg", "a step machine", 0),
    ("RegenFwdBkupRES", "a step machine", 0),
    ("RegenFwdPreDefCfg", "a step machine", 0),
    ("BwdRestoreRES", "a step machine", 0),
    ("BwdGenResCfg", "a step machine", 0),
    ("RegenStorageCfg", "a step machine", 0),
    ("FwdGenCfgDemoTest", "a regeneration folder", 0),
])
def test_operations_before_any_load_take_the_hosts_own_record(tmp_path, op, record, want):
    """In an interpreter that loaded nothing: a namespace is read as a
    Quillet.Args holding its members."""
    p = subprocess.run([sys.executable, "-c", BEFORE_LOAD_SCRIPT, op, record, str(tmp_path)],
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr[-2000:]
    on_args, on_namespace = json.loads(p.stdout.splitlines()[-1])
    assert on_args[:2] == [want, want == 0]
    assert on_namespace == on_args
    if op == "FwdGenCfgDemoTest":
        assert on_args[4] == ["config.ini", "config.org.back"]


def test_document_reads_paths_and_writes_to_a_file(tmp_path):
    a, b = tmp_path / "a.ini", tmp_path / "b.ini"
    a.write_text("[one]\nk = 1%%\n")
    b.write_text("[two]\nk = 2\n")
    doc = Quillet.IniDocument()
    # As the host's reader: missing files and folders are passed over.
    assert doc.read([str(a), str(tmp_path / "none.ini"), tmp_path, b]) == [str(a), str(b)]
    assert doc.read(tmp_path / "none.ini") == []
    assert doc.sections() == ["one", "two"] and doc.get("one", "k") == "1%"
    out = tmp_path / "out.ini"
    with open(out, "w") as f:
        assert doc.write(f) is None
    cp = configparser.ConfigParser()
    cp.read([a, b])
    text = io.StringIO()
    cp.write(text)
    assert out.read_text() == text.getvalue() == doc.write()
    (tmp_path / "bad.ini").write_text("[one]\n[one]\n")
    with pytest.raises(ValueError):
        doc.read(str(tmp_path / "bad.ini"))
