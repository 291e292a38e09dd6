"""memread, memwrite and extstor_read through do_main against boardsim:
writes read back from the simulated storages, the fields reaching the agent
as given, the line guards, a busy line and the exception clauses."""
import os

import pytest

import Tessary
import Torvane

import burn_helpers
from do_main_helpers import AP_BASE, Logs, rig, thread_tag  # noqa: F401
from do_main_line_helpers import line_ids, loaded, rig_param, texts  # noqa: F401

EXT_BASE = 0x90000000
EXT_SIZE = 0x40000
EXT = [rig_param(board_options=("--ext-stor", "EF:0x%x" % EXT_SIZE),
                 config={"storage_cfg": {"ext_stor_info": "NAME:EF,BASE_LNA:%x,BASE_SIZE:%x" % (EXT_BASE, EXT_SIZE)}})]


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_write_then_read_back_through_the_agent(loaded, tmp_path, capfd):
    rig, tag = loaded, thread_tag(1)
    data = os.urandom(0x300)
    ns = rig.cmdargs(1, memaddr=AP_BASE + 0x1000, wrdata=data, memwrf=None)
    assert Torvane.do_main("memwrite", ns) == 0
    assert texts(capfd) == ["do_main: cmd memwrite" + tag, "memwrite finish" + tag]
    assert burn_helpers.burned(rig.boards[1], "ap_flash", 0x1000, len(data)) == data

    # A file named by memwrf wins over wrdata.
    src = tmp_path / "src.bin"
    src.write_bytes(os.urandom(0x180))
    ns = rig.cmdargs(1, memaddr=AP_BASE + 0x2000, wrdata=b"\x55" * 4, memwrf=str(src))
    assert Torvane.do_main("memwrite", ns) == 0
    assert burn_helpers.burned(rig.boards[1], "ap_flash", 0x2000, 0x180) == src.read_bytes()
    texts(capfd)

    out = tmp_path / "mem.bin"
    ns = rig.cmdargs(1, memaddr=AP_BASE + 0x1000, memlen=len(data), memrbf=str(out))
    assert Torvane.do_main("memread", ns) == 0
    assert texts(capfd) == ["do_main: cmd memread" + tag, "memread finish" + tag]
    assert out.read_bytes() == data
    assert Torvane.tProductLine.GetPLStat() == 0


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_memread_in_64k_blocks_only_when_asked(loaded, tmp_path):
    rig = loaded
    board = rig.boards[0]
    data = os.urandom(0x10000)
    assert Torvane.do_main("memwrite", rig.cmdargs(0, memaddr=AP_BASE, wrdata=data, memwrf="")) == 0
    for flhstep64k, blocks in ((None, False), (0, False), (1, True)):
        before = len(board.transcript("block_read"))
        fields = {} if flhstep64k is None else {"flhstep64k": flhstep64k}
        out = tmp_path / ("r%s.bin" % flhstep64k)
        ns = rig.cmdargs(0, memaddr=AP_BASE, memlen=len(data), memrbf=str(out), **fields)
        assert Torvane.do_main("memread", ns) == 0
        assert out.read_bytes() == data
        assert (len(board.transcript("block_read")) > before) == blocks, flhstep64k


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_extstor_read_reads_the_named_storage(loaded, tmp_path, capfd):
    rig = loaded
    stored = os.urandom(EXT_SIZE)
    with open(os.path.join(rig.boards[0].dir, "ext_EF.bin"), "wb") as f:
        f.write(stored)
    out = tmp_path / "ext.bin"
    ns = rig.cmdargs(0, ext_stor_name="EF", memaddr=EXT_BASE + 0x3000, memlen=0x2000, memrbf=str(out))
    assert Torvane.do_main("extstor_read", ns) == 0
    tag = thread_tag(0)
    assert texts(capfd) == ["do_main: cmd extstor_read" + tag, "extstor_read finish" + tag]
    assert out.read_bytes() == stored[0x3000:0x5000]


def mem_requests(tmp_path):
    out, missing = str(tmp_path / "o.bin"), str(tmp_path / "missing.bin")
    rd = {"memaddr": AP_BASE, "memlen": 16, "memrbf": out}
    return [
        # word, lineid, fields, code, failure or exception text, trace printed
        ("memread", 2, rd, Tessary.LineNoNumError, "memread failed, ret=0x00002002", False),
        ("memwrite", None, {"memaddr": AP_BASE, "wrdata": b"1", "memwrf": None}, Tessary.LineNoNumError,
         "memwrite failed, ret=0x00002002", False),
        ("extstor_read", -1, rd, Tessary.LineNoNumError, "extstor_read failed, ret=0x00002002", False),
        ("memwrite", 0, {"memaddr": AP_BASE, "wrdata": b"", "memwrf": missing}, Tessary.FileNotExistErr,
         "memwrite failed, ret=0x00001000", False),
        ("extstor_read", 0, rd, Tessary.UnknownExtStorError, "extstor_read failed, ret=0x0000003f", False),
        ("extstor_read", 0, dict(rd, ext_stor_name="EX"), Tessary.UnknownExtStorError,
         "extstor_read failed, ret=0x0000003f", False),
        ("extstor_read", 0, dict(rd, ext_stor_name="EF", memaddr=EXT_BASE + EXT_SIZE), Tessary.ParameterError,
         "extstor_read failed, ret=0x00000002", False),
        # a field of the wrong type is refused before the line operation, named with the word
        ("memread", 0, dict(rd, memaddr="0x800000"), Tessary.LineExceptError, "memread except, ret=0x00002004", True),
        ("memwrite", 0, {"memaddr": AP_BASE, "wrdata": "text", "memwrf": None}, Tessary.LineExceptError,
         "memwrite except, ret=0x00002004", True),
        ("extstor_read", 0, dict(rd, ext_stor_name="EF", memlen="16"), Tessary.LineExceptError,
         "extstor_read except, ret=0x00002004", True),
    ]


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_failures_are_answered_with_their_code_and_release_the_line(loaded, tmp_path, capfd):
    rig = loaded
    before = line_ids()
    for word, lineid, fields, code, text, trace in mem_requests(tmp_path):
        ns = rig.cmdargs(0 if lineid is None else lineid, **fields)
        if lineid is None:
            del ns.lineid
        assert Torvane.do_main(word, ns) == code, (word, fields)
        err = capfd.readouterr().err
        got = Logs(err).texts(channel="VerodUze")
        tag = thread_tag(4294967295 if lineid is None else lineid)
        assert got == ["do_main: cmd %s" % word + tag, text + tag], (word, fields)
        assert ("TypeError" in err) == trace, (word, fields)
        assert Torvane.tProductLine.GetPLStat() == 0
    # the lines refused by number were never made
    assert line_ids() == sorted(set(before) | {0})


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_missing_field_raises_before_the_line_is_touched(loaded, tmp_path, capfd):
    rig = loaded
    sent = len(rig.boards[1].requests())
    for word, fields in (("memread", {"memaddr": AP_BASE, "memlen": 4}),
                         ("memwrite", {"memaddr": AP_BASE, "wrdata": b"1"}),
                         ("extstor_read", {"ext_stor_name": "EF", "memaddr": EXT_BASE, "memrbf": "x"})):
        with pytest.raises(AttributeError):
            Torvane.do_main(word, rig.cmdargs(1, **fields))
        assert texts(capfd) == ["do_main: cmd %s" % word + thread_tag(1)]
    assert len(rig.boards[1].requests()) == sent
    ns = rig.cmdargs(1, memaddr=AP_BASE, memlen=4, memrbf=str(tmp_path / "m.bin"))
    assert Torvane.do_main("memread", ns) == 0


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_busy_line_is_refused_at_once(loaded, tmp_path, capfd):
    rig = loaded
    pl = Torvane.GetProductLine()
    line = pl.GetLineById(1)
    assert pl.TryLockLine(line) == 0
    sent = len(rig.boards[1].requests())
    try:
        for word in ("memread", "memwrite", "extstor_read"):
            ns = rig.cmdargs(1, memaddr=AP_BASE, memlen=4, memrbf="m.bin", wrdata=b"1", memwrf=None)
            assert Torvane.do_main(word, ns) == Tessary.LineBusyError
            assert texts(capfd)[-1] == "%s failed, ret=0x00002003" % word + thread_tag(1)
        assert len(rig.boards[1].requests()) == sent
    finally:
        pl.UnLockLine(line)
