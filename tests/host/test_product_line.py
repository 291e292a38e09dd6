"""The product line through the host: image-list build and publication,
lookups, line claims, busy lines, polling of lines that do and do not
exist, the wrap-call frame, and polls running while other threads claim."""
import threading
import time
import types

import pytest

import Quillet
import Torvane


def make_args(tmp_path, **over):
    a = Quillet.Args()
    for name in ("ag", "bl", "sys"):
        p = tmp_path / f"{name}.bin"
        p.write_bytes(bytes(range(256)) * 4)
    a.ag_biname = str(tmp_path / "ag.bin")
    a.bl_biname = str(tmp_path / "bl.bin")
    a.sys_biname = str(tmp_path / "sys.bin")
    a.blburnaddr, a.sysburnaddr, a.bl2burnaddr, a.cp_sysburnaddr = 0x800000, 0x820000, 0x810000, 0x8800000
    a.cp_sysskip = 1
    for k, v in over.items():
        setattr(a, k, v)
    return a


def test_build_publishes_five_slots(tmp_path):
    assert Torvane.InitLoadImgInfo(make_args(tmp_path)) == 0
    types_ = [i.imgtype for i in Torvane.imglist]
    assert types_ == ["agentboot", "bootloader", "system", "cp_system", "bootld2"]
    cp = Torvane.imglist[3]
    assert (cp.bodypath, cp.headcfgsrc, cp.bindtype, cp.opt_storage_type_str, cp.burnaddr) == (
        "", 0, "CP_SYSTEM", "ap_flash", 0x8800000)
    assert Torvane.GetImgInfoByIdx(-1).imgtype == "bootld2"
    assert Torvane.GetImgInfoByIdx(5) is None
    assert Torvane.GetIdxByImgInfo(Torvane.GetGLImgInfoByType("bootloader")) == 1
    assert Torvane.GetImgInfoByType("System") is None
    assert Torvane.tProductLine.args.sys_biname.endswith("sys.bin")


@pytest.mark.parametrize(
    "over",
    [
        dict(ap_flash_spec_images=["system"], cp_flash_spec_images=["system"]),
        dict(cp_sysskip=0),
        dict(cp_sysskip=0, cp_flash_spec_images=["cp_system"]),
        dict(ap_flash_spec_images=["cp_system"], cpsys_support=0),
        # cp_system listed twice: the burn would leave it out
        dict(cp_sysskip=0, cpsys_support=1, ap_flash_spec_images=["cp_system", "cp_system"]),
        dict(cp_sysskip=0, cpsys_support=1, opt_storage_list="cp_flash", cp_flash_spec_images=["cp_system"] * 2),
    ],
)
def test_refused_build_keeps_the_published_set(tmp_path, over):
    assert Torvane.InitLoadImgInfo(make_args(tmp_path)) == 0
    before = Torvane.imglist
    assert Torvane.InitLoadImgInfo(make_args(tmp_path, **over)) == Tessary_ParameterError()
    assert [a is b for a, b in zip(before, Torvane.imglist)] == [True] * 5


def Tessary_ParameterError():
    import Tessary
    return Tessary.ParameterError


def test_whole_run_sizes(tmp_path):
    assert Torvane.InitLoadImgInfo(make_args(tmp_path)) == 0
    d = Torvane.DldInfoClass()
    a = make_args(tmp_path, bl2skip=1)
    assert Torvane.GetGlobalImgDldInfo(a, d) == 0
    assert "bootld2" not in d.dld_size_dict and "cp_system" not in d.dld_size_dict
    assert d.dld_size_dict["system"] == 272 + 1024


def test_claims_and_polls(capfd):
    pl = Torvane.GetProductLine()
    l7 = pl.GetLineById(7)
    assert pl.GetLineById(7) is l7 and l7.ModName == "Thread7" and not l7.IsBusy()
    l8 = pl.GetLineById(8)
    assert pl.TryLockLine(l7) == 0 and pl.GetPLStat() == 1
    assert pl.TryLockLine(l7) == 0x2003
    assert pl.TryLockLine(l8) == 0
    assert pl.GetBusyLineSet() == {7, 8}
    pl.UnLockLine(l7)
    assert pl.GetPLStat() == 1
    pl.UnLockLine(l8)
    assert pl.GetPLStat() == 0
    assert (Torvane.GetLineDldStat(30, 0), Torvane.GetDLDProcSize(30), Torvane.GetLineDetStat(30)) == (None, 0, -1)
    assert Torvane.GetLineDldStat(lineid=7, idx=0) is None
    # a missing line's AT-reset answer: absent, and one printed line
    capfd.readouterr()
    assert Torvane.GetLineATResetRsp(30) is None and pl.GetLineATResetRsp(30) is None
    assert capfd.readouterr().out == "GetLineATResetRsp fail\n" * 2
    assert Torvane.GetDLDTotalSize(7) == 0
    assert 30 not in [l.LineId for l in pl.FlashLineList]


def test_each_request_initialises_it_again_unless_a_line_is_under_way(tmp_path, capfd):
    assert Torvane.InitLoadImgInfo(make_args(tmp_path)) == 0
    pl = Torvane.GetProductLine()
    held = pl.GetLineById(5)
    capfd.readouterr()
    # nothing under way: the same object, an empty table, a new controller,
    # the installed set kept
    controller = pl.tVantrel
    assert Torvane.GetProductLine() is pl is Torvane.tProductLine
    assert pl.FlashLineList == [] and pl.GetPLStat() == 0
    assert pl.tVantrel is not controller
    assert pl.args.sys_biname.endswith("sys.bin")
    # a claimed line keeps its claim and the table stays
    line = pl.GetLineById(6)
    assert pl.TryLockLine(line) == 0
    assert Torvane.GetProductLine() is pl
    assert [l.LineId for l in pl.FlashLineList] == [6] and pl.GetBusyLineSet() == {6}
    assert "a command is under way" in capfd.readouterr().err
    pl.UnLockLine(line)
    # line objects the host still holds do not keep it: they go on outside
    # the new table, and a claim of one is a claim as any other
    assert Torvane.GetProductLine() is pl and pl.FlashLineList == []
    assert "under way" not in capfd.readouterr().err
    assert pl.GetLineById(6) is not line and held.LineId == 5
    assert pl.TryLockLine(held) == 0 and pl.GetPLStat() == 1
    assert Torvane.GetProductLine() is pl and [l.LineId for l in pl.FlashLineList] == [6]
    pl.UnLockLine(held)
    assert pl.GetPLStat() == 0 and pl.GetBusyLineSet() == set()


def test_polls_while_lines_are_claimed():
    pl = Torvane.GetProductLine()
    lines = [pl.GetLineById(n) for n in range(16, 24)]
    stop = threading.Event()
    failures = []

    def poll():
        while not stop.is_set():
            for n in range(16, 24):
                try:
                    Torvane.GetDLDProcSize(n), Torvane.GetLineDldStat(n, 1), Torvane.GetDLDTotalSize(n)
                except Exception as e:  # pragma: no cover
                    failures.append(e)

    def claim(line):
        for _ in range(200):
            if pl.TryLockLine(line) == 0:
                pl.UnLockLine(line)

    poller = threading.Thread(target=poll)
    poller.start()
    workers = [threading.Thread(target=claim, args=(l,)) for l in lines]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    stop.set()
    poller.join()
    assert not failures and pl.GetPLStat() == 0


def test_wrap_call_frame():
    assert Torvane.WrapCallMain(types.SimpleNamespace()) == 2
    ns = types.SimpleNamespace(tWrapCallCtx=None)
    assert Torvane.WrapCallMain(ns) == 2 and ns.lineid == 4294967295
    w = Torvane.WrapCallCtxClass()
    w.SetCmdStr("FetchChipID")  # the label, not the word
    assert Torvane.WrapCallMain(types.SimpleNamespace(lineid=0, tWrapCallCtx=w)) == 2


def test_package_operations_refuse_without_package(tmp_path):
    a = make_args(tmp_path)
    assert Torvane.tProductLine.Pkg2Img(a) == 2
    assert Torvane.tProductLine.ChkPkgImg(a) == 2


def test_genimghd_unknown_type(tmp_path):
    a = make_args(tmp_path, imgtype="nothing")
    assert Torvane.genimghd(a) == 152


def test_the_hosts_hold_of_the_line_locks(tmp_path):
    pl = Torvane.GetProductLine()
    assert Torvane.InitLoadImgInfo(make_args(tmp_path)) == 0
    # the table's own operations on the holding thread run under its hold
    pl.PLLock()
    try:
        line = pl.GetLineById(40)
        assert pl.IsLineExist(40) == 1 and pl.TryLockLine(line) == 0 and pl.GetPLStat() == 1
        assert pl.GetBusyLineSet() == {40} and Torvane.GetDLDProcSize(40) == 0
        pl.UnLockLine(line)
        with pytest.raises(RuntimeError, match="already held"):
            pl.PLLock()
    finally:
        pl.PLUnLock()
    pl.ImageLock()
    try:
        assert Torvane.genimghd(make_args(tmp_path, imgtype="bootloader")) == 0
    finally:
        pl.ImageUnLock()
    # another thread's poll waits as long as the hold, no longer; a plain
    # lock: another thread's release ends it
    pl.PLLock()
    polled = []

    def poll():
        polled.append((Torvane.GetDLDProcSize(40), time.monotonic()))

    poller = threading.Thread(target=poll)
    poller.start()
    time.sleep(0.3)
    assert polled == []
    released = time.monotonic()
    other = threading.Thread(target=pl.PLUnLock)
    other.start()
    other.join(5)
    poller.join(5)
    assert polled and polled[0][0] == 0 and polled[0][1] - released < 1
    for unlock in (pl.PLUnLock, pl.ImageUnLock):
        with pytest.raises(RuntimeError, match="release unlocked lock"):
            unlock()


# The host's lock objects: the module lock and the product line's two, each
# the lock the system takes (`take` and `give` its hold through the product
# line's own operations, `waits` a call of the system that waits for it).
LOCKS = {
    "tGlobalLock": (lambda: Torvane.tGlobalLock, None, None,
                    lambda: Torvane.GetProductLine()),
    "tPLLock": (lambda: Torvane.tProductLine.tPLLock, lambda: Torvane.tProductLine.PLLock(),
                lambda: Torvane.tProductLine.PLUnLock(), lambda: Torvane.tProductLine.GetPLStat()),
    "tImageLock": (lambda: Torvane.tProductLine.tImageLock, lambda: Torvane.tProductLine.ImageLock(),
                   lambda: Torvane.tProductLine.ImageUnLock(),
                   lambda: Torvane.tProductLine.GetLineById(41).ImageLock() and
                   Torvane.tProductLine.GetLineById(41).ImageUnLock()),
}


@pytest.mark.parametrize("name", LOCKS)
def test_each_lock_object_is_a_plain_lock_the_system_takes(name):
    lock_of, take, give, waits = LOCKS[name]
    lock = lock_of()
    assert lock_of() is lock and not lock.locked()
    # the system's call waits while the host holds the object
    assert lock.acquire()
    done = []
    waiter = threading.Thread(target=lambda: done.append(waits()))
    waiter.start()
    time.sleep(0.3)
    assert done == [] and lock.acquire(False) is False
    # a plain lock: any thread releases it
    releaser = threading.Thread(target=lock.release)
    releaser.start()
    releaser.join(5)
    waiter.join(10)
    assert len(done) == 1 and not lock.locked()
    with pytest.raises(RuntimeError, match="release unlocked lock"):
        lock.release()
    if take:
        # the product line's own hold is the object's
        take()
        assert lock.locked() and lock.acquire(timeout=0.05) is False
        lock.release()
        assert not lock.locked()
        with pytest.raises(RuntimeError, match="release unlocked lock"):
            give()
