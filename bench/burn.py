"""The Python-hosted road (no station runs it): burn throughput over
boardsim's paced link, the download manager driven from Python with the
tests' own line and image helpers: the agent downloaded through
the boot ROM, the loader synchronised, a random image burned into AP flash
(trigger, body over the download frames, burn status) and read back from the
simulated flash."""
import os
import re
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "host"))

import Download  # noqa: E402
import dld_helpers  # noqa: E402
from lpc_helpers import AP_BASE, Sim, args, manager  # noqa: E402
from test_loader_burn import SYS_ID, BurnImage, burn_road  # noqa: E402

# Reply data bytes per command where it is not a 4-byte word.
REPLY_DATA = {0x20: 12, 0x22: 0, 0x32: 0, 0x3A: 0, 0x40: 0}
RX = re.compile(r"^rx (\w+) cmd=0x([0-9a-f]{2}) seq=\d+ len=(\d+)")


def link_bytes(events):
    """Bytes each frame of the run put on the line, host to board and back, from the simulator's log."""
    up = down = 0
    for e in events:
        if e.startswith("preamble ") and not e.endswith("ignored"):
            up, down = up + 8, down + 4
        m = RX.match(e)
        if not m:
            continue
        state, cmd, n = m.group(1), int(m.group(2), 16), int(m.group(3))
        crc = state == "agent"
        up += 8 + n + (4 if crc or cmd == 0x32 else 0)
        down += 6 + REPLY_DATA.get(cmd, 4) + (4 if crc else 0)
    return up, down


def one_case(baud, size, pauses):
    opts = ["--ap-flash-size", 0x800000, "--timing"] + (["--baud", baud] if baud else [])
    sim = Sim(*opts, agent=False, timeout=5.0)
    try:
        body = os.urandom(size)
        pauses.start()
        t0, cpu0 = time.perf_counter(), time.process_time()
        dld = Download.DLDManage(dld_helpers.Line())
        a = args(sim)
        dld.SetDLDPara(a)
        agent = dld_helpers.Image("agentboot", os.urandom(6000))
        dld.DLDStatInit(agent)
        if dld.TryDownload(sim.port, agent, 0) != 0:
            raise RuntimeError("agent download failed")
        m, _ = manager()
        if m.LPCSyncProcess(a) != 0:
            raise RuntimeError("loader sync failed")
        a.imgid = SYS_ID
        rc = burn_road(sim, m, a, BurnImage(body, AP_BASE), lambda: m.LPCBurnOneTrig(a))
        wall, cpu = time.perf_counter() - t0, time.process_time() - cpu0
        paused = pauses.stop()
        if rc != 0:
            raise RuntimeError(f"burn failed: {rc}")
        if sim.file("ap_flash.bin")[:size] != body:
            raise RuntimeError("flash read back differs from the image")
        events = sim.events()
        up, down = link_bytes(events)
        os.unlink(agent.bodypath)
        return wall, up, down, paused, exchanges(events), shares(sim.transcript("exchange"), paused) + (cpu,)
    finally:
        sim.close()


class Pauses:
    """The host's fixed pauses, summed by the pauses' own clock: the library's
    count of the time its pauses took, read before and after the burn."""

    def __init__(self, work):
        import ctypes
        import Torvane
        lib = Path(Torvane.__file__).parent / "libflashcore.so"
        self.count = ctypes.CDLL(str(lib)).flash_paused_ns
        self.count.restype = ctypes.c_int64
        self.at = 0

    def start(self):
        self.at = self.count()

    def stop(self):
        return (self.count() - self.at) / 1e9


# The share of its ceiling a burn reaches at each rate (0.95 where none is set).
GOALS = {115200: 0.997, 921600: 0.995, 3000000: 0.99}


def shares(records, paused):
    """The time beyond the line, in seconds, from the simulator's times of
    each answered frame: the simulator's (a frame's last byte in to its
    answer's first byte out), the part of it its pacing sleeps overslept,
    and the host's (an answer's last byte in to the next frame's first byte
    seen, the pauses taken off; it holds both ways through the
    pseudo-terminal and both wake-ups)."""
    ex = [f for _, f in records]
    board = sum(f["first_out"] - f["last_in"] for f in ex) / 1e9
    late = sum(f["last_out"] - f["due_out"] for f in ex) / 1e9
    host = sum(b["first_in"] - a["last_out"] for a, b in zip(ex, ex[1:])) / 1e9 - paused
    return board, late, host


def exchanges(events):
    """The frames the board took (each answered once)."""
    return sum(1 for e in events if RX.match(e))


def bench(work, table, quick):
    notes = []
    pauses = Pauses(work)
    cases = [(115200, 1 << 20), (921600, 1 << 20), (921600, 4 << 20), (3000000, 4 << 20), (0, 4 << 20)]
    if not quick:
        cases.insert(1, (115200, 4 << 20))
    for baud, size in cases:
        wall, up, down, paused, count, (board, late, host, cpu) = one_case(baud, size, pauses)
        rate = size / wall
        name = f"Python-hosted burn {size >> 20} MiB"
        if baud:
            line = baud / 10
            # Full duplex: each direction has its own line; a frame and its reply take turns.
            ceiling = (up + down) / line + paused
            ratio = ceiling / wall
            goal = GOALS.get(baud, 0.95)
            per = lambda t: f"{t / count * 1e3:.3f} ms"
            table.add(f"{name} at {baud} baud", f"{wall:.2f} s, {rate / 1000:.1f} kB/s",
                      f"ceiling {ceiling:.2f} s; link {line / 1000:.1f} kB/s", f"{ratio:.3f}", f">= {goal}",
                      ratio >= goal, f"{rate / line:.3f} of baud/10; {up + down} frame bytes, {paused:.2f} s pauses, "
                      f"{per(wall - ceiling)} per exchange over the ceiling ({count}): host {per(host)} "
                      f"(its CPU {per(cpu)}), "
                      f"simulator {per(board)} ({per(late)} its sleeps' lateness), "
                      f"elsewhere {per(wall - ceiling - host - board)}")
        else:
            mbs = rate / 1e6
            table.add(f"{name}, unlimited pty", f"{wall:.2f} s", f"{paused:.2f} s pauses", f"{mbs:.2f} MB/s",
                      ">= 0.3 MB/s", mbs >= 0.3,
                      f"host and simulator alone; {(wall - paused) / count * 1e3:.3f} ms per exchange ({count})")
    if quick:
        notes.append("115,200 baud ran with the 1 MiB image only (--quick).")
    return notes


if __name__ == "__main__":
    # One burn, for a trace of its system calls: burn.py BAUD SIZE (0: unpaced).
    baud = int(sys.argv[1])
    wall, up, down, paused, count, (board, late, host, cpu) = one_case(baud, int(sys.argv[2], 0), Pauses(None))
    over = wall - paused - (up + down) * 10 / baud if baud else 0
    ms = lambda t: f"{t / count * 1e3:.3f} ms"
    print(f"{wall:.3f} s, {count} exchanges, {paused:.3f} s pauses; per exchange over the ceiling {ms(over)}: "
          f"host {ms(host)} (its CPU {ms(cpu)}), simulator {ms(board)} ({ms(late)} its sleeps' lateness)")
