"""examples/burn_lines.py, the host an operator copies, run on a
pseudo-terminal of a given size and read as the operator's screen shows it
(a terminal emulator over everything it wrote): a view that fits is redrawn
in place and never pushed into the scrollback, one that does not is printed
as plain lines; the last summary names the failed lines with their stage and
text; Ctrl-C, typed on the terminal or come during the modules' import,
waits for the burning lines and prints every line's result. On a station
whose config.ini names a package, no line starts on images the package no
longer matches."""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time

import pyte
import pytest

import burn_helpers
from do_main_helpers import rig  # noqa: F401
from pkg_bench import AP_ADDR, BL_ADDR, CP_ADDR, Bench
from test_example_roads import shipped

HOST = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples", "burn_lines.py")
COLS = 120
# A boot ROM that refuses the agent's Done: the agent fails while the line
# looks for an agent already running (download state 11).
AGENT_FAILS = ("--fault", "cmd=0x3a,kind=nack,state=bootrom")
VIEW_ROW = re.compile(r"^line +\d+  ")  # a row of the live view; the report's rows read "line N: "
NACK = "failed: the board refused a command (NACK)"
LOG_ROW = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[")  # a line of the modules' log


def controlling_terminal():
    """In the host's new session: its standard input, the pseudo-terminal,
    becomes its controlling terminal, so that a Ctrl-C typed there reaches it."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """The host on a pseudo-terminal of `rows` rows, its output fed to a
    terminal emulator that keeps the rows scrolled off the top; its
    temporary folder is `tmp` of its own."""

    def __init__(self, tmp_path, args, rows, cols=COLS, as_documented=False):
        """as_documented: run as the host's docstring shows, standard error on
        the terminal too and the modules' log level left as it is."""
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.stderr = tmp_path / "host.err"
        self.tmp = tmp_path / "tmp"
        self.tmp.mkdir()
        self.cols = cols
        env = dict(os.environ, FLASH_LOG_LEVEL="critical", TMPDIR=str(self.tmp))
        if as_documented:
            env.pop("FLASH_LOG_LEVEL")
        with open(self.stderr, "wb") as err:
            self.proc = subprocess.Popen([sys.executable, HOST, *args], stdin=slave, stdout=slave,
                                         stderr=slave if as_documented else err, env=env, start_new_session=True,
                                         preexec_fn=controlling_terminal)
        os.close(slave)
        self.master = master
        self.raw = b""
        self.screen = pyte.HistoryScreen(cols, rows, history=100000)
        self.stream = pyte.ByteStream(self.screen)

    def read(self, until=None, timeout=300):
        """Feeds the emulator until `until` (a test of the screen's text) holds
        or the host ends; True when `until` held."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if until is not None and until(self.text()):
                return True
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:  # the host's end closed
                data = b""
            if not data:
                return False
            self.raw += data
            self.stream.feed(data)
        pytest.fail("the host ran past %d s; its screen:\n%s" % (timeout, "\n".join(self.shown())))

    def read_through(self, marker, timeout=300):
        """Feeds the emulator byte by byte up to the end of `marker`, leaving
        the rest of the host's output unread."""
        deadline = time.monotonic() + timeout
        while not self.raw.endswith(marker):
            assert time.monotonic() < deadline, "no %r in %d s" % (marker, timeout)
            data = os.read(self.master, 1)
            self.raw += data
            self.stream.feed(data)

    def drop(self):
        """What the host wrote and the terminal has not shown, lost (as a
        terminal that flushes its output on Ctrl-C loses it); waits for the
        host to have written something."""
        dropped = b""
        while select.select([self.master], [], [], 0 if dropped else 60)[0]:
            dropped += os.read(self.master, 65536)
        return dropped

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self):
        self.read()
        code = self.proc.wait(60)
        os.close(self.master)
        return code

    def row(self, line):
        return "".join(line[x].data for x in range(self.cols)).rstrip()

    def scrolled(self):
        return [self.row(line) for line in self.screen.history.top]

    def shown(self):
        return [r.rstrip() for r in self.screen.display]

    def text(self):
        return "\n".join(self.scrolled() + self.shown())


@pytest.mark.parametrize("rig,fits", [
    ({"lines": 4, "boards": 3}, True),
    ({"lines": 32, "boards": 31, "board_options": ("--baud", 921600),
      "sizes": {"bootloader": 0x2000, "system": 0x6000}}, False),
], ids=["4 lines in 24 rows", "32 lines in 24 rows"], indirect=["rig"])
def test_the_screen_shows_every_line_and_names_the_failed_one(rig, tmp_path, fits):
    bad = burn_helpers.Board(*AGENT_FAILS)
    try:
        last = len(rig.boards)
        term = Terminal(tmp_path, [rig.tool.cfgfile, *(b.path for b in rig.boards), bad.path], rows=24)
        assert term.finish() == 1, term.stderr.read_text()[-3000:]
    finally:
        bad.close()
    assert "Traceback" not in term.stderr.read_text()
    shown, scrolled, text = term.shown(), term.scrolled(), term.text().splitlines()
    # the last summary stands on the screen
    assert "%d lines: %d burned, 1 failed" % (last + 1, last) in shown
    # the line has ended: its agent no longer re-syncs; the NACK has a text
    failed = [r for r in shown if r.startswith("failed: ")]
    assert failed == ["failed: line %d at agentboot failed: 0x00000001 %s" % (last, NACK)], shown
    for n in range(last + 1):
        said = "success" if n < last else NACK
        assert [r for r in text if r.startswith("line %d: " % n)] == ["line %d: result 0x%08x %s" % (
            n, 0 if n < last else 1, said)], n
    rows = [r for r in text if VIEW_ROW.match(r)]
    # an 80-column terminal holds every row; no row shows a size before it is known
    assert rows and max(len(r) for r in rows) < 80, max(rows, key=len)
    assert not [r for r in rows if re.search(r"\b0 ?/ ?0\b", r)]
    redraws = re.findall(rb"\x1b\[\d+;1H", term.raw)  # rows put at their places
    if fits:
        # redrawn in place: the scrollback holds no row of the view, the
        # screen each line's row once, with the failed line's stage
        assert redraws and not [r for r in scrolled if VIEW_ROW.match(r)]
        rows = [r for r in shown if VIEW_ROW.match(r)]
        assert [int(r.split()[1]) for r in rows] == list(range(last + 1))
        assert "agentboot failed " in rows[last] and "re-syncing" not in rows[last]
    else:
        # plain lines: nothing redrawn, each line's row shown when it changed
        assert not redraws
        for n in range(last + 1):
            assert any(VIEW_ROW.match(r) and int(r.split()[1]) == n for r in text), n


@pytest.mark.parametrize("rig", [{"lines": 3, "board_options": ("--baud", 115200),
                                  "sizes": {"system": 0x20000}}], indirect=True)
def test_ctrl_c_typed_waits_for_the_burning_lines_and_prints_their_results(rig, tmp_path):
    term = Terminal(tmp_path, [rig.tool.cfgfile, *(b.path for b in rig.boards)], rows=24)
    assert term.read(until=lambda text: re.search(r"system sending +[1-9]", text)), term.text()
    # the terminal shows a drawing of the view up to a row's start; what
    # follows it is lost on the Ctrl-C typed a while later
    term.read_through(b"line  1")
    time.sleep(1.5)
    assert term.drop()
    term.type(b"\x03")
    assert term.finish() == 130
    err = term.stderr.read_text()
    assert "Traceback" not in err and "KeyboardInterrupt" not in err, err[-3000:]
    shown, text = term.shown(), term.text().splitlines()
    assert b"stopping: lines still burning" in term.raw
    # every later drawing stands in the view's place: the rows above it are
    # kept, the view holds each line once, with its end, and the head row
    # says that every line has ended
    assert [r for r in text if r.startswith("loaded ")], text
    rows = [r for r in shown if VIEW_ROW.match(r)]
    assert [int(r.split()[1]) for r in rows] == [0, 1, 2] and all(r.endswith("  success") for r in rows), shown
    assert [r for r in shown if "stop" in r and not VIEW_ROW.match(r)][-1].startswith("stopped, ")
    # and the report's rows hold nothing of an earlier drawing
    assert [r for r in text if re.match(r"line \d: ", r)] == [
        "line %d: result 0x00000000 success" % n for n in range(3)]
    assert "3 lines: 3 burned, 0 failed" in shown
    assert all(rig.flash_holds(n) for n in range(3))


CHILD = os.path.join(os.path.dirname(__file__), "example_host_child.py")


def host(args, tmp_path, child=(), level="critical"):
    """The host (or `child`, its script and arguments, running it) to its
    end, its output into pipes: (exit code, its standard output's lines, its
    standard error)."""
    env = dict(os.environ, FLASH_LOG_LEVEL=level)
    out = subprocess.run([sys.executable, *(child or (HOST,)), *args], capture_output=True, env=env, timeout=300)
    return out.returncode, out.stdout.decode(errors="replace").splitlines(), out.stderr.decode(errors="replace")


@pytest.mark.parametrize("rig", [{"lines": 2}], indirect=True)
def test_a_line_whose_do_main_raises_is_reported_failed(rig, tmp_path):
    # line 1's request is a record whose port the host cannot read
    code, out, err = host([rig.tool.cfgfile, *(b.path for b in rig.boards)], tmp_path, child=(CHILD, "line1-raises"))
    assert code == 1, out
    assert "Traceback" not in err, err[-3000:]
    assert out[-4:-1] == ["line 0: result 0x00000000 success", out[-3], "2 lines: 1 burned, 1 failed"]
    assert re.fullmatch(r"line 1: failed: do_main raised \w+Error: .+", out[-3]), out
    assert re.fullmatch(r"failed: line 1 at connecting: do_main raised \w+Error: .+", out[-1]), out


@pytest.mark.parametrize("rig", [{"lines": 4}], indirect=True)
@pytest.mark.parametrize("moment, started", [("import", 0), ("load-done", 0), ("line-start", 2)])
def test_ctrl_c_before_the_lines_run_ends_with_every_lines_result(rig, tmp_path, moment, started):
    code, out, err = host([rig.tool.cfgfile, *(b.path for b in rig.boards)], tmp_path, child=(CHILD, moment))
    assert code == 130, out
    assert "Traceback" not in err and "KeyboardInterrupt" not in err, err[-3000:]
    rows = [r for r in out if re.match(r"line \d: ", r)]
    assert rows == ["line %d: %s" % (n, "result 0x00000000 success" if n < started else "not started")
                    for n in range(4)]
    assert "4 lines: %d burned, 0 failed, %d not started" % (started, 4 - started) in out
    # the head counts no line burning that never started
    counts = [r for r in out if re.match(r"[\d.]+ s: ", r)]
    assert counts and all(int(r.split()[2]) <= started for r in counts), counts
    assert [n for n in range(4) if rig.flash_holds(n)] == list(range(started))


COUNT_ROW = re.compile(r"^([\d.]+) s: \d+ burning")


@pytest.mark.parametrize("rig", [{"lines": 2, "board_options": ("--baud", 115200),
                                  "sizes": {"system": 0x10000}}], indirect=True)
def test_after_ctrl_c_the_count_keeps_its_period(rig, tmp_path):
    # Ctrl-C as the second line starts; both lines burn for seconds more
    code, out, err = host([rig.tool.cfgfile, *(b.path for b in rig.boards)], tmp_path, child=(CHILD, "line-start"))
    assert code == 130, out[-20:]
    after = out[out.index("stopping: lines still burning"):]
    times = [float(COUNT_ROW.match(r)[1]) for r in after if COUNT_ROW.match(r)]
    span = times[-1] - times[0]
    assert span >= 2.0, after
    # a count on Ctrl-C, one every 2 s of the host's own clock, the last
    assert len(times) <= span / 2.0 + 3, "%d count rows in %.1f s" % (len(times), span)


@pytest.mark.parametrize("rig,missing", [({"lines": 4}, False), ({"lines": 4, "boards": 3}, True)],
                         ids=["every line burned", "a line's port missing"], indirect=["rig"])
def test_the_view_run_as_documented_holds_no_log_line(rig, tmp_path, missing):
    ports = [b.path for b in rig.boards] + ([str(tmp_path / "no-such-port")] if missing else [])
    term = Terminal(tmp_path, [rig.tool.cfgfile, *ports], rows=24, as_documented=True)
    assert term.finish() == (1 if missing else 0)
    text = term.text().splitlines()
    assert [r for r in text if VIEW_ROW.match(r)] and not [r for r in text if LOG_ROW.match(r)], text
    said = [r for r in text if r.startswith("the modules' log")]
    if not missing:
        # a run that succeeded removes its log, and says nothing of it
        assert said == [] and os.listdir(term.tmp) == [], text
        return
    # the one file left is named once, after the results, and holds the
    # failure's cause on the row of its time and level
    assert len(said) == 1 and text.index(said[0]) > text.index("4 lines: 3 burned, 1 failed"), text
    path = re.search(rb"the modules' log[^:]*: (\S+)", term.raw)[1].decode()
    assert os.listdir(term.tmp) == [os.path.basename(path)]
    log = open(path).read().splitlines()
    assert any(LOG_ROW.match(r) and " INFO " in r for r in log) and any("Burn OK!" in r for r in log)
    critical = [r for r in log if " CRITICAL" in r]
    assert critical and all(re.search(r" CRITICAL +A fatal error occurred: .*" + re.escape(ports[3]), r)
                            for r in critical), critical


@pytest.mark.parametrize("rig,line,said,cause", [
    # outside AP flash: refused before anything is burned
    ({"lines": 1, "config": {"system": {"burnaddr": "0xC00000"}}}, 0,
     "failed: line 0 at system failed: 0x00000098 failed: unknown image error", "outside ap_flash, not burned"),
    # a board that selects another image than the one sent
    ({"lines": 1, "board_options": ("--fault", "cmd=0x21,kind=wrongimage,state=agent")}, 0,
     "failed: line 0 at bootloader failed: 0x00000098 failed: unknown image error", "invalid, required ImageId"),
    # a fifth line of 32 with only four line_N_com entries
    ({"lines": 4, "boards": 5, "config": {"config": {"linenum": 32}}}, 4,
     "failed: line 4 at connecting: 0x00001010 failed: com open fail", "no line_4_com (port {port})"),
], ids=["burn address outside AP flash", "another image selected", "no line_N_com entry"], indirect=["rig"])
def test_a_refused_line_is_summarised_with_its_reason(rig, tmp_path, line, said, cause):
    code, out, err = host([rig.tool.cfgfile, *(b.path for b in rig.boards)], tmp_path, level="error")
    assert code == 1, out
    assert [r for r in out if r.startswith("failed: ")] == [out[-1]] and out[-1] == said, out
    assert not any(rig.flash_holds(line, images=(i,)) for i in ("bootloader", "system"))
    # the log holds the cause
    assert cause.format(port=rig.boards[line].path) in err, err[-3000:]


@pytest.mark.parametrize("changed", [False, True], ids=["the package drawn", "the package changed since"])
def test_a_station_with_a_package_burns_only_the_images_drawn_from_it(tmp_path, changed):
    board = burn_helpers.Board()
    try:
        bench = Bench(tmp_path, board, 0)  # pkgflag = 1, the draw road
        drawn = shipped("package_road.py", bench.cfg)
        assert drawn.returncode == 0, drawn.stdout + drawn.stderr
        drawn_refs = bench.refs
        if changed:
            bench.package(data_reps=40)  # a new download at the package's path
        code, out, err = host([bench.cfg, board.path], tmp_path, level="error")
        if not changed:
            assert code == 0, out
            for name, storage, addr, base in (("bl", "ap_flash", BL_ADDR, burn_helpers.AP_BASE),
                                              ("ap", "ap_flash", AP_ADDR, burn_helpers.AP_BASE),
                                              ("cp", "cp_flash", CP_ADDR, burn_helpers.CP_BASE)):
                assert burn_helpers.burned(board, storage, addr - base, len(drawn_refs[name])) == drawn_refs[name]
            return
        # refused before any line starts, the way out named
        assert code == 1, out
        assert not [r for r in out if r.startswith("line ")] and board.transcript() == [], out
        assert any("0x00001103" in r for r in out), out
        assert any("examples/package_road.py %s" % bench.cfg in r for r in out), out
    finally:
        board.close()
