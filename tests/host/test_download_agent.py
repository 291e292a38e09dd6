"""The agent download on the boot-ROM step against boardsim: the whole
download, preamble outcomes, version checks, remap, the agent signature check
and the trim-dump test."""
import os
import time

import pytest
import Tessary
import Download

from dld_helpers import Sim, Image, Line, manager, signed_agent

ROM = 0x0000000303030000


@pytest.fixture
def sim(request):
    s = Sim(*getattr(request, "param", ()))
    yield s
    s.close()


def agent(size=5000):
    return Image("agentboot", os.urandom(size))


def test_whole_agent_download_stores_header_and_body(sim):
    m, line = manager()
    img = agent(12345)
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == 0
    with open(img.bodypath, "rb") as f:
        assert sim.file("agent_body.bin") == f.read()
    assert sim.file("agent_header.bin") == img.imghd.raw
    st = m.GetDLDStat(img)
    assert (st.dldstate, st.dlderrval, st.processize) == (Tessary.gdldsuccess, 0, img.size)
    assert m.step0_feedback_rom_version_int == ROM
    assert "state agent" in sim.events()
    # data frames of one establishment count from 0; pieces follow the peer's size
    data = sim.requests(Download.DownloadDataCmd)
    assert [e.split()[3] for e in data[1:]] == ["seq=%d" % i for i in range(len(data) - 1)]


def test_image_without_body_is_refused(sim):
    m, _ = manager()
    img = Image("agentboot", b"")
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == Tessary.ImageSizeErr
    assert m.GetDLDStat(img).dldstate == Tessary.gdldidle
    assert sim.requests() == []


@pytest.mark.parametrize("sim,result,glbrst", [
    ((), 0, 0),
    (("--fault", "cmd=preamble,kind=reset"), Tessary.DownloadBreakError, 1),
    (("--fault", "cmd=preamble,kind=silence,count=0"), Download.PreambleNoRspErr, 0),
    (("--fault", "cmd=preamble,kind=garbage,count=2"), 0, 0),
    (("--fault", "cmd=preamble,kind=short,count=1"), 0, 0),
], indirect=["sim"])
def test_preamble_outcomes(sim, result, glbrst):
    m, _ = manager(max_preamble_cnt=2)
    sim.port.timeout = 0.7
    m.SetStep0BrPreamGlbRstBrk()
    assert m.DLDIdleProcess(sim.port) == result
    assert m.GetStep0BrPreamGlbRstBrk() == glbrst
    assert sim.port.timeout == 0.7
    if result == Download.PreambleNoRspErr:
        # max_preamble_cnt + 1 attempts
        assert len([e for e in sim.events() if e.startswith("preamble")]) == 3


def test_presync_uses_the_agent_word(sim):
    m, _ = manager()
    sim.port.step = 0
    # the boot ROM does not answer the agent's word
    assert m.DLDPreSync(sim.port) == Download.PreambleNoRspErr
    assert len([e for e in sim.events() if e == "preamble bootrom ignored"]) == 7


@pytest.mark.parametrize("sim", [("--start-in-agent",)], indirect=True)
def test_presync_with_a_running_agent(sim):
    m, _ = manager()
    assert m.DLDPreSync(sim.port) == 0
    assert m.DetectTrySync(sim.port) == Download.PreambleNoRspErr
    assert sim.port.step == 0


VERSION_CASES = [
    # (fields, result, peer)
    ({}, 0, Tessary.ConnPeerInstUnknown),
    ({"rom_version_int": ROM}, 0, Tessary.ConnPeerInstBrom),
    ({"rom_version_int": 0x1234, "rom_version_int_append_list": [7, ROM]}, 0, Tessary.ConnPeerInstBrom),
    ({"rom_version_int": 0x1234, "bl1ro_version_int_append_list": [ROM]}, 0, Tessary.ConnPeerInstBl1ro),
    ({"rom_version_int": 0x1234, "bl1ro_version_int": ROM}, 0, Tessary.ConnPeerInstUnknown),
    ({"rom_version_int": 0x1234, "bl1ro_version_int": 5}, Tessary.RomVerNotMatchErr, Tessary.ConnPeerInstUnknown),
]


@pytest.mark.parametrize("fields,result,peer", VERSION_CASES)
def test_rom_version_checks(sim, fields, result, peer):
    line = Line()
    line.peer = 99
    m, _ = manager(line, **fields)
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == result
    assert line.peer == peer
    if result:
        # nothing but the version request was sent
        assert [e.split()[2] for e in sim.requests()] == ["cmd=0x20"]
        assert m.GetDLDStat(img).dlderrval == result


@pytest.mark.parametrize("sim", [("--rom-version-tail", "deadbeef")], indirect=True)
def test_version_tail_is_ignored(sim):
    m, _ = manager(rom_version_int=ROM)
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == 0


def test_remap_sent_once_per_image(sim):
    m, _ = manager(remap_dld_addr=0x12345678)
    assert m.DldRemapFlag == 1
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == 0
    assert sim.file("remap.txt") == b"addr=0x00000000 value=0x12345678\n"
    assert m.DldRemapStat == 1


def test_remap_off_when_zero(sim):
    m, _ = manager(remap_dld_addr=0)
    assert m.DldRemapFlag == 0
    assert m.DLDEstRemapProcess(sim.port) == 0
    assert sim.requests() == []


def sec_sim(pub, dld=1, stat=3, extra=()):
    return Sim("--secure-dld", dld, "--pubkey-stat", stat, "--pubkey", pub.hex(), *extra)


@pytest.mark.parametrize("matching", [True, False])
def test_agent_signature_against_fused_key(matching):
    img, pub = signed_agent(os.urandom(3000))
    if not matching:
        _, pub = signed_agent(b"other")
    s = sec_sim(pub)
    try:
        m, _ = manager(breqi_asdv_sup=1)
        m.DLDStatInit(img)
        ret = m.TryDownload(s.port, img, 0)
        queries = [e for e in s.events() if e.startswith("extq")]
        assert queries == ["extq cmd=1 para=0x1", "extq cmd=1 para=0x2"]
        assert m.BREQIAgSecDldVerifyStat == 3
        if matching:
            assert ret == 0
            assert s.file("agent_body.bin") == img.body
        else:
            assert ret == Tessary.SecDldAgVerifyError
            assert "disconnect" in s.events()
            assert not os.path.exists(os.path.join(s.dir, "agent_header.bin"))
    finally:
        s.close()


@pytest.mark.parametrize("extra,fields,result,queries", [
    # secure download not fused on: no check
    (("--secure-dld", 0), {"breqi_asdv_sup": 1}, 0, 2),
    # key status not 3: no check
    (("--pubkey-stat", 1), {"breqi_asdv_sup": 1}, 0, 2),
    # verification not enabled for the product
    ((), {"breqi_asdv_sup": 0}, 0, 0),
    # first-stage secure download configured: off
    ((), {"breqi_asdv_sup": 1, "bl1_sec_dld_support": 1}, 0, 0),
    # boot ROM whose version does not serve the query
    (("--rom-version", "0000000203030000"), {"breqi_asdv_sup": 1}, 0, 0),
    # support list without the secure-fuse element
    (("--support-list", "0x1000"), {"breqi_asdv_sup": 1}, Tessary.ParameterError, 1),
    # secure-fuse element with a wrong checksum
    (("--fault", "cmd=0xe0,kind=badsum,skip=1"), {"breqi_asdv_sup": 1}, Tessary.ParameterError, 2),
])
def test_agent_signature_skips_and_refusals(extra, fields, result, queries):
    _, pub = signed_agent(b"other")  # would not verify
    s = sec_sim(pub, extra=extra)
    try:
        m, _ = manager(**fields)
        img = agent()
        m.DLDStatInit(img)
        assert m.TryDownload(s.port, img, 0) == result
        assert len([e for e in s.events() if e.startswith("extq")]) == queries
    finally:
        s.close()


@pytest.mark.parametrize("mode,result,events", [
    (1, Tessary.DownloadBreakError, ["extq cmd=1 para=0x1", "extq cmd=2 para=0x1000", "disconnect"]),
    (2, 0, ["extq cmd=1 para=0x1", "extq cmd=2 para=0x1000", "extq cmd=2 para=0x1000"]),
])
def test_trim_dump_test(sim, mode, result, events):
    m, _ = manager(breqi_trimdump_test_mode=mode)
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == result
    got = [e for e in sim.events() if e.startswith("extq") or e == "disconnect"]
    assert got == events
    assert m.BREQITrimDumpTstStat == 3


@pytest.mark.parametrize("sim", [("--support-list", "2")], indirect=True)
def test_trim_dump_needs_its_element(sim):
    m, _ = manager(breqi_trimdump_test_mode=2)
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == Tessary.ParameterError
    assert len([e for e in sim.events() if e.startswith("extq")]) == 1


@pytest.mark.parametrize("detect,preambles", [(0, 2), (1, 1), (2, 1), (3, 2)])
def test_boot_detection_skips_the_header_preamble(sim, detect, preambles):
    m, _ = manager(Line(detect=detect))
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == 0
    assert len([e for e in sim.events() if e.startswith("preamble")]) == preambles


def test_port_failure_is_line_except(sim):
    m, _ = manager()
    img = agent()
    m.DLDStatInit(img)
    sim.port.close()
    assert m.TryDownload(sim.port, img, 0) == Tessary.LineExceptError
    assert m.GetLastError() != 0
    assert m.GetDLDStat(img).dlderrval == Tessary.LineExceptError


def test_cancelled_wait_is_download_break(sim):
    m, _ = manager()
    token = Download.CancelToken()
    sim.port.cancel_token = token
    token.cancel()
    assert m.DetectTrySync(sim.port) == Tessary.DownloadBreakError
    img = agent()
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == Tessary.DownloadBreakError
    token.reset()
    assert m.DetectTrySync(sim.port) == 0


def test_usb_virtual_port_writes_in_pieces(sim):
    # frames written in pieces of at most 64 bytes, each drained, arrive whole
    sim.port.rom_vcom_flag = 1
    m, _ = manager()
    img = agent(3000)
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == 0
    assert sim.file("agent_body.bin") == img.body


@pytest.mark.parametrize("sim", [("--baud", 115200)], indirect=True)
def test_link_limited_to_a_baud_rate(sim):
    m, _ = manager()
    img = agent(200)
    m.DLDStatInit(img)
    t0 = time.monotonic()
    assert m.TryDownload(sim.port, img, 0) == 0
    # the simulator's replies: 14 of them, 6 to 18 bytes each, at 10 bits a byte
    assert time.monotonic() - t0 >= 14 * 6 * 10 / 115200


@pytest.mark.parametrize("sim", [("--baud", 115200, "--timing")], indirect=True)
def test_line_times_of_each_answered_frame(sim):
    # each preamble's and frame's bytes, then its answer's, on the line in turn, one record each
    m, _ = manager()
    img = agent(200)
    m.DLDStatInit(img)
    assert m.TryDownload(sim.port, img, 0) == 0
    # the last answer's record is written once its last byte is out: the host may read it first
    deadline = time.monotonic() + 10
    while len(times := [f for _, f in sim.transcript("exchange")]) < 14 and time.monotonic() < deadline:
        time.sleep(0.01)
    frames = [f for f in times if f["cmd"] != "preamble"]
    assert len(frames) == len(sim.requests()) == 12  # six for the header, six for the body
    assert [f["cmd"] for f in times].count("preamble") == 2  # one before each
    assert {f["state"] for f in times} == {"bootrom"}
    byte_ns = 10 * 10**9 / 115200
    for f, after in zip(times, times[1:] + [None]):
        sent, answer = int(f["in"]), int(f["out"])
        assert (sent, answer) == (8, 4) or f in frames
        assert f["last_in"] - f["first_in"] >= sent * byte_ns - 1  # the request's bytes on the line
        assert f["last_in"] <= f["first_out"]
        assert abs((f["last_out"] - f["first_out"]) / byte_ns - answer) < 1e-3
        assert f not in frames or 6 <= answer <= 18
        assert after is None or f["last_out"] <= after["first_in"]


def test_frame_records_from_the_host(sim):
    m, _ = manager()
    cmd, rsp, info = Download.ProtocolCmd(m), Download.ProtocolRsp(m), Download.ProtocolInfo(m)
    for r in (cmd, rsp, info):
        r.Reset()
    assert m.DLDIdleProcess(sim.port) == 0
    cmd.Command = Download.GetVersionCmd
    assert cmd.CmdBytes(sim.port) == bytes.fromhex("2000cd3200000000")
    assert m.MsgProcess(sim.port, cmd, rsp, info) == 0
    assert info.Version == (0x0000000303030000).to_bytes(8, "little") + bytes(4)
    assert (info.CurOtherCmdSequence, info.CurDownCmdSequence) == (1, 0)
