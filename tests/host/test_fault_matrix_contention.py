"""The fault matrix on a machine whose cores are all busy: its cases of the
agent's steps run in a child held on two cores (taskset), the case's boards
with it, beside processes that keep those two cores busy. Every case keeps
its answer as the matrix checks it, a success against the board's flash
byte for byte and without a stray byte."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BUSY = 3  # busy processes beside the child, on its two cores
# the agent's exchanges, where an answer late, split or spoiled meets the
# line's waits on a loaded machine, and the agent's start from the boot ROM
SELECT = "agent/ or bootrom/body/0x3a"
LIMIT = 1200


def two_cores():
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2:
        pytest.skip("one core only: no two to crowd")
    return "%d,%d" % tuple(cores[-2:])


def test_the_matrix_on_two_busy_cores():
    cores = two_cores()
    spin = [subprocess.Popen(["taskset", "-c", cores, sys.executable, "-c", "while True: pass"])
            for _ in range(BUSY)]
    try:
        run = subprocess.run(["taskset", "-c", cores, sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                              "-k", SELECT, os.path.join(HERE, "test_fault_matrix.py") + "::test_fault"],
                             cwd=HERE, capture_output=True, text=True, timeout=LIMIT)
    finally:
        for p in spin:
            p.kill()
            p.wait()
    summary = run.stdout.strip().splitlines()[-1:] or [""]
    assert run.returncode == 0, "%s\n%s" % (run.stdout[-20000:], run.stderr[-4000:])
    assert " passed" in summary[0] and "deselected" in summary[0], summary
