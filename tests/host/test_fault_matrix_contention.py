"""The fault matrix on a machine whose cores are all busy: its cases of the
agent's steps run in a child held on two cores (taskset), the case's boards
with it, beside processes that keep those two cores busy. Every case keeps
its answer as the matrix checks it, a success against the board's flash
byte for byte and without a stray byte."""
import contextlib
import fcntl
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


# Where the runs of this test on the machine (another build's, another
# checkout's) take their pair of cores: each pair is held for a run by a lock
# on a file here, so that no two runs crowd the same two cores.
PAIRS_DIR = "/tmp"


@contextlib.contextmanager
def two_cores():
    """Two of this process's cores that no other run of this test crowds
    meanwhile: the first pair free from the highest down, or else the
    highest once its run has ended."""
    cores = sorted(os.sched_getaffinity(0), reverse=True)
    if len(cores) < 2:
        pytest.skip("one core only: no two to crowd")
    pairs = [(cores[i + 1], cores[i]) for i in range(0, len(cores) - 1, 2)]
    held = []
    try:
        for pair in pairs + [None]:
            f = open(os.path.join(PAIRS_DIR, "flash-matrix-contention-cores-%d-%d" % (pair or pairs[0])), "a")
            held.append(f)
            try:
                fcntl.flock(f, fcntl.LOCK_EX | (fcntl.LOCK_NB if pair else 0))
            except BlockingIOError:
                continue
            yield "%d,%d" % (pair or pairs[0])
            return
    finally:
        for f in held:
            f.close()


def test_the_matrix_on_two_busy_cores():
    with two_cores() as cores:
        run_crowded(cores)


def run_crowded(cores):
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
