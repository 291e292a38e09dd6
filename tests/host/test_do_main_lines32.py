"""Thirty-two lines burning at once through do_main, one host thread per
line, while a polling thread reads every line's progress; a second command
on a busy line is refused at once."""
import threading
import time

import pytest

import Tessary
import Torvane

from do_main_helpers import progress, rig  # noqa: F401

N = 32


@pytest.mark.parametrize("rig", [{"lines": N, "board_options": ("--baud", 921600),
                                  "sizes": {"bootloader": 0x2000, "system": 0x6000}}], indirect=True)
def test_thirty_two_lines_at_once(rig):
    assert rig.loadpara() == 0
    results, polls, failures, busy = {}, {n: [] for n in range(N)}, [], []
    done = threading.Event()

    def burn(n):
        results[n] = Torvane.do_main("burn", rig.cmdargs(n))

    def poll():
        while not done.is_set():
            for n in range(N):
                try:
                    polls[n].append(progress(n))
                except Exception as e:  # pragma: no cover - a failing poll is the fault
                    failures.append(e)
            if not busy and 5 in Torvane.GetProductLine().GetBusyLineSet():
                start = time.monotonic()
                busy.append((Torvane.do_main("burnag", rig.cmdargs(5)), time.monotonic() - start))
            time.sleep(0.005)

    poller = threading.Thread(target=poll)
    poller.start()
    workers = [threading.Thread(target=burn, args=(n,)) for n in range(N)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(120)
    done.set()
    poller.join()

    assert results == {n: 0 for n in range(N)}
    assert [n for n in range(N) if not rig.flash_holds(n)] == []
    assert failures == []
    total = sum(len(rig.tool.bodies[i]) + 272 for i in ("bootloader", "system"))
    for n in range(N):
        sizes = [done_ for _, done_, _ in polls[n]]
        assert sizes == sorted(sizes), n  # only grows
        assert any(0 < s < total for s in sizes), n  # seen in the middle of the burn
        assert max(t for _, _, t in polls[n]) == total, n
    assert busy and busy[0][0] == Tessary.LineBusyError and busy[0][1] < 0.5
    assert Torvane.GetProductLine().GetPLStat() == 0
