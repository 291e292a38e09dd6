"""A line object connecting to boardsim as the host's agent commands do:
reset by the pins, agent download at the boot ROM's rate, the switch to the
agent's rate and the loader sync; a second connect only re-synchronises;
boot detection after an AT reset, with a running agent and with no answer."""
import os

import pytest

import Tessary
import Download
import Image
import Torvane

import dld_helpers
from burn_helpers import install_lists

PIN_DIR = dld_helpers.pin_channel_dir()


class Board:
    def __init__(self, *options):
        self.proc, self.path, self.dir = dld_helpers.start_board("--pin-channel-dir", PIN_DIR, *options)

    def events(self):
        with open(os.path.join(self.dir, "events.log")) as f:
            return [line.rstrip("\n") for line in f]

    def close(self):
        dld_helpers.stop_board(self.proc, self.dir)


@pytest.fixture
def agent_image(tmp_path):
    body = os.urandom(3000)
    (tmp_path / "agent.bin").write_bytes(body)
    a = Tessary.Args()
    a.headpath = ""
    a.bodypath = str(tmp_path / "agent.bin")
    info = Image.ImageInfo()
    info.InitInfo(a, "agentboot")
    install_lists([info])
    yield body, str(tmp_path / "agent.bin")
    install_lists([])


def line_args(board, agent_path, **fields):
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    a.trace = "0"
    a.baud = 115200
    a.agbaud = 921600
    a.msg_waittime = 1
    a.prempt_detect_time = 1
    a.ag_biname = agent_path
    a.aghead_biname = ""
    a.trc_ser_int = 1
    line = Tessary.LinePara()
    line.port = board.path
    a.lineconfig.AddLine(line)
    a.LineId = 0
    for k, v in fields.items():
        setattr(a, k, v)
    return a


def after(events, start, *wanted):
    """Each wanted event at or after the previous one; returns the last index."""
    i = start
    for w in wanted:
        while i < len(events) and events[i] != w:
            i += 1
        assert i < len(events), (w, events[start:])
        i += 1
    return i


def test_connect_from_power_on_then_resync_only(agent_image):
    body, path = agent_image
    b = Board("--baud", 115200, "--agent-baud", 921600)
    try:
        op = Torvane.FlashOperation("Thread0")
        a = line_args(b, path)
        assert op.TryConnect(a) == 0
        assert a.ser.baudrate == 921600
        assert op.GetAgDownloadStatus() == Torvane.AgDownloadStatus
        assert op.GetCurAgNewDldSucAndRV() == (1, 0x0000000303030000)
        ev = b.events()
        # the normal-mode pulse: reset and boot low, reset released while boot is low
        i = after(ev, 0, "pin dtr 1", "pin rts 1", "pin dtr 0", "reset download", "pin rts 0",
                  "preamble bootrom echo", "state agent", "baud 921600", "preamble agent echo")
        with open(os.path.join(b.dir, "agent_body.bin"), "rb") as f:
            assert f.read() == body
        a.ser.close()

        # the agent still runs: no reset, no download, the same rate again
        a2 = line_args(b, path)
        assert op.TryConnect(a2) == 0
        assert op.GetCurAgNewDldSucAndRV() == (0, 0)
        later = b.events()[i:]
        assert not [e for e in later if e.startswith(("reset", "rx bootrom", "preamble bootrom"))], later
        after(later, 0, "preamble agent echo")
        a2.ser.close()
    finally:
        b.close()


def test_detection_after_an_at_reset(agent_image):
    _, path = agent_image
    b = Board("--start-in-system")
    try:
        op = Torvane.FlashOperation("Thread1")
        a = line_args(b, path, detect=2, atreset="AT+RSTDL\r\n", atbaud=9600, agbaud=0)
        assert op.TryConnect(a) == 0
        assert op.ATResetRspStr == b"OK\r\n"
        assert op.tBootDetMgr.BootDetGetStat() == op.tBootDetMgr.tDetSuccessStat
        after(b.events(), 0, "at AT+RSTDL baud=9600", "at reset download", "preamble bootrom echo",
              "state agent", "preamble agent echo")
        a.ser.close()
    finally:
        b.close()


@pytest.mark.parametrize("start, result", [("--start-in-agent", 0), ("--start-in-system", 0x1031)])
def test_detection_finds_a_running_agent_or_nothing(agent_image, start, result):
    _, path = agent_image
    b = Board(start)
    try:
        op = Torvane.FlashOperation("Thread2")
        a = line_args(b, path, detect=2, agbaud=0, reset=2)
        assert op.TryConnect(a) == result
        ev = b.events()
        assert not [e for e in ev if e.startswith("rx bootrom")]
        if result == 0:
            assert "preamble agent echo" in ev
        else:
            assert op.tBootDetMgr.BootDetGetStat() == op.tBootDetMgr.tDetFailStat
        a.ser.close()
    finally:
        b.close()


# A host's record with the command's ROM virtual-port decision, or without
# one on a device that is no USB virtual port: what the port and the record
# hold after the call, on the line, its line control and a host's own.
@pytest.mark.parametrize("record, held", [({"rom_vcom_flag": 1}, 1), ({"rom_vcom_flag": 0}, 0),
                                          ({"port": "/dev/ttyS0"}, None)])
@pytest.mark.parametrize("on", [lambda line: line, lambda line: line.tLineControl, Torvane.LineControl],
                         ids=["line", "line control", "own line control"])
def test_the_records_port_decision_reaches_the_port_and_back(on, record, held):
    target = on(Torvane.FlashOperation("Thread3"))
    for _ in range(2):  # the second call decides from its own record again
        a = Tessary.Args()
        for k, v in record.items():
            setattr(a, k, v)
        ser = Download.SerialPort()
        assert target.UpdateRomVComFlag(a, ser) == 0
        assert (ser.rom_vcom_flag, a.rom_vcom_flag) == (held, held)
        record = {"port": "/dev/ttyS0"}
        held = None
