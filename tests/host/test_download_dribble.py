"""The piecewise download to the running agent: header, optional dribble
piece, then 64 KiB pieces, each a full transfer; and the test-mode faults of
the agent-step frames."""
import os

import pytest
import Tessary
import Download

from dld_helpers import Sim, Image, HEADER_LEN, args, manager

BODY_ID = 0x444B4249
PIECE = 0x10000


@pytest.fixture
def sim():
    s = Sim("--start-in-agent", "--agent-body-id", hex(BODY_ID), "--agent-piece-size", 0x4000)
    yield s
    s.close()


def body_selects(sim):
    return [e for e in sim.requests(0x21)]


@pytest.mark.parametrize("size,drib,pieces", [
    (PIECE, 0, [PIECE]),
    (PIECE + 1, 0, [PIECE, 1]),
    (0x12000, 0x1000, [0x1000, PIECE, 0x1000]),
    (0x800, 0x800, [0x800]),
])
def test_pieces(sim, size, drib, pieces):
    m, _ = manager()
    img = Image("system", os.urandom(size), drib=drib)
    m.DLDStatInit(img)
    assert m.TryDownloadForm(sim.port, img, BODY_ID) == 0
    assert sim.port.step == 1
    assert sim.file("img1_header.bin") == img.imghd.raw
    assert sim.file("img1_body.bin") == img.body
    stores = [int(e.split()[2]) for e in sim.events() if e.startswith("store img1_body")]
    assert stores == pieces
    st = m.GetDLDStat(img)
    assert (st.dldstate, st.processize) == (Tessary.gdldsuccess, img.size)
    # one preamble per transfer
    assert len([e for e in sim.events() if e.startswith("preamble agent")]) == 1 + len(pieces)


def test_dribble_longer_than_body_fails(sim):
    m, _ = manager()
    img = Image("system", os.urandom(0x100), drib=0x200)
    m.DLDStatInit(img)
    assert m.TryDownloadForm(sim.port, img, BODY_ID) == Tessary.ImageSizeErr
    st = m.GetDLDStat(img)
    assert (st.dldstate, st.dlderrval, st.processize) == (Tessary.gdldfail, Tessary.ImageSizeErr, HEADER_LEN)


def test_image_without_body_fails(sim):
    m, _ = manager()
    img = Image("system", b"")
    m.DLDStatInit(img)
    assert m.TryDownloadForm(sim.port, img, BODY_ID) == Tessary.ImageSizeErr
    assert m.GetDLDStat(img).dldstate == Tessary.gdldfail
    assert sim.requests() == []


def test_failure_in_third_piece():
    s = Sim("--start-in-agent", "--agent-body-id", hex(BODY_ID), "--agent-piece-size", 0x4000,
            "--fault", "cmd=0x21,kind=wrongimage,skip=3,count=0")
    try:
        m, _ = manager()
        img = Image("system", os.urandom(3 * PIECE))
        m.DLDStatInit(img)
        assert m.TryDownloadForm(s.port, img, BODY_ID) == Tessary.UnknownImageError
        st = m.GetDLDStat(img)
        assert (st.dldstate, st.dlderrval) == (Tessary.gdldfail, Tessary.UnknownImageError)
        assert st.processize == HEADER_LEN + 2 * PIECE
    finally:
        s.close()


def test_progress_sum_skips_the_agent(sim):
    m, _ = manager()
    ag = Image("agentboot", b"a" * 10)
    bl = Image("bootloader", b"b" * 100)
    m.DLDStatInit(ag)
    m.DLDStatInit(bl)
    m.SetDLDProcSize(ag, 4096)
    m.SetDLDProcSize(bl, 100)
    assert m.GetDLDProcSize() == 100
    assert list(m.DLDStatDict) == ["agentboot", "bootloader"]


def test_test_mode_faults_are_recovered(sim):
    # test mode: the first attempts of each agent-step request carry a wrong
    # identifier, a wrong length CRC-8 and (data frames) a wrong CRC-32
    Download.SetTraceInfo(args(trace="0", test_protocol=Tessary.TestProtocolMagic))
    try:
        m, _ = manager()
        img = Image("system", os.urandom(0x5000))
        m.DLDStatInit(img)
        assert m.TryDownloadForm(sim.port, img, BODY_ID) == 0
        assert sim.file("img1_body.bin") == img.body
        errors = [e.split("error=")[1] for e in sim.events() if "error=" in e]
        assert {"0x81", "0x9b", "0x9a"} <= set(errors)
    finally:
        Download.SetTraceInfo(args(trace="0"))
    assert Download.TraceSwitches()["TestProtocol"] == 0
