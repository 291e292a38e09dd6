"""One line burned through do_main on the host's main thread, alone and
while one or two other Python threads keep the interpreter busy: what the
main thread's checks for the host's signals cost the line, each board a
boardsim board on a link paced at 921,600 baud."""
import contextlib
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "host"))

BAUD = 921600
SIZES = {"agentboot": 16 << 10, "bootloader": 64 << 10, "system": 192 << 10}


SPIN = "import threading\ndef spin():\n    while True:\n        pass\nfor _ in range(%d):\n    threading.Thread(target=spin).start()\n"


def burn_beside(work, busy, tag, apart=False):
    """Seconds of the main thread's burn beside `busy` spinning threads, in a
    process of its own; `apart`: the threads spin in another process (what
    they take of the machine, without the interpreter's lock in common)."""
    spinner = subprocess.Popen([sys.executable, "-c", SPIN % busy]) if apart else None
    try:
        p = subprocess.run([sys.executable, __file__, str(0 if apart else busy), str(work / tag)], capture_output=True,
                           text=True, env=dict(os.environ, FLASH_LOG_LEVEL="critical"), timeout=600)
    finally:
        if spinner:
            spinner.kill()
            spinner.wait()
    if p.returncode != 0:
        raise RuntimeError(f"{busy} busy threads: {p.stdout}{p.stderr}")
    return float(p.stdout.split()[-1])


@contextlib.contextmanager
def spinning(busy):
    """`busy` Python threads keeping the interpreter busy for the block."""
    stop = threading.Event()

    def spin():
        n = 0
        while not stop.is_set():
            n += 1

    threads = [threading.Thread(target=spin) for _ in range(busy)]
    for t in threads:
        t.start()
    try:
        yield
    finally:
        stop.set()
        for t in threads:
            t.join()


def burn_beside_here(work, busy):
    import Torvane
    from do_main_helpers import Rig
    rig = Rig(work, lines=1, board_options=("--baud", BAUD), sizes=SIZES)
    try:
        assert rig.loadpara() == 0
        with spinning(busy):
            t0 = time.perf_counter()
            ret = Torvane.do_main("burn", rig.cmdargs(0))
            wall = time.perf_counter() - t0
        if ret != 0 or not rig.flash_holds(0):
            raise RuntimeError(f"burn answered {ret}")
        return wall
    finally:
        rig.close()


def bench(work, table, quick):
    runs = 1 if quick else 5
    # alone and beside, in turns: the machine's load changes alike for both
    ways = {"alone": (0, False), "1 busy thread": (1, False), "2 busy threads": (2, False),
            "2 busy threads in another process": (2, True)}
    times = {way: [] for way in ways}
    for r in range(runs):
        for way, (busy, apart) in ways.items():
            times[way].append(burn_beside(work, busy, f"gil{len(times[way])}-{busy}{apart}", apart))
    alone = statistics.median(times["alone"])
    kib = sum(SIZES.values()) >> 10
    for way in list(ways)[1:]:
        t = statistics.median(times[way])
        ratio = t / alone
        table.add(f"main-thread burn, {way}", f"{t:.2f} s", f"alone {alone:.2f} s", f"{ratio:.3f}x", "<= 1.03x",
                  ratio <= 1.03, f"{kib} KiB at {BAUD} baud, median of {runs}")
    return [f"busy threads: pure Python loops beside the main thread's burn; in another process they share only the "
            f"machine; load average {os.getloadavg()[0]:.1f} when the burns ended."]


if __name__ == "__main__":
    print(burn_beside_here(Path(sys.argv[2]), int(sys.argv[1])))
