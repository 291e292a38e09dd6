"""sysreset, termode, runtmcfg and flash_uuid_rd through do_main against
boardsim: what the board sees, the operations' own refusals, exceptions in
the guarded call and the line guards."""
import os
import sys
import threading

import pytest

import Tessary
import Torvane

from do_main_helpers import MODULE_CHANNEL, logs, rig, thread_tag  # noqa: F401

TWO = [{"lines": 2}]
RUNTM = {"control": {"pr_runtime_ctrl_en": 1}}
WORDS = ("sysreset", "termode", "runtmcfg", "flash_uuid_rd")


def top(capfd):
    return logs(capfd).texts(channel=MODULE_CHANNEL)


def entry(word, lineid=0):
    return "do_main: cmd %s%s" % (word, thread_tag(lineid))


def failed(word, code, lineid=0):
    return "%s failed, ret=0x%08x%s" % (word, code, thread_tag(lineid))


def finish(word, lineid=0):
    return "%s finish%s" % (word, thread_tag(lineid))


def line_free(lineid):
    pl = Torvane.tProductLine
    return not pl.GetLineById(lineid).IsBusy() and pl.GetPLStat() == 0


def run(word, req):
    """do_main on `req`; also checks that the word wrote nothing into it."""
    before = dict(vars(req))
    ret = Torvane.do_main(word, req)
    assert vars(req) == before
    return ret


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_sysreset_needs_sync_or_the_cli_flag(rig, capfd):
    assert rig.loadpara() == 0
    board = rig.boards[0]
    logs(capfd)
    for flag in (None, 0):
        req = rig.cmdargs(0)
        if flag is None:
            del req.cli_flag
        else:
            req.cli_flag = flag
        assert run("sysreset", req) == Tessary.AgNotSyncInvRstErr
        assert top(capfd) == [entry("sysreset"), failed("sysreset", 0x1012)]
        assert board.transcript() == [] and line_free(0)
    # from the command-line client: connects and resets
    assert run("sysreset", rig.cmdargs(0)) == 0
    assert [s for s, _ in board.transcript("reset")] == ["reset"]
    assert top(capfd) == [entry("sysreset"), finish("sysreset")]
    # the line forgot its agent: a request without the flag is refused again
    req = rig.cmdargs(0)
    del req.cli_flag
    assert run("sysreset", req) == Tessary.AgNotSyncInvRstErr
    assert len(board.transcript("reset")) == 1 and line_free(0)


@pytest.mark.parametrize("rig", TWO, indirect=True)
@pytest.mark.parametrize("termode_v,mode", [(None, 0), (1, 1), (2, 2), (3, 3)])
def test_termode_sends_the_mode(rig, capfd, termode_v, mode):
    assert rig.loadpara() == 0
    fields = {} if termode_v is None else {"termode_v": termode_v}
    logs(capfd)
    assert run("termode", rig.cmdargs(1, **fields)) == 0
    assert [f["mode"] for _, f in rig.boards[1].transcript("termode")] == [mode]
    assert top(capfd) == [entry("termode", 1), finish("termode", 1)]
    assert line_free(1)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_termode_value_is_not_checked_against_the_configuration(rig, capfd):
    # only reset,poweroff,resetdldboot are configured; the value goes out as given
    rig.tool.write({"control": {"auto_disconnect": "reset"}})
    assert rig.loadpara() == 0
    assert run("termode", rig.cmdargs(0, termode_v=2)) == 0
    assert [f["mode"] for _, f in rig.boards[0].transcript("termode")] == [2]


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_runtmcfg_disabled_leaves_the_board_alone(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert run("runtmcfg", rig.cmdargs(0)) == 0
    assert top(capfd) == [entry("runtmcfg"), finish("runtmcfg")]
    assert rig.boards[0].transcript() == [] and line_free(0)


# (boardsim's applied bit, the answer is 0)
@pytest.mark.parametrize("rig,applied", [({"lines": 2, "config": RUNTM}, True),
                                         ({"lines": 2, "config": RUNTM, "board_options": ("--runtm-result", "0")},
                                          False)], indirect=["rig"])
def test_runtmcfg_enabled_sends_the_record(rig, capfd, applied):
    assert rig.loadpara() == 0
    logs(capfd)
    ret = run("runtmcfg", rig.cmdargs(0))
    assert len(rig.boards[0].transcript("runtm")) == 1
    texts = top(capfd)
    if applied:
        assert ret == 0 and texts == [entry("runtmcfg"), finish("runtmcfg")]
    else:
        assert ret not in (0, Tessary.LineExceptError)
        assert texts == [entry("runtmcfg"), failed("runtmcfg", ret)]
    assert line_free(0)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_flash_uuid_rd_writes_the_uuid(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    out = str(tmp_path / "uuid.bin")
    logs(capfd)
    assert run("flash_uuid_rd", rig.cmdargs(1, uuidrbf=out)) == 0
    with open(out, "rb") as f:
        assert f.read() == bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e8f90")
    assert top(capfd) == [entry("flash_uuid_rd", 1), finish("flash_uuid_rd", 1)]
    assert line_free(1)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_flash_uuid_rd_unwritable_file(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    logs(capfd)
    out = str(tmp_path / "no" / "such" / "uuid.bin")
    assert run("flash_uuid_rd", rig.cmdargs(0, uuidrbf=out)) == Tessary.FileNotExistErr
    assert failed("flash_uuid_rd", 0x1000) in top(capfd)
    assert not os.path.exists(out) and line_free(0)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_flash_uuid_rd_without_uuidrbf_raises_before_the_line_check(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    with pytest.raises(AttributeError):
        Torvane.do_main("flash_uuid_rd", rig.cmdargs(9))
    assert top(capfd) == [entry("flash_uuid_rd", 9)]
    assert Torvane.tProductLine.GetPLStat() == 0


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_exception_in_the_guarded_call_prints_the_trace_after_the_text(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("flash_uuid_rd", rig.cmdargs(0, uuidrbf=5)) == Tessary.LineExceptError
    err = capfd.readouterr().err.splitlines()
    at = [i for i, l in enumerate(err) if l.endswith("flash_uuid_rd except, ret=0x00002004" + thread_tag(0))]
    tb = [i for i, l in enumerate(err) if l.startswith("Traceback: ")]
    assert len(at) == 1 and len(tb) == 1 and tb[0] > at[0]
    # released: the next request on the line runs
    assert Torvane.do_main("termode", rig.cmdargs(0)) == 0


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_the_hosts_stream_takes_the_trace_once_the_line_is_free(rig, capfd, monkeypatch):
    """A host's sys.stderr that looks at the line as it writes finds it let
    go: the word's trace reaches the host's stream once the word ended."""
    assert rig.loadpara() == 0
    seen = []

    class Looking:
        def __init__(self, to):
            self.to = to

        def write(self, text):
            seen.append((text, line_free(0)))
            return self.to.write(text)

        def flush(self):
            self.to.flush()

    monkeypatch.setattr(sys, "stderr", Looking(sys.stderr))
    assert Torvane.do_main("flash_uuid_rd", rig.cmdargs(0, uuidrbf=5)) == Tessary.LineExceptError
    monkeypatch.undo()
    assert [free for text, free in seen if text.startswith("Traceback: ")] == [True]


@pytest.mark.parametrize("rig", TWO, indirect=True)
@pytest.mark.parametrize("word", WORDS)
def test_line_guards(rig, capfd, word, tmp_path):
    assert rig.loadpara() == 0
    pl = Torvane.tProductLine
    fields = {"uuidrbf": str(tmp_path / "u.bin")} if word == "flash_uuid_rd" else {}
    logs(capfd)
    assert run(word, rig.cmdargs(2, **fields)) == Tessary.LineNoNumError
    req = rig.cmdargs(0, **fields)
    del req.lineid
    assert Torvane.do_main(word, req) == Tessary.LineNoNumError
    assert req.lineid == 4294967295
    assert all(l.LineId < 2 for l in pl.FlashLineList)  # no line object made for them
    assert top(capfd) == [entry(word, 2), failed(word, 0x2002, 2),
                          entry(word, 4294967295), failed(word, 0x2002, 4294967295)]
    line = pl.GetLineById(1)
    assert pl.TryLockLine(line) == 0
    try:
        assert run(word, rig.cmdargs(1, **fields)) == Tessary.LineBusyError
        texts = top(capfd)  # the product line logs its own reason between the two
        assert texts[0] == entry(word, 1) and texts[-1] == failed(word, 0x2003, 1)
        assert line.IsBusy()
    finally:
        pl.UnLockLine(line)
    assert rig.boards[1].transcript() == []


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_two_lines_run_at_once(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    results = {}
    reqs = {0: ("termode", rig.cmdargs(0, termode_v=1)),
            1: ("flash_uuid_rd", rig.cmdargs(1, uuidrbf=str(tmp_path / "u1.bin")))}

    def worker(n):
        word, req = reqs[n]
        results[n] = Torvane.do_main(word, req)

    threads = [threading.Thread(target=worker, args=(n,)) for n in reqs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {0: 0, 1: 0}
    assert [f["mode"] for _, f in rig.boards[0].transcript("termode")] == [1]
    assert (tmp_path / "u1.bin").read_bytes() == bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e8f90")
    assert line_free(0) and line_free(1)
