"""One host record shared by running commands and a host thread: a command
reads the record once into its own copy and answers it once, so the host
sees whole answers and the command whole requests. These run in the
ThreadSanitizer set too."""
import threading
import types

import pytest

import Tessary
import Torvane

from do_main_helpers import Rig


@pytest.fixture
def loaded8(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    rig = Rig(tmp_path, lines=8, boards=0)
    assert rig.loadpara() == 0
    yield rig
    rig.close()


def race(worker, host, lines=8, rounds=40):
    """`worker(n)` on `lines` threads `rounds` times, while `host()` runs on
    another; the workers' answers."""
    stop = threading.Event()
    answers = []

    def hostloop():
        while not stop.is_set():
            host()

    def lineloop(n):
        for _ in range(rounds):
            answers.append(worker(n))

    h = threading.Thread(target=hostloop)
    h.start()
    threads = [threading.Thread(target=lineloop, args=(n,)) for n in range(lines)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    h.join()
    return answers


def test_wrap_call_reads_its_own_copy_of_the_host_record(loaded8):
    rec = Torvane.WrapCallCtxClass()
    rec.SetCmdStr("TryChkChocFlxChipId")
    rec.CallParaBytes = b"nope"

    def worker(n):
        ret = Torvane.do_main("WrapCall", types.SimpleNamespace(lineid=n, tWrapCallCtx=rec))
        return ret, rec.CallRspBytes

    def host():
        rec.CallParaBytes = b"nope"

    answers = race(worker, host)
    assert set(answers) == {(Tessary.UnknownImageError, b"imgtype nope unlegal")}


def test_dld_info_is_answered_whole(loaded8):
    rec = Torvane.DldInfoClass()
    types_loaded = {"agentboot", "bootloader", "system"}
    seen = []

    def worker(n):
        return Torvane.do_main("getglbdld", types.SimpleNamespace(tdldinfo=rec))

    def host():
        keys = set(dict(rec.dld_size_dict))
        seen.append(keys)
        rec.reset()

    answers = race(worker, host, lines=4)
    assert set(answers) == {0}
    bad = [k for k in seen if not k <= types_loaded]
    assert not bad, bad[:3]
