"""A host process that dies in the middle of a burn takes its boards along:
no boardsim of it keeps running and none of its board folders stays."""
import os
import signal
import subprocess
import sys
import time

from do_main_helpers import running

HERE = os.path.dirname(os.path.abspath(__file__))

# A host burning one line from a board on a slow link; it prints the board's
# pid and folder, then burns until it is killed.
HOST = r"""
import sys
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
rig = do_main_helpers.Rig(sys.argv[2], lines=1,
                          board_options=("--baud", 115200), sizes={"bootloader": 0x20000})
assert rig.loadpara() == 0
board = rig.boards[0]
print(board.proc.pid, board.dir, flush=True)
Torvane.do_main("burn", rig.cmdargs(0))
"""


def wait_until(cond, seconds):
    end = time.monotonic() + seconds
    while not cond() and time.monotonic() < end:
        time.sleep(0.05)
    return cond()


def test_a_host_killed_mid_burn_leaves_no_board_and_no_folder(tmp_path):
    host = subprocess.Popen([sys.executable, "-c", HOST, HERE, str(tmp_path)], stdout=subprocess.PIPE, text=True)
    try:
        pid, folder = host.stdout.readline().split()
        pid = int(pid)
        events = os.path.join(folder, "events.log")

        def burning():
            with open(events) as f:
                return any(line.startswith("burn trigger") for line in f)

        assert wait_until(burning, 60), "the burn never started"
        host.send_signal(signal.SIGKILL)
        host.wait()
        assert wait_until(lambda: not running(pid), 10), "boardsim outlived its host"
        assert wait_until(lambda: not os.path.exists(folder), 10), "the board's folder stayed"
    finally:
        host.kill()
        host.wait()
        host.stdout.close()
