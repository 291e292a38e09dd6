"""The operator's Ctrl-C while the host's main thread is inside do_main: the
command stops at its line's next exchange, the line is released, the call
raises KeyboardInterrupt, and another thread's line burns on.

Each case runs in a child interpreter that sends itself SIGINT, as a
terminal does."""
import json
import os
import subprocess
import sys

import pytest

import Tessary

HERE = os.path.dirname(os.path.abspath(__file__))

# Burns line 0 on the main thread and line 1 on a thread over slow links
# (a burn takes seconds); a timer thread sends SIGINT at the moment argv[2]
# names. Prints what it saw as one JSON line.
HOST = r"""
import json, os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
rig = do_main_helpers.Rig(sys.argv[2], lines=2, board_options=("--baud", 115200), sizes={"system": 0x20000})
assert rig.loadpara() == 0
when = sys.argv[3]

def ctrl_c():
    if when == "burning":
        while not rig.boards[0].transcript("trigger"):
            time.sleep(0.01)
    else:
        time.sleep(0.3)
    os.kill(os.getpid(), signal.SIGINT)

other = {}
def burn_other():
    other["answer"] = Torvane.do_main("burn", rig.cmdargs(1))
    other["seconds"] = time.monotonic() - start

start = time.monotonic()
worker = threading.Thread(target=burn_other)
worker.start()
threading.Thread(target=ctrl_c, daemon=True).start()
out = {}
try:
    out["answer"] = Torvane.do_main("burn", rig.cmdargs(0))
except KeyboardInterrupt:
    out["answer"] = "KeyboardInterrupt"
out["seconds"] = time.monotonic() - start
out["busy"] = sorted(Torvane.tProductLine.GetBusyLineSet() - {1})
out["holds"] = rig.flash_holds(0)
worker.join()
out["other"] = other
out["other_holds"] = rig.flash_holds(1)
out["again"] = Torvane.do_main("burnag", rig.cmdargs(0))
rig.close()
print(json.dumps(out), flush=True)
"""


@pytest.mark.parametrize("when", ["connecting", "burning"])
def test_ctrl_c_stops_the_main_threads_burn(tmp_path, when):
    host = subprocess.run([sys.executable, "-c", HOST, HERE, str(tmp_path), when], capture_output=True, text=True,
                          timeout=180, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    assert got["answer"] == "KeyboardInterrupt"
    # well before the burn would end: the other line, as long a burn, runs on
    assert got["seconds"] < got["other"]["seconds"] / 2, got
    assert got["busy"] == []
    assert got["holds"] is False
    assert got["other"]["answer"] == 0 and got["other_holds"] is True
    assert got["again"] != Tessary.LineBusyError
