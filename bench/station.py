"""The station's own road: one line's whole cycle, do_main("loadpara") then
do_main("burn"), on a boardsim board with --timing on a paced link, split by
phase (port open and reset, the boot ROM's preamble, the agent's download,
the loader's sync, the images' preparation before the first trigger, each
image's data, the status waits) into the frames' bytes at baud/10, the
library's pauses, the board's turnarounds (from the simulator's times) and
the host's share (what is left); the pseudo-terminal's own gap for the
exchanges' sizes (two processes, no work) beside it as the floor. Each cycle
runs in a process of its own, against the build FLASH_BINARY_DIR names; the
board is always this tree's simulator."""
import contextlib
import json
import os
import resource
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
SIZES = {"agentboot": 16 << 10, "bootloader": 64 << 10, "system": 1 << 20}
BAUDS = (921600, 3000000)
LINES = 32
# The host's share of a cycle the station road is held to, at each rate.
GOALS = {921600: 0.005, 3000000: 0.01}
TRIGGER, STATUS, DATA = 0x42, 0x44, 0x32
PHASES = ("port open and reset", "boot ROM preamble", "agent download", "loader sync", "image preparation", "image data",
          "status waits", "closing")


@contextlib.contextmanager
def pause_clock(lib):
    """The library's sum of its pauses (its own clock), sampled every 5 ms
    with the time into the list it yields: a pause adds its time when it
    ends, never while a frame is on the line."""
    import ctypes
    count = ctypes.CDLL(str(lib)).flash_paused_ns
    count.restype = ctypes.c_int64
    samples, stop = [], threading.Event()

    def sample():
        samples.append((time.monotonic_ns(), count()))
        while not stop.wait(0.005):
            samples.append((time.monotonic_ns(), count()))
        samples.append((time.monotonic_ns(), count()))

    thread = threading.Thread(target=sample, daemon=True)
    thread.start()
    try:
        yield samples
    finally:
        stop.set()
        thread.join()


def paused_at(samples, t):
    """The pauses' sum at time t: the first sample taken at t or after."""
    if not samples:
        return 0
    for at, ns in samples:
        if at >= t:
            return ns
    return samples[-1][1]


def key_work(lib):
    """The library's counts of the key texts it decoded and the key pairs it
    proved, or None for a build that does not count them."""
    import ctypes
    try:
        counts = ctypes.CDLL(str(lib)).flash_key_decodes, ctypes.CDLL(str(lib)).flash_key_proofs
    except AttributeError:
        return None
    for count in counts:
        count.restype = ctypes.c_int64
    return [count() for count in counts]


def cycle_here(work, baud, lines):
    """One cycle of `lines` lines at once (a thread each) in this process:
    the times and the boards' records, as JSON on standard output."""
    sys.path.insert(0, str(TOP / "tests" / "host"))
    import dld_helpers
    if os.environ.get("BENCH_BOARDSIM"):
        dld_helpers.BIN = os.environ["BENCH_BOARDSIM"]
    import Torvane
    from do_main_helpers import Rig
    rig = Rig(work, lines=lines, board_options=("--baud", baud, "--timing"), sizes=SIZES)
    lib = Path(Torvane.__file__).parent / "libflashcore.so"
    try:
        with pause_clock(lib) as pauses:
            t_load = time.monotonic_ns()
            if rig.loadpara() != 0:
                raise RuntimeError("loadpara failed")
            keys = key_work(lib)
            t0 = time.monotonic_ns()
            results, ends, sleeps, cpu = {}, {}, {}, {}

            def burn(k):
                before = resource.getrusage(resource.RUSAGE_THREAD)
                results[k] = Torvane.do_main("burn", rig.cmdargs(k))
                ends[k] = time.monotonic_ns()
                after = resource.getrusage(resource.RUSAGE_THREAD)
                sleeps[k] = after.ru_nvcsw - before.ru_nvcsw
                cpu[k] = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime

            threads = [threading.Thread(target=burn, args=(k,)) for k in range(lines)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        if keys is not None:
            keys = [(n - b) / lines for n, b in zip(key_work(lib), keys)]
        if results != {k: 0 for k in range(lines)} or not all(rig.flash_holds(k) for k in range(lines)):
            raise RuntimeError(f"burn failed: {results}")
        # The last answer's record is written once its last byte is out: the host may be first.
        time.sleep(0.3)
        boards = [[f for _, f in b.transcript("exchange")] for b in rig.boards]
        return {"load": [t_load, t0], "ends": [ends[k] for k in range(lines)], "boards": boards,
                "pauses": pauses, "sleeps": [sleeps[k] for k in range(lines)], "keys": keys,
                "cpu": [cpu[k] for k in range(lines)]}
    finally:
        rig.close()


def run_cycle(work, baud, lines, build, boardsim):
    env = dict(os.environ, FLASH_BINARY_DIR=str(build), PYTHONPATH=str(Path(build) / "python"),
               FLASH_LOG_LEVEL=os.environ.get("FLASH_LOG_LEVEL", "warning"), BENCH_BOARDSIM=str(boardsim))
    work.mkdir(parents=True, exist_ok=True)
    p = subprocess.run([sys.executable, __file__, "cycle", str(baud), str(lines), str(work)], capture_output=True,
                       text=True, env=env, timeout=900)
    if p.returncode != 0:
        raise RuntimeError(f"cycle at {baud}, {lines} lines, {build}: {p.stdout[-2000:]}{p.stderr[-4000:]}")
    return json.loads(p.stdout.splitlines()[-1])


def phase_of(rec, seen_trigger):
    if rec["state"] == "bootrom":
        return "boot ROM preamble" if rec["cmd"] == "preamble" else "agent download"
    cmd = rec["cmd"]  # a number, or "preamble"
    if not seen_trigger:
        return "loader sync" if cmd != TRIGGER else "image data"
    return "status waits" if cmd == STATUS else "image data"


class Split:
    """Seconds of each share of a phase, and its exchanges by size."""

    def __init__(self):
        self.wall = self.frames = self.paused = self.board = 0.0
        self.sizes = {}
        self.data = 0

    @property
    def host(self):
        return self.wall - self.frames - self.paused - self.board

    def add(self, other):
        for k in ("wall", "frames", "paused", "board", "data"):
            setattr(self, k, getattr(self, k) + getattr(other, k))
        for k, n in other.sizes.items():
            self.sizes[k] = self.sizes.get(k, 0) + n


def split(records, start, end, pauses, baud):
    """{phase: Split} of one line's burn from `start` to `end` (ns): each run
    of records of one phase spans from the end of the run before it to its
    last answer's last byte; what follows the last answer is the closing."""
    phases = {name: Split() for name in PHASES}
    runs = []
    trigger = False
    for r in records:
        name = phase_of(r, trigger)
        trigger = trigger or r["cmd"] == TRIGGER
        if not runs or runs[-1][0] != name:
            runs.append((name, []))
        runs[-1][1].append(r)
    at = start
    first = records[0]["first_in"] if records else end
    s = phases["port open and reset"]
    s.wall, s.paused = (first - start) / 1e9, (paused_at(pauses, first) - paused_at(pauses, start)) / 1e9
    at = first
    for name, recs in runs:
        if name == "image data" and recs[0]["cmd"] == TRIGGER and not phases["image preparation"].wall:
            # the host's own work on the images before the first trigger: no frame on the line
            s = phases["image preparation"]
            first = recs[0]["first_in"]
            s.wall, s.paused = (first - at) / 1e9, (paused_at(pauses, first) - paused_at(pauses, at)) / 1e9
            at = first
        s = Split()
        stop = recs[-1]["last_out"]
        s.wall = (stop - at) / 1e9
        s.paused = (paused_at(pauses, stop) - paused_at(pauses, at)) / 1e9
        for r in recs:
            s.frames += (int(r["in"]) + int(r["out"])) * 10 / baud
            s.board += (r["first_out"] - r["last_in"]) / 1e9
            key = (int(r["in"]), int(r["out"]))
            s.sizes[key] = s.sizes.get(key, 0) + 1
            if r["cmd"] == DATA:
                s.data += int(r["in"]) - 12
        phases[name].add(s)
        at = stop
    s = phases["closing"]
    s.wall, s.paused = (end - at) / 1e9, (paused_at(pauses, end) - paused_at(pauses, at)) / 1e9
    return phases


def floor_times(work, sizes, baud):
    """The pseudo-terminal's own gap (seconds; mean, median) of an exchange
    of each (up, down) size: from an answer's write to the next request's
    first bytes seen, the answering end taking the bytes' time on the line
    before each answer, so that the asking end has waited as long as the
    host. The mean is the floor of a sum of gaps."""
    exe = work / "pty_rtt"
    if not exe.exists():
        subprocess.run(["cc", "-O2", "-o", str(exe), str(TOP / "bench" / "pty_rtt.c")], check=True)
    delay = {k: int((k[0] + k[1]) * 10 / baud * 1e6) for k in sizes}
    out = subprocess.run([str(exe)] + [f"{u}:{d}:{delay[(u, d)]}" for u, d in sorted(sizes)], capture_output=True,
                         text=True, check=True, timeout=600).stdout
    rtt = {}
    for line in out.splitlines():
        what, mean, median = line.split()
        u, d, _ = map(int, what.split(":"))
        rtt[(u, d)] = (int(mean) / 1e9, int(median) / 1e9)
    return rtt


def floor_of(s, rtt):
    return sum(n * rtt[k][0] for k, n in s.sizes.items())


def line_splits(cycle, baud, one_line=None):
    """The phases of each line of a cycle, and the loadpara's wall time. With
    several lines the library's pause sum is theirs together: each line's
    pauses of a phase are then those `one_line` (a one-line cycle's phases at
    the same rate) took, and what the load adds to them counts as the host's."""
    start = cycle["load"][1]
    samples = cycle["pauses"] if one_line is None else []
    out = []
    for recs, end in zip(cycle["boards"], cycle["ends"]):
        phases = split(recs, start, end, samples, baud)
        for name in PHASES if one_line else ():
            phases[name].paused = one_line[name].paused
        out.append(phases)
    return out, (cycle["load"][1] - cycle["load"][0]) / 1e9


def whole(phases):
    total = Split()
    for s in phases.values():
        total.add(s)
    return total


def summed(per_line):
    phases = {p: Split() for p in PHASES}
    for ph in per_line:
        for p in PHASES:
            phases[p].add(ph[p])
    return phases


def describe(phases, rtt, loadpara, lines=1):
    """One text per phase, per line: wall, frames, pauses, board, host, floor."""
    ms = lambda t: f"{t / lines * 1e3:.1f}"
    out = [f"loadpara {loadpara * 1e3:.1f} ms (host)"]
    for name in PHASES:
        s = phases[name]
        if s.wall == 0 and not s.sizes:
            continue
        n = sum(s.sizes.values()) // lines
        out.append(f"{name} {ms(s.wall)} ms: frames {ms(s.frames)}, pauses {ms(s.paused)}, board {ms(s.board)}, "
                   f"host {ms(s.host)} (floor {ms(floor_of(s, rtt))}, {n} exchanges)")
    return "; ".join(out)


def row(table, name, baud, lines, runs_, rtt):
    """A table row of the median run (by the host's share) of `runs_`
    [(phases summed over the lines, loadpara)]; its phases."""
    ranked = sorted(((whole(ph), ph, lp) for ph, lp in runs_), key=lambda x: x[0].host / x[0].wall)
    tot, phases, loadpara = ranked[len(ranked) // 2]
    share = tot.host / tot.wall
    ceiling = tot.frames + tot.paused
    per = f", {lines} lines at once, per line" if lines > 1 else ""
    table.add(f"station cycle, {name}, {baud} baud{per}", f"{tot.wall / lines:.2f} s", f"ceiling {ceiling / lines:.2f} s",
              f"{ceiling / tot.wall:.3f}", f"host <= {GOALS[baud]:.1%}", share <= GOALS[baud],
              f"host {tot.host / lines * 1e3:.0f} ms, {share:.2%} (runs: "
              + ", ".join(f"{t.host / t.wall:.2%}" for t, _, _ in ranked)
              + f"), floor {floor_of(tot, rtt) / lines * 1e3:.0f} ms, board {tot.board / lines * 1e3:.0f} ms, "
              f"pauses {tot.paused / lines:.2f} s, frames {tot.frames / lines:.2f} s")
    return phases, loadpara


def bench(work, table, quick, base=None):
    """The station road at each rate: this build and (when given) the base
    build, their runs alternating; the median run of each is split."""
    notes = []
    builds = [("this build", Path(os.environ.get("FLASH_BINARY_DIR", TOP / "build")))]
    if base:
        builds.append(("base build", Path(base)))
    boardsim = builds[0][1] / "bin" / "boardsim"
    runs = 1 if quick else 3
    for baud in BAUDS:
        got = {name: [] for name, _ in builds}
        slept = {name: [] for name, _ in builds}
        keyed = {name: [] for name, _ in builds}
        busy = {name: [] for name, _ in builds}
        for r in range(runs):
            for name, build in builds:
                cyc = run_cycle(work / f"st-{baud}-{r}-{name[:4]}", baud, 1, build, boardsim)
                per_line, loadpara = line_splits(cyc, baud)
                got[name].append((summed(per_line), loadpara))
                slept[name].append(cyc["sleeps"][0])
                keyed[name].append(cyc.get("keys"))
                busy[name].append((cyc["cpu"][0], len(cyc["boards"][0])))
        many = {}
        if not quick:
            for name, build in builds:
                one = sorted(got[name], key=lambda x: whole(x[0]).host)[len(got[name]) // 2][0]
                cyc = run_cycle(work / f"st-{baud}-many-{name[:4]}", baud, LINES, build, boardsim)
                per_line, loadpara = line_splits(cyc, baud, one)
                many[name] = (summed(per_line), loadpara)
        sizes = {k for v in list(got.values()) + [[m] for m in many.values()] for ph, _ in v for s in ph.values()
                 for k in s.sizes}
        rtt = floor_times(work, sizes, baud)
        for name, _ in builds:
            phases, loadpara = row(table, name, baud, 1, got[name], rtt)
            notes.append(f"station road, {name}, {baud} baud, one line, its median run: "
                         + describe(phases, rtt, loadpara))
        for name, _ in builds:
            # each a wait of the burn's thread that ended: an answer, a pause's slice, a wake-up to look
            notes.append(f"station road, {name}, {baud} baud, one line: its burn's thread slept "
                         + ", ".join(str(n) for n in slept[name]) + " times (voluntary context switches, each run)"
                         + "; key texts decoded and key pairs proven per burn: "
                         + ", ".join("not counted" if k is None else f"{k[0]:g} and {k[1]:g}" for k in keyed[name])
                         + "; its CPU time (user and system) per burn, and per answered exchange: "
                         + ", ".join(f"{c * 1e3:.1f} ms ({c / n * 1e6:.0f} us)" for c, n in busy[name]))
        for name, (phases, loadpara) in many.items():
            row(table, name, baud, LINES, [(phases, loadpara)], rtt)
            notes.append(f"station road, {name}, {baud} baud, {LINES} lines at once, per line: "
                         + describe(phases, rtt, loadpara, LINES))
        notes.append(f"floor at {baud} baud, the pseudo-terminal's own gap per exchange, mean (median): "
                     + ", ".join(f"{u}+{d} bytes {m * 1e6:.0f} ({md * 1e6:.0f}) us"
                                 for (u, d), (m, md) in sorted(rtt.items())))
    notes.append(f"station road: load average {os.getloadavg()[0]:.1f} when the runs ended")
    return notes


if __name__ == "__main__":
    if sys.argv[1] == "cycle":
        print(json.dumps(cycle_here(Path(sys.argv[4]), int(sys.argv[2]), int(sys.argv[3]))))
