"""The host's threads at the module's boundary: the interpreter ending while
threads are inside module calls, and pairs of host calls from two threads.

Each case runs in a child interpreter, as a host script runs: a crash or a
hang there cannot take this process with it."""
import os
import queue
import signal
import subprocess
import sys
import textwrap
import threading
import time
import types

import pytest

import Torvane

from do_main_helpers import Rig

HERE = os.path.dirname(os.path.abspath(__file__))

# What every child starts with: the modules and the rig's paths (argv[1]: the
# tool's config.ini, then the boards' ports).
PRELUDE = """\
import os, sys, threading, time, types
sys.path.insert(0, %r)
import Quillet, Tessary, Torvane
CFG = sys.argv[1] if len(sys.argv) > 1 else None
PORTS = sys.argv[2:]
def cmdargs(n, **kw):
    return types.SimpleNamespace(lineid=n, cli_flag=1, cli_port=PORTS[n], **kw)
def load():
    assert Torvane.SetTopCfgFile(CFG) == 0
    return Torvane.do_main("loadpara", types.SimpleNamespace())
""" % HERE


def child(script, *argv, timeout=120, **popen):
    env = popen.pop("env", dict(os.environ, FLASH_LOG_LEVEL="error"))
    popen = dict(dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE), **popen)
    return subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(script), *argv], env=env, text=True,
                            **popen)


def ended(p, timeout, what):
    """The child's output once it ends; killed, and the test failed with
    `what`, where it does not end in time."""
    try:
        return p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        pytest.fail(what + err[-2000:])


def rig_argv(rig):
    return [rig.tool.cfgfile] + [b.path for b in rig.boards]


# ---- interpreter exit with threads inside module calls

# What the threads do until the interpreter ends; "python" is the stand-in
# whose status is Python's own.
WORK = {
    "python": "time.sleep(0)",
    "poll": "Torvane.GetDLDProcSize(0)",
    "burn": "Torvane.do_main('burn', cmdargs(n))",
    "load": "load()",
}
# How the main thread ends: after its threads started, return, sys.exit, or
# two Ctrl-C from the operator while it waits for its (non-daemon) threads.
ENDING = {
    "return": "",
    "exit": "sys.exit(3)",
    "ctrl-c": "print('ready', flush=True)\nfor t in threads: t.join()",
}

EXIT_SCRIPT = """\
WORK, ENDING = %r, %r
if WORK != 'python':
    assert load() == 0
def work(n):
    while True:
        %s
threads = [threading.Thread(target=work, args=(n,), daemon=ENDING != 'ctrl-c') for n in range(4)]
for t in threads:
    t.start()
time.sleep(0.5)
%s
"""


def end_child(work, ending, argv):
    p = child(EXIT_SCRIPT % (work, ending, WORK[work], ENDING[ending]), *argv)
    if ending == "ctrl-c":
        assert p.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        # The operator presses again until it ends: a press that comes while
        # the first one's traceback is still being written (slow beside
        # threads that keep the interpreter) is taken by that, not by the
        # wait for the threads.
        for _ in range(120):
            try:
                p.wait(timeout=0.5)
                break
            except subprocess.TimeoutExpired:
                p.send_signal(signal.SIGINT)
    out, err = ended(p, 120, "%s / %s: the interpreter did not end\n" % (work, ending))
    return p.returncode, err


PYTHON_STATUS = {}


def python_status(ending):
    """The status Python itself ends with (the stand-in's, with no module call)."""
    if ending not in PYTHON_STATUS:
        PYTHON_STATUS[ending] = end_child("python", ending, [])[0]
    return PYTHON_STATUS[ending]


@pytest.mark.parametrize("ending", list(ENDING))
@pytest.mark.parametrize("work", ["poll", "burn", "load"])
def test_interpreter_ends_with_pythons_status(tmp_path, work, ending):
    want = python_status(ending)
    for run in range(3):
        rig = Rig(tmp_path / str(run), lines=4)
        try:
            status, err = end_child(work, ending, rig_argv(rig))
        finally:
            rig.close()
        assert status == want, "%s / %s, run %d: status %s, Python's %s\n%s" % (work, ending, run, status, want, err[-2000:])
        assert "terminate called" not in err


# The host's stream slower than its end: lines its burns print on their way
# out (each line stops at the end) are written before the interpreter ends
# those threads; else one is ended inside the write, without the GIL.
SLOW_STREAM_END = """\
class Slow:
    def __init__(self, inner):
        self.inner = inner
    def write(self, s):
        time.sleep(0.2)
        return self.inner.write(s)
    def flush(self):
        self.inner.flush()
assert load() == 0
def work(n):
    while True:
        Torvane.do_main('burn', cmdargs(n))
sys.stderr = Slow(sys.stderr)
for n in range(4):
    threading.Thread(target=work, args=(n,), daemon=True).start()
time.sleep(1.3)
"""


def test_lines_of_calls_on_their_way_out_are_written_before_the_interpreter_ends(tmp_path):
    for run in range(3):
        rig = Rig(tmp_path / str(run), lines=4)
        try:
            p = child(SLOW_STREAM_END, *rig_argv(rig))
            out, err = p.communicate(timeout=120)
        finally:
            rig.close()
        assert p.returncode == 0, "run %d: status %s\n%s" % (run, p.returncode, err[-2000:])
        assert "line interrupted" in err


# ---- pairs of host calls from two threads

# (name, call) of the host calls paired; every pair of two runs from two
# threads for a short while.
CALLS = [
    ("GetLineATResetRsp(99)", "Torvane.GetLineATResetRsp(99)"),
    ("GetDLDInfo failure", "Torvane.GetDLDInfo(0, types.SimpleNamespace(tdldinfo=None))"),
    ("GetLineDldStat", "Torvane.GetLineDldStat(0, 0)"),
    ("GetDLDProcSize", "Torvane.GetDLDProcSize(0)"),
    ("GetLineDetStat", "Torvane.GetLineDetStat(0)"),
    ("tVantrel", "Torvane.GetProductLine().tVantrel"),
    ("tProductLine attributes", "(Torvane.tProductLine.Stat, Torvane.tProductLine.FlashLineList, Torvane.tProductLine.args)"),
    ("GetProductLine()", "Torvane.GetProductLine()"),
    ("tGlobalLock", "Torvane.tGlobalLock.acquire(); Torvane.GetLineATResetRsp(98); Torvane.tGlobalLock.release()"),
    ("do_main getglbdld", "Torvane.do_main('getglbdld', types.SimpleNamespace(tdldinfo=Torvane.DldInfoClass()))"),
    ("do_main getdldinfo", "Torvane.do_main('getdldinfo', types.SimpleNamespace(lineid=0, tdldinfo=None))"),
]

PAIRS_SCRIPT = """\
CALLS = %r
assert load() == 0
Torvane.tProductLine.GetLineById(0)
def run(code, stop):
    while not stop.is_set():
        try:
            exec(code)
        except Exception:
            pass
for i, (a, code_a) in enumerate(CALLS):
    for b, code_b in CALLS[i:]:
        print("PAIR %%s | %%s" %% (a, b), flush=True)
        stop = threading.Event()
        threads = [threading.Thread(target=run, args=(c, stop), daemon=True) for c in (code_a, code_b)]
        for t in threads:
            t.start()
        time.sleep(0.2)
        stop.set()
        for t in threads:
            t.join()
print("DONE", flush=True)
"""

# A pair not done in this time hangs (a deadlock holds the child's GIL, so
# the watchdog is this process).
PAIR_SECONDS = 20


def test_pairs_of_host_calls_finish(tmp_path):
    rig = Rig(tmp_path, lines=2, boards=0)
    with open(tmp_path / "stderr", "w") as err:  # the failures' texts: more than a pipe holds
        p = child(PAIRS_SCRIPT % (CALLS,), rig.tool.cfgfile, stderr=err)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l.strip()) for l in p.stdout], daemon=True).start()
    pair = None
    try:
        while True:
            try:
                line = lines.get(timeout=PAIR_SECONDS)
            except queue.Empty:
                pytest.fail("the pair %s does not finish" % pair)
            if line == "DONE":
                break
            if line.startswith("PAIR "):
                pair = line[5:]
    finally:
        p.kill()
        p.wait()


# ---- a record the host sets as a descriptor's part while another thread writes it

# (part, the host's record and its rounds, how the descriptor `d` takes it,
# the part as a descriptor's copy holds it): each round frees what the record
# held before, the setter's thread copying it meanwhile.
CHOICES = """\
A = [("a" * (1 << 18), "x"), ("c" * (1 << 18), "y")]
record = Image.FlxChoiceItemList()
def host(i):
    record.clear() if i % 2 else record.extend(A)
MADE = (A, [])
def seen(d):
    return [tuple(item) for item in d.flx_choice_item_list]
"""
CHOICE_RECORD = CHOICES + """\
choice = Image.ChoiceFlxFileInfo()
choice.imgtype, choice.choose_path_by_chipid = "flexfile0", 1
choice.flx_choice_item_list = record
"""
PARTS = [
    ("imghd", """\
A = bytes(range(256)) * 1024
record = Image.ImageHead()
def host(i):
    record.gpppkg = None if i % 2 else A
MADE = (A, None)
def seen(d):
    return d.imghd.gpppkg
def take():
    d.imghd = record
"""),
    ("flx_choice_item_list", CHOICES + """\
def take():
    d.flx_choice_item_list = record
"""),
    # the list shared with the record, then walked by a binding of a chip id
    ("InitFlxInfoByChoice", CHOICE_RECORD + """\
def take():
    d.InitFlxInfoByChoice(choice)
    assert d.BindPathFrFlxChoiceByCid(Tessary.Args(), A[1][0]) in (Tessary.FileNotExistErr, Tessary.UnknownImageError)
"""),
    # on a descriptor of the installed set: each call makes its next version
    ("InitFlxInfoByChoice published", CHOICE_RECORD + """\
import ImageSets
d.InitFlxInfoByChoice(choice)
ImageSets.InstallImageLists([], [], [d], [])
def take():
    d.InitFlxInfoByChoice(choice)
def now():
    return Torvane.GetFlexImgInfoByType("flexfile0")
"""),
]

PART_SCRIPT = """\
import copy
import Image
from test_host_copied_records import hammer
d = Image.ImageInfo()
def now():
    return d
%s
def call():
    take()
    assert seen(copy.deepcopy(now())) in MADE
hammer(call, host, calls=1, rounds=2000)
print("DONE", flush=True)
"""


@pytest.mark.parametrize("part, make", PARTS, ids=[p for p, _ in PARTS])
def test_a_part_set_while_another_thread_writes_its_record(part, make):
    # The descriptor takes the record as it was when set: copied before the
    # setter lets the interpreter go. Buffers of the size used are unmapped
    # as they are freed, so a copy made after the host's thread freed them
    # faults.
    env = dict(os.environ, FLASH_LOG_LEVEL="off", GLIBC_TUNABLES="glibc.malloc.mmap_threshold=65536")
    p = child(PART_SCRIPT % make, env=env)
    try:
        out, err = p.communicate(timeout=600)  # a few seconds alone; the sanitizer's build runs it too
    finally:
        p.kill()
    assert p.returncode == 0 and "DONE" in out, (p.returncode, err[-600:])


# ---- a module lock the host holds, and the calls that wait for it

# (lock the host's thread holds, a getter another thread calls meanwhile,
# the holder's own call before it releases the lock): every getter the host
# reaches that waits for a module lock. The holder's call logs (its console
# line needs the interpreter): a getter that waits with the interpreter held
# stops both. The reader of the package controller beside the poller of a
# line not made yet is the pair a host runs in two loops, here with the
# lock's hold made long.
CONSOLE_LINE = "Torvane.GetLineATResetRsp(99)"  # no such line: a console line
# The holder of a line lock calls each entry that takes tGlobalLock while the
# other thread polls GetProductLine(), which holds tGlobalLock as it looks at
# the line locks, or loads the host's record (no command's claim first),
# which holds it as it reads the line table: the poller keeps the table, the
# load refuses the host's hold naming the lock order; neither waits for the
# other.
POLLS = "[Torvane.GetProductLine() for _ in range(100)]"
LOADS = "refuses_the_hosts_hold(lambda: Torvane.LoadParaToArgs(Tessary.Args()))"
GLOBAL_LOCK_ENTRIES = [
    "Torvane.GetProductLine()",
    "assert load() == 0",
    "assert Torvane.do_main('getglbdld', types.SimpleNamespace(tdldinfo=Torvane.DldInfoClass())) == 0",
    "Torvane.GetCopyFromPLArgs()",
]
HELD_LOCK_GETTERS = [
    ("tPLLock", "Torvane.tProductLine.tVantrel", CONSOLE_LINE),
    ("tPLLock", "Torvane.tProductLine.Stat", CONSOLE_LINE),
    ("tPLLock", "Torvane.tProductLine.FlashLineList", CONSOLE_LINE),
    ("tPLLock", "Torvane.tProductLine.GetPLStat()", CONSOLE_LINE),
    ("tPLLock", "Torvane.tProductLine.GetBusyLineSet()", CONSOLE_LINE),
    ("tPLLock", "Torvane.tProductLine.GetLineById(0)", CONSOLE_LINE),
    ("tPLLock", "Torvane.GetLineATResetRsp(0)", CONSOLE_LINE),
    ("tPLLock", "Torvane.GetLineDetStat(0)", CONSOLE_LINE),
    ("tPLLock", "Torvane.GetLineDldStat(0, 0)", CONSOLE_LINE),
    ("tPLLock", "Torvane.GetDLDProcSize(0)", CONSOLE_LINE),
    ("tPLLock", "Torvane.GetDLDTotalSize(0)", CONSOLE_LINE),
    ("tPLLock", "Torvane.GetProductLine().tVantrel", CONSOLE_LINE),
    ("tGlobalLock", "Torvane.GetProductLine()", CONSOLE_LINE),
    ("tGlobalLock", "Torvane.do_main('getglbdld', types.SimpleNamespace(tdldinfo=Torvane.DldInfoClass()))",
     CONSOLE_LINE),
] + [(lock, POLLS, entry) for lock in ("tPLLock", "tImageLock") for entry in GLOBAL_LOCK_ENTRIES] \
  + [("tPLLock", LOADS, entry) for entry in GLOBAL_LOCK_ENTRIES]

HELD_LOCK_SCRIPT = """\
LOCK, GETTER, HOLDERS_CALL = %r, %r, %r
assert load() == 0
held = Torvane.tGlobalLock if LOCK == "tGlobalLock" else getattr(Torvane.tProductLine, LOCK)
def refuses_the_hosts_hold(call):
    try:
        call()
    except RuntimeError as e:
        assert "tPLLock is held by the host: it is taken after tGlobalLock" in str(e), e
        return
    raise AssertionError("the host's hold of tPLLock was waited for")
held.acquire()
started = threading.Event()
failed = []
def get():
    started.set()
    try:
        eval(GETTER)
    except BaseException as e:
        failed.append(e)
getter = threading.Thread(target=get, daemon=True)
getter.start()
started.wait()
time.sleep(0.2)  # the getter waits for the lock
exec(HOLDERS_CALL)
held.release()
getter.join()
print("DONE" if not failed else "FAILED %%r" %% failed, flush=True)
"""

# Longer than any of these takes on a busy machine; a deadlock never ends.
DEADLOCK_SECONDS = 60


def finishes(script, *argv):
    p = child(script, *argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out, _ = p.communicate(timeout=DEADLOCK_SECONDS)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return False
    return "DONE" in out


@pytest.mark.parametrize("lock, getter, holders_call", HELD_LOCK_GETTERS,
                         ids=["%s-%s-%s" % c for c in HELD_LOCK_GETTERS])
def test_a_getter_waits_for_a_held_module_lock_without_the_interpreter(tmp_path, lock, getter, holders_call):
    rig = Rig(tmp_path, lines=1, boards=0)
    try:
        assert finishes(HELD_LOCK_SCRIPT % (lock, getter, holders_call), rig.tool.cfgfile), \
            "%s beside the holder of %s calling %s" % (getter, lock, holders_call)
    finally:
        rig.close()


# ---- a host record that takes the host's own lock

# (word, request fields beside tBurnAgInfo): each reads the host's burn-agent
# record. Its attributes take the host's lock L; the host's other thread
# holds L and asks for the module lock meanwhile: a word that reads the
# record while it holds the module lock stops both.
BURN_AG_WORDS = [
    ("getglbdld", "tdldinfo=Torvane.DldInfoClass()"),
    ("rgcfgfile", "tLdCallPara=Tessary.LdCallParaClass()"),
    ("pkg2img", ""),
    ("chkpkgimg", ""),
]

BURN_AG_SCRIPT = """\
WORD, FIELDS = %r, %r
assert load() == 0
L = threading.Lock()
reading = threading.Event()
class Record:
    # A thread-safe host record: every attribute read and write under L.
    def __init__(self, **values):
        object.__setattr__(self, "values", values)
    def __getattr__(self, name):
        values = object.__getattribute__(self, "values")
        if name not in values:
            raise AttributeError(name)
        reading.set()
        with L:
            return values[name]
    def __setattr__(self, name, value):
        with L:
            object.__getattribute__(self, "values")[name] = value
info = Record(step0_brompream_glbrst_brk=0, mului_burnag=1)
request = eval("types.SimpleNamespace(mului_norecovery=1, tBurnAgInfo=info, %%s)" %% FIELDS)
L.acquire()
word = threading.Thread(target=lambda: Torvane.do_main(WORD, request), daemon=True)
word.start()
reading.wait()
time.sleep(0.2)  # the word waits for L
Torvane.GetCopyFromPLArgs()
L.release()
word.join()
print("DONE", flush=True)
"""


@pytest.mark.parametrize("word, fields", BURN_AG_WORDS, ids=[w for w, _ in BURN_AG_WORDS])
def test_a_host_record_taking_the_hosts_lock_is_read_before_the_module_lock(tmp_path, word, fields):
    rig = Rig(tmp_path, lines=1, boards=0)
    try:
        assert finishes(BURN_AG_SCRIPT % (word, fields), rig.tool.cfgfile), "%s reads tBurnAgInfo under tGlobalLock" % word
    finally:
        rig.close()


# ---- the module lock and the host

class _Watched(types.SimpleNamespace):
    """A host request that notes, at each attribute read or write, whether the
    module lock is held."""

    def __getattribute__(self, name):
        object.__getattribute__(self, "seen").append(Torvane.tGlobalLock.locked())
        return object.__getattribute__(self, name)

    def __setattr__(self, name, value):
        object.__getattribute__(self, "seen").append(Torvane.tGlobalLock.locked())
        object.__setattr__(self, name, value)


class _WatchedStream:
    """Standard error noting whether the module lock is held at each write."""

    def __init__(self, seen):
        self.seen = seen

    def write(self, text):
        self.seen.append(Torvane.tGlobalLock.locked())

    def flush(self):
        pass


# (word, the request's fields, where it is watched): commands run under the
# module lock reach the host only with it released: the request read, the
# answers written back, the console.
LOCKED_WORDS = [
    ("loadpara", {}, "request"),            # its answers into the request
    ("chkoptstor", {"opt_stor_str": "cp"}, "request"),
    ("getglbdld", {"tdldinfo": types.SimpleNamespace()}, "console"),  # a record of another kind: the failure's text
]


@pytest.mark.parametrize("word, fields, where", LOCKED_WORDS, ids=[w for w, _, _ in LOCKED_WORDS])
def test_commands_under_the_module_lock_reach_the_host_after_its_release(tmp_path, monkeypatch, word, fields, where):
    rig = Rig(tmp_path, lines=1, boards=0)
    try:
        assert rig.loadpara() == 0
        seen = []
        if where == "request":
            request = _Watched(**fields)
            object.__setattr__(request, "seen", seen)
        else:
            request = types.SimpleNamespace(**fields)
            monkeypatch.setattr(sys, "stderr", _WatchedStream(seen))
        Torvane.do_main(word, request)
        monkeypatch.undo()
    finally:
        rig.close()
    assert seen and not any(seen), seen


# ---- the host's own exit handlers

# A host whose atexit handler (registered before the module's import, or
# after it with a later import of another module) does WHAT; argv as the
# other children's. Prints what the handler saw.
ATEXIT_SCRIPT = """\
import atexit, os, sys, threading, time, types
sys.path.insert(0, %r)
ORDER, WHAT = %r, %r
CFG, PORTS = sys.argv[1], sys.argv[2:]
def cmdargs(n):
    return types.SimpleNamespace(lineid=n, cli_flag=1, cli_port=PORTS[n])
stop = threading.Event()
def poll():
    while not stop.is_set():
        Torvane.GetPLStat()
        Torvane.GetDLDProcSize(0)
        Torvane.GetLineDldStat(0, 0)
        Torvane.tProductLine.GetLineById(0)
poller = threading.Thread(target=poll, daemon=True)
def burn_on_a_thread(n):
    # A daemon line thread: its answer, and its done event.
    got, done = [], threading.Event()
    def burn():
        try:
            got.append(Torvane.do_main("burn", cmdargs(n)))
        except Exception as e:
            got.append(type(e).__name__)
        done.set()
    t = threading.Thread(target=burn, daemon=True)
    t.start()
    return t, done, got
lines = []
def at_exit():
    if WHAT == "join the poller":
        stop.set()
        poller.join()
        print("joined", flush=True)
    elif WHAT == "a last burn":
        print("burn", Torvane.do_main("burn", cmdargs(0)), flush=True)
    elif WHAT == "a burn on a new thread":
        t, _, got = burn_on_a_thread(0)
        t.join(60)
        print("thread", got[0] if got else "parked", flush=True)
    elif WHAT == "join the burning lines for good":
        print("waiting", flush=True)
        for t, _, _ in lines:
            t.join()
    else:
        for t, done, _ in lines:
            t.join(60) if WHAT == "join the burning lines" else done.wait(60)
        print("lines", *[got[0] if got else "parked" for _, _, got in lines], flush=True)
if ORDER == "before the import":
    atexit.register(at_exit)
import Torvane
if ORDER != "before the import":
    atexit.register(at_exit)
    import Pellamy
assert Torvane.SetTopCfgFile(CFG) == 0
assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
if WHAT == "join the poller":
    poller.start()
    time.sleep(0.3)
if "the burning lines" in WHAT:
    # the main thread ends while both lines burn
    lines = [burn_on_a_thread(n) for n in range(2)]
    time.sleep(0.3)
""" % (HERE, "%s", "%s")

ORDERS = ["before the import", "after the import, another import later"]
# (what the handler does, what it prints, the lines whose boards then hold
# their images), whichever the order: the module's end comes after every
# handler of the host, so a handler's calls, a thread it starts and the
# lines it waits for all run to their end.
AT_EXIT = [
    ("join the poller", "joined", []),
    ("a last burn", "burn 0", [0]),
    ("a burn on a new thread", "thread 0", [0]),
    ("join the burning lines", "lines 0 0", [0, 1]),
    ("wait for the burning lines", "lines 0 0", [0, 1]),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("what, prints, burned", AT_EXIT, ids=[w for w, _, _ in AT_EXIT])
def test_the_hosts_exit_handlers_calls_end(tmp_path, what, prints, burned, order):
    rig = Rig(tmp_path, lines=2)
    try:
        script = ATEXIT_SCRIPT % (order, what)
        p = subprocess.Popen([sys.executable, "-c", script] + rig_argv(rig), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
        out, err = ended(p, 90, "the host's exit handler does not end\n")
        held = [n for n in range(2) if rig.flash_holds(n)]
    finally:
        rig.close()
    assert p.returncode == 0, err[-2000:]
    assert out.split("\n")[0] == prints, (out, err[-2000:])
    assert held == burned


def test_ctrl_c_ends_an_exit_handler_waiting_for_a_hung_line(tmp_path):
    """The handler waits for good on lines, one of them on a board that
    froze: the operator's Ctrl-C ends the handler, then the lines end, and
    the process with them."""
    rig = Rig(tmp_path, lines=2)
    board = rig.boards[0].proc.pid
    try:
        script = ATEXIT_SCRIPT % ("before the import", "join the burning lines for good")
        p = subprocess.Popen([sys.executable, "-c", script] + rig_argv(rig), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
        os.kill(board, signal.SIGSTOP)
        assert p.stdout.readline().strip() == "waiting"
        p.send_signal(signal.SIGINT)
        out, err = ended(p, 60, "a Ctrl-C does not end the host's exit handler\n")
    finally:
        os.kill(board, signal.SIGCONT)
        rig.close()
    assert p.returncode == 0, err[-2000:]
    assert "KeyboardInterrupt" in err


def test_the_exit_guard_outlived_ends_with_pythons_status(tmp_path):
    """The module's end waits for no call (its wait set to 0): daemon threads
    in loads, not on a link, are still in the module when the interpreter
    finalises, and come back to a host that is gone."""
    want = python_status("return")
    rig = Rig(tmp_path, lines=4, boards=0)
    p = child(EXIT_SCRIPT % ("load", "return", WORK["load"], ENDING["return"]), rig.tool.cfgfile,
              env=dict(os.environ, FLASH_LOG_LEVEL="error", FLASH_HOST_END_WAIT="0"))
    out, err = ended(p, 60, "the interpreter did not end\n")
    assert p.returncode == want, err[-2000:]
    assert "terminate called" not in err


# Threads in logging loads while the interpreter finalises: a thread the
# interpreter ends as it takes the GIL back unwinds through the module's
# frames, which must let that unwinding pass. The race is narrow: many
# children, each ending at another moment.
LOGGING_LOADS = """\
assert load() == 0
def work():
    while True:
        load()
for _ in range(8):
    threading.Thread(target=work, daemon=True).start()
time.sleep(%f)
"""


def test_threads_the_interpreter_ends_inside_logging_loads(tmp_path):
    want = python_status("return")
    rig = Rig(tmp_path, lines=4, boards=0)
    env = dict(os.environ, FLASH_LOG_LEVEL="info", FLASH_HOST_END_WAIT="0")

    def one(n):
        p = child(LOGGING_LOADS % (0.05 + (n % 12) * 0.05), rig.tool.cfgfile, env=env)
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        return p.returncode, err[-600:]

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(6) as pool:
        ends = list(pool.map(one, range(120)))
    bad = [(rc, err) for rc, err in ends if rc != want or "FATAL" in err or "terminate called" in err]
    assert not bad, "%d of %d children: %r" % (len(bad), len(ends), bad[:2])
