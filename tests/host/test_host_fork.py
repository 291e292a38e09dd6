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


# What every host below starts with: the modules, and a child's end within a bound.
PRELUDE = r"""
import json, os, sys, threading, time
sys.path.insert(0, sys.argv[1])
import Quillet, Torvane, do_main_helpers

def end_of(pid, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        got, status = os.waitpid(pid, os.WNOHANG)
        if got:
            return status
        time.sleep(0.02)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"
"""


def run_host(script, *argv, timeout=120):
    """The script in a host interpreter of its own; its last line, read as JSON."""
    host = subprocess.run([sys.executable, "-c", script, HERE, *argv], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    return json.loads(host.stdout.splitlines()[-1])


# argv: the rig's folder, the lock (LOCK). One thread holds the lock and forks
# while another thread's fork is under way; each child works with every lock
# of the process. Prints each thread's and each child's end.
TWO_FORKS = PRELUDE + r"""
folder, LOCK = sys.argv[2], sys.argv[3]
rig = do_main_helpers.Rig(folder, lines=1, boards=0)
assert rig.loadpara() == 0
pl = Torvane.tProductLine
take, give = {"tGlobalLock": (Torvane.tGlobalLock.acquire, Torvane.tGlobalLock.release),
              "PLLock": (pl.PLLock, pl.PLUnLock), "ImageLock": (pl.ImageLock, pl.ImageUnLock)}[LOCK]

def child(held):
    # the forking thread's own hold is the child's; the other thread's is gone
    if held:
        give()
    ok = rig.loadpara() == 0 and pl.GetLineById(0) is not None and pl.GetPLStat() == 0
    take()
    give()
    os._exit(0 if ok else 1)

pids = {}
def fork(name, held):
    pid = os.fork()
    if pid == 0:
        child(held)
    pids[name] = pid

holding = threading.Event()
def holder():
    take()
    holding.set()
    time.sleep(0.3)  # the other thread's fork is under way
    fork("holder", True)
    give()

def other():
    holding.wait()
    fork("other", False)

threads = [threading.Thread(target=holder, daemon=True), threading.Thread(target=other, daemon=True)]
for t in threads:
    t.start()
for t in threads:
    t.join(20)
ends = {"threads": [t.is_alive() for t in threads]}
ends.update((name, end_of(pid)) for name, pid in pids.items())
print(json.dumps(ends), flush=True)
os._exit(0)  # a hung fork leaves its thread behind
"""


@pytest.mark.parametrize("lock", ["tGlobalLock", "PLLock", "ImageLock"])
def test_two_threads_fork_at_once_while_one_holds_a_lock(tmp_path, lock):
    ends = run_host(TWO_FORKS, str(tmp_path), lock)
    assert ends == {"threads": [False, False], "holder": 0, "other": 0}, ends


# argv: the rig's folder, the moment of the fork (AT). A thread burns line 0;
# the main thread forks an idle worker at that moment, and burns the line
# again while the worker lives. Prints the burns, what the flash holds and
# the descriptors of the line's port the worker had.
PORT_FORK = PRELUDE + r"""
import subprocess
folder, AT = sys.argv[2], sys.argv[3]
rig = do_main_helpers.Rig(folder, lines=1, board_options=("--baud", 115200))
assert rig.loadpara() == 0
port = rig.boards[0].path

def port_fds(skip=()):
    fds = []
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + name) == port and int(name) not in skip:
                fds.append(int(name))
        except OSError:
            pass
    return fds

own = set(port_fds())  # the rig's own
if AT == "an open waits":
    # another opener holds the port's lock for 0.3 s
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys, time\n"
                               "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\nprint(flush=True)\ntime.sleep(0.3)", port],
                              stdout=subprocess.PIPE)
    holder.stdout.readline()
burns = []
first = threading.Thread(target=lambda: burns.append(Torvane.do_main("burn", rig.cmdargs(0))))
first.start()
deadline = time.monotonic() + 20
if AT == "an open waits":
    while not port_fds(own) and time.monotonic() < deadline:
        time.sleep(0.001)
else:
    while not rig.boards[0].transcript("trigger") and time.monotonic() < deadline:
        time.sleep(0.01)
seen = os.path.join(folder, "worker.json")
go_r, go_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(go_w)
    with open(seen, "w") as f:
        json.dump(len(port_fds(own)), f)
    os.read(go_r, 1)  # an idle worker, until the parent is done
    os._exit(0)
os.close(go_r)
first.join(60)
burns.append(Torvane.do_main("burn", rig.cmdargs(0)))
os.close(go_w)
out = {"burns": burns, "holds": rig.flash_holds(0), "worker": end_of(pid),
       "worker's port descriptors": json.load(open(seen)) if os.path.exists(seen) else None}
rig.close()
print(json.dumps(out), flush=True)
"""


@pytest.mark.parametrize("at", ["an open waits", "a burn's trigger"])
def test_a_worker_forked_at_a_line_keeps_none_of_its_port(tmp_path, at):
    got = run_host(PORT_FORK, str(tmp_path), at)
    assert got == {"burns": [0, 0], "holds": True, "worker": 0, "worker's port descriptors": 0}, got


# A thread opens and closes a port in a loop; the main thread forks children
# meanwhile, each of which counts the descriptors it has that reach the port.
# Prints the counts seen.
OPENS_FORKS = PRELUDE + r"""
import pty
import Download
master, slave = pty.openpty()
port = os.ttyname(slave)
os.close(slave)
stop = threading.Event()
def opens():
    p = Download.SerialPort(port, 115200, 0.1)
    p.close()
    while not stop.is_set():
        p.open()
        p.close()
opener = threading.Thread(target=opens)
opener.start()
seen = {}
until = time.monotonic() + float(os.environ.get("FORKS_FOR", "4"))
while time.monotonic() < until:
    pid = os.fork()
    if pid == 0:
        held = 0
        for name in os.listdir("/proc/self/fd"):
            try:
                held += os.readlink("/proc/self/fd/" + name) == port
            except OSError:
                pass
        os._exit(held)
    end = end_of(pid, limit=10)
    end = os.waitstatus_to_exitcode(end) if isinstance(end, int) else end
    seen[end] = seen.get(end, 0) + 1
stop.set()
opener.join()
print(json.dumps({"held": sorted(seen, key=str), "children": sum(seen.values())}), flush=True)
"""


def test_children_forked_while_a_thread_opens_a_port_keep_none_of_it(tmp_path):
    got = run_host(OPENS_FORKS, timeout=180)
    assert got["held"] == [0], got


# argv: the rig's folder. A thread loads the configuration in a loop outside
# the module lock; the main thread forks children that load their own.
# Prints how the children ended.
LOAD_FORKS = PRELUDE + r"""
folder = sys.argv[2]
rig = do_main_helpers.Rig(folder, lines=1, boards=0)

def load():
    a = Quillet.Args()
    a.cfgfile = rig.tool.cfgfile
    a.tLdCallPara = Quillet.LdCallParaClass()
    a.tLdCallPara.SetInterEmptyAssPara()
    return Quillet.LoadPara(a)

stop = threading.Event()
def loads():
    while not stop.is_set():
        load()
loader = threading.Thread(target=loads)
loader.start()
ends = {}
until = time.monotonic() + float(os.environ.get("FORKS_FOR", "6"))
while time.monotonic() < until:
    pid = os.fork()
    if pid == 0:
        load()
        os._exit(0)
    end = end_of(pid, limit=10)
    ends[end] = ends.get(end, 0) + 1
stop.set()
loader.join()
print(json.dumps({"ends": sorted(ends, key=str), "children": sum(ends.values())}), flush=True)
"""


def test_children_of_a_host_that_loads_outside_the_module_lock_load(tmp_path):
    got = run_host(LOAD_FORKS, str(tmp_path), timeout=180)
    assert got["ends"] == [0], got


# argv: the rig's folder, what forks while the main thread's call runs (BY):
# the host's code the call runs (the line object's callback of a download),
# or a signal handler the main thread runs while its call waits for the
# module lock. The child ends as its host code says (sys.exit(7) in the
# call's code; after the handler the call's answer: 5 for RuntimeError, 6 for
# any other), the parent's call answers. Prints the answer and the child's end.
FORK_IN_CALL = PRELUDE + r"""
import atexit, shutil, signal
import dld_helpers
folder, BY = sys.argv[2], sys.argv[3]
pids = []

def fork():
    pid = os.fork()
    if pid:
        pids.append(pid)
        return False
    # the parent's boards and folders stay the parent's
    dld_helpers.BOARD_DIRS.clear()
    atexit.unregister(shutil.rmtree)
    return True

class Line(dld_helpers.Line):
    def GetDetectPara(self):
        if not pids and fork():
            sys.exit(7)
        return super().GetDetectPara()

if BY == "the call's host code":
    board = dld_helpers.Sim()
    m, _ = dld_helpers.manager(Line())
    image = dld_helpers.Image("agentboot", os.urandom(2000))
    m.DLDStatInit(image)
    answer = m.TryDownload(board.port, image, 0)
    board.close()
else:
    signal.signal(signal.SIGUSR1, lambda sig, frame: fork())
    lock = Torvane.tGlobalLock
    def holder(held=threading.Event()):
        lock.acquire()
        held.set()
        # once the main thread waits in its call (ppoll: x86-64's system call 271), the signal
        while open("/proc/self/task/%d/syscall" % os.getpid()).read().split()[0] != "271":
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGUSR1)
        while not pids:
            time.sleep(0.01)
        end = end_of(pids[0])
        pids[0] = end
        lock.release()
    t = threading.Thread(target=holder)
    t.start()
    while not lock.locked():
        time.sleep(0.01)
    try:
        answer = lock.acquire()
    except RuntimeError:
        if not pids:
            os._exit(5)
        raise
    if not pids:
        os._exit(6)
    t.join()
    lock.release()
    print(json.dumps({"answer": answer, "child": pids[0]}), flush=True)
    os._exit(0)
print(json.dumps({"answer": answer, "child": end_of(pids[0])}), flush=True)
"""


@pytest.mark.parametrize("by, answer, status", [("the call's host code", 0, 7), ("a handler meanwhile", True, 5)])
def test_a_child_forked_during_the_main_threads_call_ends_as_its_host_code_says(tmp_path, by, answer, status):
    got = run_host(FORK_IN_CALL, str(tmp_path), by)
    assert got == {"answer": answer, "child": status << 8}, got
