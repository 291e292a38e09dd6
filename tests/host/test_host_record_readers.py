"""One reading of a host record, whatever the host's object and whoever
reads it: the Tessary.Args property, do_main and a bound line operation give
the same value or the same refusal naming the field."""
import os
import pathlib
import types

import pytest

import Download
import Tessary
import Torvane

from do_main_helpers import rig  # noqa: F401

NS = types.SimpleNamespace
ONE = [{"lines": 1}]


class Lookup:
    """A host record answering by __getattr__ only."""

    def __init__(self, **fields):
        self.__dict__["_fields"] = fields

    def __getattr__(self, name):
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(name) from None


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
