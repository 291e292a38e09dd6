"""A host's poll round (each line's progress polls, as a station's 50 Hz
poller makes them) alone and beside busy Python threads: a poll only reads,
so it keeps the interpreter and the busy threads cost it no switch."""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "host"))

LINES = 8
ROUNDS = 50
BUSY = 8


def one_round(Torvane):
    """192 polls: four images' state and error of eight lines, and each
    line's sizes and detection state."""
    for line in range(LINES):
        for idx in range(4):
            Torvane.GetLineDldStat(line, idx)
            Torvane.GetLineDldErrV(line, idx)
            Torvane.GetLineDldStat(line, idx)
            Torvane.GetLineDldErrV(line, idx)
            Torvane.GetDLDProcSize(line)
        Torvane.GetDLDTotalSize(line)
        Torvane.GetBatchDLDTotalSize(line)
        Torvane.GetLineDetStat(line)
        Torvane.GetDLDProcSize(line)


def rounds_beside_here(work, busy):
    import Torvane
    from do_main_helpers import Rig
    from gil_busy import spinning
    rig = Rig(work, lines=LINES, boards=0)
    try:
        assert rig.loadpara() == 0
        for line in range(LINES):
            Torvane.tProductLine.GetLineById(line)
        times = []
        with spinning(busy):
            for _ in range(ROUNDS):
                t0 = time.perf_counter()
                one_round(Torvane)
                times.append(time.perf_counter() - t0)
        return times
    finally:
        rig.close()


def rounds_beside(work, busy):
    p = subprocess.run([sys.executable, __file__, str(busy), str(work / f"polls-{busy}")], capture_output=True,
                       text=True, env=dict(os.environ, FLASH_LOG_LEVEL="critical"), timeout=600)
    if p.returncode != 0:
        raise RuntimeError(f"{busy} busy threads: {p.stdout}{p.stderr}")
    return [float(t) for t in p.stdout.split()]


def bench(work, table, quick):
    alone = statistics.median(rounds_beside(work, 0))
    beside = rounds_beside(work, BUSY)
    median, worst = statistics.median(beside), max(beside)
    table.add(f"poll round beside {BUSY} busy threads", f"{median * 1e3:.2f} ms (max {worst * 1e3:.2f} ms)",
              f"alone {alone * 1e3:.2f} ms", f"{median / alone:.1f}x", "<= 20 ms", median <= 0.020,
              f"192 polls over {LINES} lines, median of {ROUNDS} rounds")
    return [f"poll rounds: the busy threads are pure Python loops; load average {os.getloadavg()[0]:.1f} at the end."]


if __name__ == "__main__":
    print("\n".join(f"{t:.6f}" for t in rounds_beside_here(Path(sys.argv[2]), int(sys.argv[1]))))
