"""One owner per serial port: a line holding its board's port keeps every
other opener out, another line of this process as much as another process;
the refused line answers ComOpenFailErr with a line naming the port, and the
board is burned once, by the owner."""
import errno
import os
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import Download
import Tessary
import Torvane

from burn_helpers import Board
from do_main_helpers import logs, rig  # noqa: F401
from tool_helpers import link_tree

HOLD = r"""
import sys
import Download
port = Download.SerialPort(sys.argv[1], 115200, 1.0)
print("held", flush=True)
sys.stdin.read()
"""


def refusal_names_port(capfd, path, holder):
    """A critical line names the port and who holds it."""
    return any(path in t and "held by another line or process (%s" % holder in t
               for t in logs(capfd).texts(level="CRITICAL"))


def descriptor_of(path):
    """The number of this process's descriptor on the device `path` names."""
    real = os.path.realpath(path)
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd) == real:
                return int(fd)
        except OSError:
            pass
    raise AssertionError("no descriptor on %s" % path)


def burns(board):
    return [e for e in board.events() if e.startswith("burn trigger")]


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 1}], indirect=True)
def test_second_line_on_a_held_port_is_refused(rig, capfd):
    """Line 1 is set up with line 0's port by mistake and starts while line 0
    burns: it is refused, line 0's burn goes on and the board holds it."""
    assert rig.loadpara() == 0
    board = rig.boards[0]
    results = {}
    first = threading.Thread(target=lambda: results.setdefault(0, Torvane.do_main("burn", rig.cmdargs(0))))
    first.start()
    deadline = time.monotonic() + 60
    while Torvane.GetDLDProcSize(0) == 0 and first.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert first.is_alive(), results
    capfd.readouterr()
    results[1] = Torvane.do_main("burn", rig.cmdargs(1, cli_port=board.path))
    refused_while_running = first.is_alive()
    first.join(120)
    assert results == {0: 0, 1: Tessary.ComOpenFailErr}
    assert refused_while_running
    assert refusal_names_port(capfd, board.path, "line 0 of this process")
    assert rig.flash_holds(0)
    assert len(burns(board)) == 2  # bootloader and system, by line 0 only


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_port_held_by_another_process(rig, capfd):
    assert rig.loadpara() == 0
    board = rig.boards[0]
    holder = subprocess.Popen([sys.executable, "-c", HOLD, board.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        capfd.readouterr()
        assert Torvane.do_main("burn", rig.cmdargs(0)) == Tessary.ComOpenFailErr
        assert refusal_names_port(capfd, board.path, "pid %d, %s -c" % (holder.pid, sys.executable))
        assert burns(board) == [] and board.requests() == []
    finally:
        holder.stdin.close()
        holder.wait(30)
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)


@pytest.mark.parametrize("held_by", ["this process", "another process"])
def test_a_refused_open_is_the_hosts_oserror(held_by):
    """The refusal reaches the host as an OSError of its errno and its text,
    which the host shows once: "[Errno 16] could not open port ..."."""
    board = Board()
    holder = Download.SerialPort(board.path, 115200, 1.0) if held_by == "this process" else subprocess.Popen(
        [sys.executable, "-c", HOLD, board.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if held_by == "another process":
            assert holder.stdout.readline().strip() == "held"
        with pytest.raises(OSError) as got:
            Download.SerialPort(board.path, 115200, 1.0)
        e = got.value
        assert (e.errno, e.strerror.startswith("could not open port %s: held by another line or process (" % board.path),
                str(e)) == (errno.EBUSY, True, "[Errno %d] %s" % (errno.EBUSY, e.strerror))
    finally:
        if held_by == "this process":
            holder.close()
        else:
            holder.stdin.close()
            holder.wait(30)
        board.close()


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_a_child_holding_a_copy_of_the_port_keeps_none_of_its_lock(rig):
    """A child started while the port was open keeps a copy of its
    descriptor (past its exec here: the slowest exec there is). The port,
    once closed, is free for the line's next command all the same."""
    assert rig.loadpara() == 0
    board = rig.boards[0]
    port = Download.SerialPort(board.path, 115200, 1.0)
    child = subprocess.Popen(["sleep", "120"], pass_fds=[descriptor_of(board.path)])
    try:
        port.close()
        assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
        assert rig.flash_holds(0)
    finally:
        child.kill()
        child.wait(30)


# An opener without privileges (a station's user; root passes TIOCEXCL).
UNPRIVILEGED = 65534
UNPRIVILEGED_OPEN = r"""
import os, sys
os.setgid(%d)
os.setuid(%d)
import Download
try:
    Download.SerialPort(sys.argv[1], 115200, 1.0).close()
    print("opened")
except Exception as e:
    print("refused", e)
""" % (UNPRIVILEGED, UNPRIVILEGED)


def modules_for_another_user():
    """A tool folder of this process's modules that the unprivileged user can
    reach and read (the build's may lie in a folder only its owner enters);
    the test is skipped, saying why, where none can be made."""
    base = tempfile.gettempdir()  # the test's own: removed when it ends
    os.chmod(base, 0o711)
    folder = base
    while True:
        if not os.stat(folder).st_mode & 0o001:
            pytest.skip(f"user {UNPRIVILEGED} cannot enter {folder}, where the test's temporary folder lies")
        if folder == os.path.dirname(folder):
            break
        folder = os.path.dirname(folder)
    tool = link_tree(os.path.dirname(Download.__file__), os.path.join(base, "modules"))
    for root, dirs, files in os.walk(tool):
        os.chmod(root, 0o755)
        for name in files:
            if not os.stat(os.path.join(root, name)).st_mode & 0o004:
                pytest.skip(f"user {UNPRIVILEGED} cannot read {os.path.join(root, name)}")
    return tool


def unprivileged_open(path, tool):
    p = subprocess.run([sys.executable, "-c", UNPRIVILEGED_OPEN, path], capture_output=True, text=True,
                       timeout=60, cwd=tool, env=dict(os.environ, PYTHONPATH=tool))
    assert p.returncode == 0 and p.stdout.strip(), f"the child as user {UNPRIVILEGED} failed: {p.stderr}"
    return p.stdout.strip()


@pytest.mark.skipif(os.geteuid() != 0, reason="takes root to drop to another user")
def test_a_holder_killed_leaves_the_port_free_at_once():
    tool = modules_for_another_user()
    board = Board()
    try:
        os.chmod(board.path, 0o666)
        holder = subprocess.Popen([sys.executable, "-c", HOLD, board.path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            assert holder.stdout.readline().strip() == "held"
            assert unprivileged_open(board.path, tool).startswith("refused")
        finally:
            holder.kill()
            holder.wait(30)
        assert unprivileged_open(board.path, tool) == "opened"
    finally:
        board.close()
