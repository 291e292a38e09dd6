"""The programs the modules start (the external reset program of a burn, the
packer of pkg2img) answer with how they really ended, whatever the host does
with SIGCHLD: at its default, ignored, or a host thread that reaps every
child it can. Nothing a program started runs on after the call.

Each host way runs in a child interpreter of its own, since SIGCHLD and a
reaping thread are the whole process's."""
import json
import os
import subprocess
import sys

import pytest

import Tessary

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

def program(name, body):
    path = os.path.join(work, name)
    pids = path + ".pids"
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ >> '%s'\n%s\n" % (pids, body.replace("PIDS", "'%s'" % pids)))
    os.chmod(path, 0o755)
    return path, pids

def pids_of(path):
    return [int(p) for p in open(path).read().split()] if os.path.exists(path) else []

for name, body in ROWS.items():
    path, pids = program("reset-" + name, body)
    rig = do_main_helpers.Rig(os.path.join(work, "tool-" + name), lines=1, config={"control": {"externreset": path}})
    try:
        assert rig.loadpara() == 0
        answer = Torvane.do_main("burn", rig.cmdargs(0))
    finally:
        rig.close()
    out["reset " + name] = [answer, pids_of(pids)]

os.mkdir(os.path.join(work, "bench"))
bench = t.Bench(os.path.join(work, "bench"))
bench.extract_by_hand()
import Quillet
assert Quillet.SetTopCfgFile(str(bench.cfg)) == 0
for name, body in ROWS.items():
    path, pids = program("packer-" + name, body)
    v, a, ctl = t.run_with_packer(bench, path)
    out["packer " + name] = [t.step(v, a, ctl, 4), pids_of(pids)]
print(json.dumps(out), flush=True)
"""

HELPER = "sleep 30 </dev/null >/dev/null 2>&1 & echo $! >> PIDS; "
# name: (program body, the reset's answer)
ROWS = {
    "exits 3": ("sleep 0.2; exit 3", 3),
    "killed": ("kill -9 $$", Tessary.UnknownExceptError),
    "starts a helper, exits 3": ("trap '' TERM; " + HELPER + "exit 3", 3),
}


@pytest.mark.parametrize("way", ["default", "ignored", "reaper"])
def test_a_program_answers_with_its_own_end_and_leaves_nothing_running(tmp_path, way):
    host = subprocess.run([sys.executable, "-c", HOST, HERE, str(tmp_path), way,
                           json.dumps({n: body for n, (body, _) in ROWS.items()})],
                          capture_output=True, text=True, timeout=240, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    got = json.loads(host.stdout.splitlines()[-1])
    from do_main_helpers import running
    for name, (_, answer) in ROWS.items():
        for who, want in (("reset", answer), ("packer", Tessary.PkgExtractErr)):
            code, pids = got["%s %s" % (who, name)]
            assert code == want, (who, name, host.stderr[-3000:])
            assert pids and not any(map(running, pids)), (who, name, pids)
