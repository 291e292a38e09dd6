"""A host that forks (a fork pool's worker, a process per fixture) while its
threads are inside the modules: the child gets the module lock free, no
call under way, no line claimed and none of the parent's ports, so that its
load, a burn on its own board and its normal end finish; the parent's own
work goes on.

Each case runs in a child interpreter, as a host script runs."""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# argv: the rig's folder, what a thread of the parent does when the main
# thread forks (WHILE). Prints what the forked child and the parent saw.
HOST = r"""
import json, os, sys, threading, time
sys.path.insert(0, sys.argv[1])
import Tessary, Torvane
import do_main_helpers
folder, WHILE = sys.argv[2], sys.argv[3]
rig = do_main_helpers.Rig(folder, lines=2, board_options=("--baud", 115200))
assert rig.loadpara() == 0
stop = threading.Event()
ready = threading.Event()
parent = {}

def hold_the_module_lock():
    Torvane.tGlobalLock.acquire()
    ready.set()
    time.sleep(1)
    Torvane.tGlobalLock.release()

def load_in_a_loop():
    loads = []
    while not stop.is_set():
        loads.append(rig.loadpara())
        ready.set()
    parent["loads"] = sorted(set(loads))

def burn():
    parent["burn"] = Torvane.do_main("burn", rig.cmdargs(0))

def burning():
    while not rig.boards[0].transcript("trigger"):
        time.sleep(0.01)
    ready.set()

work = {"the module lock held": hold_the_module_lock, "loads": load_in_a_loop, "a burn": burn}[WHILE]
thread = threading.Thread(target=work)
thread.start()
if WHILE == "a burn":
    burning()
ready.wait()
result = os.path.join(folder, "child.json")
pid = os.fork()
if pid == 0:
    child = {"load": rig.loadpara(), "busy": sorted(Torvane.tProductLine.GetBusyLineSet())}
    child["burn"] = Torvane.do_main("burn", rig.cmdargs(1))
    child["holds"] = rig.flash_holds(1)
    child["done"] = time.monotonic()
    with open(result, "w") as f:
        json.dump(child, f)
    # the boards and their folders are the parent's: the helpers' exit handlers leave them
    import atexit, dld_helpers, shutil
    dld_helpers.BOARD_DIRS.clear()
    atexit.unregister(shutil.rmtree)
    sys.exit(0)  # the normal end: exit handlers, finalisation
deadline = time.monotonic() + 60
while True:
    got, status = os.waitpid(pid, os.WNOHANG)
    if got:
        break
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        status = "hung"
        break
    time.sleep(0.05)
ended = time.monotonic()
stop.set()
thread.join()
child = json.load(open(result)) if os.path.exists(result) else {}
if "done" in child:
    child["ending"] = ended - child.pop("done")
child["status"] = status
if WHILE == "a burn":
    parent["holds"] = rig.flash_holds(0)
parent["load"] = rig.loadpara()
rig.close()
print(json.dumps({"child": child, "parent": parent}), flush=True)
"""

# What a thread of the parent does at the fork, and what the parent's work
# answers in the end.
WHILE = [
    ("the module lock held", {}),
    ("loads", {"loads": [0]}),
    ("a burn", {"burn": 0, "holds": True}),
]


@pytest.mark.parametrize("what, parent", WHILE, ids=[w for w, _ in WHILE])
def test_a_forked_child_loads_burns_and_ends(tmp_path, what, parent):
    host = subprocess.run([sys.executable, "-c", HOST, HERE, str(tmp_path), what], capture_output=True, text=True,
                          timeout=180, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    child = got["child"]
    assert child.get("status") == 0, got
    assert (child["load"], child["busy"], child["burn"], child["holds"]) == (0, [], 0, True), got
    # its exit handler waits for no call of the parent's threads
    assert child["ending"] < 10, got
    assert got["parent"] == dict(parent, load=0), got
