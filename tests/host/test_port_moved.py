"""A line's port name that comes to name another board in the middle of a
burn: the line works on the board it opened at the command's start, or the
command fails. It never answers 0 unless that first board holds its images,
and the other board hears nothing from the command.

The name is a link the test moves from board A to board B as A shows a step
after which the line would have reopened its port by name: A starting its
agent (its answer to the agent body's Done comes late, and the agent's rate
follows) or A let out of its reset into download mode (the line's reset)."""
import os
import threading
import time

import pytest

import Tessary
import Torvane

import burn_helpers as bh
from do_main_helpers import AP_BASE, Rig
from do_main_line_helpers import PINS

# A's answer to the agent body's Done a second late: the agent runs from
# there, and the line is still waiting for the answer when the link moves.
LATE_DONE = ("--fault", "cmd=0x3a,kind=late,count=1,skip=1,state=bootrom,arg=1000")
# (the step of A that moves the link, A's options, B's options)
POINTS = {
    "agent-started": ("state agent", LATE_DONE, ("--start-in-agent",)),
    "reset-pins": ("reset download", PINS, PINS),
}
ROWS = [pytest.param(point, reset, road, id="%s-reset%d-%s" % (point, reset, road))
        for point in POINTS for reset in (0, 1) for road in ("do_main", "line")]


class MovingLink:
    """A link at `path` naming board `a`, moved to `b` once `a` logs an event
    beginning with `step` (its events from its start left out)."""

    def __init__(self, path, a, b, step):
        self.path, self.a, self.b, self.step = path, a, b, step
        self.start = len(a.events())
        os.symlink(a.path, path)
        self.moved = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            if any(e.startswith(self.step) for e in self.a.events()[self.start:]):
                os.symlink(self.b.path, self.path + ".new")
                os.replace(self.path + ".new", self.path)
                self.moved.set()
                return
            time.sleep(0.005)

    def close(self):
        self.stop.set()
        self.thread.join(30)


def holds(board, images):
    """Whether `board`'s AP flash holds every (burn address, body) of `images`."""
    if not os.path.exists(os.path.join(board.dir, "ap_flash.bin")):
        return False
    return all(bh.burned(board, "ap_flash", addr - AP_BASE, len(body)) == body for addr, body in images)


def untouched(board):
    return board.requests() == [] and not os.path.exists(os.path.join(board.dir, "ap_flash.bin"))


def burn_through_do_main(tmp_path, link, reset):
    rig = Rig(tmp_path / "tool", lines=1, boards=0)
    try:
        assert rig.loadpara() == 0
        ret = Torvane.do_main("burn", rig.cmdargs(0, cli_port=link, reset=reset))
        return ret, [(rig.tool.burnaddr[i], rig.tool.bodies[i]) for i in ("bootloader", "system")]
    finally:
        rig.close()


def burn_through_the_line(tmp_path, link, reset):
    bh.default_windows()
    imgs = bh.Images()
    imgs.publish()
    line = Torvane.FlashOperation("Moved%d" % reset)
    line.SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
    port = type("Named", (), {"path": link})
    args = bh.line_args(port, agbaud=921600)
    args.reset = reset
    ret = line.Burn(args)
    return ret, [(i.burnaddr, imgs.bodies[i.imgtype]) for i in imgs.main if i.burnaddr < bh.CP_BASE]


@pytest.mark.parametrize("point,reset,road", ROWS)
def test_a_port_name_moved_mid_burn(tmp_path, point, reset, road):
    step, a_options, b_options = POINTS[point]
    a, b = bh.Board(*a_options), bh.Board(*b_options)
    link = MovingLink(str(tmp_path / "ttyLINE"), a, b, step)
    try:
        burn = burn_through_do_main if road == "do_main" else burn_through_the_line
        ret, images = burn(tmp_path, link.path, reset)
        assert link.moved.is_set(), "A never showed %r: %s" % (step, a.events()[-20:])
        if ret == 0:
            assert holds(a, images), "answered 0; A: %s" % a.events()[-20:]
        assert untouched(b), "B heard the command (0x%x): %s" % (ret, b.events()[-20:])
    finally:
        link.close()
        a.close()
        b.close()
