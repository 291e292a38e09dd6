"""The example configuration loaded as a host loads it, checked against the
file as the host's own configparser reads it; and the ".bin" rule of image
paths while the CJK marker allows such characters (a fresh process whose
tool folder holds the marker)."""
import configparser
import os
import shutil
import subprocess
import sys

import pytest

import Quillet
import Tessary
from tool_helpers import copy_tool

EXAMPLES = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples")


@pytest.fixture
def example(tmp_path):
    """examples/config.ini and the example keys in a folder of their own."""
    shutil.copy(os.path.join(EXAMPLES, "config.ini"), tmp_path / "config.ini")
    shutil.copytree(os.path.join(EXAMPLES, "keys"), tmp_path / "keys")
    return tmp_path / "config.ini"


def load(path):
    a = Quillet.Args()
    a.cfgfile = str(path)
    a.tLdCallPara = Quillet.LdCallParaClass()
    a.tLdCallPara.SetInterEmptyAssPara()
    return Quillet.LoadParaToArgs(a), a


def test_example_configuration_reaches_the_line_args(example):
    ret, a = load(example)
    assert ret == 0
    cp = configparser.ConfigParser()
    assert cp.read(example) == [str(example)]
    folder = str(example.parent)

    def path(section, key):
        return os.path.normpath(os.path.join(folder, cp[section][key]))

    cfg, ctl, sec = cp["config"], cp["control"], cp["security"]
    n = int(cfg["linenum"])
    want_lines = [(i, cfg["line_%d_com" % i]) for i in range(n) if cfg.get("line_%d_com" % i)]
    assert [(l.idx, l.port) for l in a.lineconfig.tLineList] == want_lines
    assert all(l.valid == 1 and l.snd_ass_port == "" for l in a.lineconfig.tLineList)
    assert a.lineconfig.linenum == n == 4
    assert a.baud == cfg.getint("baud")
    assert a.agbaud == 1500000  # the hand-off's rate for "no agent rate"
    assert (a.filter_embedusb, a.filter_externcom, a.filter_explicitcom_list) == (0, 0, [])
    assert [(h.usb_vid, h.usb_pid) for h in a.tTransPara.tTransSubAPara.embedusb_hwid_list] == \
        [(Quillet.EmbedUsbDefVid, Quillet.EmbedUsbDefPid)]

    assert a.ghash == (2 if sec.getint("hashtype") == 1 else 0)
    assert (a.curve_type, a.use_key_union, a.pemfiletype_str) == (sec["curve_type"], 0, sec["pemfiletype"])
    for key in ("privkeyfilebl", "pubkeyfilebl", "privkeyfile", "pubkeyfile"):
        assert getattr(a, key) == path("security", key) and os.path.isfile(getattr(a, key))
    assert (a.keyfile, a.keyfilebl, a.extern_sec_head_used, a.secure_pubkey_policy, a.gpppkg) == ("", "", 0, 0, 0)

    assert (a.ag_biname, a.aghead_biname, a.agskip) == (path("agentboot", "agpath"), "", 0)
    assert (a.bl_biname, a.blhead_biname, a.bl_sign_rawhd_biname) == (path("bootloader", "blpath"), "", "")
    assert (a.blskip, a.blburnaddr) == (0, int(cp["bootloader"]["burnaddr"], 16))
    assert (a.sys_biname, a.syshead_biname, a.sysskip) == (path("system", "syspath"), "", 0)
    assert a.sysburnaddr == int(cp["system"]["burnaddr"], 16)
    assert (a.bootloader2_support, a.bl2skip, a.bl2_biname, a.bl2burnaddr) == (0, 1, "", 0)
    assert (a.cpsys_support, a.cp_sysskip, a.cp_sys_biname, a.cp_sysburnaddr) == (0, 1, "", 0)

    assert (a.detect, a.reset, a.dtr_logic, a.rts_logic) == (0, 0, "", "")
    assert (a.trace, a.trc_ser_int, a.atreset, a.atbaud, a.detcnt) == ("0", 0, "", 9600, 3)
    assert (a.premptest, a.prmptime, a.genhead, a.externreset) == (-1, -1, 0, "")
    assert a.max_preamble_cnt == ctl.getint("max_preamble_cnt")
    assert a.msg_waittime == ctl.getint("msg_waittime")
    assert (a.lpc_recover_en, a.prempt_detect_time, a.pullup_qspi, a.remap_dld_addr) == (0, 6, 0, 0)
    assert (a.dribble_dld_en, a.bl1_sec_dld_support, a.forbid_burn_imgbl1) == (0, 0, 0)
    assert a.test_protocol == cp["test"]["test_protocol"] == ""
    assert a.rom_version_int == int(ctl["rom_version"], 16) == 0x303030000
    assert a.bl1ro_version_int == 0
    tp = a.tTransPara
    assert tp.AutoTerminateList == ctl["auto_disconnect"]
    assert tp.AutoModeNotSupport == 0
    asso = tp.tAssoPara
    assert (asso.rom_version_int_append_list, asso.bl1ro_version_int_append_list) == ([], [])
    assert (asso.pr_runtime_ctrl_en, asso.atom_burn_protect_mode, asso.breqi_trimdump_test_mode) == (0, 0, 0)
    assert a.curdigest is not None and len(a.curdigest) == 32
    assert a.cur_conf_parsed is a.prev_conf_parsed


def test_typed_reads_agree_with_configparser(tmp_path):
    """Values the host's configparser reads the same way, through the loader."""
    text = ("[config]\nlinenum = 3\nline_0_com = /dev/pts/7\nline_2_com=/dev/pts/9\nline_2_snd_ass_com : COM9\n"
            "baud =  921600  \nagbaud = 0\n[control]\nmsg_waittime = 4\ntrace = %(detect)s1\ndetect = 0\n"
            "[DEFAULT]\nmax_preamble_cnt = 9\n")
    path = tmp_path / "config.ini"
    path.write_text(text)
    ret, a = load(path)
    assert ret == 0
    cp = configparser.ConfigParser()
    cp.read(path)
    c = cp["config"]
    assert [(l.idx, l.port, l.snd_ass_port) for l in a.lineconfig.tLineList] == \
        [(0, c["line_0_com"], ""), (2, c["line_2_com"], c["line_2_snd_ass_com"])]
    assert a.baud == c.getint("baud")
    assert a.trace == cp["control"]["trace"] == "01"
    assert a.msg_waittime == cp["control"].getint("msg_waittime")
    assert a.max_preamble_cnt == cp["control"].getint("max_preamble_cnt") == 9


LOADER = r"""
import sys, Quillet
a = Quillet.Args()
a.tLdCallPara = Quillet.LdCallParaClass()
a.tLdCallPara.SetInterEmptyAssPara()
for path in sys.argv[1:]:
    a.cfgfile = path
    print(Quillet.LoadPara(a), flush=True)
"""


def fresh_tool(tmp_path, *left_out):
    """A copy of the built modules as a tool folder of its own."""
    return copy_tool(tmp_path / "tool", *left_out)


def run_loads(tool, paths):
    """LoadPara's result for each path in a fresh process, and its log."""
    env = dict(os.environ, PYTHONPATH=str(tool), FLASH_LOG_LEVEL="debug")
    p = subprocess.run([sys.executable, "-c", LOADER, *map(str, paths)], env=env, capture_output=True, text=True,
                       timeout=60, check=True)
    return [int(x) for x in p.stdout.split()], p.stderr


def test_bin_rule_while_cjk_paths_are_allowed(tmp_path):
    tool = fresh_tool(tmp_path)
    cases = [("[bootloader]\nblpath = bl.bin\nburnaddr = 0\n[system]\nsyspath = \u4e2d.bin\nburnaddr = 0\n"
              "[cp_system]\ncp_syspath =\nburnaddr = 0\n", 0),
             ("[bootloader]\nblpath = bl.BIN\nburnaddr = 0\n", Tessary.ParameterError),
             ("[system]\nsyspath = a\nburnaddr = 0\n", Tessary.ParameterError),
             ("[cp_system]\ncp_syspath = cp.img\nburnaddr = 0\n", Tessary.ParameterError)]
    paths = []
    for i, (text, _) in enumerate(cases):
        p = tmp_path / ("c%d.ini" % i)
        p.write_text(text)
        paths.append(p)
    # Without the marker any ending passes.
    assert run_loads(tool, paths)[0] == [0] * len(cases)
    (tool / "flhtool_chinese_test.cfg").write_text("")
    got, err = run_loads(tool, paths)
    assert got == [want for _, want in cases]
    for word in ("blpath", "syspath", "cp_syspath"):
        assert "chk_chinese_forbid 0, %s not ended by .bin" % word in err


def test_missing_product_manager_file_ends_the_load_first(tmp_path):
    tool = fresh_tool(tmp_path, "PRMgrCfg.json")
    cfg = tmp_path / "config.ini"
    cfg.write_text("[config]\n")
    got, err = run_loads(tool, [cfg, tmp_path / "missing.ini"])
    assert got == [Tessary.FileNotExistErr] * 2
    assert err.count("LoadPara LoadPrMgrCfg PRMgrCfg.json failed %d" % Tessary.FileNotExistErr) == 2
    assert "LoadPara from cfgfile" not in err and "missing.ini" not in err
    assert not (tool / "cfg.digest").exists()
