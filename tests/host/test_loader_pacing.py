"""The loader exchange's pacing against boardsim: the pauses after each kind of
failed attempt, the limits that end an exchange, and no wait beyond them."""
import time

import pytest
import Osmund
import Tessary

from lpc_helpers import AP_BASE, Sim, args, manager

READ = Osmund.LpcMemRead
BLOCK = Osmund.LpcFlhBlkRead


def timed_read(tmp_path, spec, block=False, busy=0.0):
    """One read against a board with the fault `spec`: (result, frames sent,
    seconds, the port's wait for an answer). A board busy for `busy` seconds
    counts the frames queued behind it once it is done."""
    s = Sim("--fault", spec)
    try:
        m, _ = manager()
        a = args(s, memaddr=AP_BASE, memlen=0x20, memrbf=str(tmp_path / "out.bin"))
        t0 = time.monotonic()
        ret = m.LPCFlhBlk64KRd(a) if block else m.LPCMemRd(a)
        elapsed = time.monotonic() - t0
        while time.monotonic() - t0 < busy + 0.5:
            s.port.flushInput()  # what the board still sends, so that it reads on
            time.sleep(0.05)
        return ret, len(s.requests(BLOCK if block else READ)), elapsed, s.timeout
    finally:
        s.close()


# The quiet time that ends the drain of the line before each retry of a read piece.
QUIET = 0.2

# fault, block read, result, frames (a count or a range), fixed pauses in
# seconds, reads that wait out the port, board busy
CASES = [
    # silent: 1 s after each of three reads, 1.2 s more before giving up
    ("cmd=0x%x,kind=silence,count=0" % READ, False, Tessary.UartReadWriteTimeOutErr, 3, 4.2 + 2 * QUIET, 3, 0),
    # a reply that fails its check: 0.1 s before each of the four repeats and after the fifth
    ("cmd=0x%x,kind=corrupt,count=0" % READ, False, Tessary.MsgMaxCntErr, 5, 0.5 + 4 * QUIET, 0, 0),
    # a failed check of a block read: 1.1 s each
    ("cmd=0x%x,kind=corrupt,count=0" % BLOCK, True, Tessary.MsgMaxCntErr, 5, 5.5 + 4 * QUIET, 0, 0),
    # a line that babbles for 3 s: before each retry the line is drained
    # until quiet, each drain bounded, and the read goes through once the
    # babble ends
    ("cmd=0x%x,kind=garbage,arg=3000" % READ, False, 0, range(3, 6), 3.0 + QUIET, 0, 3.0),
]


@pytest.mark.parametrize("spec,block,result,frames,pauses,waits,busy", CASES)
def test_retry_pauses(tmp_path, spec, block, result, frames, pauses, waits, busy):
    ret, sent, elapsed, wait = timed_read(tmp_path, spec, block, busy)
    assert ret == result
    assert sent in frames if isinstance(frames, range) else sent == frames
    least = pauses + waits * wait
    assert least <= elapsed < least + 1.5, elapsed
