"""The operator's Ctrl-C while the host's main thread is inside a module
call, with the hosts as they are written: the module's handler or one the
host installs after the import, a sys.stderr that tees to a log file, a
handler that only notes the request, a wait on the module lock. A handler
that raises stops the command at its line's next exchange (the line is
released), the call raises that exception, and another thread's line burns
on; a handler that raises nothing stops nothing.

Each case runs in a child interpreter that sends itself SIGINT, as a
terminal does. So do an interrupted import of the module and the external
reset program's run, which ends with the call that runs it, whichever way the
call stops."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

import Tessary
from do_main_helpers import running

HERE = os.path.dirname(os.path.abspath(__file__))

# Burns line 0 on the main thread and line 1 on a thread over slow links
# (a burn takes seconds); a timer thread sends SIGINT while line 0 connects
# or once it burns. argv[3] names the host's way (HOSTS). Prints what it saw
# as one JSON line.
HOST = r"""
import json, os, signal, sys, threading, time
way, when = sys.argv[3], sys.argv[4]
noted = []
if way == "flag":
    # installed before the import: it notes the request, the boards under way finish
    signal.signal(signal.SIGINT, lambda sig, frame: noted.append(sig))
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers

def main():
    if way == "late":
        def stop(sig, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, stop)
    if way == "tee":
        class Tee:
            def __init__(self, *streams):
                self.streams = streams
            def write(self, text):
                for s in self.streams:
                    s.write(text)
            def flush(self):
                for s in self.streams:
                    s.flush()
        os.makedirs(sys.argv[2], exist_ok=True)
        sys.stderr = Tee(sys.stderr, open(os.path.join(sys.argv[2], "host.log"), "w"))
    rig = do_main_helpers.Rig(sys.argv[2], lines=2, board_options=("--baud", 115200), sizes={"system": 0x20000})
    assert rig.loadpara() == 0

    def ctrl_c():
        if when == "burning":
            while not rig.boards[0].transcript("trigger"):
                time.sleep(0.01)
        else:
            time.sleep(0.3)
        if way == "interrupt_main":
            import _thread
            _thread.interrupt_main()  # pending without a C handler running
        else:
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
    out["noted"] = len(noted)
    rig.close()
    print(json.dumps(out), flush=True)

main()
"""

# (the host's way, when the signal comes, runs): "module" the handler the
# module found at its import (Python's own), "late" one the host installs
# after the import, "tee" a sys.stderr that is Python code (the
# interrupted line's trace runs through it), "flag" a handler that raises
# nothing, "interrupt_main" the request made by `_thread.interrupt_main()`.
HOSTS = [("module", "connecting", 1), ("module", "burning", 1), ("late", "burning", 1), ("tee", "burning", 3),
         ("flag", "burning", 1), ("interrupt_main", "burning", 1)]


def run_host(tmp_path, way, when):
    host = subprocess.run([sys.executable, "-c", HOST, HERE, str(tmp_path), way, when], capture_output=True, text=True,
                          timeout=180, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    return json.loads(host.stdout.splitlines()[-1])


@pytest.mark.parametrize("way, when, runs", HOSTS, ids=["%s-%s" % (w, n) for w, n, _ in HOSTS])
def test_ctrl_c_stops_the_main_threads_burn_only_when_the_handler_raises(tmp_path, way, when, runs):
    for run in range(runs):
        got = run_host(tmp_path / str(run), way, when)
        assert got["other"]["answer"] == 0 and got["other_holds"] is True, got
        assert got["busy"] == [], got
        assert got["again"] != Tessary.LineBusyError, got
        if way == "flag":
            # the board under way is finished
            assert (got["answer"], got["holds"], got["noted"]) == (0, True, 1), got
            continue
        assert got["answer"] == "KeyboardInterrupt", (run, got)
        # well before the burn would end: the other line, as long a burn, runs on
        assert got["seconds"] < got["other"]["seconds"] / 2, got
        assert got["holds"] is False, got


# The main thread waits without end for a port's answer that never comes;
# SIGINT comes to the main thread or to another (argv[2]), whose handler
# runs there: the wait ends at once either way.
PORT_WAIT = r"""
import os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import Download
master, slave = os.openpty()
port = Download.SerialPort(os.ttyname(slave), 115200, -1)
os.close(slave)
def ctrl_c():
    time.sleep(0.5)
    if sys.argv[2] == "main thread":
        os.kill(os.getpid(), signal.SIGINT)
    else:
        signal.pthread_kill(threading.get_ident(), signal.SIGINT)
threading.Thread(target=ctrl_c, daemon=True).start()
try:
    port.read(1)
    print("answered")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("to", ["main thread", "another thread"])
def test_ctrl_c_ends_a_wait_for_an_answer_without_end(to):
    host = subprocess.run([sys.executable, "-c", PORT_WAIT, HERE, to], capture_output=True, text=True, timeout=60)
    assert (host.returncode, host.stdout.strip()) == (0, "KeyboardInterrupt"), host.stderr[-3000:]


# The main thread waits for a lock that another thread holds for 4 s (the
# module lock, the line table's, or a live package run's flock on its record
# of the files it replaces in the configuration's folder); SIGINT comes at
# 0.5 s. argv[3] names the lock, argv[4] the wait (LOCK_WAITS).
LOCK_WAIT = r"""
import fcntl, json, os, signal, sys, threading, time, types
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
rig = do_main_helpers.Rig(sys.argv[2], lines=1, boards=0)
assert rig.loadpara() == 0
pl = Torvane.tProductLine
record = {}
def hold_record():
    area = os.path.join(rig.tool.root, ".img.runs")
    os.makedirs(area, exist_ok=True)
    record["file"] = open(os.path.join(area, "intent.json"), "w")
    fcntl.flock(record["file"], fcntl.LOCK_EX)
def let_record_go():
    os.unlink(record["file"].name)
    record["file"].close()
LOCKS = {
    "module": (Torvane.tGlobalLock.acquire, Torvane.tGlobalLock.release),
    "line table": (pl.PLLock, pl.PLUnLock),
    "a package run's record": (hold_record, let_record_go),
}
WAITS = {
    "acquire": lambda: Torvane.tGlobalLock.acquire(),
    "acquire with a time limit": lambda: Torvane.tGlobalLock.acquire(timeout=10),
    "do_main getglbdld": lambda: Torvane.do_main("getglbdld", types.SimpleNamespace(tdldinfo=Torvane.DldInfoClass())),
    "do_main loadpara": lambda: rig.loadpara(),
    "PLLock": lambda: pl.PLLock(),
    "GetPLStat": lambda: pl.GetPLStat(),
    "do_main burn": lambda: Torvane.do_main("burn", rig.cmdargs(0)),
    # the host's own hold of the module lock is no lock of the system's
    "PLLock, the host holding the module lock": lambda: under_module_lock(pl.PLLock),
}
def under_module_lock(wait):
    with Torvane.tGlobalLock:
        return wait()
take, give = LOCKS[sys.argv[3]]
held = threading.Event()
def hold():
    take()
    held.set()
    time.sleep(4)
    give()
threading.Thread(target=hold, daemon=True).start()
held.wait()
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    answer = repr(WAITS[sys.argv[4]]())
except KeyboardInterrupt as e:
    # one clean exception, raised in the handling of none
    answer = "KeyboardInterrupt" if e.__context__ is None else "KeyboardInterrupt after %r" % e.__context__
print(json.dumps({"answer": answer, "seconds": time.monotonic() - start}), flush=True)
"""

LOCK_WAITS = [("module", w) for w in ("acquire", "acquire with a time limit", "do_main getglbdld", "do_main loadpara")] + [
    ("line table", w) for w in ("PLLock", "GetPLStat", "do_main burn", "PLLock, the host holding the module lock")] + [
    ("a package run's record", "do_main loadpara")]


@pytest.mark.parametrize("lock,wait", LOCK_WAITS)
def test_ctrl_c_ends_a_wait_for_the_module_lock(tmp_path, lock, wait):
    host = subprocess.run([sys.executable, "-c", LOCK_WAIT, HERE, str(tmp_path), lock, wait], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    # as the host's own lock: at once, not when the holder lets go at 4 s
    assert got["answer"] == "KeyboardInterrupt" and got["seconds"] < 2, got


# A host record whose field the host computes: an interrupt raised there while
# the call reads its request is the call's, and nothing is burned.
@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_raised_in_a_host_property_is_the_calls(tmp_path, stop):
    import types

    import Torvane
    import do_main_helpers

    class Request(types.SimpleNamespace):
        @property
        def cli_port(self):
            raise stop

    rig = do_main_helpers.Rig(str(tmp_path), lines=1)
    try:
        assert rig.loadpara() == 0
        fields = {k: v for k, v in vars(rig.cmdargs(0)).items() if k != "cli_port"}
        with pytest.raises(stop):
            Torvane.do_main("burn", Request(**fields))
        assert rig.boards[0].transcript("trigger") == []
    finally:
        rig.close()


class HostNumber:
    """A request value the host converts with its own code (an index or a
    path), noting the lines busy while that code runs."""

    def __init__(self, stop, value):
        self.stop, self.value, self.busy = stop, value, []

    def _run(self):
        import Torvane

        self.busy.append(Torvane.GetProductLine().GetBusyLineSet())
        if self.stop:
            raise self.stop
        return self.value

    def __index__(self):
        return self._run()


class HostPath(HostNumber):
    def __fspath__(self):
        return self._run()


# (word, field, the host's value): a line word's fields before the line id,
# the common ones and the terminal mode's after them; a word that is no line word.
CONVERTED = [("burn", "reset", lambda stop: HostNumber(stop, 0)),
             ("burn", "cli_port", lambda stop: HostPath(stop, "/dev/null")),
             ("termode", "termode_v", lambda stop: HostNumber(stop, 1)),
             ("getglbdld", "reset", lambda stop: HostNumber(stop, 0))]


# A request field the host's own code converts: that code runs while the call
# reads its request, before any line is claimed, and an interrupt raised there
# is the call's.
@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("word,field,value", CONVERTED, ids=[f"{w}-{f}" for w, f, _ in CONVERTED])
def test_an_interrupt_raised_converting_a_request_field_is_the_calls(tmp_path, word, field, value, stop):
    import types

    import Torvane
    import do_main_helpers

    rig = do_main_helpers.Rig(str(tmp_path), lines=1)
    try:
        assert rig.loadpara() == 0
        request = types.SimpleNamespace(**vars(rig.cmdargs(0)), tdldinfo=Torvane.DldInfoClass())
        setattr(request, field, value(stop))
        with pytest.raises(stop):
            Torvane.do_main(word, request)
        assert getattr(request, field).busy == [set()]
        assert Torvane.GetProductLine().GetBusyLineSet() == set()
        assert rig.boards[0].transcript("trigger") == []
    finally:
        rig.close()


# The host's code a download runs (its line object's callback, on the call's
# road) sends SIGINT, waits until the handler raised on the main thread, and
# then fails with an error of its own; argv[2] "finaliser": the error holds an
# object whose finaliser calls the module as the error is let go. Prints each
# call's answer: that download, the next download, the module lock, and what
# the finaliser's call answered.
AFTER_THE_HANDLER = r"""
import json, os, signal, sys, threading
sys.path.insert(0, sys.argv[1])
import Torvane, dld_helpers
ran = threading.Event()
def handler(sig, frame):
    ran.set()
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, handler)

finalised = []
class Finaliser:
    def __del__(self):
        finalised.append(answer(Torvane.tGlobalLock.locked))

class Line(dld_helpers.Line):
    def GetDetectPara(self):
        if not ran.is_set():
            os.kill(os.getpid(), signal.SIGINT)
            ran.wait(60)
            raise ValueError("the host's own", Finaliser() if sys.argv[2] == "finaliser" else None)
        return super().GetDetectPara()

def answer(call):
    try:
        return call()
    except BaseException as e:
        return type(e).__name__

def download():
    m, _ = dld_helpers.manager(Line())
    image = dld_helpers.Image("agentboot", os.urandom(2000))
    m.DLDStatInit(image)
    return m.TryDownload(board.port, image, 0)

board = dld_helpers.Sim()
out = [answer(download), answer(download), answer(Torvane.tGlobalLock.acquire), finalised]
board.close()
print(json.dumps(out), flush=True)
"""


# The handler's exception is the call's answer even where the host's code
# failed after it, and is no later call's, nor that of a call the host's code
# makes as the call's own error is let go.
@pytest.mark.parametrize("error, finalised", [("plain", []), ("finaliser", [False])])
def test_an_interrupt_the_handler_raised_while_the_hosts_code_failed_is_the_calls(error, finalised):
    host = subprocess.run([sys.executable, "-c", AFTER_THE_HANDLER, HERE, error], capture_output=True, text=True,
                          timeout=180, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    assert json.loads(host.stdout.splitlines()[-1]) == ["KeyboardInterrupt", 0, True, finalised]


# `import Torvane` in a child interpreter, twice: the first is interrupted
# (SIGINT comes while start-up writes its first log line into a full pipe,
# the GIL released: x86-64's write is system call 1) or fails (a companion it imports is missing); the second
# must give a whole module.
IMPORT = r"""
import fcntl, json, os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
way = sys.argv[2]
if way == "interrupted":
    # the test reads standard error only once SIGINT is sent
    flags = fcntl.fcntl(2, fcntl.F_GETFL)
    fcntl.fcntl(2, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    for chunk in (4096, 1):
        try:
            while True:
                os.write(2, b"." * chunk)
        except BlockingIOError:
            pass
    fcntl.fcntl(2, fcntl.F_SETFL, flags)

    def ctrl_c():
        # once the main thread waits in its write to standard error
        while open("/proc/self/task/%d/syscall" % os.getpid()).read().split()[:2] != ["1", "0x2"]:
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)
        sys.stdout.write("sent\n")
        sys.stdout.flush()
    threading.Thread(target=ctrl_c, daemon=True).start()
if way == "failed":
    sys.modules["serial"] = None
out = {}
try:
    import Torvane
    out["first"] = "imported"
except BaseException as e:
    out["first"] = type(e).__name__
sys.modules.pop("serial", None)
try:
    import Torvane
    lock = Torvane.tGlobalLock
    out["second"] = [Torvane.GetProductLine() is Torvane.tProductLine, Torvane.imglist, lock.acquire(),
                     type(Torvane.InitLoadDataClass()).__name__, Torvane.ChipIdEnumCls.ChipId_305M2_V1,
                     Torvane.list_com() is None, callable(Torvane.do_main)]
    lock.release()
except BaseException as e:
    out["second"] = "%s: %s" % (type(e).__name__, e)
print(json.dumps(out), flush=True)
"""


@pytest.mark.parametrize("way, first", [("interrupted", "KeyboardInterrupt"), ("failed", "ImportError")])
def test_an_import_that_did_not_finish_can_be_made_again(way, first):
    host = subprocess.Popen([sys.executable, "-c", IMPORT, HERE, way], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dict(os.environ, FLASH_LOG_LEVEL="info"))
    if way == "interrupted":
        assert host.stdout.readline() == "sent\n"
    out, err = host.communicate(timeout=60)
    assert host.returncode == 0, err[-3000:]
    got = json.loads(out.splitlines()[-1])
    assert got == {"first": first, "second": [True, [], True, "InitLoadDataClass", 0x3050001, True, True]}, got


# A line whose board is reset by an external program that ignores SIGTERM,
# runs for 20 s and leaves a child of its own (their numbers in
# argv[3]/pids). argv[4] names how the host stops the call (RESET_STOPS):
# Ctrl-C on the main thread's burn, or the host's end while a thread burns
# (the process's normal end, or a SIGKILL of the host).
RESET = r"""
import json, os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
work, how = sys.argv[2], sys.argv[4]
pids = os.path.join(work, "pids")
body = "trap '' TERM; sleep 20 & echo $! >> %s; wait" % pids
with open(os.path.join(work, "reset.sh"), "w") as f:
    f.write("#!/bin/sh\necho $$ > %s\n%s\n" % (pids, body))
os.chmod(os.path.join(work, "reset.sh"), 0o755)
rig = do_main_helpers.Rig(os.path.join(work, "tool"), lines=1, config={"control": {"externreset": os.path.join(work, "reset.sh")}})
assert rig.loadpara() == 0

def started():
    while not os.path.exists(pids) or len(open(pids).read().split()) < 2:
        time.sleep(0.01)

if how == "ctrl-c":
    def ctrl_c():
        started()
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=ctrl_c, daemon=True).start()
    start = time.monotonic()
    try:
        answer = Torvane.do_main("burn", rig.cmdargs(0))
    except KeyboardInterrupt:
        answer = "KeyboardInterrupt"
    print(json.dumps({"answer": answer, "seconds": time.monotonic() - start, "busy": sorted(Torvane.tProductLine.GetBusyLineSet())}), flush=True)
else:
    threading.Thread(target=lambda: Torvane.do_main("burn", rig.cmdargs(0)), daemon=True).start()
    started()
    print(json.dumps({}), flush=True)
    if how == "killed":
        os.kill(os.getpid(), signal.SIGKILL)
"""

RESET_STOPS = ["ctrl-c", "ended", "killed"]


@pytest.mark.parametrize("how", RESET_STOPS)
def test_the_reset_program_ends_with_the_call_that_runs_it(tmp_path, how):
    start = time.monotonic()
    # the output is read to its end: no process of the program may keep it open
    host = subprocess.run([sys.executable, "-c", RESET, HERE, str(tmp_path), "", how], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    seconds = time.monotonic() - start
    assert host.returncode == (-signal.SIGKILL if how == "killed" else 0), host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    if how == "ctrl-c":
        assert got["answer"] == "KeyboardInterrupt" and got["seconds"] < 3 and got["busy"] == [], got
    assert seconds < 12, (seconds, host.stderr[-3000:])
    pids = [int(p) for p in (tmp_path / "pids").read_text().split()]
    deadline = time.monotonic() + 3
    while any(map(running, pids)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not any(map(running, pids)), pids


# A host that ignores SIGCHLD: the reset program's exit 0 is read as it is
# and the burn goes on.
SIGCHLD_IGNORED = r"""
import json, os, signal, sys
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
work = sys.argv[2]
with open(os.path.join(work, "reset.sh"), "w") as f:
    f.write("#!/bin/sh\nexit 0\n")
os.chmod(os.path.join(work, "reset.sh"), 0o755)
rig = do_main_helpers.Rig(os.path.join(work, "tool"), lines=1, config={"control": {"externreset": os.path.join(work, "reset.sh")}})
assert rig.loadpara() == 0
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
print(json.dumps({"answer": Torvane.do_main("burn", rig.cmdargs(0))}), flush=True)
"""


def test_a_host_that_ignores_sigchld_gets_its_reset_program_counted_as_ended(tmp_path):
    host = subprocess.run([sys.executable, "-c", SIGCHLD_IGNORED, HERE, str(tmp_path)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, FLASH_LOG_LEVEL="info"))
    assert host.returncode == 0, host.stderr[-3000:]
    assert json.loads(host.stdout.splitlines()[-1]) == {"answer": 0}, host.stderr[-3000:]
    assert "ResetBoardExtern finish" in host.stderr
    assert "could not be read" not in host.stderr and "ended by signal" not in host.stderr


# A package step whose packer runs long (15 s before the real packer), on
# the main thread under the module lock; a signal (argv[4], SIGINT unless
# named) comes once it runs. argv[3] names how the host sets its handler
# between its earlier calls and this one (HANDLERS_BETWEEN_CALLS).
PACKER = r"""
import json, os, signal, sys, threading, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
from test_do_main_pkg import PkgRig
work = Path(sys.argv[2])
r = PkgRig(work)
pids = work / "pids"
slow = work / "slow-packer"
slow.write_text("#!/bin/sh\necho $$ >> %s\nsleep 15\nexec %s \"$@\"\n" % (pids, r.rig.tool.cp["package_info"]["pkg_extract_exe"]))
slow.chmod(0o755)
r.rig.tool.write({"package_info": {"pkg_extract_exe": slow}})
assert r.rig.loadpara() == 0
assert r.pkg2img(1) == 0
assert r.pkg2img(2, ("SetPrSelGenSuc",)) != 0  # the load step is the host's own
images = Path(r.rig.tool.root) / "images"
def held():
    return {p.name: p.read_bytes() for p in images.iterdir()}
before = held()
r.ctl.SetPrSelLoadSuc()
bits = r.ctl.GetSucBitMap()
noted = []
way = sys.argv[3] if len(sys.argv) > 3 else "as imported"
sig = getattr(signal, sys.argv[4] if len(sys.argv) > 4 else "SIGINT")
if way == "Ctrl-C's own again":
    signal.signal(sig, signal.default_int_handler)
elif way == "Ctrl-C's own, a new signal":
    signal.signal(sig, signal.default_int_handler)
elif way == "a handler that only notes":
    signal.signal(sig, lambda s, frame: noted.append(s))

sent = []
def ctrl_c():
    while not pids.exists():
        time.sleep(0.01)
    time.sleep(0.5)
    sent.append(time.monotonic())
    os.kill(os.getpid(), sig)
threading.Thread(target=ctrl_c, daemon=True).start()
try:
    answer = r.pkg2img(3)
except KeyboardInterrupt as e:
    # one clean exception, raised in the handling of none
    answer = "KeyboardInterrupt" if e.__context__ is None else "KeyboardInterrupt after %r" % e.__context__
print(json.dumps({"answer": answer, "seconds": time.monotonic() - sent[0], "images kept": held() == before,
                  "step bits kept": r.ctl.GetSucBitMap() == bits, "pids": pids.read_text().split(),
                  "noted": len(noted)}), flush=True)
"""


def run_packer(tmp_path, *how):
    host = subprocess.run([sys.executable, "-c", PACKER, HERE, str(tmp_path), *how], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    return json.loads(host.stdout.splitlines()[-1])


def test_ctrl_c_stops_a_package_steps_packer_and_commits_nothing(tmp_path):
    got = run_packer(tmp_path)
    assert got["answer"] == "KeyboardInterrupt" and got["seconds"] < 2, got
    assert got["images kept"] and got["step bits kept"], got
    assert not any(running(int(p)) for p in got["pids"]), got


# (how the host sets a handler after its earlier calls, the signal, whether
# the packer's wait under the module lock stops): Ctrl-C's own handler set
# again (the same object as before), set on a signal that had none, or a
# handler that raises nothing (the packer runs to its end).
HANDLERS_BETWEEN_CALLS = [("Ctrl-C's own again", "SIGINT", True), ("Ctrl-C's own, a new signal", "SIGTERM", True),
                          ("a handler that only notes", "SIGINT", False)]


@pytest.mark.parametrize("way, sig, stops", HANDLERS_BETWEEN_CALLS, ids=[w for w, _, _ in HANDLERS_BETWEEN_CALLS])
def test_a_handler_set_between_calls_is_heard_by_a_wait_under_the_module_lock(tmp_path, way, sig, stops):
    got = run_packer(tmp_path, way, sig)
    if stops:
        assert got["answer"] == "KeyboardInterrupt" and got["seconds"] < 2, got
        assert got["images kept"] and got["step bits kept"], got
    else:
        assert (got["answer"], got["noted"]) == (0, 1) and got["seconds"] > 10, got
    assert not any(running(int(p)) for p in got["pids"]), got
