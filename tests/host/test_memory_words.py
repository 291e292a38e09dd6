"""The memory words against a board whose flash reaches past the windows of
the loaded set: AP flash of 4 MiB and a CP flash on the board, a set of
2 MiB AP flash only. A range the set does not allow is refused whole before
the line connects; every flash byte is compared with what the row allows.
A CP flash configured below the AP flash or above 0x20000000 is reached
through the secure check as the usual one is."""
import os

import pytest

import Tessary
import Torvane

from burn_helpers import default_windows
from chip_pass_helpers import OTHER, OWN, VARIANT, Station, call, irreversible
from do_main_helpers import AP_BASE, Logs, Rig
from secure_helpers import ImageSet, clear_lists, publish_set

AP_SIZE, CP_BASE, CP_SIZE = 0x400000, 0x8800000, 0x100000
SET_AP_END = AP_BASE + 0x200000
OK, CMD, PARAM = 0, Tessary.CmdParaError, Tessary.ParameterError
READ_REFUSED = "Read error, invalid mem addr:0x100000, mem len:0x10."

PLACES = {
    # place: (address, length)
    "inside": (AP_BASE + 0x100000, 0x100),
    "across the set's AP end": (SET_AP_END - 0x80, 0x100),
    "past the set's AP end": (SET_AP_END, 0x100),
    "in a memory hole": (0x100000, 0x10),
    "in the CP flash the set leaves out": (CP_BASE, 0x100),
    "across the CP end": (CP_BASE + CP_SIZE - 0x80, 0x100),
    "plain memory": (0x1000, 0x100),
    # an end no 64-bit sum holds
    "2**63-1 bytes from the AP flash": (AP_BASE, 2**63 - 1),
}

# (word, place, answer); reads follow the hole rule alone, writes and erases
# reach only the set's flash windows
ROWS = [
    ("memwrite", "inside", OK),
    ("memwrite", "across the set's AP end", CMD),
    ("memwrite", "past the set's AP end", CMD),
    ("memwrite", "in a memory hole", CMD),
    ("memwrite", "in the CP flash the set leaves out", CMD),
    ("memwrite", "across the CP end", CMD),
    ("memwrite", "plain memory", OK),
    ("memread", "inside", OK),
    ("memread", "across the set's AP end", OK),
    ("memread", "past the set's AP end", OK),
    ("memread", "in a memory hole", CMD),
    ("memread", "in the CP flash the set leaves out", OK),
    ("memread", "plain memory", OK),
    ("memread", "2**63-1 bytes from the AP flash", CMD),
    ("flasherase", "inside", OK),
    ("flasherase", "across the set's AP end", PARAM),
    ("flasherase", "past the set's AP end", PARAM),
    ("flasherase", "in a memory hole", PARAM),
    ("flasherase", "in the CP flash the set leaves out", PARAM),
    ("flasherase", "plain memory", PARAM),
    ("flasherase", "2**63-1 bytes from the AP flash", PARAM),
]


def fill(board):
    flash = {"ap_flash.bin": os.urandom(AP_SIZE), "cp_flash.bin": os.urandom(CP_SIZE)}
    for name, data in flash.items():
        with open(os.path.join(board.dir, name), "wb") as f:
            f.write(data)
    return flash


def storage_of(addr):
    if AP_BASE <= addr < AP_BASE + AP_SIZE:
        return "ap_flash.bin", addr - AP_BASE
    if CP_BASE <= addr < CP_BASE + CP_SIZE:
        return "cp_flash.bin", addr - CP_BASE
    return None, addr


@pytest.fixture(scope="module")
def station(tmp_path_factory):
    """One line and board for every row, the set's AP flash 2 MiB."""
    rig = Rig(tmp_path_factory.mktemp("tool"), lines=1, config={"storage_cfg": {"ap_flash_size": "0x200000"}})
    try:
        assert rig.loadpara() == 0
        yield rig
    finally:
        rig.close()


@pytest.mark.parametrize("word,place,code", [pytest.param(*row, id="%s-%s" % row[:2]) for row in ROWS])
def test_memory_words_reach_only_what_the_set_allows(station, tmp_path, monkeypatch, capfd, word, place, code):
    monkeypatch.chdir(tmp_path)
    board = station.boards[0]
    addr, length = PLACES[place]
    before = fill(board)
    sent = len(board.requests())
    data, out = os.urandom(length if word == "memwrite" else 0), tmp_path / "read.bin"
    fields = {"memwrite": {"wrdata": data, "memwrf": None},
              "memread": {"memlen": length, "memrbf": str(out)},
              "flasherase": {"memlen": length}}[word]
    capfd.readouterr()
    assert Torvane.do_main(word, station.cmdargs(0, memaddr=addr, **fields)) == code
    err = capfd.readouterr().err
    expect = dict(before)
    name, off = storage_of(addr)
    if code != OK:
        assert len(board.requests()) == sent
        assert not out.exists()
    elif word == "memwrite" and name:
        expect[name] = before[name][:off] + data + before[name][off + length:]
    elif word == "flasherase":
        expect[name] = before[name][:off] + b"\xff" * length + before[name][off + length:]
    elif word == "memread" and name:
        assert out.read_bytes() == before[name][off:off + length]
    elif word == "memread":
        assert len(out.read_bytes()) == length
    if word == "memwrite" and code == OK and not name:
        assert board.file("mem_%x.bin" % addr) == data[:0x80]
    for storage in expect:
        assert board.file(storage) == expect[storage], storage
    if (word, place) == ("memread", "in a memory hole"):
        assert READ_REFUSED in Logs(err).texts(level="ERROR")


# A CP flash window wherever the configuration puts it, below the AP flash,
# at its usual base or above 0x20000000: the memory words and the single
# burn reach it alike, through the check, on each kind of chip.
CP_LAYOUTS = {"below the AP flash": 0x400000, "usual": 0x8800000, "above 0x20000000": 0x30000000}
CP_WORDS = {
    # word: (call, request fields at the CP base, the CP offset it changes)
    "memwrite": ("MemWrite", lambda base: {"memaddr": base + 0x10010, "memwrf": "", "wrdata": b"\x5a" * 0x20},
                 0x10010),
    "flasherase": ("FlashErase", lambda base: {"memaddr": base + 0x10000, "memlen": 0x1000, "erasetype": 0},
                   0x10000),
    "burnone": ("BurnOne", lambda base: {"imgtype": "cp_system"}, 0),
}
CP_CHIPS = {"fused with the set's key": (1, 0), "fused with another key": (1, PARAM), "unfused": (0, 0)}


@pytest.mark.parametrize("word", CP_WORDS)
@pytest.mark.parametrize("chip", CP_CHIPS)
@pytest.mark.parametrize("layout", CP_LAYOUTS)
def test_a_cp_window_anywhere_is_reached_through_the_check(tmp_path, layout, chip, word):
    base = CP_LAYOUTS[layout]
    sec, code = CP_CHIPS[chip]
    windows = Tessary.Args()
    windows.ap_flash_size, windows.cp_flash_size, windows.cp_flash_base_addr = 0x400000, 0x100000, base
    Tessary.ConstUpdateFromCfg(windows)
    images = ImageSet(tmp_path, OWN)
    publish_set(images)
    s = Station(tmp_path, images)
    name, fields, off = CP_WORDS[word]
    try:
        key = OTHER if code else OWN
        board = s.board("--variant", VARIANT, "--sec-flag", sec, "--pubkey", key.fuse_hex(), "--cp-flash-base", base)
        port = s.point("line0", board)
        s.line.SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
        before = fill(board)["cp_flash.bin"]
        events = len(board.events())
        assert call(s, name, port, **fields(base)) == code
        after = board.file("cp_flash.bin")
        if code:
            assert (irreversible(board, events), after) == ([], before)
        else:
            assert after[off:off + 0x20] != before[off:off + 0x20]
            assert after[off + 0x1000:] == before[off + 0x1000:]
    finally:
        s.close()
        clear_lists()
        default_windows()
