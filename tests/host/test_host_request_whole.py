"""A request as the host hands it: taken whole, never a mix of two versions
a host thread swaps; a record given as None refused before the board; a
wrongly typed field named with the word on every word; names that are no
valid UTF-8 read as the bytes they name."""
import os
import subprocess
import sys
import threading
import types

import pytest

import Quillet
import Tessary
import Torvane

from do_main_helpers import AP_BASE, Logs, rig, thread_tag  # noqa: F401

NS = types.SimpleNamespace
ONE = [{"lines": 1}]


@pytest.fixture
def fast_switches():
    """Host threads switch as often as the interpreter allows."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


class Swapper:
    """A host thread that replaces a request's fields with one dict.update,
    alternating between the versions `make(0)` and `make(1)`."""

    def __init__(self, request, make):
        self.request, self.make, self.stop = request, make, threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        versions = [self.make(0), self.make(1)]
        i = 0
        while not self.stop.is_set():
            self.request.__dict__.update(versions[i & 1])
            i += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def cmd_version(i):
    return {"reset": i, "cli_port": "/dev/p%d" % i, "cli_flag": i, "skipconnect": i, "erasetype": i}


def test_a_copy_from_the_request_is_one_version(fast_switches):
    request = NS(**cmd_version(0))
    mixed = 0
    with Swapper(request, cmd_version):
        for _ in range(20000):
            a = Tessary.Args()
            Torvane.GetCopyFromCmdArgs(a, request)
            got = {k: getattr(a, k) for k in cmd_version(0)}
            mixed += got not in (cmd_version(0), cmd_version(1))
    assert mixed == 0


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
def test_do_main_reads_the_line_and_its_record_from_one_version(rig, fast_switches, capfd):
    assert rig.loadpara() == 0
    ours, other = Tessary.DldInfoClass(), Tessary.DldInfoClass()
    # Line 0 fills `ours`; line 9 is no line and fills nothing.
    request = NS(lineid=0, tdldinfo=ours)
    with Swapper(request, lambda i: {"lineid": 9 * i, "tdldinfo": (ours, other)[i]}):
        for _ in range(10000):
            assert Torvane.do_main("getdldinfo", request) in (0, Tessary.LineNoNumError)
    capfd.readouterr()
    assert ours.total_dld_size > 0
    assert other.total_dld_size == 0 and other.dld_size_dict == {}


class Noting(types.SimpleNamespace):
    """A request that notes every name read of it."""

    def __getattribute__(self, name):
        object.__getattribute__(self, "asked").add(name)
        return object.__getattribute__(self, name)


# Names of the loaded configuration: a member of the parameter record that
# no word's request carries.
CONFIG_NAMES = {"sys_biname", "syshead_biname", "agbaud", "ag_biname", "aghead_biname"}
# (word, its request's fields)
NOTED_WORDS = [
    ("getglbdld", {"tdldinfo": Tessary.DldInfoClass()}),
    ("getdldinfo", {"lineid": 0, "tdldinfo": Tessary.DldInfoClass()}),
    ("chkoptstor", {"opt_stor_str": "cp"}),
    ("getimginfo", {"imgtype": "bootloader"}),
    ("burn", {"lineid": 0, "cli_flag": 1, "cli_port": "/nonexistent/port"}),
]


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("word, fields", NOTED_WORDS, ids=[w for w, _ in NOTED_WORDS])
def test_a_word_reads_its_own_fields_of_the_request_only(rig, capfd, word, fields):
    assert rig.loadpara() == 0
    request = Noting(**fields)
    object.__setattr__(request, "asked", set())
    Torvane.do_main(word, request)
    capfd.readouterr()
    asked = object.__getattribute__(request, "asked")
    assert asked and not asked & CONFIG_NAMES, sorted(asked)


# (word, record field, the request's other fields)
RECORD_WORDS = [
    ("rst2dldboot", "tRst2DldInfo", {}),
    ("getdldinfo", "tdldinfo", {}),
    ("getglbdld", "tdldinfo", {}),
    ("query_agdld", "tQueryAgDld", {}),
    ("WrapCall", "tWrapCallCtx", {}),
]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("word,field,extra", RECORD_WORDS, ids=[w[0] for w in RECORD_WORDS])
def test_a_request_record_given_as_none_is_refused_before_the_board(rig, capfd, word, field, extra):
    assert rig.loadpara() == 0
    capfd.readouterr()
    request = rig.cmdargs(0, **{field: None}, **extra)
    assert Torvane.do_main(word, request) == Tessary.ParameterError
    errors = Logs(capfd.readouterr().err).texts(level="ERROR")
    assert errors == ["%s failed, %s is None, ret=0x%08x%s" % (word, field, Tessary.ParameterError, thread_tag(0))]
    assert rig.boards[0].requests() == []


def word_fields(tmp_path):
    """What each word needs besides the refused field."""
    out = str(tmp_path / "out.bin")
    mem = {"memaddr": AP_BASE, "memlen": 16, "memrbf": out}
    wrap = Tessary.WrapCallCtxClass()
    wrap.CmdStr = "FetchChipId"
    return {
        "burn": {},
        "burnone": {"imgtype": "system"},
        "burnag": {},
        "detect": {},
        "rst2dldboot": {"tRst2DldInfo": Torvane.Rst2DldInfoClass()},
        "query_agdld": {"tQueryAgDld": Torvane.QueryAgDldClass()},
        "getdldinfo": {"tdldinfo": Torvane.DldInfoClass()},
        "getglbdld": {"tdldinfo": Torvane.DldInfoClass()},
        "WrapCall": {"tWrapCallCtx": wrap},
        "efuseread": {"efuserbf": out},
        "efuseburn": {"efusebin": out},
        "memread": mem,
        "memwrite": {"memaddr": AP_BASE, "wrdata": b"\0" * 4, "memwrf": None},
        "extstor_read": dict(mem, ext_stor_name="EF00"),
        "extstor_erase": {"memaddr": AP_BASE, "memlen": 16, "ext_stor_name": "EF00"},
        "flasherase": {"memaddr": AP_BASE, "memlen": 16},
        "turn_blsecdld": {"turn_blsecdld_cfg_or_test": 0, "turn_blsecdld_limit_incult": 0,
                          "test_bl_secdld_type": 0, "test_bl_secdld_delay": 0},
        "sysreset": {},
        "termode": {"termode_v": 0},
        "runtmcfg": {},
        "flash_uuid_rd": {"uuidrbf": out},
        "getimginfo": {"imgtype": "system"},
        "cfgtoxml": {"xsdfile": str(tmp_path / "c.xsd"), "xmlfile": str(tmp_path / "c.xml"), "outfile": out},
        "setcfgfile": {},
        "preldpara": {},
    }


# Each word ends a refused field as it ends an exception of its guarded
# call: LineExceptError unless it names another code here.
GUARDED = ["burn", "burnone", "burnag", "detect", "rst2dldboot", "query_agdld", "getdldinfo", "getglbdld", "WrapCall",
           "efuseread", "efuseburn", "memread", "memwrite", "extstor_read", "extstor_erase", "flasherase",
           "turn_blsecdld", "sysreset", "termode", "runtmcfg", "flash_uuid_rd", "rgcfgfile", "pkg2img", "chkpkgimg",
           "efusedump"]
CODES = {"WrapCall": Tessary.UnknownExceptError, "pkg2img": Tessary.UnknownImageError,
         "chkpkgimg": Tessary.UnknownImageError}
# A word that prints no trace shows only its exception line.
SHOWN = {"chkpkgimg": "chkpkg except, ret=0x%08x" % Tessary.UnknownImageError}
# The words without a guarded call: the refusal reaches the host.
UNGUARDED = ["getimginfo", "cfgtoxml", "setcfgfile", "preldpara"]


# The field given a wrong type: one that every word reading the common
# request fields takes, else one of the word's own. (field, value, refusal)
WRONG_FIELD = {"efusedump": ("efusebin", 5, "expected str, got int"),
               "setcfgfile": ("cfgfile", 5, "expected str, got int"),
               "preldpara": ("cfgfile", 5, "expected str, got int")}
ANY_WORD = ("reset", "1", "expected int, got str")


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("word", GUARDED + UNGUARDED)
def test_a_wrongly_typed_field_is_named_with_the_word(rig, tmp_path, capfd, word):
    assert rig.loadpara() == 0
    capfd.readouterr()
    field, value, why = WRONG_FIELD.get(word, ANY_WORD)
    request = rig.cmdargs(0, **dict(word_fields(tmp_path).get(word, {}), **{field: value}))
    refusal = "%s: %s: %s" % (word, field, why)
    if word in UNGUARDED:
        with pytest.raises(TypeError) as e:
            Torvane.do_main(word, request)
        assert str(e.value) == refusal
    else:
        assert Torvane.do_main(word, request) == CODES.get(word, Tessary.LineExceptError)
        err = capfd.readouterr().err
        assert SHOWN.get(word, refusal) in err, err
    assert rig.boards[0].requests() == []
    assert not (tmp_path / "out.bin").exists()
    assert Torvane.GetCopyFromPLArgs().curdigest is not None  # the lock is free


class GetterFailed(RuntimeError):
    pass


class Raising(types.SimpleNamespace):
    """A request whose one field's getter raises (the host's own property)."""

    def __init__(self, raising, **fields):
        super().__init__(**fields)
        object.__setattr__(self, "_raising", raising)
        object.__setattr__(self, "error", GetterFailed("no %s today" % raising))

    def __getattribute__(self, name):
        if name == object.__getattribute__(self, "_raising"):
            raise object.__getattribute__(self, "error")
        return object.__getattribute__(self, name)


# (word, the field whose getter raises): one the word requires, one it reads
# only when present, and the line number every call reads.
RAISING_FIELDS = [("memread", "memaddr"), ("burn", "reset"), ("memread", "lineid"), ("efusedump", "efusebin")]


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("word,field", RAISING_FIELDS, ids=["%s-%s" % c for c in RAISING_FIELDS])
def test_the_hosts_own_getter_raising_leaves_do_main_as_its_exception(rig, tmp_path, word, field):
    assert rig.loadpara() == 0
    request = Raising(field, **vars(rig.cmdargs(0, reset=0, efusebin=str(tmp_path / "fuse.bin"),
                                                **word_fields(tmp_path)["memread"])))
    with pytest.raises(GetterFailed) as raised:
        Torvane.do_main(word, request)
    assert raised.value is request.error
    assert rig.boards[0].requests() == []


ESCAPED = "/dev/pts/\udcff9"  # the byte 0xff, as os.fsdecode gives it


class FsPath:
    def __init__(self, raw):
        self.raw = raw

    def __fspath__(self):
        return self.raw


@pytest.mark.parametrize("given", [ESCAPED, FsPath(os.fsencode(ESCAPED)), FsPath(ESCAPED)],
                         ids=["str", "bytes-path", "str-path"])
def test_a_name_that_is_no_utf8_is_the_bytes_it_names(given):
    a = Tessary.Args()
    a.cli_port = given
    assert a.cli_port == ESCAPED
    b = Tessary.Args()
    Torvane.GetCopyFromCmdArgs(b, NS(cli_port=given))
    assert b.cli_port == ESCAPED
    Quillet.DumpArgsPara(NS(cli_port=given, LineId=0))  # no error of the binding library


def test_a_str_naming_no_bytes_is_refused_naming_the_field():
    with pytest.raises(TypeError, match="^cli_port: expected str naming file-name bytes"):
        Tessary.Args().cli_port = "/dev/pts/\ud8009"
    with pytest.raises(TypeError, match="^GetCopyFromCmdArgs: cli_port: expected str naming file-name bytes"):
        Torvane.GetCopyFromCmdArgs(Tessary.Args(), NS(cli_port="/dev/pts/\ud8009"))


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_burn_on_a_port_that_is_no_utf8_answers_a_code(rig, capfd):
    assert rig.loadpara() == 0
    for port in (ESCAPED, FsPath(os.fsencode(ESCAPED))):
        ret = Torvane.do_main("burn", NS(lineid=0, cli_flag=1, cli_port=port))
        assert isinstance(ret, int) and ret != 0
    assert "Unable to cast" not in capfd.readouterr().err


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_the_lookups_take_any_host_value(rig):
    assert rig.loadpara() == 0
    assert Torvane.GetGLImgInfoByType("system") is not None
    for key in (b"system", 5, None):
        assert Torvane.GetGLImgInfoByType(key) is None
        assert Torvane.GetImgInfoByType(key) is None
    for lookup in (Torvane.GetImgInfoByIdx, Torvane.GetFlexImgInfoByIdx, Torvane.GetPkgflxImgInfoByIdx):
        assert lookup(2 ** 70) is None
        with pytest.raises(IndexError):
            lookup(-2 ** 70)
    assert Torvane.GetImgInfoByIdx(True) is Torvane.GetImgInfoByIdx(1)
    with pytest.raises(TypeError, match="^list indices must be integers or slices, not float$"):
        Torvane.GetImgInfoByIdx(1.0)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'imgtype'"):
        Torvane.GetIdxByImgInfo(None)


def test_an_index_of_none_before_any_load_is_empty():
    code = "import Torvane; print(Torvane.GetIdxByImgInfo(None), Torvane.GetFlexIdxByImgInfo(None))"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["None", "None"]


def slotted(**fields):
    """A request without __dict__: each field a property over one slot,
    its reads counted."""
    def field(name):
        def get(self):
            self.reads[name] = self.reads.get(name, 0) + 1
            return self.values[name]

        def put(self, value):
            self.values[name] = value
        return property(get, put)

    cls = type("Slotted", (), {"__slots__": ("values", "reads"), **{n: field(n) for n in fields}})
    request = cls()
    request.values, request.reads = dict(fields), {}
    return request


# (word, the request's fields, the answer): every field is read once, in the
# request's one hold, whether the object keeps it in __dict__ or not.
SLOTTED = [
    ("nothing", lambda: {"lineid": 0}, Tessary.ParameterError),
    ("burn", lambda: {"lineid": 99, "cli_flag": 1, "reset": 0}, Tessary.LineNoNumError),
    ("memread", lambda: {"lineid": 99, "memaddr": AP_BASE, "memlen": 4, "memrbf": "m.bin"}, Tessary.LineNoNumError),
    ("getglbdld", lambda: {"lineid": 0, "tdldinfo": Torvane.DldInfoClass()}, 0),
]


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("word, fields, want", SLOTTED, ids=[r[0] for r in SLOTTED])
def test_a_request_without_a_dict_is_read_by_its_fields(rig, word, fields, want):
    assert rig.loadpara() == 0
    request = slotted(**fields())
    assert not hasattr(request, "__dict__")
    assert Torvane.do_main(word, request) == want
    assert request.reads == {name: 1 for name in fields()}
