"""The do_main tests' rig, driven as a host script drives the module: a tool
folder in a tmp dir (examples/config.ini for N lines, the images it names,
the example keys, PRMgrCfg.json), N boardsim boards, loadpara through
do_main, the request maker, and the module's log lines.

    from do_main_helpers import rig  # the fixture; @pytest.mark.parametrize("rig", [{"lines": 2}], indirect=True)

    def test_x(rig, capfd):
        assert rig.loadpara() == 0
        assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
        assert rig.flash_holds(0)
        assert "do_main: cmd burn" in logs(capfd).texts(channel="VerodUze")
"""
import configparser
import contextlib
import os
import re
import shutil
import threading
import types

import pytest

os.environ.setdefault("FLASH_LOG_LEVEL", "info")

import Tessary  # noqa: E402
import Torvane  # noqa: E402

import burn_helpers  # noqa: E402

class Lookup:
    """A host record answering by __getattr__ only."""

    def __init__(self, **fields):
        self.__dict__["_fields"] = fields

    def __getattr__(self, name):
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(name) from None


SRC = os.environ.get("FLASH_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SRC, "examples")
AP_BASE = Tessary.APFlashBaseAddr
MODULE_CHANNEL = "VerodUze"

# (section, path key, burn address key) of the images examples/config.ini names
IMAGES = (("agentboot", "agpath", None), ("bootloader", "blpath", "burnaddr"), ("system", "syspath", "burnaddr"))
SIZES = {"agentboot": 0x2000, "bootloader": 0x3000, "system": 0x8000}


class Tool:
    """A tool folder: config.ini for `lines` lines from examples/config.ini
    with `config` ({section: {key: value}}) over it, images of `sizes` bytes
    (random), the example keys and the product manager file."""

    def __init__(self, root, lines=4, sizes=None, config=None):
        self.root = str(root)
        self.cfgfile = os.path.join(self.root, "config.ini")
        os.makedirs(os.path.join(self.root, "images"), exist_ok=True)
        shutil.copytree(os.path.join(EXAMPLES, "keys"), os.path.join(self.root, "keys"), dirs_exist_ok=True)
        shutil.copy(os.path.join(EXAMPLES, "PRMgrCfg.json"), self.root)
        self.cp = configparser.ConfigParser(interpolation=None)
        self.cp.read(os.path.join(EXAMPLES, "config.ini"))
        cfg = self.cp["config"]
        for key in [k for k in cfg if re.fullmatch(r"line_\d+_com", k)]:
            del cfg[key]
        cfg["linenum"] = str(lines)
        for n in range(lines):
            cfg["line_%d_com" % n] = "/dev/ttyFLASH%d" % n
        sizes = dict(SIZES, **(sizes or {}))
        self.bodies, self.burnaddr = {}, {}
        for section, path_key, addr_key in IMAGES:
            body = os.urandom(sizes[section])
            with open(os.path.join(self.root, self.cp[section][path_key]), "wb") as f:
                f.write(body)
            self.bodies[section] = body
            if addr_key:
                self.burnaddr[section] = int(self.cp[section][addr_key], 16)
        self.write(config or {})

    def write(self, config):
        """Sets keys ({section: {key: value}}) and writes config.ini."""
        for section, keys in config.items():
            if not self.cp.has_section(section):
                self.cp.add_section(section)
            for k, v in keys.items():
                self.cp[section][k] = str(v)
        with open(self.cfgfile, "w") as f:
            self.cp.write(f)


class Rig:
    """A tool folder and one boardsim board per line (`boards` of them;
    `board_options` go to every board)."""

    def __init__(self, root, lines=4, boards=None, board_options=(), sizes=None, config=None):
        self.tool = Tool(root, lines, sizes, config)
        # The boards are new, at power-on: a line that burned an earlier
        # board of this process must not take its agent for running.
        for line in Torvane.GetProductLine().FlashLineList:
            line.SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
        self.boards = []
        try:
            for _ in range(lines if boards is None else boards):
                self.boards.append(burn_helpers.Board(*board_options))
        except BaseException:
            self.close()
            raise

    def loadpara(self, **fields):
        """do_main("loadpara") on this tool's config.ini; the result code.
        The request is kept as `self.loaded` (it holds the write-backs)."""
        assert Torvane.SetTopCfgFile(self.tool.cfgfile) == 0
        self.loaded = types.SimpleNamespace(**fields)
        return Torvane.do_main("loadpara", self.loaded)

    def cmdargs(self, lineid, **fields):
        """A line command's request as a host makes it: the line's board port
        through the command-line override."""
        ns = types.SimpleNamespace(lineid=lineid, cli_flag=1)
        if 0 <= lineid < len(self.boards):
            ns.cli_port = self.boards[lineid].path
        for k, v in fields.items():
            setattr(ns, k, v)
        return ns

    def flash(self, lineid, image):
        """What board `lineid`'s AP flash holds where `image` is burned."""
        off, size = self.tool.burnaddr[image] - AP_BASE, len(self.tool.bodies[image])
        if not os.path.exists(os.path.join(self.boards[lineid].dir, "ap_flash.bin")):
            return b"\xff" * size  # never written: erased
        return burn_helpers.burned(self.boards[lineid], "ap_flash", off, size)

    def flash_holds(self, lineid, images=("bootloader", "system")):
        return all(self.flash(lineid, i) == self.tool.bodies[i] for i in images)

    def close(self):
        for b in self.boards:
            b.close()
        self.boards = []


# What changes a board, as boardsim's event log names it.
IRREVERSIBLE = ("burn trigger", "burn header", "burn done", "erase ", "ext erase", "efuse burn", "efuse raw burn")
# The words that connect before they may refuse: the burns check the images
# once prepared for the running agent, extstor_erase hears the agent's answer.
CONNECTS_FIRST = ("burn", "burnone", "extstor_erase")


def process_state(pid):
    """The state letter of `pid`, None once it is gone (it may be reaped between any two reads)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def running(pid):
    """True while `pid` runs (a zombie waiting for its reaper has ended)."""
    return process_state(pid) not in (None, "Z")


def refused_untouched(board, word, storages):
    """A refused command: each storage of the board holds what `storages`
    ({file name: bytes}) gives; a word refused on its input before its line
    connects left no request at all in the board's log, one that connects
    first nothing that changes a board."""
    assert {name: board.file(name) for name in storages} == storages
    if word in CONNECTS_FIRST:
        assert [e for e in board.events() if e.startswith(IRREVERSIBLE)] == []
    else:
        assert board.requests() == []


@contextlib.contextmanager
def loaded_rig(tmp_path, lines):
    """A Rig of `lines` lines and no boards, its configuration loaded."""
    r = Rig(tmp_path, lines=lines, boards=0)
    try:
        assert r.loadpara() == 0
        yield r
    finally:
        r.close()


@pytest.fixture
def rig(tmp_path, request):
    """A Rig; parametrize indirectly with the Rig's keyword arguments."""
    r = Rig(tmp_path, **getattr(request, "param", {}))
    yield r
    r.close()


@pytest.fixture
def limits():
    """The shared flash limits, put back after the test."""
    import Quillet
    saved = (Tessary.APFlashMaxSize, Tessary.CPFlashMaxSize, Tessary.CPFlashBaseAddr)
    yield
    a = Quillet.Args()
    a.ap_flash_size, a.cp_flash_size, a.cp_flash_base_addr = saved
    Tessary.ConstUpdateFromCfg(a)


LOG_LINE = re.compile(r"^\S+ \S+ \[(?P<channel>[^\]]*)\] (?P<level>DEBUG|INFO|WARNING|ERROR|CRITICAL) (?P<text>.*)$")


class Logs:
    """The log lines written since the last capture: (channel, level, text);
    other lines (traces, prints) are kept in `other`."""

    def __init__(self, err):
        self.lines, self.other = [], []
        for line in err.splitlines():
            m = LOG_LINE.match(line)
            if m:
                self.lines.append((m["channel"], m["level"], m["text"]))
            else:
                self.other.append(line)

    def texts(self, channel=None, level=None):
        return [t for c, lv, t in self.lines if (channel is None or c == channel) and (level is None or lv == level)]


def logs(capfd):
    """The log lines of the module channels since the last read of capfd."""
    return Logs(capfd.readouterr().err)


def thread_tag(lineid, ident=None):
    """The thread tag of a do_main call on this thread."""
    return ", Thread%s[%d]" % (lineid, threading.get_ident() if ident is None else ident)


def progress(lineid):
    """(stage, bytes done, bytes total) of a line through the host's polling
    functions; stage is the index of the last image the line started, -1
    before any."""
    stage = -1
    images = len(Torvane.imglist) + len(Torvane.appended_resimg_list) + len(Torvane.pkgflximglist)
    for idx in range(images):
        st = Torvane.GetLineDldStat(lineid, idx)
        if st is not None and st != Tessary.gdldidle:
            stage = idx
    return stage, Torvane.GetDLDProcSize(lineid), Torvane.GetDLDTotalSize(lineid)
