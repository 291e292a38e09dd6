"""do_main through the host: the cost of one call of its own, 32 lines
burning at once through do_main against one line, each line a boardsim
board on a link paced at 921,600 baud, and the host's peak memory while
1, 8 and 32 lines burn one 2 MiB system image."""
import os
import gc
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "host"))

import Torvane  # noqa: E402
from do_main_helpers import Rig  # noqa: E402

BAUD = 921600
SIZES = {"agentboot": 16 << 10, "bootloader": 64 << 10, "system": 192 << 10}


def call_cost(work, calls):
    """Median seconds of one call, in a process of its own (its log lines,
    written as ever, go nowhere): a word that matches no row (the entry and
    prologue alone), and burn on a line beyond the configuration (the
    parameter copy, the fields, the line guard and its log line; no port is
    touched)."""
    p = subprocess.run([sys.executable, __file__, "cost", str(calls), str(work / "cost")], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True, env=dict(os.environ, FLASH_LOG_LEVEL="info"), timeout=600)
    if p.returncode != 0:
        raise RuntimeError(f"call cost: {p.stdout}")
    names = ("no word", "burn, line guard")
    return dict(zip(names, map(float, p.stdout.split()[-2:])))


def call_cost_here(work, calls):
    rig = Rig(work, lines=32, boards=0)
    assert rig.loadpara() == 0
    out = []
    for word, lineid in (("nothing", 0), ("burn", 99)):
        ns = types.SimpleNamespace(lineid=lineid)
        times = []
        for _ in range(calls):
            t0 = time.perf_counter()
            Torvane.do_main(word, ns)
            times.append(time.perf_counter() - t0)
        out.append(statistics.median(times))
    return out


def burn_lines(work, n, tag):
    """Wall time of n lines burned at once, in a process of its own: fresh
    boards and lines that have never burned (no board reset skipped, no
    agent taken for running)."""
    p = subprocess.run([sys.executable, __file__, str(n), str(work / tag)], capture_output=True, text=True,
                       env=dict(os.environ, FLASH_LOG_LEVEL="critical"), timeout=600)
    if p.returncode != 0:
        raise RuntimeError(f"{n} lines: {p.stdout}{p.stderr}")
    return float(p.stdout.split()[-1])


def burn_lines_here(work, n):
    """Wall time of n lines burned at once from fresh boards, one host thread each."""
    rig = Rig(work, lines=n, board_options=("--baud", BAUD), sizes=SIZES)
    try:
        assert rig.loadpara() == 0
        results = {}

        def burn(lineid):
            results[lineid] = Torvane.do_main("burn", rig.cmdargs(lineid))

        threads = [threading.Thread(target=burn, args=(k,)) for k in range(n)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - t0
        if results != {k: 0 for k in range(n)} or not all(rig.flash_holds(k) for k in range(n)):
            raise RuntimeError(f"{n} lines: {results}")
        return wall
    finally:
        rig.close()


MEM_SIZES = {"system": 2 << 20}
MEM_LINES = (1, 8, 32)


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def peak_memory(work, n, tag):
    """Bytes the host's peak resident size grew by while n lines burned at
    once, in a process of its own."""
    p = subprocess.run([sys.executable, __file__, "memory", str(n), str(work / tag)], capture_output=True, text=True,
                       env=dict(os.environ, FLASH_LOG_LEVEL="critical"), timeout=900)
    if p.returncode != 0:
        raise RuntimeError(f"memory, {n} lines: {p.stdout}{p.stderr}")
    return int(p.stdout.split()[-1])


def peak_memory_here(work, n):
    """The peak resident size over the burns of n lines (unpaced links), less
    the resident size before them: the peak is reset once the lines are
    loaded and the boards up."""
    rig = Rig(work, lines=n, sizes=MEM_SIZES)
    try:
        assert rig.loadpara() == 0
        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = rss_kib("VmRSS")
        results = {}

        def burn(lineid):
            results[lineid] = Torvane.do_main("burn", rig.cmdargs(lineid))

        threads = [threading.Thread(target=burn, args=(k,)) for k in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peak = rss_kib("VmHWM")
        if results != {k: 0 for k in range(n)} or not all(rig.flash_holds(k) for k in range(n)):
            raise RuntimeError(f"memory, {n} lines: {results}")
        return (peak - before) * 1024
    finally:
        rig.close()


def bench_memory(table):
    with tempfile.TemporaryDirectory(prefix="bench-mem-") as tmp:
        grown = {n: peak_memory(Path(tmp), n, f"mem{n}") for n in MEM_LINES}
    one, many = grown[1], grown[MEM_LINES[-1]]
    image = MEM_SIZES["system"]
    limit = one + MEM_LINES[-1] * (1 << 20)
    table.add(f"peak memory, {MEM_LINES[-1]} lines burn", f"+{many / 1e6:.1f} MB", f"1 line +{one / 1e6:.1f} MB",
              f"{(many - one) / (MEM_LINES[-1] - 1) / 1e6:.2f} MB/line", f"<= 1 line + {MEM_LINES[-1]} MiB",
              many <= limit, f"one {image >> 20} MiB system image; " +
              ", ".join(f"{n} lines +{grown[n] / 1e6:.1f} MB" for n in MEM_LINES))


def bench(work, table, quick):
    calls = 2000 if quick else 20000
    cost = call_cost(work, calls)
    for name, sec in cost.items():
        table.add(f"do_main call, {name}", f"{sec * 1e6:.1f} us", "", f"{sec * 1e3:.4f} ms", "< 1 ms", sec < 1e-3,
                  f"median of {calls} calls")
    runs = 1 if quick else 3
    one = statistics.median(burn_lines(work, 1, f"one{r}") for r in range(runs))
    many = statistics.median(burn_lines(work, 32, f"many{r}") for r in range(runs))
    ratio = many / one
    kib = sum(SIZES.values()) >> 10
    table.add("32 lines burn through do_main", f"{many:.2f} s", f"1 line {one:.2f} s", f"{ratio:.3f}x", "<= 1.15x",
              ratio <= 1.15, f"{kib} KiB per line at {BAUD} baud, fresh boards, median of {runs}")
    bench_memory(table)
    load = os.getloadavg()[0]
    return [f"32 lines: 32 boardsim processes and 32 host threads on {os.cpu_count()} cores; "
            f"load average {load:.1f} when the burns ended."]


if __name__ == "__main__":
    if sys.argv[1] == "cost":
        print(*call_cost_here(Path(sys.argv[3]), int(sys.argv[2])))
    elif sys.argv[1] == "memory":
        print(peak_memory_here(Path(sys.argv[3]), int(sys.argv[2])))
    else:
        print(burn_lines_here(Path(sys.argv[2]), int(sys.argv[1])))
