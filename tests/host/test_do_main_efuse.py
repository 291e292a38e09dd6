"""The eFuse words through do_main: efuseburn and efuseread against
boardsim with the simulated fuses read back, efusedump on files without a
claim, and the generator's two tool words (efusegen, cfgtoxml)."""
import hashlib
import os
import subprocess
import sys
import textwrap
import types

import pytest

import Osmund
import Tessary
import Torvane

from burn_helpers import Board

from do_main_helpers import Logs, rig, thread_tag  # noqa: F401
from do_main_line_helpers import PINS, line_ids, loaded, rig_param, texts  # noqa: F401

TWO = [rig_param()]
FIELDS, IMAGE, FLAGS_AT = 116, 148, 104


def fuse_image(fields, flags=b""):
    """The image of `fields` with the burn-exist flags `flags` (one byte a
    region, from the control flags on)."""
    fields = bytes(fields).ljust(FLAGS_AT, b"\0") + bytes(flags).ljust(FIELDS - FLAGS_AT, b"\0")
    return fields + hashlib.sha256(fields).digest()


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_burn_then_read_back_the_fuses(loaded, tmp_path, capfd):
    rig, tag = loaded, thread_tag(1)
    board = rig.boards[1]
    # control flags, trims and the key flagged
    wanted = fuse_image(b"\x05\x00" + b"\x11" * 15 + b"\x00" * 23 + b"\xab" * 16, b"\x01\x00\x01" + bytes(5) + b"\x01")
    src = tmp_path / "burn.bin"
    src.write_bytes(wanted)
    assert Torvane.do_main("efuseburn", rig.cmdargs(1, efusebin=str(src))) == 0
    assert texts(capfd) == ["do_main: cmd efuseburn" + tag]  # no finish text
    assert board.file("efuse.bin")[:FIELDS] == wanted[:FLAGS_AT] + bytes(FIELDS - FLAGS_AT)

    assert Torvane.do_main("efuseread", rig.cmdargs(1, efuserbf="fuse.bin")) == 0
    assert texts(capfd) == ["do_main: cmd efuseread" + tag]
    assert (tmp_path / "line1_fuse.bin").read_bytes() == wanted
    assert Torvane.tProductLine.GetPLStat() == 0


NEGO, FUSE_BURN = "0x%x" % Osmund.LpcBl1SecDldCtxNego, "0x%x" % Osmund.LpcEFuseBurn
LOCKED = bytes([0, 0x01]).ljust(256, b"\0")  # burn-disable: everything
# (board options, fuses at power-on, result, burned): the agent refuses the
# burn or its negotiation, or its answer is lost after the burn; the host is
# told either way.
FUSE_FAILURES = [
    (("--fault", "cmd=%s,kind=nack,arg=0x82,count=0,state=agent" % FUSE_BURN), None, Osmund.NACK, True),
    (("--fault", "cmd=%s,kind=corrupt,count=0,state=agent" % FUSE_BURN), None, Tessary.MsgMaxCntErr, True),
    ((), LOCKED, Osmund.NACK, False),
    (("--nego-mode", "1", "--fault", "cmd=%s,kind=nack,arg=0x82,state=agent" % NEGO), None, Osmund.NACK, False),
    (("--nego-mode", "1", "--fault", "cmd=%s,kind=badlen,state=agent" % NEGO), None, Tessary.SECDldCtxNegoNotSucError, False),
]


@pytest.mark.parametrize("rig", [rig_param(lines=1, boards=0, config={"control": {"bl1_sec_dld_support": 1}})], indirect=True)
def test_refused_or_lost_fuse_burn_fails(loaded, tmp_path):
    rig = loaded
    src = tmp_path / "burn.bin"
    src.write_bytes(fuse_image(b"\x05", b"\x01"))
    line = Torvane.tProductLine.GetLineById(0)
    for options, fuses, code, burned in FUSE_FAILURES:
        board = Board(*PINS, *options, files={"efuse.bin": fuses} if fuses else None)
        try:
            line.SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
            assert Torvane.do_main("efuseburn", rig.cmdargs(0, cli_port=board.path, efusebin=str(src))) == code, options
            before = fuses or bytes(256)
            after = board.file("efuse.bin") if os.path.exists(os.path.join(board.dir, "efuse.bin")) else before
            assert after == (b"\x05" + before[1:] if burned else before), options
            # a refused or damaged negotiation leaves the agent on the plain
            # pair: a word of a configuration without secure download reads
            if NEGO in " ".join(options):
                rig.tool.write({"control": {"bl1_sec_dld_support": 0}})
                assert rig.loadpara() == 0
                assert Torvane.do_main("efuseread", rig.cmdargs(0, cli_port=board.path, efuserbf="f.bin")) == 0
                assert not [e for e in board.events() if e.startswith("lpc nack")], options
                rig.tool.write({"control": {"bl1_sec_dld_support": 1}})
                assert rig.loadpara() == 0
        finally:
            board.close()


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_line_word_failures(loaded, tmp_path, capfd):
    rig = loaded
    before = line_ids()
    missing = str(tmp_path / "missing.bin")
    cases = [
        # word, lineid, fields, code, text, the refused field's trace
        ("efuseread", 2, {"efuserbf": "f.bin"}, Tessary.LineNoNumError, "efuseread failed, ret=0x00002002", None),
        ("efuseburn", None, {"efusebin": missing}, Tessary.LineNoNumError, "efuseburn failed, ret=0x00002002", None),
        ("efuseburn", 0, {"efusebin": missing}, Tessary.FileNotExistErr, "efuseburn failed, ret=0x00001000", None),
        ("efuseread", 0, {"efuserbf": 5}, Tessary.LineExceptError, "efuseread except, ret=0x00002004",
         "efuserbf: expected str, got int"),
        ("efuseburn", 0, {"efusebin": None}, Tessary.LineExceptError, "efuseburn except, ret=0x00002004",
         "efusebin: expected str, got NoneType"),
    ]
    for word, lineid, fields, code, text, refused in cases:
        ns = rig.cmdargs(0 if lineid is None else lineid, **fields)
        if lineid is None:
            del ns.lineid
        assert Torvane.do_main(word, ns) == code, (word, fields)
        err = capfd.readouterr().err
        tag = thread_tag(4294967295 if lineid is None else lineid)
        assert Logs(err).texts(channel="VerodUze") == ["do_main: cmd %s" % word + tag, text + tag]
        # a trace only for a refused field, naming the word and the field
        assert ("TypeError: %s: %s" % (word, refused) in err) if refused else ("TypeError" not in err), err
        assert Torvane.tProductLine.GetPLStat() == 0
    with pytest.raises(AttributeError):
        Torvane.do_main("efuseread", rig.cmdargs(1))
    assert line_ids() == sorted(set(before) | {0})


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_busy_line_refuses_read_and_burn_but_not_dump(loaded, tmp_path, capfd):
    rig = loaded
    good = tmp_path / "good.bin"
    good.write_bytes(fuse_image(b"\x01"))
    pl = Torvane.tProductLine
    line = pl.GetLineById(0)
    assert pl.TryLockLine(line) == 0
    try:
        for word, field in (("efuseread", {"efuserbf": "f.bin"}), ("efuseburn", {"efusebin": str(good)})):
            assert Torvane.do_main(word, rig.cmdargs(0, **field)) == Tessary.LineBusyError
            assert texts(capfd)[-1] == "%s failed, ret=0x00002003" % word + thread_tag(0)
        assert Torvane.do_main("efusedump", rig.cmdargs(0, efusebin=str(good))) == 0
        assert line.GetStat() == 1  # still claimed by its owner
    finally:
        pl.UnLockLine(line)
    assert not os.path.exists(os.path.join(rig.boards[0].dir, "efuse.bin"))  # nothing reached the fuses


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_efusedump_decodes_files_on_any_line_number(loaded, tmp_path, capfd):
    rig = loaded
    before = line_ids()
    good, bad = tmp_path / "good.bin", tmp_path / "bad.bin"
    good.write_bytes(fuse_image(b"\x07\x01"))
    bad.write_bytes(good.read_bytes()[:100])
    cases = [
        (0, str(good), 0, None),
        (7, str(good), 0, None),  # beyond the configured lines: made and used all the same
        (None, str(good), 0, None),
        (1, str(tmp_path / "missing.bin"), Tessary.FileNotExistErr, "efusedump failed, ret=0x00001000"),
        (1, str(bad), Tessary.FileCheckErr, "efusedump failed, ret=0x00001001"),
    ]
    for lineid, path, code, text in cases:
        ns = rig.cmdargs(0 if lineid is None else lineid, efusebin=path)
        if lineid is None:
            del ns.lineid
        assert Torvane.do_main("efusedump", ns) == code, (lineid, path)
        # the dump's own texts go to the module channel without the thread tag
        assert texts(capfd) == ["do_main: cmd efusedump"] + ([text] if text else [])
    assert line_ids() == sorted(set(before) | {0, 1, 7, 4294967295})
    with pytest.raises(AttributeError):
        Torvane.do_main("efusedump", rig.cmdargs(0))


def test_efusegen_needs_no_loaded_parameters(tmp_path):
    # a fresh host process that never loaded parameters
    xsd, xml, out = tmp_path / "fuse.xsd", tmp_path / "fuse.xml", tmp_path / "fuse.out"
    xsd.write_text("<xs:schema/>")
    xml.write_text("<efuse><item name='a' value='1'/></efuse>")
    script = textwrap.dedent("""
        import sys, types, Torvane
        xsd, xml, out = sys.argv[1:]
        ns = types.SimpleNamespace(xsdfile=xsd, xmlfile=xml, outfile=out)
        print(Torvane.do_main("efusegen", ns))
        print(Torvane.do_main("efusegen", types.SimpleNamespace(xsdfile=xsd, xmlfile=xsd, outfile=out)))
    """)
    run = subprocess.run([sys.executable, "-c", script, str(xsd), str(xml), str(out)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["0", str(Tessary.FileCheckErr)]
    assert out.read_text() == xml.read_text()
    got = [t for t in Logs(run.stderr).texts(channel="VerodUze") if "efusegen" in t]
    assert got == ["do_main: cmd efusegen", "do_main: cmd efusegen", "efusegen failed, ret=0x00001001"]


def test_efusegen_missing_field_raises_before_the_generator(tmp_path, capfd):
    ns = types.SimpleNamespace(xsdfile=str(tmp_path / "a.xsd"), xmlfile=str(tmp_path / "a.xml"))
    with pytest.raises(AttributeError):
        Torvane.do_main("efusegen", ns)
    assert texts(capfd) == ["do_main: cmd efusegen"]


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_cfgtoxml_answers_0_whatever_the_conversion_answers(loaded, tmp_path, capfd):
    rig = loaded
    lines = line_ids()
    xsd, xml = tmp_path / "fuse.xsd", tmp_path / "fuse.xml"
    xsd.write_text("<xs:schema/>")
    assert Torvane.do_main("cfgtoxml", rig.cmdargs(0, xsdfile=str(xsd), xmlfile=str(xml))) == 0
    assert texts(capfd) == ["do_main: cmd cfgtoxml" + thread_tag(0)]
    assert '<item name="curve_type" value="curve_256"/>' in xml.read_text()
    # the generator refuses a missing schema file; the word still answers 0
    xml.unlink()
    assert Torvane.do_main("cfgtoxml", rig.cmdargs(0, xsdfile=str(tmp_path / "no.xsd"), xmlfile=str(xml))) == 0
    assert not xml.exists()
    with pytest.raises(AttributeError):
        Torvane.do_main("cfgtoxml", rig.cmdargs(0, xsdfile=str(xsd)))
    assert line_ids() == lines  # no line made
