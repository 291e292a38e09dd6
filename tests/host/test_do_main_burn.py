"""The burn words through do_main against boardsim: whole burns read back,
one image, the agent alone, failures with their texts, busy lines and the
exception clauses."""
import os
import sys
import time

import pytest

import Tessary
import Torvane

import burn_helpers
from do_main_helpers import Logs, rig, logs, thread_tag  # noqa: F401
from do_main_line_helpers import PIN_DIR, rig_param

TWO = [{"lines": 2}]
ERASED = b"\xff" * 16


def line_free():
    pl = Torvane.tProductLine
    return pl.GetPLStat() == 0 and pl.GetBusyLineSet() == set()


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_burn_fills_the_flash_and_logs_entry_and_release(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("burn", rig.cmdargs(1)) == 0
    assert rig.flash_holds(1)
    tag = thread_tag(1)
    assert logs(capfd).texts(channel="VerodUze") == ["do_main: cmd burn" + tag, "tProductLine.UnLockLine finish" + tag]
    assert line_free()
    # a second burn finds the agent running and burns again
    assert Torvane.do_main("burn", rig.cmdargs(1)) == 0 and rig.flash_holds(1)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_burnone_burns_only_its_image_and_burnag_none(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("burnone", rig.cmdargs(0, imgtype="system")) == 0
    assert rig.flash(0, "system") == rig.tool.bodies["system"]
    assert rig.flash(0, "bootloader")[:16] == ERASED
    assert logs(capfd).texts(channel="VerodUze") == ["do_main: cmd burnone" + thread_tag(0)]
    assert Torvane.do_main("burnag", rig.cmdargs(1)) == 0
    assert rig.flash(1, "system")[:16] == ERASED and rig.flash(1, "bootloader")[:16] == ERASED
    assert logs(capfd).texts(channel="VerodUze") == ["do_main: cmd burnag" + thread_tag(1)]
    assert line_free()


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_failures_are_logged_with_the_burn_text(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    cases = [
        ("burn", {"cli_port": "/dev/nonexistent-port"}, Tessary.ComOpenFailErr),
        ("burnag", {"cli_port": "/dev/nonexistent-port"}, Tessary.ComOpenFailErr),
        ("burnone", {"imgtype": "nothing"}, Tessary.UnknownImageError),
    ]
    for word, fields, code in cases:
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == code, word
        errors = logs(capfd).texts(channel="VerodUze", level="ERROR")
        assert errors == ["burn failed, ret=0x%08x%s" % (code, thread_tag(0))], word
        assert line_free()
    with pytest.raises(AttributeError):
        Torvane.do_main("burnone", rig.cmdargs(0))
    assert line_free()


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_a_claimed_line_answers_busy_at_once(rig, capfd):
    assert rig.loadpara() == 0
    pl = Torvane.tProductLine
    line = pl.GetLineById(0)
    assert pl.TryLockLine(line) == 0
    logs(capfd)
    try:
        for word, fields in (("burn", {}), ("burnone", {"imgtype": "system"}), ("burnag", {})):
            assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == Tessary.LineBusyError
            errors = logs(capfd).texts(channel="VerodUze", level="ERROR")
            assert errors == [t + thread_tag(0) for t in ("TryLockLine, thread stat busy", "burn failed, ret=0x00002003")]
        # another line runs meanwhile
        assert Torvane.do_main("burnag", rig.cmdargs(1)) == 0
        assert pl.GetBusyLineSet() == {0}
    finally:
        pl.UnLockLine(line)
    assert line_free()
    assert rig.flash(0, "system")[:16] == ERASED


@pytest.mark.parametrize("rig", [{"lines": 1, "config": {"config": {"baud": -5}}}], indirect=True)
def test_exception_clauses(rig, capfd):
    """A configured rate the port refuses raises inside the line operation."""
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("burn", rig.cmdargs(0)) == Tessary.LineExceptError
    got = logs(capfd)
    tag = thread_tag(0)
    assert got.texts(channel="VerodUze") == ["do_main: cmd burn" + tag, "burn except, ret=0x00002004" + tag,
                                             "tProductLine.UnLockLine finish" + tag]
    assert [t for t in got.other if "ValueError" in t and "Invalid baud rate" in t]
    assert line_free()
    # burnag: a ValueError is one line on standard output, nothing logged
    logs(capfd)
    assert Torvane.do_main("burnag", rig.cmdargs(0)) == Tessary.LineExceptError
    out = capfd.readouterr()
    assert out.out == "Invalid baud rate: 4294967291\n"  # the rate as the port sees it
    assert Logs(out.err).texts(channel="VerodUze") == ["do_main: cmd burnag" + tag]
    assert line_free()


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_a_nul_in_the_port_name_is_refused_and_nothing_burns(rig):
    """The board's own device name with a NUL and junk behind it names no
    port: its open fails (ValueError, as the host's open raises), and the
    line answers as for a port that does not open."""
    assert rig.loadpara() == 0
    for word in ("burn", "burnag"):
        ns = rig.cmdargs(0, cli_port=rig.boards[0].path + "\0junk")
        assert Torvane.do_main(word, ns) == Tessary.ComOpenFailErr, word
        assert line_free()
    assert rig.flash(0, "system")[:16] == ERASED and rig.flash(0, "bootloader")[:16] == ERASED


# A station's reset program: the board on --portnum into its boot ROM's
# download mode through its pins (boot pin low while the reset pin is pulsed).
RESET_PROGRAM = """#!%s
import os, socket, sys, time
dev = sys.argv[sys.argv.index("--portnum") + 1]
with open(os.path.join(os.path.dirname(sys.argv[0]), "runs"), "a") as f:
    f.write(dev + "\\n")
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
for msg in ("rts 1", "dtr 1", "dtr 0", "rts 0"):
    s.sendto(msg.encode(), os.path.join(%r, dev.replace("/", "_")))
    time.sleep(0.02)
"""


def power_on(board):
    """A new board put in the line's place: fresh from power-on in its boot
    ROM, no agent running."""
    import socket
    before = board.events().count("reset download")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    for msg in ("rts 1", "dtr 1", "dtr 0", "rts 0"):
        s.sendto(msg.encode(), os.path.join(PIN_DIR, board.path.replace("/", "_")))
    deadline = time.monotonic() + 5
    while board.events().count("reset download") == before:
        assert time.monotonic() < deadline
        time.sleep(0.01)


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
def test_swapped_boards_burn_with_an_external_reset_program_and_reset_1(rig, tmp_path):
    program = tmp_path / "reset.py"
    program.write_text(RESET_PROGRAM % (sys.executable, PIN_DIR))
    program.chmod(0o755)
    rig.tool.write({"control": {"externreset": str(program), "reset": 1}})
    assert rig.loadpara() == 0
    board = rig.boards[0]
    results = []
    for _ in range(3):
        power_on(board)
        results.append(Torvane.do_main("burn", rig.cmdargs(0)))
    assert results == [0, 0, 0]
    assert (tmp_path / "runs").read_text().splitlines() == [board.path] * 3
    assert rig.flash_holds(0)


# The boot ROM answers the agent download's preamble with its global reset.
GLOBAL_RESET = "cmd=preamble,kind=reset,count=0,skip=0,state=bootrom"
BOTH = {"step0_brompream_glbrst_brk": 0, "mului_burnag": 1}


class BurnAgRecord:
    """A host's burn-agent record: notes each set, and whether a line was
    claimed then (the command under way)."""

    def __init__(self, **fields):
        object.__setattr__(self, "sets", [])
        for name, value in fields.items():
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        when = "during" if Torvane.tProductLine.GetBusyLineSet() else "after"
        self.sets.append((name, value, when))
        object.__setattr__(self, name, value)


def burn_with_record(rig, road, board, record, norecovery):
    """A burn of line 0 on `board` carrying `record` as its tBurnAgInfo:
    through do_main, or the line object's call on a copy of the loaded
    parameters; its answer."""
    fields = {"mului_norecovery": 1} if norecovery else {}
    if road == "do_main":
        return Torvane.do_main("burn", rig.cmdargs(0, cli_port=board.path, tBurnAgInfo=record, **fields))
    args = Torvane.GetCopyFromPLArgs()
    args.LineId, args.cli_flag, args.cli_port, args.tBurnAgInfo = 0, 1, board.path, record
    for name, value in fields.items():
        setattr(args, name, value)
    assert args.tBurnAgInfo is record
    return Torvane.GetProductLine().GetLineById(0).Burn(args)


REPORTED = [("step0_brompream_glbrst_brk", 1, "after")]


# (road, the record's fields, mului_norecovery given, the record's sets)
@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("road,fields,norecovery,sets", [
    ("do_main", BOTH, True, REPORTED),
    ("line", BOTH, True, REPORTED),
    ("do_main", {"step0_brompream_glbrst_brk": 0}, True, []),
    ("line", {"step0_brompream_glbrst_brk": 0}, True, []),
    # a request's record is taken only beside mului_norecovery
    ("do_main", BOTH, False, []),
], ids=["do_main", "line", "do_main-no-mului_burnag", "line-no-mului_burnag", "do_main-no-mului_norecovery"])
def test_a_global_reset_in_the_agent_download_is_reported_into_the_burn_agent_record(rig, road, fields, norecovery,
                                                                                     sets):
    assert rig.loadpara() == 0
    board = burn_helpers.Board("--fault", GLOBAL_RESET)
    try:
        Torvane.GetProductLine().GetLineById(0).SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
        record = BurnAgRecord(**fields)
        assert burn_with_record(rig, road, board, record, norecovery) == Tessary.DownloadBreakError
    finally:
        board.close()
    assert record.sets == sets
