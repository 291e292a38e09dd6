"""No host call kills the process: every public function of the fourteen
modules and every method of every bound class, with None, a namespace, -1
and 2**70 in each parameter slot, returns or raises (the line operations
once more after a load, also with a fresh record without a port); so does every method
and copy of an object after any of its attributes was set to one of them. The calls run batched
in child processes; a batch that dies runs again one call per child, which
names the calls that kill."""
import os
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import sweep_child

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sweep_child.py")
BATCH = 400
WORKERS = 4
BATCH_LIMIT = 300


def run_child(calls, limit):
    """None when the child made every call, else how it ended."""
    with tempfile.NamedTemporaryFile(prefix="sweep.", delete=False) as f:
        done = f.name
    try:
        p = subprocess.run([sys.executable, CHILD, done], input="\n".join(calls), text=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit)
        with open(done) as f:
            if f.read() == "done":
                return None
        if p.returncode < 0:
            return signal.Signals(-p.returncode).name
        return f"exit {p.returncode}"
    except subprocess.TimeoutExpired:
        return f"no return within {limit}s"
    finally:
        os.unlink(done)


def describe(call):
    owner, name, _, slot, value = call.split("|")
    if owner.startswith("+"):
        return "after a load, " + describe(call[1:])
    if owner.startswith("="):
        return f"{owner[1:]}.{name} = {value}, then its methods and copies"
    return f"{owner.lstrip('@')}.{name} slot {slot} = {value}"


def test_every_class_with_methods_is_swept():
    got = subprocess.run([sys.executable, "-c", "import os, sys, tempfile; os.chdir(tempfile.mkdtemp());"
                          f"sys.path.insert(0, {os.path.dirname(CHILD)!r}); import sweep_child;"
                          "print(sweep_child.Owners().unbuilt())"], capture_output=True, text=True, timeout=120)
    assert got.stdout.strip().splitlines()[-1:] == ["[]"], got.stdout + got.stderr


def test_no_call_kills_the_process():
    calls = sweep_child.calls()
    assert len(calls) > 5000
    batches = [calls[i:i + BATCH] for i in range(0, len(calls), BATCH)]
    with ThreadPoolExecutor(WORKERS) as pool:
        ends = list(pool.map(lambda b: run_child(b, BATCH_LIMIT), batches))
        died = [c for b, end in zip(batches, ends) if end for c in b]
        singles = list(pool.map(lambda c: run_child([c], 60), died))
    killers = [f"{describe(c)}: {end}" for c, end in zip(died, singles) if end]
    assert not killers, "\n".join(killers)
    # a batch that died although each of its calls alone returns
    assert not died or killers, [end for end in ends if end]
