"""Which board a line reaches when config.ini leaves a line_N_com out: a
line's entry is the one numbered as the line, whatever lies before it in the
list. Four boards, one line without an entry at the start, in the middle or
at the end; each line's port from config.ini or from the command line. A
line with an entry reaches its own board and no other; a line without one
fails at once, naming its own missing entry, and reaches no board."""
import types

import pytest

import Tessary
import Torvane

from do_main_helpers import Rig, logs
from do_main_line_helpers import PINS

LINES = 4
ASSIST_CMD = "at+qvrst=delay,201"
GAPS = {"start": 0, "middle": 1, "end": 3}
# What a board notes as it answers the host's link or assist port.
HEARD = ("preamble ", "rx ", "assist ")


class Lines:
    """Four boards with assist ports, config.ini naming each board's ports
    on the line of its number but for the line `gap`."""

    def __init__(self, root, gap):
        self.rig = Rig(root, lines=LINES, board_options=PINS + ("--assist-port",),
                       config={"control": {"assist_second_port_cmd": ASSIST_CMD}})
        self.gap = gap
        self.assist = [b.proc.stdout.readline().strip() for b in self.rig.boards]
        cfg = self.rig.tool.cp["config"]
        for n, board in enumerate(self.rig.boards):
            cfg["line_%d_com" % n] = board.path
            cfg["line_%d_snd_ass_com" % n] = self.assist[n]
        del cfg["line_%d_com" % gap]
        self.rig.tool.write({})
        assert self.rig.loadpara() == 0
        assert [l.idx for l in self.rig.loaded.lineconfig.tLineList] == [n for n in range(LINES) if n != gap]

    def request(self, lineid, cli, **fields):
        """A command's request on `lineid`; with `cli` its ports come from the
        command line (config.ini then names no port of the line's board)."""
        if cli:
            return self.rig.cmdargs(lineid, snd_ass_cli_port=self.assist[lineid], **fields)
        return types.SimpleNamespace(lineid=lineid, cli_flag=0, **fields)

    def mark(self):
        """Where each board's event log stands now."""
        self.marks = [len(b.events()) for b in self.rig.boards]

    def heard(self):
        """The numbers of the boards that answered a preamble, a request or
        the assist command since the last mark. (Pin changes are left out: a
        board takes them from a socket of its own when it next looks, which
        may be after the command that sent them has ended.)"""
        return [n for n, b in enumerate(self.rig.boards)
                if any(e.startswith(HEARD) for e in b.events()[self.marks[n]:])]

    def close(self):
        self.rig.close()


@pytest.fixture
def lines(tmp_path, request):
    ls = Lines(tmp_path, request.param)
    yield ls
    ls.close()


def missing(capfd, lineid):
    """Whether the log since the last read names the line's own missing entry."""
    return any("no line_%d_com" % lineid in t for t in logs(capfd).texts(level="ERROR"))


@pytest.mark.parametrize("cli", [False, True], ids=["ports from config.ini", "ports from the command line"])
@pytest.mark.parametrize("lines", GAPS.values(), ids=GAPS.keys(), indirect=True)
def test_each_line_reaches_its_own_board_only(lines, cli, capfd):
    for n in range(LINES):
        lines.mark()
        logs(capfd)
        ret = Torvane.do_main("detect", lines.request(n, cli))
        if n == lines.gap:
            assert ret == Tessary.ComOpenFailErr
            assert missing(capfd, n)
            assert lines.heard() == [], n
        else:
            assert ret == 0, n
            assert lines.heard() == [n]


# Every road that names a line's port: the burn, the single-image burn, the
# agent-only connect, the agent commands' connect, the idle probe and the
# assist port. (word, its request fields, code for a line without an entry)
ROADS = [
    ("burn", lambda: {}, Tessary.ComOpenFailErr),
    ("burnone", lambda: {"imgtype": "system"}, Tessary.ComOpenFailErr),
    ("burnag", lambda: {}, Tessary.ComOpenFailErr),
    ("efuseread", lambda: {"efuserbf": "fuse.bin"}, Tessary.ComOpenFailErr),
    ("detect", lambda: {}, Tessary.ComOpenFailErr),
    ("rst2dldboot", lambda: {"tRst2DldInfo": Torvane.Rst2DldInfoClass()}, Tessary.LineNoNumError),
]


@pytest.mark.parametrize("lines", [GAPS["middle"]], ids=["middle"], indirect=True)
@pytest.mark.parametrize("word,fields,refused", ROADS, ids=[r[0] for r in ROADS])
def test_every_road_takes_the_lines_own_entry(lines, word, fields, refused, capfd, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    lines.mark()
    logs(capfd)
    assert Torvane.do_main(word, lines.request(1, False, **fields())) == refused
    assert missing(capfd, 1)
    assert lines.heard() == []
    assert Torvane.do_main(word, lines.request(2, False, **fields())) == 0
    assert lines.heard() == [2], [b.events()[m:] for b, m in zip(lines.rig.boards, lines.marks)]
    if word == "burn":
        assert [n for n in range(LINES) if lines.rig.flash_holds(n)] == [2]
