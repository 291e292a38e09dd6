"""The erase words and the secure-download switch through do_main against
boardsim: erases read back from the simulated storages, the operations'
refusals, exceptions in the guarded call, the line guards."""
import os

import pytest

import Tessary
import Torvane

from do_main_helpers import AP_BASE, MODULE_CHANNEL, logs, refused_untouched, rig, thread_tag  # noqa: F401

EXT_SIZE = 0x10000
EXT = [{"lines": 2, "board_options": ("--ext-stor", "EF:0x%x" % EXT_SIZE),
        "config": {"storage_cfg": {"ext_stor_info": "NAME:EF,BASE_LNA:90000000,BASE_SIZE:%x" % EXT_SIZE}}}]
TWO = [{"lines": 2}]
AP_SIZE = 0x400000
WORDS = {
    "extstor_erase": dict(ext_stor_name="EF", memaddr=0, memlen=0x1000),
    "flasherase": dict(memaddr=AP_BASE, memlen=0x1000),
    "turn_blsecdld": dict(turn_blsecdld_cfg_or_test=1, turn_blsecdld_limit_incult=0,
                          test_bl_secdld_type=0, test_bl_secdld_delay=0),
}


def fill(board, name, size):
    """Writes random content into one of the board's storages; returns it."""
    data = os.urandom(size)
    with open(os.path.join(board.dir, name), "wb") as f:
        f.write(data)
    return data


def top(capfd):
    return logs(capfd).texts(channel=MODULE_CHANNEL)


def failed(word, code, lineid=0):
    return "%s failed, ret=0x%08x%s" % (word, code, thread_tag(lineid))


def line_free(lineid):
    pl = Torvane.GetProductLine()
    return not pl.GetLineById(lineid).IsBusy() and pl.GetPLStat() == 0


# (memaddr offset into AP flash, memlen, erasetype or None, the erase steps the agent sees)
FLASH_CASES = [
    (0x10000, 0x20000, None, [(0x10000, 0x10000), (0x20000, 0x10000)]),
    (0x1800, 0x11000, None, [(0x1800, 0xE800), (0x10000, 0x2800)]),
    (0x1800, 0x11000, 0, [(0x1800, 0xE800), (0x10000, 0x2800)]),
    (0x1800, 0x11000, 1, [(0x1800, 0x11000)]),
]


@pytest.mark.parametrize("rig", TWO, indirect=True)
@pytest.mark.parametrize("off,length,erasetype,steps", FLASH_CASES)
def test_flasherase_erases_the_range_only(rig, capfd, off, length, erasetype, steps):
    assert rig.loadpara() == 0
    board = rig.boards[1]
    before = fill(board, "ap_flash.bin", AP_SIZE)
    fields = dict(memaddr=AP_BASE + off, memlen=length)
    if erasetype is not None:
        fields["erasetype"] = erasetype
    logs(capfd)
    assert Torvane.do_main("flasherase", rig.cmdargs(1, **fields)) == 0
    after = board.file("ap_flash.bin")
    assert after[off:off + length] == b"\xff" * length
    assert after[:off] == before[:off] and after[off + length:] == before[off + length:]
    assert [(f["addr"] - AP_BASE, f["len"]) for _, f in board.transcript("erase")] == steps
    assert top(capfd) == ["do_main: cmd flasherase" + thread_tag(1), "flasherase finish" + thread_tag(1)]
    assert line_free(1)


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_extstor_erase_erases_the_range_only(rig, capfd):
    assert rig.loadpara() == 0
    board = rig.boards[0]
    before = fill(board, "ext_EF.bin", EXT_SIZE)
    logs(capfd)
    req = rig.cmdargs(0, ext_stor_name="EF", memaddr=0x1000, memlen=0x2000)
    assert Torvane.do_main("extstor_erase", req) == 0
    after = board.file("ext_EF.bin")
    assert after[0x1000:0x3000] == b"\xff" * 0x2000
    assert after[:0x1000] == before[:0x1000] and after[0x3000:] == before[0x3000:]
    assert [f["storage"] for _, f in board.transcript("ext_erase")] == ["EF"]
    assert top(capfd) == ["do_main: cmd extstor_erase" + thread_tag(0), "extstor_erase finish" + thread_tag(0)]
    assert line_free(0)


# (fields over the good request, the answer); the board stays untouched
EXT_REFUSALS = [
    (dict(ext_stor_name=None), Tessary.UnknownExtStorError),  # None: field left out
    (dict(ext_stor_name="EFID01"), Tessary.UnknownExtStorError),
    (dict(ext_stor_name="EF" + "0" * 14), Tessary.UnknownExtStorError),
    (dict(memaddr=EXT_SIZE - 0x800, memlen=0x1000), Tessary.ParameterError),
]


@pytest.mark.parametrize("rig", EXT, indirect=True)
@pytest.mark.parametrize("fields,code", EXT_REFUSALS)
def test_extstor_erase_refusals_are_returned_unchanged(rig, capfd, fields, code):
    assert rig.loadpara() == 0
    board = rig.boards[0]
    before = fill(board, "ext_EF.bin", EXT_SIZE)
    req = dict(ext_stor_name="EF", memaddr=0x1000, memlen=0x1000)
    req.update(fields)
    req = {k: v for k, v in req.items() if v is not None}
    logs(capfd)
    assert Torvane.do_main("extstor_erase", rig.cmdargs(0, **req)) == code
    assert top(capfd) == ["do_main: cmd extstor_erase" + thread_tag(0), failed("extstor_erase", code)]
    refused_untouched(board, "extstor_erase", {"ext_EF.bin": before})
    assert line_free(0)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_turn_blsecdld_without_secure_download_configured(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("turn_blsecdld", rig.cmdargs(0, **WORDS["turn_blsecdld"])) == Tessary.ParameterError
    texts = top(capfd)
    assert texts == ["do_main: cmd turn_blsecdld" + thread_tag(0), failed("turn_blsecdld", 2)]
    assert "00000002" in texts[1]
    assert rig.boards[0].transcript("turn_secdld") == []
    assert line_free(0)


def secure(nego_mode, plat_bits="2"):
    return {"lines": 1, "board_options": ("--nego-mode", nego_mode, "--plat-bits", plat_bits),
            "config": {"control": {"bl1_sec_dld_support": 1}}}


# (board, turn_blsecdld_limit_incult, the answer); a refused switch sends nothing
SECURE_CASES = [
    (secure("1"), 1, Tessary.LPCTurnSecDldNotAllow),
    (secure("1"), 0, 0),
    (secure("0"), 1, 0),
    (secure("0", plat_bits="0"), 0, Tessary.LPCTurnSecDldEFuseChkError),
]


@pytest.mark.parametrize("rig,limit,code", SECURE_CASES, indirect=["rig"])
def test_turn_blsecdld_with_secure_download(rig, capfd, limit, code):
    assert rig.loadpara() == 0
    logs(capfd)
    req = rig.cmdargs(0, turn_blsecdld_cfg_or_test=1, turn_blsecdld_limit_incult=limit,
                      test_bl_secdld_type=2, test_bl_secdld_delay=3)
    assert Torvane.do_main("turn_blsecdld", req) == code
    texts = top(capfd)
    assert texts[0] == "do_main: cmd turn_blsecdld" + thread_tag(0)
    assert texts[-1] == ("turn_blsecdld finish" + thread_tag(0) if code == 0 else failed("turn_blsecdld", code))
    sent = [e for e in rig.boards[0].events() if e.startswith("turn sec dld")]
    if code == 0:
        # cfg or test, type, delay, limit: the agent's element order
        assert sent == ["turn sec dld 01 02 03 %02x" % limit]
    if code == Tessary.LPCTurnSecDldNotAllow:
        assert sent == [] and "000010d1" in texts[-1]
    assert line_free(0)


# A field of the wrong type is refused before the line operation, the same
# way on every word: LineExceptError, the exception text, then the trace
# naming the word and the field.
EXCEPT_CASES = [
    ("extstor_erase", dict(memaddr="0x1000"), "after"),
    ("flasherase", dict(memlen="0x1000"), "after"),
    ("turn_blsecdld", dict(test_bl_secdld_type="1"), "after"),
]


@pytest.mark.parametrize("rig", EXT, indirect=True)
@pytest.mark.parametrize("word,bad,trace", EXCEPT_CASES)
def test_exception_in_the_guarded_call(rig, capfd, word, bad, trace):
    assert rig.loadpara() == 0
    logs(capfd)
    fields = dict(WORDS[word], **bad)
    assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == Tessary.LineExceptError
    err = capfd.readouterr().err.splitlines()
    text = "%s except, ret=0x00002004%s" % (word, thread_tag(0))
    at = [i for i, l in enumerate(err) if l.endswith(text)]
    assert len(at) == 1
    tb = [i for i, l in enumerate(err) if l.startswith("Traceback: ")]
    if trace is None:
        assert tb == []
    else:
        assert len(tb) == 1 and "TypeError: %s: " % word in err[tb[0]]
        assert (tb[0] < at[0]) == (trace == "before")
    assert line_free(0)
    # the line is claimable again at once
    assert Torvane.do_main(word, rig.cmdargs(0, **WORDS[word])) != Tessary.LineBusyError


# (word, the field left out)
MISSING = [("extstor_erase", "memlen"), ("extstor_erase", "memaddr"), ("flasherase", "memaddr"),
           ("flasherase", "memlen")] + [("turn_blsecdld", f) for f in WORDS["turn_blsecdld"]]


@pytest.mark.parametrize("rig", TWO, indirect=True)
@pytest.mark.parametrize("word,field", MISSING)
def test_missing_field_raises_before_the_line_checks(rig, capfd, word, field):
    assert rig.loadpara() == 0
    fields = dict(WORDS[word])
    del fields[field]
    logs(capfd)
    # a too large line number would be answered at the line check: the error comes first
    with pytest.raises(AttributeError):
        Torvane.do_main(word, rig.cmdargs(7, **fields))
    assert top(capfd) == ["do_main: cmd %s%s" % (word, thread_tag(7))]
    assert Torvane.GetProductLine().GetPLStat() == 0


@pytest.mark.parametrize("rig", TWO, indirect=True)
@pytest.mark.parametrize("word", sorted(WORDS))
def test_line_guards(rig, capfd, word):
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    logs(capfd)
    # too large, and absent (the default 4294967295)
    assert Torvane.do_main(word, rig.cmdargs(2, **WORDS[word])) == Tessary.LineNoNumError
    req = rig.cmdargs(0, **WORDS[word])
    del req.lineid
    assert Torvane.do_main(word, req) == Tessary.LineNoNumError
    assert top(capfd) == ["do_main: cmd %s%s" % (word, thread_tag(2)), failed(word, 0x2002, 2),
                          "do_main: cmd %s%s" % (word, thread_tag(4294967295)), failed(word, 0x2002, 4294967295)]
    # a claimed line
    line = pl.GetLineById(1)
    assert pl.TryLockLine(line) == 0
    try:
        assert Torvane.do_main(word, rig.cmdargs(1, **WORDS[word])) == Tessary.LineBusyError
        assert failed(word, 0x2003, 1) in top(capfd)
        assert line.IsBusy()
    finally:
        pl.UnLockLine(line)
    assert rig.boards[1].transcript() == []

