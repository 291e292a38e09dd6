"""Quillet's module state as the host reads it: attributes that follow the
loads, not values copied at import; what a load is rewriting is never what
a host thread reads. The record race runs in the ThreadSanitizer set."""
import hashlib
import os
import shutil
import subprocess
import sys
import threading

import pytest

import Quillet
import Tessary

EXAMPLES = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples")

RECORDS = {"config": "Tconfig", "storage_cfg": "StorageCfg", "package_info": "PackageInfo",
           "security": "TSecurity", "agimg": "TAgimg", "blimg": "TBlimg", "bl2img": "TBl2img",
           "sysimg": "TSysimg", "cp_sysimg": "TCPSysimg", "control": "TControl",
           "lineconfig": "LineConfig", "t_flxfile_not_exit_errinfo": "FlxFLNotExistErrInfo"}

FRESH = r"""
import Quillet
r = dict(top=Quillet.TopCfgFile, stat=Quillet.chinese_legal_stat, his=Quillet.hisdigesetval,
         name=Quillet.hisdigestname, exp=Quillet.chinese_bytes_exp,
         lists=[len(Quillet.flexflist), len(Quillet.pkgflxf_list), len(Quillet.appended_resimg_list),
                len(Quillet.apndresimg_loadskip_set), len(Quillet.lineconfig.tLineList)],
         err=(Quillet.t_flxfile_not_exit_errinfo.err_val, Quillet.t_flxfile_not_exit_errinfo.err_filename),
         filt=sorted(Quillet.nonapnd_resimg_sect_filterset))
print(repr(r))
"""


def load(path):
    a = Quillet.Args()
    a.cfgfile = str(path)
    a.tLdCallPara = Quillet.LdCallParaClass()
    a.tLdCallPara.SetInterEmptyAssPara()
    return Quillet.LoadParaToArgs(a)


@pytest.fixture
def example(tmp_path):
    shutil.copy(os.path.join(EXAMPLES, "config.ini"), tmp_path / "config.ini")
    shutil.copytree(os.path.join(EXAMPLES, "keys"), tmp_path / "keys")
    return tmp_path / "config.ini"


def test_initial_values_in_a_fresh_process():
    out = subprocess.run([sys.executable, "-c", FRESH], capture_output=True, text=True, check=True).stdout
    r = eval(out)
    assert r["top"] is None and r["stat"] == 0 and r["his"] is None
    assert (r["name"], r["exp"]) == ("cfg.digest", "[\u4e00-\u9fa5]")
    assert r["lists"] == [0, 0, 0, 0, 0]
    assert r["err"] == (0, "")
    assert r["filt"] == sorted(["DEFAULT", "config", "package_info", "agentboot", "storage_cfg", "bootloader",
                                "bootld2", "system", "cp_system", "control"])


def test_records_are_the_state_and_follow_a_load(example):
    held = {name: getattr(Quillet, name) for name in RECORDS}
    for name, cls in RECORDS.items():
        assert type(held[name]).__name__ == cls
    assert load(example) == 0
    # The same objects after the load, holding what the load read.
    for name in RECORDS:
        assert getattr(Quillet, name) is held[name], name
    assert len(held["lineconfig"].tLineList) == 4
    assert Quillet.config.baud == held["config"].baud != 0
    assert Quillet.TopCfgFile == str(example)
    assert Quillet.hisdigesetval is None or len(Quillet.hisdigesetval) == 32
    assert Quillet.chinese_legal_stat in (1, 2)
    # A field the host writes is the state's field.
    Quillet.config.baud = 1234
    assert held["config"].baud == 1234
    Quillet.t_flxfile_not_exit_errinfo.err_filename = "x"
    assert Quillet.t_flxfile_not_exit_errinfo.err_filename == "x"
    assert load(example) == 0  # the next load resets and rewrites them
    assert Quillet.t_flxfile_not_exit_errinfo.err_filename == ""
    assert Quillet.config.baud != 1234


def test_collections_follow_loads_and_held_items_survive(example, tmp_path):
    assert load(example) == 0
    lines = Quillet.lineconfig.tLineList
    first = lines[0]
    flex = Quillet.flexflist
    items = list(flex)
    assert load(example) == 0
    assert first.port  # an element held across the reload reads as it was
    first.port = "COM99"
    assert [l.port for l in Quillet.lineconfig.tLineList][0] != "COM99"
    assert [f.flexname for f in items] == [f.flexname for f in Quillet.flexflist]
    skip = Quillet.apndresimg_loadskip_set
    assert isinstance(skip, frozenset)


@pytest.mark.parametrize("name, value", [
    ("TopCfgFile", "/elsewhere/config.ini"), ("chinese_legal_stat", 1), ("hisdigesetval", b"x"),
    ("config", None), ("lineconfig", None), ("flexflist", []), ("nonapnd_resimg_sect_filterset", set()),
])
def test_state_is_not_rebound_by_the_host(name, value):
    before = getattr(Quillet, name)
    with pytest.raises(AttributeError):
        setattr(Quillet, name, value)
    after = getattr(Quillet, name)
    assert after is before or after == before


def test_top_cfg_file_follows_set_top_cfg_file(tmp_path):
    f = tmp_path / "top.ini"
    f.write_text("[config]\n")
    assert Quillet.SetTopCfgFile(str(f)) == 0
    assert Quillet.TopCfgFile == str(f) == Quillet.GetTopCfgFile()
    from Quillet import TopCfgFile
    assert TopCfgFile == str(f)
    assert Quillet.SetTopCfgFile("") != 0
    assert Quillet.TopCfgFile == str(f)


def test_a_directory_is_no_top_cfg_file(tmp_path, capfd):
    f = tmp_path / "top.ini"
    f.write_text("[config]\n")
    assert Quillet.SetTopCfgFile(str(f)) == 0
    capfd.readouterr()
    for path, text in ((tmp_path, "not a readable file"), (tmp_path / "none.ini", "not exist")):
        assert Quillet.SetTopCfgFile(str(path)) == Tessary.FileNotExistErr
        assert "SetTopCfgFile failed, cfgfile(%s) %s" % (path, text) in capfd.readouterr().err
        assert Quillet.TopCfgFile == str(f)


def test_current_digest_of_a_configuration_file(tmp_path):
    """The file's SHA-256 as raw bytes; the placeholder text for what cannot be read."""
    empty, cfg = tmp_path / "empty.ini", tmp_path / "config.ini"
    empty.write_bytes(b"")
    cfg.write_bytes(b"[control]\nreset = 0\n")
    for path, want in ((cfg, hashlib.sha256(cfg.read_bytes()).digest()), (empty, hashlib.sha256(b"").digest()),
                       (tmp_path / "missing.ini", "12345678"), (tmp_path, "12345678")):
        assert Quillet.GetCurDigest(str(path)) == want, path


def test_records_read_while_another_thread_loads_two_configurations(example, tmp_path):
    # Two configurations of different line tables, loaded in turn while a
    # host thread reads the records the whole time: each read is one load's.
    other = tmp_path / "other" / "config.ini"
    other.parent.mkdir()
    text = example.read_text()
    other.write_text(text.replace("line_2_com = /dev/ttyFLASH2\n", "").replace("line_3_com = /dev/ttyFLASH3\n", "")
                     .replace("/dev/ttyFLASH", "/dev/ttyOTHER"))
    shutil.copytree(example.parent / "keys", other.parent / "keys")
    tables = {0: [], 4: ["/dev/ttyFLASH%d" % n for n in range(4)], 2: ["/dev/ttyOTHER0", "/dev/ttyOTHER1"]}
    stop, seen, bad = threading.Event(), set(), []

    def reader():
        while not stop.is_set():
            ports = [l.port for l in Quillet.lineconfig.tLineList]
            if tables.get(len(ports)) != ports:
                bad.append(ports)
            seen.add(len(ports))
            [f.flexname for f in Quillet.flexflist]
            Quillet.config.baud, Quillet.control, Quillet.hisdigesetval, Quillet.apndresimg_loadskip_set

    t = threading.Thread(target=reader)
    t.start()
    try:
        for _ in range(15):
            assert load(example) == 0 and load(other) == 0
    finally:
        stop.set()
        t.join()
    assert not bad and seen <= {0, 2, 4}
    assert [l.port for l in Quillet.lineconfig.tLineList] == tables[2]



TWO_LOADERS = r"""
import sys, threading
sys.path.insert(0, sys.argv[1])
from test_quillet_state import load
answers = []
threads = [threading.Thread(target=lambda p=p: answers.extend(load(p) for _ in range(10))) for p in sys.argv[2:]]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(answers)
"""


def test_two_threads_load_at_once(example, tmp_path):
    # A host may load outside the module lock on two threads at once, from
    # the process's first load on (a process of its own): each load answers 0.
    other = tmp_path / "other" / "config.ini"
    other.parent.mkdir()
    other.write_text(example.read_text())
    shutil.copytree(example.parent / "keys", other.parent / "keys")
    out = subprocess.run([sys.executable, "-c", TWO_LOADERS, os.path.dirname(__file__), str(example), str(other)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.splitlines()[-1] == str([0] * 20)
