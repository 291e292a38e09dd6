"""The fault matrix: every fault boardsim injects, at every step of a whole
burn, through do_main("burn"). Each case ends with its result code, the line
released, the board's port closed and no flash byte that was not asked for.

The cases run up front, many lines at once (one new board per case), and
each parametrized test checks one case's outcome."""
import concurrent.futures
import os
import threading

import pytest

import Download
import Tessary
import Torvane

import burn_helpers
from do_main_helpers import AP_BASE, Rig
from secure_helpers import ImageSet, Key, line_args, publish_lists, publish_set

LINES = 32
SIZES = {"agentboot": 0x600, "bootloader": 0x300, "system": 0x500}
# the shortest waits the configuration allows
CONFIG = {"control": {"max_preamble_cnt": 8, "msg_waittime": 2}}

# Steps of a whole burn: (name, cmd, state, skip). The boot ROM receives the
# agent's header then its body; the agent receives each image's header then
# its body, after a trigger and before a status query.
DLD_CMDS = (0x20, 0x21, 0x22, 0x31, 0x32, 0x3a)
STEPS = [("preamble/bootrom", "preamble", "bootrom", 0), ("preamble/agent", "preamble", "agent", 0)]
STEPS += [("bootrom/0x%02x" % c, "0x%02x" % c, "bootrom", 0) for c in DLD_CMDS]
# The agent's body in the boot ROM, the exchanges after the header's: the
# board starts the agent as it answers the body's Done.
STEPS += [("bootrom/body/0x%02x" % c, "0x%02x" % c, "bootrom", 1) for c in DLD_CMDS]
for n, image in enumerate(("bootloader", "system")):
    STEPS += [("agent/%s/0x%02x" % (image, c), "0x%02x" % c, "agent", 2 * n) for c in DLD_CMDS]
    STEPS += [("trigger/%s" % image, "0x42", "agent", n), ("status/%s" % image, "0x44", "agent", n)]

# Which kinds a step's answer can carry: the preamble's, every answer frame's,
# the download answers' own; piece0 and wrongimage belong to one command each.
PREAMBLE_KINDS = ("silence", "short", "reset", "garbage")
FRAME_KINDS = ("silence", "short", "corrupt", "badcmd", "badseq", "badpair", "badlen", "nack", "reset", "late",
               "split", "twice")
DLD_KINDS = FRAME_KINDS + ("lpcpair",)
LPC_KINDS = FRAME_KINDS
ONLY = {"piece0": "0x31", "wrongimage": "0x21"}
# A refusal code that no exchange retries.
NACK_ARG = 0x2


def kinds(cmd):
    if cmd == "preamble":
        return PREAMBLE_KINDS
    if cmd in ("0x42", "0x44"):
        return LPC_KINDS
    return DLD_KINDS + tuple(k for k, c in ONLY.items() if c == cmd)


# Loader replies without data: the 13 bytes badlen gives them break no rule of
# the host's (a download reply may carry 12 at most).
EMPTY_LPC_REPLIES = ("0x42",)


def expected(kind, cmd, state, count):
    """The burn's result code. A fault once is retried past (0) unless no
    retry can mend it; a fault always ends in the exchange's code."""
    if kind in ("split", "twice"):
        return 0  # a good answer in two pieces, or followed by its copy
    if kind == "nack":
        return Download.NACK  # a refusal that is not a frame-check code: final
    if kind == "wrongimage":
        return Tessary.UnknownImageError
    if kind == "piece0" or (kind == "badlen" and cmd == "0x31"):
        return Tessary.RspDataLenErr  # no piece size
    if kind == "badlen" and cmd in EMPTY_LPC_REPLIES:
        return 0
    if cmd == "preamble":
        if kind == "reset" and state == "bootrom":
            return Tessary.DownloadBreakError  # the board reset itself
        if count == 1:
            return 0
        return Tessary.PreambleNoRspErr if state == "bootrom" else Tessary.AgentBootSyncErr
    if count == 1:
        return 0
    if kind in ("silence", "late"):
        return Tessary.UartReadWriteTimeOutErr
    if kind == "lpcpair" and cmd == "0x3a" and state == "agent":
        return 0  # the agent may end an image on the loader's pair
    return Tessary.MsgMaxCntErr


# The board starts the agent as the body's Done answer leaves: an answer too
# late for the host leaves it repeating the Done to the agent, which does not
# answer the boot ROM's frames.
AGENT_STARTED = {("bootrom/body/0x3a", "late"): Tessary.UartReadWriteTimeOutErr}


def accepted(kind, count, code):
    """The codes a case may answer. An answer late every time is the answer
    to an earlier send of the same request (a re-send repeats it whole, its
    sequence 0 included): a host that hears it in the next attempt's wait goes
    on with it, and that it does depends on when each side ran. Both ends are
    sound; an answer 0 is checked against the board's flash."""
    if kind == "late" and count == 0:
        return {code, 0}
    return {code}

CASES = []
for name, cmd, state, skip in STEPS:
    for kind in kinds(cmd):
        for count in (1, 0):
            spec = "cmd=%s,kind=%s,count=%d,skip=%d,state=%s" % (cmd, kind, count, skip, state)
            if kind == "nack":
                spec += ",arg=0x%x" % NACK_ARG
            if kind == "late":
                spec += ",arg=2500"  # after the read gave up, before the next attempt drops it
            if kind == "split":
                spec += ",arg=7"  # the head and one byte, then the rest
            code = AGENT_STARTED.get((name, kind), expected(kind, cmd, state, count))
            CASES.append(pytest.param(spec, accepted(kind, count, code),
                                      id="%s-%s-%s" % (name, kind, "once" if count else "always")))


def pty_open(path):
    """Whether a descriptor of this process still refers to `path`."""
    real = os.path.realpath(path)
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd) == real:
                return True
        except OSError:
            pass
    return False


def stray_bytes(rig, board):
    """Offsets of AP flash bytes that are neither erased nor the image byte
    burned there."""
    path = os.path.join(board.dir, "ap_flash.bin")
    if not os.path.exists(path):
        return []
    flash = bytearray(board.file("ap_flash.bin"))
    allowed = bytearray(b"\xff" * len(flash))
    for image in ("bootloader", "system"):
        off, body = rig.tool.burnaddr[image] - AP_BASE, rig.tool.bodies[image]
        allowed[off:off + len(body)] = body
    return [i for i, (got, ok) in enumerate(zip(flash, allowed)) if got != 0xFF and got != ok][:8]


class Outcome:
    def __init__(self, ret, busy, port_open, stray, holds, next_ret, events, board, transcript):
        self.ret, self.busy, self.port_open, self.stray, self.holds, self.next_ret = ret, busy, port_open, stray, holds, next_ret
        self.faults = [e for e in events if e.startswith("fault ")]  # the board's "fault <cmd> <kind>" lines
        # what tells one case's board from another's when a row fails:
        # (line, port, board's exit status or None while it ran), its events and transcript
        self.board, self.events, self.transcript = board, events, transcript

    def __repr__(self):  # what an assertion's message shows
        line, port, status = self.board
        return "line %d, port %s, board %s, answer 0x%x\nlast events: %s\nlast transcript: %s" % (
            line, port, "running" if status is None else "ended (%s)" % status, self.ret, self.events[-20:],
            self.transcript[-10:])


class StartFailed:
    """A case whose board did not start: that case fails, saying why."""

    def __init__(self, line, error):
        self.line, self.error = line, error

    def __repr__(self):
        return "line %d: the case's board did not start: %r" % (self.line, self.error)


def fault_line(spec):
    """The event line boardsim writes when it injects the fault of `spec`."""
    items = dict(item.split("=", 1) for item in spec.split(","))
    return "fault %s %s" % (items["cmd"], items["kind"])


def collected_specs(session):
    """The specs of the test_fault cases this run collected (a selection
    runs only its own cases)."""
    return [item.callspec.params["spec"] for item in session.items
            if getattr(item, "originalname", None) == "test_fault" and hasattr(item, "callspec")]


def run_cases(rig, specs, lines):
    """Runs `specs` on the rig's loaded lines, `lines` at once, one new board
    per case; {spec: Outcome}, or StartFailed for a case whose board did not
    start."""
    pl = Torvane.GetProductLine()
    free = list(range(lines))
    lock = threading.Lock()

    def run(spec):
        with lock:
            lineid = free.pop()
        try:
            board = burn_helpers.Board("--fault", spec)
        except Exception as e:
            with lock:
                free.append(lineid)
            return StartFailed(lineid, e)
        try:
            pl.GetLineById(lineid).SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
            args = rig.cmdargs(lineid, cli_port=board.path)
            ret = Torvane.do_main("burn", args)
            busy = lineid in pl.GetBusyLineSet()
            port_open = pty_open(board.path)
            stray = stray_bytes(rig, board)
            holds = all(flash_of(rig, board, i) == rig.tool.bodies[i] for i in ("bootloader", "system"))
            # the line takes a next command (the agent is not asked for again)
            next_ret = Torvane.do_main("burnone", rig.cmdargs(lineid, cli_port="/dev/nonexistent-port", imgtype="nothing"))
            events = board.events()
            return Outcome(ret, busy, port_open, stray, holds, next_ret, events,
                           (lineid, board.path, board.proc.poll()), board.transcript())
        finally:
            board.close()
            with lock:
                free.append(lineid)

    # the long waits first, so that they overlap
    specs = sorted(specs, key=lambda s: not ("count=0" in s and ("silence" in s or "late" in s)))
    with concurrent.futures.ThreadPoolExecutor(lines) as pool:
        return dict(zip(specs, pool.map(run, specs)))


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory, request):
    """Runs every collected case, LINES at once; {spec: Outcome}."""
    rig = Rig(tmp_path_factory.mktemp("faults"), lines=LINES, boards=0, sizes=SIZES, config=CONFIG)
    assert rig.loadpara() == 0
    yield run_cases(rig, collected_specs(request.session), LINES)


def flash_of(rig, board, image):
    off, size = rig.tool.burnaddr[image] - AP_BASE, len(rig.tool.bodies[image])
    if not os.path.exists(os.path.join(board.dir, "ap_flash.bin")):
        return b"\xff" * size
    return burn_helpers.burned(board, "ap_flash", off, size)


@pytest.mark.parametrize("spec,codes", CASES)
def test_fault(outcomes, spec, codes):
    o = outcomes[spec]
    assert isinstance(o, Outcome), str(o)
    # the case's board ran to the end of its case, and heard its fault
    assert o.board[2] is None, o
    assert fault_line(spec) in o.faults, o
    assert o.ret in codes, o
    if o.ret == 0:
        assert o.holds, o
    assert not o.busy, o
    # the line takes the next command: it fails only for its missing port
    assert o.next_ret == Tessary.ComOpenFailErr, "0x%x: %s" % (o.next_ret, o)
    assert not o.port_open, o
    assert o.stray == [], o


# ---- the secure gate's own fetches on a fused board
#
# A whole burn of a command-line call on a fused board, the pre-secure
# verification on: the gate reads the chip record (0x21) and the platform
# bits and key (misc fetches, 0x26). A spoiled reply of one of them is read
# past and the signed images burn, or the burn is refused with nothing
# irreversible done; unsigned images never burn.

GATE_KINDS = [("short", ""), ("corrupt", ""), ("badlen", ""), ("nack", ",arg=0x2"), ("silence", "")]
RECORD_KINDS = [("setbyte", ",arg=0x0"), ("setbyte", ",arg=0x1007")]  # the tag's first byte; an unlisted variant
GATE_SPECS = [("cmd=%s,kind=%s,count=%d,state=agent%s" % (cmd, kind, count, arg),
               "%s-%s%s-%s" % (cmd, kind, arg.replace(",arg=", "-"), "once" if count else "always"))
              for cmd, kinds_of in (("0x21", GATE_KINDS + RECORD_KINDS), ("0x26", GATE_KINDS))
              for kind, arg in kinds_of for count in (1, 0)] + [(None, "no-fault")]
GATE_CASES = [pytest.param(spec, signed, id="%s-%s" % (name, "signed" if signed else "unsigned"))
              for spec, name in GATE_SPECS for signed in (True, False)]


@pytest.fixture(scope="module")
def gate_outcomes(tmp_path_factory):
    """Runs every gate case on a line and fused board of its own, with the
    signed and with the unsigned images installed; {(spec, signed): (answer,
    events, the bootloader burned, the flash untouched)}."""
    burn_helpers.default_windows()
    key = Key(0)

    def run(spec, images, n):
        fault = ("--fault", spec) if spec else ()
        board = burn_helpers.Board("--variant", "m2v2", "--sec-flag", 1, "--pubkey", key.fuse_hex(), *fault)
        try:
            line = Torvane.FlashOperation("Gate%d" % n)
            ret = line.Burn(line_args(board.path, cp_sysskip=1))
            events = board.events()
            ap = board.file("ap_flash.bin") if os.path.exists(os.path.join(board.dir, "ap_flash.bin")) else b""
            holds = ap[:len(images.bodies["bootloader"])] == images.bodies["bootloader"]
            return ret, events, holds, ap == b"\xff" * len(ap)
        finally:
            board.close()

    got = {}
    try:
        for signed in (True, False):
            images = ImageSet(tmp_path_factory.mktemp("gate"), key, signed=signed)
            publish_set(images)
            specs = [spec for spec, _ in GATE_SPECS]
            with concurrent.futures.ThreadPoolExecutor(16) as pool:
                for spec, out in zip(specs, pool.map(run, specs, [images] * len(specs), range(len(specs)))):
                    got[spec, signed] = out
        yield got
    finally:
        publish_lists([])


@pytest.mark.parametrize("spec,signed", GATE_CASES)
def test_gate_fetch_fault(gate_outcomes, spec, signed):
    ret, events, holds, untouched = gate_outcomes[spec, signed]
    if spec is not None:
        assert fault_line(spec) in events
    irreversible = [e for e in events if e.startswith(("burn trigger", "burn header", "burn done", "erase "))]
    if ret == 0:
        assert signed and holds and irreversible
    else:
        assert (irreversible, untouched) == ([], True)
    if spec is None and signed:
        assert ret == 0
    elif not signed or "count=0" in spec:
        assert ret != 0, "0x%x" % ret  # unsigned, or a fetch spoiled every time: nothing verifies


# ---- the matrix's own harness

def test_a_board_that_cannot_start_fails_its_case_only(tmp_path):
    """One case's board does not start (boardsim refuses a fault it does not
    know): that case alone fails, naming its line; the cases beside it, on
    the same lines, run and keep their answers."""
    rig = Rig(tmp_path, lines=2, boards=0, sizes=SIZES, config=CONFIG)
    assert rig.loadpara() == 0
    cannot = "cmd=0x20,kind=nosuch,count=1,skip=0,state=bootrom"
    beside = ["cmd=0x20,kind=short,count=1,skip=0,state=bootrom", "cmd=0x44,kind=corrupt,count=1,skip=1,state=agent"]
    got = run_cases(rig, [cannot] + beside, 2)
    assert isinstance(got[cannot], StartFailed) and "did not start" in str(got[cannot]), got[cannot]
    for spec in beside:
        o = got[spec]
        assert isinstance(o, Outcome) and (o.ret, o.holds, o.stray, o.next_ret) == (0, True, [], Tessary.ComOpenFailErr), o
