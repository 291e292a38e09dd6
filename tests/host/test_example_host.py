"""examples/burn_lines.py, the host an operator copies, run on a
pseudo-terminal of a given size and read as the operator's screen shows it
(a terminal emulator over everything it wrote): a view that fits is redrawn
in place and never pushed into the scrollback, one that does not is printed
as plain lines; the last summary names the failed lines with their stage and
text; Ctrl-C waits for the burning lines and prints every line's result."""
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

import pyte
import pytest

import burn_helpers
from do_main_helpers import rig  # noqa: F401

HOST = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples", "burn_lines.py")
COLS = 120
# A boot ROM that refuses the agent's Done: the agent fails while the line
# looks for an agent already running (download state 11).
AGENT_FAILS = ("--fault", "cmd=0x3a,kind=nack,state=bootrom")
VIEW_ROW = re.compile(r"^line +\d+  ")  # a row of the live view; the report's rows read "line N: "


class Terminal:
    """The host on a pseudo-terminal of `rows` rows, its output fed to a
    terminal emulator that keeps the rows scrolled off the top."""

    def __init__(self, tmp_path, args, rows):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, COLS, 0, 0))
        self.stderr = tmp_path / "host.err"
        with open(self.stderr, "wb") as err:
            self.proc = subprocess.Popen([sys.executable, HOST, *args], stdin=slave, stdout=slave, stderr=err,
                                         env=dict(os.environ, FLASH_LOG_LEVEL="critical"), start_new_session=True)
        os.close(slave)
        self.master = master
        self.raw = b""
        self.screen = pyte.HistoryScreen(COLS, rows, history=100000)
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

    def finish(self):
        self.read()
        code = self.proc.wait(60)
        os.close(self.master)
        return code

    def row(self, line):
        return "".join(line[x].data for x in range(COLS)).rstrip()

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
    failed = [r for r in shown if r.startswith("failed: ")]
    assert failed == ["failed: line %d at agentboot failed, re-syncing: 0x00000001 failed" % last], shown
    for n in range(last + 1):
        said = "success" if n < last else "failed"
        assert [r for r in text if r.startswith("line %d: " % n)] == ["line %d: result 0x%08x %s" % (
            n, 0 if n < last else 1, said)], n
    redraws = re.findall(rb"\x1b\[\d+A", term.raw)
    if fits:
        # redrawn in place: the scrollback holds no row of the view, the
        # screen each line's row once, with the failed line's stage
        assert redraws and not [r for r in scrolled if VIEW_ROW.match(r)]
        rows = [r for r in shown if VIEW_ROW.match(r)]
        assert [int(r.split()[1]) for r in rows] == list(range(last + 1))
        assert "agentboot failed, re-syncing" in rows[last]
    else:
        # plain lines: nothing redrawn, each line's row shown when it changed
        assert not redraws
        for n in range(last + 1):
            assert any(VIEW_ROW.match(r) and int(r.split()[1]) == n for r in text), n


@pytest.mark.parametrize("rig", [{"lines": 3, "board_options": ("--baud", 115200),
                                  "sizes": {"system": 0x20000}}], indirect=True)
def test_ctrl_c_waits_for_the_burning_lines_and_prints_their_results(rig, tmp_path):
    term = Terminal(tmp_path, [rig.tool.cfgfile, *(b.path for b in rig.boards)], rows=24)
    assert term.read(until=lambda text: re.search(r"system sending +[1-9]", text)), term.text()
    term.proc.send_signal(signal.SIGINT)
    assert term.finish() == 130
    err = term.stderr.read_text()
    assert "Traceback" not in err and "KeyboardInterrupt" not in err, err[-3000:]
    text = term.text().splitlines()
    assert any("stopping: lines still burning" in r for r in text)
    assert [r for r in text if re.match(r"line \d: ", r)] == [
        "line %d: result 0x00000000 success" % n for n in range(3)]
    assert all(rig.flash_holds(n) for n in range(3))
