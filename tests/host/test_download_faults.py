"""Injected faults against the exchange's retry rules: each ends with the
result code the protocol gives, or is recovered within the retry limits."""
import os
import threading
import time

import pytest
import Tessary
import Download

from dld_helpers import Sim, Image, manager

DATA = 0x32


def run_agent(*faults, fields=None, timeout=None):
    s = Sim(*sum((("--fault", f) for f in faults), ()), timeout=timeout)
    try:
        m, _ = manager(**(fields or {}))
        img = Image("agentboot", os.urandom(3000))
        m.DLDStatInit(img)
        t0 = time.monotonic()
        ret = m.TryDownload(s.port, img, 0)
        elapsed = time.monotonic() - t0
        ok = ret == 0 and s.file("agent_body.bin") == img.body
        return ret, ok, s.events(), elapsed, m.GetDLDStat(img)
    finally:
        s.close()


# fault on the boot ROM, expected result of the download, attempts of the command
CASES = [
    # silent reads: the third ends the exchange with the reader's code
    ("cmd=0x20,kind=silence,count=3", Tessary.UartReadWriteTimeOutErr, 3),
    ("cmd=0x20,kind=silence,count=2", 0, 3),
    # a reply cut short, then a good one
    ("cmd=0x21,kind=short,count=1", 0, 2),
    # replies that always fail their checks: five attempts, then the limit
    ("cmd=0x21,kind=badseq,count=0", Tessary.MsgMaxCntErr, 5),
    ("cmd=0x22,kind=badcmd,count=0", Tessary.MsgMaxCntErr, 5),
    ("cmd=0x31,kind=badpair,count=0", Tessary.MsgMaxCntErr, 5),
    ("cmd=0x20,kind=badlen,count=0", Tessary.MsgMaxCntErr, 5),
    ("cmd=0x3a,kind=lpcpair,count=0", Tessary.MsgMaxCntErr, 5),
    # the global-reset word instead of a reply counts as a failed read
    ("cmd=0x20,kind=reset,count=1", 0, 2),
    ("cmd=0x32,kind=reset,count=0", Tessary.MsgMaxCntErr, 5),
    # refusals: retried for the frame-check codes, final for any other
    ("cmd=0x32,kind=nack,count=2,arg=0x9a", 0, None),
    ("cmd=0x32,kind=nack,count=1,arg=0x81", 0, None),
    ("cmd=0x32,kind=nack,count=1,arg=0x9b", 0, None),
    ("cmd=0x31,kind=nack,count=1,arg=0x2", Download.NACK, 1),
    # a lost data acknowledgement: the frame is sent again and stored once
    ("cmd=0x32,kind=silence,count=1,skip=1", 0, None),
    # the peer selects another image
    ("cmd=0x21,kind=wrongimage", Tessary.UnknownImageError, 1),
    # the peer grants no room while bytes remain
    ("cmd=0x31,kind=piece0", Tessary.RspDataLenErr, 1),
    # a data head reply too short to hold the piece size
    ("cmd=0x31,kind=badlen", Tessary.RspDataLenErr, 1),
    # more data than a reply may carry: refused and sent again; the image
    # is finished by the Done whose answer the host takes
    ("cmd=0x22,kind=badlen,count=1", 0, 2),
    ("cmd=0x3a,kind=badlen,count=1", 0, 2),
    # an answer after the read gave up: the next attempt drops it
    ("cmd=0x20,kind=late,count=1,arg=700", 0, 2),
    ("cmd=0x21,kind=late,count=0,arg=700", Tessary.UartReadWriteTimeOutErr, 3),
    ("cmd=0x3a,kind=late,count=1,arg=700", 0, None),
    # noise instead of an answer
    ("cmd=0x20,kind=garbage,count=1", 0, 2),
    # good answers in two pieces (a part of the head; the head and a byte),
    # or each followed by its copy: taken at the first attempt
    ("cmd=0x20,kind=split,count=0,arg=3", 0, 1),
    ("cmd=0x20,kind=split,count=0,arg=7", 0, 1),
    ("cmd=0x20,kind=twice,count=0", 0, 1),
    ("cmd=0x32,kind=twice,count=0", 0, None),
]


@pytest.mark.parametrize("fault,result,attempts", CASES)
def test_fault_result(fault, result, attempts):
    ret, ok, events, _, st = run_agent(fault)
    assert ret == result
    assert ok == (result == 0)
    cmd = fault.split(",")[0].split("=")[1]
    if attempts is not None:
        # attempts of the faulted request in the header's establishment
        first = events[:events.index("store agent_header.bin 272")] if ok else events
        sent = [e for e in first if e.startswith("rx ") and " cmd=%s " % cmd in e]
        assert len(sent) == attempts
    if result:
        assert (st.dldstate, st.dlderrval) == (Tessary.gdldfail, result)


def test_silent_peer_pauses():
    # three silent reads: 1 s after each and 1.2 s more before giving up
    ret, _, events, elapsed, _ = run_agent("cmd=0x20,kind=silence,count=0")
    assert ret == Tessary.UartReadWriteTimeOutErr
    assert 4.2 + 3 * 0.15 <= elapsed < 7
    assert len([e for e in events if " cmd=0x20 " in e]) == 3


def test_disconnect_is_written_twice_per_attempt():
    s = Sim()
    try:
        m, _ = manager()
        with pytest.raises(TypeError):
            m.DLDEstablishExceptProcess(s.port)  # Data and ImageId are passed, though unused
        assert m.DLDEstablishExceptProcess(s.port, None, None) == Tessary.DownloadBreakError
        assert len(s.requests(0x40)) == 2
        assert s.events().count("disconnect") == 1
    finally:
        s.close()


def test_establish_pieces_follow_the_peer():
    # a 10-byte block with 4-byte pieces: heads announce 10, 6, 2
    s = Sim("--start-in-agent", "--agent-piece-size", 4)
    try:
        m, _ = manager()
        s.port.step = 1
        assert m.DLDIdleProcess(s.port) == 0
        assert m.DLDEstablishProcess(s.port, bytes(range(10)), Download.TIMIDENTIFIER) == 0
        heads = [e.split("data=")[1] for e in s.requests(0x31)]
        assert heads == ["0a000000", "06000000", "02000000"]
        assert [e.split()[3] for e in s.requests(DATA)] == ["seq=0", "seq=1", "seq=2"]
        assert s.file("img1_header.bin") == bytes(range(10))
    finally:
        s.close()


@pytest.mark.parametrize("fault,result", [
    # the agent answers Done in the loader protocol's pair: accepted at once
    (("--agent-done-lpc-pair",), 0),
    # a corrupted CRC-32 on the agent step is a failed check, retried
    (("--fault", "cmd=0x22,kind=corrupt,count=1"), 0),
    (("--fault", "cmd=0x22,kind=corrupt,count=0"), Tessary.MsgMaxCntErr),
    # a refused Done in the loader protocol's pair is no success
    (("--fault", "cmd=0x3a,kind=lpcnack,count=0,arg=2"), Tessary.MsgMaxCntErr),
])
def test_agent_step_replies(fault, result):
    s = Sim("--start-in-agent", *fault)
    try:
        m, _ = manager()
        s.port.step = 1
        assert m.Download(s.port, b"0123456789", Download.TIMIDENTIFIER) == result
        if result == 0:
            assert len(s.requests(0x3A)) == 1
    finally:
        s.close()


def log_lines(capfd, level):
    err = capfd.readouterr().err
    return [line.split(" %s " % level, 1)[1] for line in err.splitlines() if " %s " % level in line]


def test_log_lines_of_a_silent_peer(capfd):
    ret, _, _, _, _ = run_agent("cmd=0x20,kind=silence,count=0")
    assert ret == Tessary.UartReadWriteTimeOutErr
    errors = [e for e in log_lines(capfd, "ERROR") if e.startswith("MsgProcess")]
    assert errors == ["MsgProcess: RecvRsp Ret=0x9e", "MsgProcess: RecvRsp Ret=0x9e",
                      "MsgProcess: RecvRsp RspNoCount 3, return "]


def test_log_lines_of_a_wrong_image_and_a_refusal(capfd):
    run_agent("cmd=0x21,kind=wrongimage")
    assert "Info.CurImageId=0x4f425349 invalid, required ImageId 54494d48" in log_lines(capfd, "ERROR")
    run_agent("cmd=0x31,kind=nack,arg=0x2")
    errors = log_lines(capfd, "ERROR")
    assert "MsgProcess: CheckRsp Ret=0x1, Errorcdoe = 0x2" in errors
    assert "Download->DLDEstablishProcsss failed, ImageId=0x54494d48, ret=0x1" in errors


def test_lines_download_in_parallel():
    # two lines, each held up by two silent reads (about 2.4 s): together they
    # take hardly longer than one
    import threading
    results = []

    def line():
        results.append(run_agent("cmd=0x20,kind=silence,count=2"))

    t0 = time.monotonic()
    threads = [threading.Thread(target=line) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0
    assert [r[0] for r in results] == [0, 0]
    assert all(r[1] for r in results)
    assert elapsed < 1.6 * max(r[3] for r in results)


@pytest.mark.parametrize("cmd", [0x50, 0x31])  # the remap, the establish sequence
def test_interruption_closes_the_transfer(cmd):
    s = Sim("--fault", "cmd=0x%02x,kind=silence,count=0" % cmd)
    try:
        m, _ = manager(remap_dld_addr=0x12345678)
        token = Download.CancelToken()
        s.port.cancel_token = token
        img = Image("agentboot", os.urandom(3000))
        m.DLDStatInit(img)
        # lands in the pause after the first silent attempt
        threading.Timer(0.8, token.cancel).start()
        assert m.TryDownload(s.port, img, 0) == Tessary.DownloadBreakError
        st = m.GetDLDStat(img)
        assert (st.dldstate, st.dlderrval) == (Tessary.gdldfail, Tessary.DownloadBreakError)
        assert s.events().count("disconnect") == 1
        assert s.port.cancel_token is token and token.cancelled()
    finally:
        s.close()
