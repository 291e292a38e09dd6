"""One host record shared by running commands and a host thread: a command
reads the record once into its own copy and answers it once, so the host
sees whole answers and the command whole requests. These run in the
ThreadSanitizer set too."""
import os
import subprocess
import sys
import threading
import time
import types

import pytest

import Corrand
import Osmund
import Quillet
import Tessary
import Torvane

import burn_helpers as bh
from do_main_helpers import Rig, loaded_rig
from do_main_line_helpers import PINS
from lpc_helpers import Sim, args, manager


@pytest.fixture
def loaded8(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with loaded_rig(tmp_path, lines=8) as rig:
        yield rig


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


def wrap_by_word(rec):
    def call(n):
        return Torvane.do_main("WrapCall", types.SimpleNamespace(lineid=n, tWrapCallCtx=rec))
    return call


def wrap_on_a_line_with_the_hosts_args(rec):
    # A Tessary.Args of the host's, passed to the line's own operation.
    lines = [Torvane.FlashOperation("Thread%d" % n) for n in range(8)]
    records = [Tessary.Args() for _ in lines]
    for a in records:
        a.tWrapCallCtx = rec

    def call(n):
        ret = lines[n].WCLTryChkChocFlxChipId(records[n])
        assert records[n].tWrapCallCtx is rec
        return ret
    return call


@pytest.mark.parametrize("caller", [wrap_by_word, wrap_on_a_line_with_the_hosts_args],
                         ids=["word", "line_with_args"])
def test_wrap_call_reads_its_own_copy_of_the_host_record(loaded8, caller):
    rec = Torvane.WrapCallCtxClass()
    rec.SetCmdStr("TryChkChocFlxChipId")
    rec.CallParaBytes = b"nope"
    call = caller(rec)

    def worker(n):
        return call(n), rec.CallRspBytes

    def host():
        rec.CallParaBytes = b"nope"

    answers = race(worker, host, rounds=150)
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


def agent_on_every_line():
    """Every line's agent marked downloaded: a query answers 1."""
    pl = Torvane.GetProductLine()
    for n in range(8):
        pl.GetLineById(n).SetAgDownloadStatus(Torvane.AgDownloadStatus)


# (word, request field, record, the lines' state, the host's change, the
# answers, what a call answers once the host stops): the host changes the
# record while the words run on it. Each race is on plain fields, so only
# ThreadSanitizer sees it on a command that works on the host's record
# itself.
RECORD_ROWS = [
    ("query_agdld", "tQueryAgDld", Torvane.QueryAgDldClass, agent_on_every_line, lambda r: r.reset(), {0},
     lambda r: r.AgDownloadStatusVar == Torvane.AgDownloadStatus),
    ("rgcfgfile", "tRgMdSynCtl", Corrand.PkgRgMdSynCtl, lambda: None, lambda r: r.reset(), {Tessary.ParameterError},
     lambda r: True),
]


@pytest.mark.parametrize("word, field, make, lines, change, want, after", RECORD_ROWS, ids=[r[0] for r in RECORD_ROWS])
def test_words_answer_whole_while_the_host_changes_their_record(loaded8, word, field, make, lines, change, want,
                                                                 after):
    rec = make()
    lines()

    def worker(n):
        return Torvane.do_main(word, types.SimpleNamespace(lineid=n, **{field: rec}))

    answers = race(worker, lambda: change(rec), rounds=10)
    assert set(answers) == want
    change(rec)
    assert worker(0) in want and after(rec)


def test_two_loads_sharing_one_load_call_record(loaded8):
    # The second load starts from what the first answered: its repeat guard
    # refuses it. The host holds the module lock until both threads wait for
    # it, so that both would have copied the record before it on a word that
    # copies before it takes the lock.
    rec = Quillet.LdCallParaClass()
    rec.SetP2ICallAssPara()
    rec.SetP2IPrSelGenLdStep()
    answers = []

    def load():
        answers.append(Torvane.do_main("loadpara", types.SimpleNamespace(tLdCallPara=rec)))

    threads = [threading.Thread(target=load) for _ in range(2)]
    assert Torvane.tGlobalLock.acquire()
    try:
        for t in threads:
            t.start()
        time.sleep(0.5)
    finally:
        Torvane.tGlobalLock.release()
    for t in threads:
        t.join()
    assert sorted(answers) == [0, Tessary.ParameterError]
    assert rec.p2iload_prselgen_hitcnt == 2


class NotingRequest(types.SimpleNamespace):
    """A request that notes when the word reads `name` of it."""

    def __init__(self, name, **fields):
        super().__init__(**fields)
        object.__setattr__(self, "noted", (name, threading.Event()))

    def __getattribute__(self, attr):
        name, read = object.__getattribute__(self, "noted")
        if attr == name:
            read.set()
        return object.__getattribute__(self, attr)


def test_a_load_works_from_its_record_as_the_call_began(loaded8):
    # The host holds the module lock, lets the load read its request, then
    # makes the record a valid caller's before it lets the lock go: the load
    # decides on the record as it read it (no valid caller) and the host's
    # record keeps the host's change.
    rec = Quillet.LdCallParaClass()
    request = NotingRequest("tLdCallPara", tLdCallPara=rec)
    answers = []
    t = threading.Thread(target=lambda: answers.append(Torvane.do_main("loadpara", request)))
    assert Torvane.tGlobalLock.acquire()
    try:
        t.start()
        assert request.noted[1].wait(60)
        rec.SetInterEmptyAssPara()
    finally:
        Torvane.tGlobalLock.release()
    t.join()
    assert answers == [Tessary.ParameterError]
    assert rec.cur_assigned_para == rec.internal_empty_ass_para


def test_the_lines_query_answers_whole_while_the_host_changes_its_record(loaded8):
    rec = Torvane.QueryAgDldClass()
    lines = [Torvane.FlashOperation("Thread%d" % n) for n in range(8)]

    def worker(n):
        return lines[n].DoQueryAgDld(types.SimpleNamespace(lineid=n), rec)

    answers = race(worker, rec.reset, rounds=10)
    assert set(answers) == {0} and rec.AgDownloadStatusVar == Torvane.AgNotDownloadStatus


ASSIST_CMD = "at+qvrst=delay,201"
# The host sets the reset record's answer to an object of its own again and
# again while rst2dldboot stores the board's answer in it.
ASSIST_SCRIPT = """\
import sys, threading, types
import Torvane
cfg, port, assist = sys.argv[1:4]
assert Torvane.SetTopCfgFile(cfg) == 0
assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
rec = Torvane.Rst2DldInfoClass()
stop = threading.Event()
def host():
    while not stop.is_set():
        rec.AssSndPortCmdRspStr = types.SimpleNamespace()
h = threading.Thread(target=host, daemon=True)
h.start()
ns = types.SimpleNamespace(lineid=0, cli_flag=1, cli_port=port, snd_ass_cli_port=assist, tRst2DldInfo=rec)
ret = Torvane.do_main("rst2dldboot", ns)
stop.set()
h.join()
print(ret, flush=True)
"""


def test_the_reset_record_set_by_the_host_while_the_board_answers(tmp_path):
    rig = Rig(tmp_path, lines=1, board_options=PINS + ("--assist-port", "--start-in-system"),
              config={"control": {"assist_second_port_cmd": ASSIST_CMD}})
    try:
        assist = rig.boards[0].proc.stdout.readline().strip()
        # A hang holds the child's GIL: the watchdog is this process.
        p = subprocess.run([sys.executable, "-c", ASSIST_SCRIPT, rig.tool.cfgfile, rig.boards[0].path, assist],
                           capture_output=True, text=True, timeout=60, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    except subprocess.TimeoutExpired:
        pytest.fail("rst2dldboot does not finish while the host sets its record")
    finally:
        rig.close()
    assert p.stdout.split() == ["0"], p.stderr[-2000:]


def test_a_load_into_the_hosts_args_while_the_host_sets_them(loaded8):
    rec = Tessary.Args()
    rec.tLdCallPara = Quillet.LdCallParaClass()
    rec.tLdCallPara.SetInterEmptyAssPara()

    def worker(n):
        return Torvane.LoadParaToArgs(rec)

    def host():
        rec.cfgfile = None
        rec.memaddr = len(str(rec.lineconfig))

    answers = race(worker, host, lines=2, rounds=5)
    assert set(answers) == {0} and str(rec.lineconfig)


def test_a_fetch_works_on_its_own_copy_of_the_hosts_context():
    # The host keeps setting the fetch's cell and answer while the loader
    # fetches on them: the fetch reads its own copy, and the host's context
    # gets the answer once, after the call.
    sim = Sim("--chip-id", "0305000201")
    try:
        m, _ = manager()
        a = args(sim)
        ctx, cell = Osmund.LPCMiscFetchCtx(), Osmund.LPCMiscFetchCell()
        cell.FetchInst = Osmund.MiscFetchChipIDInst
        ctx.SetFetchCell(cell)

        def worker(n):
            return m.LPCMiscFetch(a, ctx)

        def host():
            cell.SetInstPara(b"")
            ctx.SetFetchRspData(None)

        answers = race(worker, host, lines=1, rounds=20)
        assert set(answers) == {0} and ctx.GetFetchCell() is cell
        assert m.LPCMiscFetch(a, ctx) == 0 and ctx.GetFetchRspData().hex() == "0305000201"
    finally:
        sim.close()


def test_a_call_answers_only_what_it_changed_in_the_hosts_args():
    # A sync that finds no agent lasts its tries; meanwhile another host
    # thread sets two request fields of the same record: the call's answer
    # leaves them as that thread set them.
    sim = Sim("--fault", "cmd=preamble,kind=silence,count=0")
    try:
        m, _ = manager()
        a = args(sim, max_preamble_cnt=4, memaddr=0x100, uuidrbf="old.bin")
        set_at = threading.Event()

        def host():
            time.sleep(0.3)
            a.memaddr, a.uuidrbf = 0x2000, "new.bin"
            set_at.set()

        t = threading.Thread(target=host)
        t.start()
        start = time.monotonic()
        assert m.LPCSyncProcess(a) == Tessary.PreambleNoRspErr
        took = time.monotonic() - start
        t.join()
        assert set_at.is_set() and took > 0.6, took
        assert (a.memaddr, a.uuidrbf) == (0x2000, "new.bin")
    finally:
        sim.close()


@pytest.mark.parametrize("op", ["FetchChipID", "Burn", "BurnAg"])
def test_an_operation_that_raises_gives_the_host_its_own_records_back(op):
    # A rate the port refuses raises inside the line operation, after the
    # operation took its own copies of the records the host's Args carries:
    # the host's Args holds its own record objects again, as they were.
    bh.default_windows()
    board = bh.Board()
    try:
        bh.Images().publish()
        ctx, query, load, sizes = (Tessary.WrapCallCtxClass(), Torvane.QueryAgDldClass(), Quillet.LdCallParaClass(),
                                   Torvane.DldInfoClass())
        ctx.SetCallRspBytes(b"earlier")
        load.SetP2ICallAssPara()
        a = bh.line_args(board, baud=-5, tWrapCallCtx=ctx, tQueryAgDld=query, tLdCallPara=load, tdldinfo=sizes)
        with pytest.raises(ValueError, match="Invalid baud rate"):
            getattr(Torvane.FlashOperation("Thread0"), op)(a)
        assert all(r is h for r, h in zip((a.tWrapCallCtx, a.tQueryAgDld, a.tLdCallPara, a.tdldinfo),
                                          (ctx, query, load, sizes)))
        assert ctx.GetCallRspBytes() == b"earlier" and load.cur_assigned_para == load.pkg2img_calling_ass_para
        assert board.transcript("trigger") == []
    finally:
        board.close()
