"""detect, query_agdld and rst2dldboot through do_main against boardsim:
the idle probe, the agent-download status in the host's own record, the
reset into download mode over the assist second port, and the record tests,
guards and exception clauses of the three words."""
import pytest

import Tessary
import Torvane

from do_main_helpers import Logs, logs, rig, thread_tag  # noqa: F401
from do_main_line_helpers import line_ids, loaded, rig_param, texts  # noqa: F401

TWO = [rig_param()]
ASSIST_CMD = "at+qvrst=delay,201"


def query(rig, lineid):
    rec = Torvane.QueryAgDldClass()
    assert Torvane.do_main("query_agdld", rig.cmdargs(lineid, tQueryAgDld=rec)) == 0
    return rec


class NotedStatus(Torvane.QueryAgDldClass):
    """A host's query record whose status setter only notes what it is given."""

    def __init__(self):
        super().__init__()
        self.given = []

    @property
    def AgDownloadStatusVar(self):
        return Torvane.QueryAgDldClass.AgDownloadStatusVar.__get__(self)

    @AgDownloadStatusVar.setter
    def AgDownloadStatusVar(self, v):
        self.given.append(v)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_agent_status_follows_the_line(loaded, capfd):
    rig, tag = loaded, thread_tag(1)
    rec = query(rig, 1)
    assert (rec.AgDownloadStatusVar, rec.GetAgDldValid()) == (Torvane.AgNotDownloadStatus, 0)
    assert texts(capfd) == ["do_main: cmd query_agdld" + tag]

    assert Torvane.do_main("burnag", rig.cmdargs(1)) == 0
    rec = query(rig, 1)
    assert (rec.AgDownloadStatusVar, rec.GetAgDldValid()) == (Torvane.AgDownloadStatus, 1)
    assert query(rig, 0).AgDownloadStatusVar == Torvane.AgNotDownloadStatus  # the other line
    # a host subclass's setter takes the answer, and nothing else writes its record
    noted = NotedStatus()
    assert Torvane.do_main("query_agdld", rig.cmdargs(1, tQueryAgDld=noted)) == 0
    assert noted.given == [Torvane.AgDownloadStatus] and noted.GetAgDldValid() == 0

    # the idle probe resets the board: the agent is gone
    logs(capfd)
    assert Torvane.do_main("detect", rig.cmdargs(1)) == 0
    assert texts(capfd) == ["do_main: cmd detect" + tag]
    assert query(rig, 1).GetAgDldValid() == 0
    assert Torvane.tProductLine.GetPLStat() == 0


@pytest.mark.parametrize("rig", [rig_param(board_options=("--fault", "cmd=preamble,kind=silence,count=0"))],
                         indirect=True)
def test_detect_on_a_board_that_does_not_answer(loaded, capfd):
    rig = loaded
    ret = Torvane.do_main("detect", rig.cmdargs(0))
    assert ret != 0
    assert texts(capfd) == ["do_main: cmd detect" + thread_tag(0), "detect failed, ret=0x%08x" % ret + thread_tag(0)]
    assert Torvane.tProductLine.GetPLStat() == 0


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_record_words_test_their_record_before_anything_else(loaded, capfd):
    rig = loaded
    pl = Torvane.tProductLine
    before = line_ids()
    cases = [
        ("query_agdld", "query_agdld failed, ret=0x00000002"),
        ("rst2dldboot", "rst2dldboot failed, tRst2DldInfo not exist, ret=0x00000002"),
    ]
    for word, text in cases:
        for lineid in (0, 2, None):  # in range, beyond the lines, absent
            ns = rig.cmdargs(0 if lineid is None else lineid)
            if lineid is None:
                del ns.lineid
            assert Torvane.do_main(word, ns) == Tessary.ParameterError
            tag = thread_tag(4294967295 if lineid is None else lineid)
            assert texts(capfd) == ["do_main: cmd %s" % word + tag, text + tag]
    assert line_ids() == before  # no line was made

    line = pl.GetLineById(1)
    assert pl.TryLockLine(line) == 0
    try:
        assert Torvane.do_main("query_agdld", rig.cmdargs(1)) == Tessary.ParameterError
        rec = Torvane.QueryAgDldClass()
        rec.AgDownloadStatusVar = 7
        assert Torvane.do_main("query_agdld", rig.cmdargs(1, tQueryAgDld=rec)) == Tessary.LineBusyError
        assert rec.AgDownloadStatusVar == 7  # untouched
        for word, field in (("detect", {}), ("rst2dldboot", {"tRst2DldInfo": Torvane.Rst2DldInfoClass()})):
            assert Torvane.do_main(word, rig.cmdargs(1, **field)) == Tessary.LineBusyError
            assert texts(capfd)[-1] == "%s failed, ret=0x00002003" % word + thread_tag(1)
    finally:
        pl.UnLockLine(line)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_line_guards(loaded, capfd):
    rig = loaded
    before = line_ids()
    fields = {"detect": {}, "query_agdld": {"tQueryAgDld": Torvane.QueryAgDldClass()},
              "rst2dldboot": {"tRst2DldInfo": Torvane.Rst2DldInfoClass()}}
    for word, f in fields.items():
        for lineid in (2, -1, None):
            ns = rig.cmdargs(0 if lineid is None else lineid, **f)
            if lineid is None:
                del ns.lineid
            assert Torvane.do_main(word, ns) == Tessary.LineNoNumError, (word, lineid)
            tag = thread_tag(4294967295 if lineid is None else lineid)
            assert texts(capfd)[-1] == "%s failed, ret=0x00002002" % word + tag
    assert line_ids() == before


class ClaimingStatus(Torvane.QueryAgDldClass):
    """A host's query record whose status setter claims the line it answers
    for, and notes whether it could."""

    def __init__(self, lineid):
        super().__init__()
        self.lineid, self.claims = lineid, []
        Torvane.QueryAgDldClass.AgDownloadStatusVar.__set__(self, Torvane.AgDownloadStatus)

    @property
    def AgDownloadStatusVar(self):
        return Torvane.QueryAgDldClass.AgDownloadStatusVar.__get__(self)

    @AgDownloadStatusVar.setter
    def AgDownloadStatusVar(self, v):
        pl = Torvane.GetProductLine()
        line = pl.GetLineById(self.lineid)
        got = pl.TryLockLine(line)
        if got == 0:
            pl.UnLockLine(line)
        self.claims.append(got)
        Torvane.QueryAgDldClass.AgDownloadStatusVar.__set__(self, v)


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_the_answer_reaches_the_host_after_the_word_let_its_line_go(loaded):
    # The record says downloaded, the line's agent is not: the status is answered.
    rig = loaded
    rec = ClaimingStatus(1)
    assert Torvane.do_main("query_agdld", rig.cmdargs(1, tQueryAgDld=rec)) == 0
    assert rec.claims == [0] and rec.AgDownloadStatusVar == Torvane.AgNotDownloadStatus


@pytest.mark.parametrize("rig", TWO, indirect=True)
class Sealed:
    """A host record that takes no attribute (None is refused before the line)."""
    __slots__ = ()


def test_query_record_that_cannot_take_the_field(loaded, capfd):
    rig = loaded
    assert Torvane.do_main("query_agdld", rig.cmdargs(0, tQueryAgDld=Sealed())) == Tessary.LineExceptError
    err = capfd.readouterr().err
    tag = thread_tag(0)
    got = [t.split("\n")[0] for t in Logs(err).texts(channel="VerodUze")]
    assert got == ["do_main: cmd query_agdld" + tag, "query_agdld except, ret=0x00002004" + tag]
    assert "AttributeError" in err and "AgDownloadStatusVar" in err  # the trace
    assert query(rig, 0).AgDownloadStatusVar == 0  # the line was released


ASSIST = [rig_param(board_options=("--assist-port", "--start-in-system"),
                    config={"control": {"assist_second_port_cmd": ASSIST_CMD}})]


@pytest.mark.parametrize("rig", ASSIST, indirect=True)
def test_rst2dldboot_resets_the_board_over_the_assist_port(loaded, capfd):
    rig = loaded
    board = rig.boards[0]
    assist = board.proc.stdout.readline().strip()
    rec = Torvane.Rst2DldInfoClass()
    ns = rig.cmdargs(0, tRst2DldInfo=rec, snd_ass_cli_port=assist)
    assert Torvane.do_main("rst2dldboot", ns) == 0
    assert texts(capfd) == ["do_main: cmd rst2dldboot" + thread_tag(0)]
    assert rec.GetAssSndPortCmdRspStr() == b"OK\r\nOK\r\n"  # the command goes twice
    assert "assist reset download" in board.events()
    # the board now sits in its boot ROM: the idle probe finds it
    assert Torvane.do_main("detect", rig.cmdargs(0)) == 0


@pytest.mark.parametrize("rig", ASSIST, indirect=True)
def test_a_hosts_own_steps_find_the_assist_port_in_its_record(loaded):
    # the line keeps the command's assist port; a host calling the line's
    # steps itself finds it in its record after one and hands it to the next
    rig = loaded
    board = rig.boards[0]
    assist = board.proc.stdout.readline().strip()
    line = Torvane.GetProductLine().GetLineById(0)
    a = Torvane.GetCopyFromPLArgs()
    a.LineId, a.cli_flag, a.snd_ass_cli_port = 0, 1, assist
    a.tRst2DldInfo = Torvane.Rst2DldInfoClass()
    assert line.DoRst2DldBootProc(a) == 0
    assert "assist reset download" in board.events()
    port = a.snd_ass_ser
    assert (port.port, port.is_open) == (assist, False)
    assert line.BootAssSndPortCfgOpen(a) == 0
    assert a.snd_ass_ser is port and port.is_open
    port.close()


@pytest.mark.parametrize("rig", [
    # boards in their system: neither case reaches a port
    rig_param(1, ("--start-in-system",), config={"control": {"detect": 1}}),
    rig_param(1, ("--start-in-system",),
              config={"control": {"assist_second_port_cmd": ASSIST_CMD}, "config": {"snd_ass_port_baud": 0}}),
], indirect=True)
def test_rst2dldboot_failures(loaded, capfd):
    rig = loaded
    rec = Torvane.Rst2DldInfoClass()
    ret = Torvane.do_main("rst2dldboot", rig.cmdargs(0, tRst2DldInfo=rec))
    out, err = capfd.readouterr()
    got = Logs(err).texts(channel="VerodUze")
    tag = thread_tag(0)
    if rig.tool.cp["control"].get("detect") == "1":
        assert ret == Tessary.AssSndComCmdFailErr
        assert got == ["do_main: cmd rst2dldboot" + tag, "rst2dldboot failed, ret=0x00001014" + tag]
    else:
        # a value error of the line operation: its text on standard output, nothing logged
        assert ret == Tessary.LineExceptError
        assert got == ["do_main: cmd rst2dldboot" + tag]
        assert out.splitlines() == ["Invalid baud rate: 0"]
    assert rec.GetAssSndPortCmdRspStr() == ""
    assert Torvane.tProductLine.GetPLStat() == 0


# a board in its system, so that the fixture does not probe it at this rate
@pytest.mark.parametrize("rig", [rig_param(1, ("--start-in-system",), config={"config": {"baud": 0}})], indirect=True)
def test_detect_reports_a_value_error_as_critical(loaded, capfd):
    rig = loaded
    assert Torvane.do_main("detect", rig.cmdargs(0)) == Tessary.LineExceptError
    out, err = capfd.readouterr()
    lines = Logs(err).lines
    assert ("VerodUze", "CRITICAL", " A value error occurred: Invalid baud rate: 0") in lines
    assert [t for c, lv, t in lines if c == "VerodUze" and lv == "ERROR"] == []  # no exception text
    assert out == ""
    assert Torvane.tProductLine.GetPLStat() == 0
