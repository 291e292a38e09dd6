"""One reading of a host record, whatever the host's object and whoever
reads it: the Tessary.Args property, do_main and a bound line operation give
the same value or the same refusal naming the field."""
import os
import pathlib
import types

import pytest

import Download
import Halvery
import Quillet
import Tessary
import Torvane

from do_main_helpers import Lookup, rig  # noqa: F401

NS = types.SimpleNamespace
ONE = [{"lines": 1}]


def own_copy(**fields):
    """The module's own copy of the installed set, with `fields` set on it."""
    a = Torvane.GetCopyFromPLArgs()
    for k, v in fields.items():
        setattr(a, k, v)
    return a


REFUSED = "refused"
# (field, value, the value read or REFUSED)
FIELDS = [
    ("cli_flag", "1", REFUSED),
    ("cli_flag", True, 1),
    ("cli_flag", 1.0, REFUSED),
    ("reset", "1", REFUSED),
    ("reset", 1.5, REFUSED),
    ("reset", None, REFUSED),
    ("skipconnect", None, None),  # absent: read as absent, never as a number
    ("cli_port", 5, REFUSED),
    ("cli_port", object(), REFUSED),
    ("cli_port", pathlib.PurePosixPath("/dev/ttyX9"), "/dev/ttyX9"),
    ("externreset", 7, REFUSED),
    ("memrbf", pathlib.Path("m.bin"), "m.bin"),
    ("uuidrbf", b"u.bin", REFUSED),
    ("erasetype", "1", REFUSED),
    ("mului_norecovery", "x", REFUSED),
]


def expected_refusal(field, value):
    want = "str" if field in ("cli_port", "externreset", "memrbf", "uuidrbf") else "int"
    return "%s: expected %s, got %s" % (field, want, type(value).__name__)


@pytest.mark.parametrize("field,value,read", FIELDS)
def test_the_property_reads_by_the_one_conversion(field, value, read):
    a = Tessary.Args()
    if read is REFUSED:
        with pytest.raises(TypeError) as e:
            setattr(a, field, value)
        assert str(e.value) == expected_refusal(field, value)
    else:
        setattr(a, field, value)
        assert getattr(a, field) == read and type(getattr(a, field)) is type(read)


# the request fields every line word takes
COMMON = [(f, v) for f, v, read in FIELDS if read is REFUSED and f in ("cli_flag", "reset", "cli_port", "erasetype", "mului_norecovery")]
HOSTS = {
    "namespace": lambda **f: NS(lineid=0, **f),
    "getattr": lambda **f: Lookup(lineid=0, **f),
}


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_do_main_and_a_line_operation_refuse_as_the_property(rig, capfd):
    assert rig.loadpara() == 0
    line = Torvane.GetProductLine().GetLineById(0)
    for field, value in COMMON:
        text = expected_refusal(field, value)
        for form, make in HOSTS.items():
            capfd.readouterr()
            assert Torvane.do_main("burn", make(**{field: value})) == Tessary.LineExceptError, (field, form)
            assert "TypeError: burn: " + text in capfd.readouterr().err, (field, form)
            with pytest.raises(TypeError, match="^DetectTrySync: " + text + "$"):
                line.DetectTrySync(make(**{field: value}))
    assert rig.boards[0].requests() == []


RESET_PROGRAM = """#!/bin/sh
echo run >> %s
exit 3
"""


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_do_main_on_the_modules_own_copy_resets_the_board(rig, tmp_path):
    program, runs = tmp_path / "reset.sh", tmp_path / "runs"
    program.write_text(RESET_PROGRAM % runs)
    program.chmod(0o755)
    rig.tool.write({"control": {"externreset": str(program)}})
    assert rig.loadpara() == 0
    a = Torvane.GetCopyFromPLArgs()
    assert (a.reset, a.skipconnect) == (0, None)
    a.lineid = 0
    Torvane.do_main("burn", a)
    assert runs.read_text().splitlines() == ["run"]
    # as the line's own reset step reads the same record
    line = Torvane.GetProductLine().GetLineById(0)
    a.ser = Download.SerialPort()
    assert line.FlashOpResetBoard(a, a.ser, 0) == 3
    assert runs.read_text().splitlines() == ["run", "run"]


# The line operations that need the record's port: each reads a namespace's `ser`.
PORT_OPS = [
    ("BootATResetCfgBaudClose", ()),
    ("BootATResetResponseCheck", ()),
    ("DetectTrySync", ()),
    ("DownloadAgent", ()),
    ("FlashOpResetBoard", (None, 0)),
    ("LPCSyncDetect", ()),
    ("TryAgDldOrSync", (0,)),
]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("op,extra", PORT_OPS)
def test_a_line_operation_reads_the_namespaces_port(rig, op, extra):
    assert rig.loadpara() == 0
    line = Torvane.GetProductLine().GetLineById(0)

    def outcome(rec):
        try:
            return "answer", getattr(line, op)(rec, *extra)
        except Exception as e:
            return type(e).__name__, str(e)

    def port():
        ser = Download.SerialPort()
        ser.port = "/nonexistent/tty"
        return ser

    # the namespace's port is read as the module's own record's is
    assert outcome(NS(ser=port(), LineId=0)) == outcome(own_copy(ser=port(), LineId=0))
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'port'"):
        getattr(line, op)(NS(LineId=0), *extra)


# A line operation called with a record of the host's: a namespace is served
# as the module's own record with the same fields, its line number included.
RECORDS = {"namespace": NS, "own copy": own_copy}
LINE_CALLS = [
    ("BurnAg", lambda board, tmp: dict(reset=0, skipconnect=0), None),
    ("MemRead", lambda board, tmp: dict(reset=0, memaddr=0x800000, memlen=16, memrbf=str(tmp / "m.bin")), "m.bin"),
]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("record", RECORDS)
@pytest.mark.parametrize("op,fields,out", LINE_CALLS, ids=[c[0] for c in LINE_CALLS])
def test_a_line_operation_serves_a_namespace_as_its_own_record(rig, tmp_path, record, op, fields, out):
    assert rig.loadpara() == 0
    board = rig.boards[0]
    line = Torvane.GetProductLine().GetLineById(0)
    rec = RECORDS[record](LineId=0, cli_flag=1, cli_port=board.path, **fields(board, tmp_path))
    assert getattr(line, op)(rec) == 0
    assert out is None or len((tmp_path / out).read_bytes()) == 16


# Every operation of a line and of its collaborators that takes only a
# record, by the host's names.
LINE_PARTS = {"line": Torvane.FlashLineOne, "tLineControl": Torvane.LineControl, "tDLDMgr": Torvane.LineDLDManage,
              "tLPCMgr": Torvane.LineLPCManage, "tBl1SecDldCtx": Torvane.FlashBl1SecDldCtx,
              "tSecCtlCtx": Torvane.FlashSecCtlCtx, "tCatchedChipInfo": Torvane.CatchedChipInfo}
RECORD_CALLS = [(part, name) for part, cls in LINE_PARTS.items() for name in dir(cls)
                if not name.startswith("_") and ", args: object) ->" in (getattr(cls, name).__doc__ or "").split("\n")[0]]


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_every_line_call_reads_a_namespace_as_its_own_record(rig, capfd, tmp_path, monkeypatch):
    """On a port no board serves: the record's line number and port are read
    whatever the record is, so both forms end alike."""
    monkeypatch.chdir(tmp_path)
    assert {("line", "BurnAg"), ("tLineControl", "OpenSer"), ("tLPCMgr", "LPCMemRd")} <= set(RECORD_CALLS)
    assert rig.loadpara() == 0
    line = Torvane.GetProductLine().GetLineById(0)
    gone = "/nonexistent/ttyGONE"

    def outcome(call, rec):
        capfd.readouterr()
        try:
            got = ("answer", call(rec))
        except Exception as e:
            got = (type(e).__name__, str(e))
        out = "".join(capfd.readouterr())
        return got, "names no line" in out, gone in out

    for part, name in RECORD_CALLS:
        call = getattr(line if part == "line" else getattr(line, part), name)
        fields = dict(LineId=0, cli_flag=1, cli_port=gone, reset=0, skipconnect=0)
        own = outcome(call, own_copy(**fields))
        assert outcome(call, NS(**fields)) == own, (part, name)
        assert not own[1], (part, name)


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_path_objects_are_read_as_their_paths(rig, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert rig.loadpara() == 0
    board = rig.boards[0]
    out, uuid = tmp_path / "mem.bin", tmp_path / "uuid.bin"
    port = pathlib.Path(board.path)
    req = rig.cmdargs(0, cli_port=port, memaddr=0x800000, memlen=16, memrbf=out)
    assert Torvane.do_main("memread", req) == 0
    assert len(out.read_bytes()) == 16
    assert Torvane.do_main("flash_uuid_rd", rig.cmdargs(0, cli_port=port, uuidrbf=uuid)) == 0
    assert uuid.read_bytes() == bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e8f90")
    # another object is refused by the field's name, never opened by its type's
    os.symlink(board.path, tmp_path / "object")
    before = len(board.requests())
    assert Torvane.do_main("memread", rig.cmdargs(0, cli_port=object(), memaddr=0x800000, memlen=16,
                                                 memrbf=str(out))) == Tessary.LineExceptError
    assert len(board.requests()) == before


# ---- every kind of member, through every reader and host form

class No:
    """A refusal: the text after the field's name."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return "No(%r)" % self.text


class Index:
    """An integer by the host's __index__ only."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n

    def __repr__(self):
        return "Index(%d)" % self.n


WRAP = Tessary.WrapCallCtxClass()
INI = Tessary.IniDocument()
HALVERY = Halvery.HalveryClass()
FLEX = Tessary.TFleximg()
PORT = Download.SerialPort()
P = pathlib.PurePosixPath
# (field, value given, the value read or the refusal)
KINDS = [
    # switches, and integers only the binding's own casts took before
    ("reset", True, 1),
    ("reset", "1", No("expected int, got str")),
    ("reset", 1.5, No("expected int, got float")),
    ("reset", None, No("expected int, got NoneType")),
    ("mului_async_load_en", "1", No("expected int, got str")),
    ("agbaud", True, 1),
    ("memlen", Index(4), 4),
    # integers that may be absent
    ("skipconnect", None, None),
    ("LineId", "0", No("expected int, got str")),
    ("max_preamble_cnt", 3, 3),
    ("rom_version_int", 2**64 - 1, 2**64 - 1),
    ("rom_version_int", -1, No("negative int")),
    ("rom_version_int", 2**64, No("int too large")),
    ("rom_version_int", "1", No("expected int, got str")),
    # texts and paths
    ("cli_port", P("/dev/ttyX9"), "/dev/ttyX9"),
    ("cli_port", 5, No("expected str, got int")),
    ("format_path", pathlib.Path("/f"), "/f"),
    ("curve_type", b"c", No("expected str, got bytes")),
    ("cfgfile", None, None),
    ("input", P("k.pem"), "k.pem"),
    ("headpath", None, No("expected str, got NoneType")),
    ("wrdata", b"\x01", b"\x01"),
    ("wrdata", "x", No("expected bytes, got str")),
    # records, shared as given
    ("tWrapCallCtx", WRAP, WRAP),
    ("tWrapCallCtx", "x", No("expected WrapCallCtxClass, got str")),
    ("tQueryAgDld", "x", No("expected QueryAgDldClass, got str")),
    ("cur_conf_parsed", INI, INI),
    ("t_conf_diff", 1, No("expected CfgDiffCls, got int")),
    ("tHalvery", HALVERY, Halvery.HalveryClass),  # held: a copy of the record is a copy of it
    ("tHalvery", "x", No("expected HalveryClass, got str")),
    ("ser", PORT, PORT),
    ("lineconfig", 5, No("expected LineConfig, got int")),
    # lists and sets
    ("ap_flash_spec_images", ["a", P("b")], ["a", "b"]),
    ("ap_flash_spec_images", "ab", No("expected a list of str, got str")),
    ("filter_explicitcom_list", [1], No("expected str, got int")),
    ("apndresimg_loadskip_set", ("x", "y"), {"x", "y"}),
    ("flexlist", [FLEX], [Tessary.TFleximg]),  # copies of the record copy its records
    ("flexlist", [1], No("expected TFleximg, got int")),
    ("pkgflx_list", 3, No("expected a list of TPkgFlximg, got int")),
]
KIND_IDS = ["%s=%r" % (f, v) for f, v, _ in KINDS]


def kind_setting(host, field, value):
    setattr(host, field, value)
    return host


FORMS = {
    "Args": lambda f, v: kind_setting(Tessary.Args(), f, v),
    "namespace": lambda f, v: NS(**{f: v}),
    "getattr": lambda f, v: Lookup(**{f: v}),
}
# Each reads the host's record into a Tessary.Args and gives the member read.
READERS = {
    "property": lambda host, f: getattr(host, f),
    "bound copy": lambda host, f: getattr(Tessary.Args.__copy__(host), f),
    "operation": lambda host, f: (Quillet.DumpArgsPara(host), getattr(Tessary.Args.__copy__(host), f))[1],
}


def as_read(value, like):
    if isinstance(like, type):
        return type(value)
    if isinstance(like, list):
        return [as_read(v, k) for v, k in zip(value, like)] if len(value) == len(like) else list(value)
    if isinstance(like, set):
        return set(value)
    return value


def outcome(make, read, field, value, like):
    """("read", the member) or ("refused", the refusal from the field's name on)."""
    try:
        return "read", as_read(read(make(field, value), field), like)
    except TypeError as e:
        text = str(e)
        at = text.find(field + ": ")
        assert at == 0 or (at > 0 and text[at - 2:at] == ": "), text  # the field, after the operation if any
        return "refused", text[at + len(field) + 2:]


def expected(read):
    return ("refused", read.text) if isinstance(read, No) else ("read", read)


@pytest.mark.parametrize("field,value,read", KINDS, ids=KIND_IDS)
def test_every_kind_of_member_reads_alike_through_every_reader(field, value, read):
    for form, make in FORMS.items():
        for reader, get in READERS.items():
            if reader == "property" and form != "Args":
                continue  # a host's own object keeps what it is given
            got = outcome(make, get, field, value, read)
            assert got == expected(read), (form, reader)


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_the_modules_own_copy_and_do_main_read_every_kind_alike(rig, capfd):
    assert rig.loadpara() == 0

    def own(f, v):
        return kind_setting(Torvane.GetCopyFromPLArgs(), f, v)

    for field, value, read in KINDS:
        for reader, get in READERS.items():
            assert outcome(own, get, field, value, read) == expected(read), (field, value, reader)
    # do_main reads the request fields of each host form as the property does
    request = {"reset", "cli_port", "skipconnect", "tQueryAgDld"}
    for field, value, read in KINDS:
        if field not in request or not isinstance(read, No):
            continue
        for form, make in [("namespace", NS), ("getattr", Lookup)]:
            capfd.readouterr()
            assert Torvane.do_main("burn", make(lineid=0, **{field: value})) == Tessary.LineExceptError, (field, form)
            assert "TypeError: burn: %s: %s" % (field, read.text) in capfd.readouterr().err, (field, form)
        with pytest.raises(TypeError, match="^%s: %s$" % (field, read.text)):
            own(field, value)
    assert rig.boards[0].requests() == []


def test_a_member_the_host_only_reads():
    with pytest.raises(AttributeError):
        Tessary.Args().curdigest = b"x"
    # a host object's attribute of that name is not read
    assert Tessary.Args.__copy__(NS(curdigest=b"x")).curdigest is None
