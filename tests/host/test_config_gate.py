"""The digest gate of the parameter log, the CJK marker and the start-up
state, each in a fresh process whose tool folder is a temporary copy of the
built modules; and the host's step machine carried by reference."""
import copy
import hashlib
import os
import stat
import subprocess
import sys
import time

import pytest

import Corrand
import Quillet
import Tessary
from tool_helpers import copy_tool

LOADER = r"""
import sys, Quillet
def load(path):
    a = Quillet.Args()
    a.cfgfile = path
    a.tLdCallPara = Quillet.LdCallParaClass()
    a.tLdCallPara.SetInterEmptyAssPara()
    print("== load", flush=True, file=sys.stderr)
    return Quillet.LoadParaToArgs(a)
print("top", Quillet.GetTopCfgFile(), flush=True)
for path in sys.argv[1:]:
    print(load(path), flush=True)
"""


@pytest.fixture
def tool(tmp_path):
    return copy_tool(tmp_path / "tool")


def run(tool, *paths):
    """Results printed, and the log of each load in order."""
    env = dict(os.environ, PYTHONPATH=str(tool), FLASH_LOG_LEVEL="debug")
    p = subprocess.run([sys.executable, "-c", LOADER, *map(str, paths)], env=env, capture_output=True,
                       text=True, timeout=60, check=True)
    loads = p.stderr.split("== load\n")[1:]
    return p.stdout.split(), loads


@pytest.fixture
def cfg(tmp_path):
    path = tmp_path / "config.ini"
    path.write_text("[config]\nbaud = 115200\n")
    return path


def age(path, seconds):
    t = time.time() - seconds
    os.utime(path, (t, t))


def test_first_load_stores_digest_and_logs(tool, cfg):
    out, loads = run(tool, cfg, cfg, cfg)
    assert out == ["top", "None", "0", "0", "0"]
    digest = (tool / "cfg.digest").read_bytes()
    assert digest == hashlib.sha256(cfg.read_bytes()).digest()
    assert "LoadPara from cfgfile(%s) " % cfg in loads[0]
    assert "update digest file :%s" % (tool / "cfg.digest") in loads[0]
    # The first unchanged load consults the age of the fresh digest file.
    assert "Log para no need" in loads[1] and "LoadPara from cfgfile" not in loads[1]
    # Later unchanged loads go quiet without a word; the closing lines stay.
    assert "Log para" not in loads[2] and "LoadPara from cfgfile" not in loads[2]
    for log in loads:
        assert "Load para curdigest b'\\x" in log and "args->linelist com:" in log


@pytest.mark.parametrize("seconds, logged, touched", [(5, False, False), (50, False, True), (101, True, True),
                                                      (-3600, False, False)])
def test_age_rule_of_an_unchanged_configuration(tool, cfg, seconds, logged, touched):
    digest = tool / "cfg.digest"
    digest.write_bytes(hashlib.sha256(cfg.read_bytes()).digest())
    age(digest, seconds)
    before = digest.stat().st_mtime
    out, loads = run(tool, cfg)
    assert out[-1] == "0"
    assert ("Log para need" in loads[0]) == logged
    assert ("Log para no need" in loads[0]) == (not logged)
    assert ("Chk digest file mtime " in loads[0]) == logged
    assert ("LoadPara from cfgfile" in loads[0]) == logged
    after = digest.stat().st_mtime
    if touched:
        assert abs(after - time.time()) < 30
    else:
        assert after == before


@pytest.mark.parametrize("stored", [b"", b"12345678", b"\0" * 32])
def test_changed_or_broken_digest_logs_in_full(tool, cfg, stored):
    # the digest file an operator's (where the suite runs as root), not for all to read
    digest = tool / "cfg.digest"
    digest.write_bytes(stored)
    owner = (1000, 1000) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
    os.chown(digest, *owner)
    os.chmod(digest, 0o640)
    age(digest, 500)
    out, loads = run(tool, cfg)
    assert out[-1] == "0"
    assert "LoadPara from cfgfile" in loads[0] and "Log para" not in loads[0]
    assert digest.read_bytes() == hashlib.sha256(cfg.read_bytes()).digest()
    st = digest.stat()
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (*owner, 0o640)


def test_edit_after_unchanged_load(tool, tmp_path, cfg):
    digest = tool / "cfg.digest"
    digest.write_bytes(hashlib.sha256(cfg.read_bytes()).digest())
    edited = tmp_path / "edited.ini"
    edited.write_text("[config]\nbaud = 9600\n")
    out, loads = run(tool, cfg, edited, edited)
    assert out[1:] == ["None", "0", "0", "0"]
    assert "Log para no need" in loads[0]
    assert "LoadPara from cfgfile(%s) " % edited in loads[1]
    assert "LoadPara from cfgfile" not in loads[2] and "Log para" not in loads[2]


def test_cjk_marker_is_looked_for_once(tool, tmp_path):
    cjk = tmp_path / "\u4e2d\u6587.ini"
    cjk.write_text("[config]\n")
    out, loads = run(tool, cjk)
    assert out[-1] == str(Tessary.ChineseCharsErr)
    (tool / "flhtool_chinese_test.cfg").write_text("")
    out, loads = run(tool, cjk, cjk)
    assert out[-2:] == ["0", "0"]
    assert sum(log.count("tryupd_chinese_stat_once, legal now") for log in loads) == 1


def test_default_configuration_file(tool):
    out, _ = run(tool, "")
    assert out[-1] == str(Tessary.FileNotExistErr)
    (tool / "config.ini").write_text("[config]\n")
    out, _ = run(tool, "")
    assert out[-1] == "0"


def test_host_step_machine_travels_by_reference(tmp_path):
    ctl = Corrand.PkgRgMdSynCtl()
    args = Quillet.Args()
    args.tRgMdSynCtl = ctl
    command_copy = copy.deepcopy(args)
    assert command_copy.tRgMdSynCtl is ctl
    command_copy.tRgMdSynCtl.SetCurStepVal(3)
    command_copy.tRgMdSynCtl.SetPreExtSuc()
    command_copy.tRgMdSynCtl.pkg_rgcfginfo.AppendItem("system", Corrand.PkgRgCfgItem("syspath", "a.bin"))
    cfg = tmp_path / "config.ini"
    cfg.write_text("[config]\n")
    command_copy.cfgfile = str(cfg)
    command_copy.tLdCallPara = Quillet.LdCallParaClass()
    command_copy.tLdCallPara.SetInterEmptyAssPara()
    assert Quillet.LoadParaToArgs(command_copy) == 0
    assert command_copy.tRgMdSynCtl is ctl
    assert ctl.GetCurStep() == 3 and ctl.ChkPreExtSuc() is True and ctl.GetSucBitMap() == 0x04
    assert ctl.pkg_rgcfginfo.GetSectionItems("system") == {"syspath": "a.bin"}
    assert ctl.pkg_rgcfginfo.GetSectionItems("bootloader") is None
    # The load-step record is the host's too.
    ld = command_copy.tLdCallPara
    ld.SetP2IPrepLdStep()
    assert command_copy.tLdCallPara.ChkP2IPrepLdStep() == 1
    assert isinstance(command_copy.tTransPara.GetAssoPara(), Quillet.TrAssoParaClass)
    assert command_copy.tTransPara.GetAssoPara().GetSelRgSubPostfix() == "_images"


def test_step_machine_from_the_host():
    ctl = Corrand.PkgRgMdSynCtl()
    assert (ctl.GetCurStep(), ctl.ChkPrevStepIdle(), ctl.ChkPrSelGenAvail(), ctl.ChkPreExtSuc()) == (0, 1, 1, False)
    ctl.SetCurStepVal(1)
    ctl.SetPrSelGenSuc()
    ctl.SetCurStepVal(2)
    ctl.SetPrSelLoadSuc()
    ctl.SetCurStepVal(3)
    assert ctl.ChkPreExtAvail() == 1 and ctl.step_prev == 2
    info = ctl.pkg_rgcfginfo
    d = {"other": ("a", "b")}
    assert info.SetBkupRestoreDict(d) == 0
    assert list(d) == ["other", "bootloader", "system", "cp_system"]
    assert info.GetBkupRestoreDict()["system"] == ("headpath", "syspath")
    info.AddPkgApndResImgSet("res0")
    assert info.GetPkgApndResImgSet() == {"res0"}
    ctl.reset()
    assert info.GetPkgApndResImgSet() == set() and ctl.pkg_rgcfginfo is info
    assert Corrand.PkgRgMdSynCtl.step_dumprec == 8 and ctl.post_ext_gen_cfg_phase == 2
