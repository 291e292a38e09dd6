"""The programs the modules start (the external reset program of a burn, the
packer of pkg2img) answer with how they really ended, whatever the host does
with SIGCHLD: at its default, ignored, or a host thread that reaps every
child it can. An end that cannot be read (the program killed its watcher)
is a failure. Nothing a program started runs on after the call, a process
that left the program's group among it. A program starts with every signal
at its default and none blocked, whatever the host ignores or blocks.

Each host way runs in a child interpreter of its own, off any terminal,
since SIGCHLD and a reaping thread are the whole process's."""
import json
import os
import pty
import select
import signal
import subprocess
import sys
import time

import pytest

import Tessary
from do_main_helpers import process_state, running

HERE = os.path.dirname(os.path.abspath(__file__))

# argv: the tests folder, a work folder, the host way. Prints one JSON line:
# per row, the call's answer and the pids the program wrote down.
HOST = r"""
import json, os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import Torvane, Vantrel, Corrand
import do_main_helpers
import test_vantrel_regen as t
work, way = sys.argv[2], sys.argv[3]

if way == "ignored":
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
elif way == "reaper":
    def reap():
        while True:
            try:
                os.waitpid(-1, 0)
            except ChildProcessError:
                time.sleep(0.001)
    threading.Thread(target=reap, daemon=True).start()

ROWS = json.loads(sys.argv[4])
out = {}
# the host's own: SIGPIPE and SIGXFSZ ignored (the interpreter's), SIGUSR1 blocked
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

def program(name, body):
    path = os.path.join(work, name)
    pids = path + ".pids"
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ >> '%s'\n%s\n" % (pids, body.replace("PIDS", "'%s'" % pids)))
    os.chmod(path, 0o755)
    return path, pids

def pids_of(path):
    return [int(p) for p in open(path).read().split()] if os.path.exists(path) else []

def signals_of(pids):
    return open(pids + ".sig").read().split("\n")[:2] if os.path.exists(pids + ".sig") else None

for name, body in ROWS.items():
    path, pids = program("reset-" + name, body)
    rig = do_main_helpers.Rig(os.path.join(work, "tool-" + name), lines=1, config={"control": {"externreset": path}})
    try:
        assert rig.loadpara() == 0
        answer = Torvane.do_main("burn", rig.cmdargs(0))
    finally:
        rig.close()
    out["reset " + name] = [answer, pids_of(pids), signals_of(pids)]

os.mkdir(os.path.join(work, "bench"))
bench = t.Bench(os.path.join(work, "bench"))
bench.extract_by_hand()
import Quillet
assert Quillet.SetTopCfgFile(str(bench.cfg)) == 0
os.environ["REAL_PACKER"] = str(bench.exe)  # for the packer rows alone
for name, body in ROWS.items():
    path, pids = program("packer-" + name, body)
    v, a, ctl = t.run_with_packer(bench, path)
    out["packer " + name] = [t.step(v, a, ctl, 4), pids_of(pids), signals_of(pids)]
print(json.dumps(out), flush=True)
"""

# (they outlast the host's whole run, so that one left behind is seen running)
HELPER = "sleep 300 </dev/null >/dev/null 2>&1 & echo $! >> PIDS; "
# a helper in a group of its own (setpgid, not setsid)
AWAY = "%s -c 'import os, time; os.setpgid(0, 0); time.sleep(300)' </dev/null >/dev/null 2>&1 & echo $! >> PIDS; " % sys.executable
# read by the shell itself (a command it forks would see the mask it holds while forking)
SIGNALS = "while read -r l; do case $l in SigBlk:*|SigIgn:*) echo \"$l\";; esac; done < /proc/$$/status > PIDS.sig; "
# name: (program body, the reset's answer)
ROWS = {
    "exits 3": ("sleep 0.2; exit 3", 3),
    "killed": ("kill -9 $$", Tessary.UnknownExceptError),
    "starts a helper, exits 3": ("trap '' TERM; " + HELPER + "exit 3", 3),
    "a helper leaves the group, exits 3": (AWAY + "sleep 0.5; exit 3", 3),
    "kills its watcher": ("trap '' TERM; " + HELPER + "sleep 0.3; kill -9 $PPID; sleep 30", Tessary.UnknownExceptError),
    # as a packer it extracts the package first: the work done is no end read
    "does its work, then kills its watcher": ('[ -z "$REAL_PACKER" ] || "$REAL_PACKER" "$@" || exit $?; '
                                              "trap '' TERM; kill -9 $PPID; sleep 30", Tessary.UnknownExceptError),
    "reads its signals, exits 3": (SIGNALS + "exit 3", 3),
}
DEFAULT_SIGNALS = ["SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"]


@pytest.mark.parametrize("way", ["default", "ignored", "reaper"])
def test_a_program_answers_with_its_own_end_and_leaves_nothing_running(tmp_path, way):
    host = subprocess.run([sys.executable, "-c", HOST, HERE, str(tmp_path), way,
                           json.dumps({n: body for n, (body, _) in ROWS.items()})],
                          capture_output=True, text=True, timeout=240, env=dict(os.environ, FLASH_LOG_LEVEL="error"),
                          start_new_session=True)
    assert host.returncode == 0, host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    from do_main_helpers import process_state, running
    for name, (_, answer) in ROWS.items():
        for who, want in (("reset", answer), ("packer", Tessary.PkgExtractErr)):
            code, pids, signals = got["%s %s" % (who, name)]
            assert code == want, (who, name, host.stderr[-3000:])
            assert pids and not any(map(running, pids)), (who, name, pids)
            assert signals in (None, DEFAULT_SIGNALS), (who, name, signals)
    assert all(got[who + " reads its signals, exits 3"][2] for who in ("reset", "packer"))


# A host on a terminal: a pseudo-terminal that is its controlling one, its
# group the foreground. The reset program asks on the terminal and reads the
# operator's answer; the helper it leaves behind ends with the call.
TERMINAL = r"""
import json, os, sys
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
work = sys.argv[2]
pids = os.path.join(work, "pids")
with open(os.path.join(work, "reset.sh"), "w") as f:
    f.write("#!/bin/sh\necho $$ >> %s\n%s\n" % (pids, HELPER.replace("PIDS", pids))
            + "echo 'power the board, then press Enter'\nread answer\necho \"$answer\" > %s.read\nexit 3\n" % pids)
os.chmod(os.path.join(work, "reset.sh"), 0o755)
rig = do_main_helpers.Rig(os.path.join(work, "tool"), lines=1, config={"control": {"externreset": os.path.join(work, "reset.sh")}})
try:
    assert rig.loadpara() == 0
    answer = Torvane.do_main("burn", rig.cmdargs(0))
finally:
    rig.close()
with open(os.path.join(work, "answer"), "w") as f:
    json.dump(answer, f)
"""


def test_a_reset_program_reads_the_hosts_terminal(tmp_path):
    script = "HELPER = %r\n" % HELPER + TERMINAL
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execve(sys.executable, [sys.executable, "-c", script, HERE, str(tmp_path)],
                      dict(os.environ, FLASH_LOG_LEVEL="error"))
        finally:
            os._exit(127)
    out, answered, stopped_since = b"", False, None
    pids = tmp_path / "pids"
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline:
            if select.select([master], [], [], 0.05)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the host has ended: its terminal is gone
                    break
                if not chunk:
                    break
                out += chunk
            if not answered and b"press Enter" in out:
                os.write(master, b"go\n")
                answered = True
            # a program stopped by the terminal (SIGTTIN) never reads
            prog = int(pids.read_text().split()[0]) if pids.exists() else None
            if prog and process_state(prog) == "T":
                stopped_since = stopped_since or time.monotonic()
                assert time.monotonic() - stopped_since < 2, "the reset program was stopped by the terminal"
            else:
                stopped_since = None
    finally:
        try:
            os.kill(pid, signal.SIGKILL) if time.monotonic() >= deadline or stopped_since else None
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(master)
    assert os.waitstatus_to_exitcode(status) == 0, out[-3000:]
    assert json.loads((tmp_path / "answer").read_text()) == 3
    assert (tmp_path / "pids.read").read_text() == "go\n"
    left = [int(p) for p in pids.read_text().split()]
    assert len(left) == 2 and not any(map(running, left)), left


# Line 1's reset program takes 4 s; line 0, whose port was open when it
# started, burns its own board again and again meanwhile: no burn is refused
# its port (the program's watcher holds none of the host's descriptors).
PORTS = r"""
import json, os, sys, threading
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
work = sys.argv[2]
reset = os.path.join(work, "reset.sh")
rig = do_main_helpers.Rig(os.path.join(work, "tool"), lines=2, config={"control": {"externreset": reset}})
with open(reset, "w") as f:
    f.write('#!/bin/sh\n[ "$2" = "%s" ] || exit 0\nsleep 4\n' % rig.boards[1].path)
os.chmod(reset, 0o755)
try:
    assert rig.loadpara() == 0
    assert Torvane.do_main("burnone", rig.cmdargs(0, imgtype="system")) == 0
    answers, opened, done = [], threading.Event(), threading.Event()
    def line0():
        while not done.is_set():
            opened.set()
            answers.append(Torvane.do_main("burnone", rig.cmdargs(0, imgtype="system")))
    t = threading.Thread(target=line0)
    t.start()
    opened.wait()
    slow = Torvane.do_main("burn", rig.cmdargs(1))
    done.set()
    t.join()
finally:
    rig.close()
print(json.dumps({"slow": slow, "line 0": answers}), flush=True)
"""


def test_a_slow_reset_program_leaves_the_other_lines_their_ports(tmp_path):
    host = subprocess.run([sys.executable, "-c", PORTS, HERE, str(tmp_path)], capture_output=True, text=True,
                          timeout=240, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    assert got["slow"] == 0 and len(got["line 0"]) >= 3, got
    assert set(got["line 0"]) == {0}, got
