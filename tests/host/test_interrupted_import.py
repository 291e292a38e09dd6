"""Ctrl-C while a module starts: the import raises KeyboardInterrupt itself
(never an ImportError), and the next import of the module in the same
process gives the whole module, whatever point of the start-up the
interruption hit: the module's own work or the modules it loads first.

Each trial runs in a fresh interpreter. The points are the Python calls made
while the module's start-up runs (inside the loader's call of the
extension's init), counted on a clean import and sampled across its own
work and across the start-ups of the modules it loads first; at the chosen call the interpreter sends
itself SIGINT, as a terminal does."""
import concurrent.futures
import json
import os
import subprocess
import sys

import pytest

MODULES = ["Tessary", "Ferrit", "Kerrow", "Image", "Halvery", "Download", "Osmund", "Dravic", "Sallow", "Corrand",
           "Quillet", "Vantrel", "Pellamy", "Torvane"]
POINTS = 8

# argv: module, the calls to interrupt at (0: none), one import each. Prints
# JSON: per call inside the first start-up, the start-ups it is nested in (1:
# the module's own, more: a module it loads first), how each of those imports
# ended, the names the module has after one more.
TRIAL = r"""
import json, os, signal, sys, time
name, ats = sys.argv[1], [int(a) for a in sys.argv[2:]]
inside, calls, depths, at = [0], [0], [], ats[0]

def profile(frame, event, arg):
    if event == "c_call" and getattr(arg, "__name__", "") == "create_dynamic":
        inside[0] += 1
    elif event in ("c_return", "c_exception") and getattr(arg, "__name__", "") == "create_dynamic":
        inside[0] -= 1
    elif event == "call" and inside[0] > 0:
        calls[0] += 1
        depths.append(inside[0])
        if calls[0] == at:
            os.kill(os.getpid(), signal.SIGINT)

out = {"ends": []}
for at in ats:  # one import per point, each counted from its start
    inside[0], calls[0] = 0, 0
    try:
        sys.setprofile(profile)
        try:
            __import__(name)
        finally:
            sys.setprofile(None)
        out["ends"].append("imported")
        for _ in range(100):  # a signal that came late lands here
            time.sleep(0.001)
    except BaseException as e:
        out["ends"].append("%s: %s" % (type(e).__name__, e))
    if depths and "depths" not in out:
        out["depths"] = list(depths)
out["first"] = out["ends"][0]
out.setdefault("depths", depths)
try:
    module = __import__(name)
    out["names"] = sorted(n for n in dir(module) if not n.startswith("__"))
except BaseException as e:
    out["names"] = "%s: %s" % (type(e).__name__, e)
print(json.dumps(out), flush=True)
"""


def trial(name, *at):
    host = subprocess.run([sys.executable, "-c", TRIAL, name, *map(str, at)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert host.returncode == 0, host.stderr[-3000:]
    return json.loads(host.stdout.splitlines()[-1])


@pytest.mark.parametrize("name", MODULES)
def test_an_interrupted_start_up_raises_the_interrupt_and_the_next_import_is_whole(name):
    clean = trial(name, 0)
    assert clean["first"] == "imported" and clean["depths"], clean
    # Points spread over the module's own start-up and over those it runs first.
    own = [i + 1 for i, d in enumerate(clean["depths"]) if d == 1]
    nested = [i + 1 for i, d in enumerate(clean["depths"]) if d > 1]
    points = sorted({calls[i * (len(calls) - 1) // (POINTS - 1)] for calls in (own, nested) if calls
                     for i in range(POINTS)})
    n = len(clean["depths"])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = dict(zip(points, pool.map(lambda at: trial(name, at), points)))
    interrupted = 0
    for at, got in results.items():
        assert got["first"] in ("KeyboardInterrupt: ", "imported"), (at, n, got["first"])
        assert got["names"] == clean["names"], (at, n, got["names"])
        interrupted += got["first"] != "imported"
    assert interrupted, "no point of the sweep interrupted the start-up"


def test_two_interrupted_start_ups_in_a_row_leave_the_next_import_whole():
    # What only a first start-up makes (Torvane's FatalError) is still there
    # after a second start-up that was interrupted too.
    clean = trial("Torvane", 0)
    own = [i + 1 for i, d in enumerate(clean["depths"]) if d == 1]
    pairs = [(own[-1 - k], own[0]) for k in range(0, min(len(own), 24), 3)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda p: trial("Torvane", *p), pairs))
    both = 0
    for pair, got in zip(pairs, results):
        assert got["names"] == clean["names"], (pair, got["ends"], set(clean["names"]) - set(got["names"]))
        both += got["ends"] == ["KeyboardInterrupt: "] * 2
    assert both, [got["ends"] for got in results]
