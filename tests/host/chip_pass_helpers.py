"""Pieces of the tests of a passed secure check: the boards a line meets
(fused with the set's key, fused with another, unfused, outside the list),
a station that points one port name after another at them, the words that
follow a pass and the storages they must leave alone."""
import hashlib
import os
import struct
import zlib

import pytest

import Image
import Tessary
import Torvane

import burn_helpers
from dld_helpers import Sim
from do_main_helpers import AP_BASE, IRREVERSIBLE
from secure_helpers import ImageSet, Key, clear_lists, line_args, publish_set

VARIANT = "m2v2"
FUSE_FIELDS, FUSE_FLAGS_AT, PLAT_BITS = 116, 104, 18
# Every chip-record read after the first gets half its data.
SPOILED_RECORD = ("--fault", "cmd=0x21,kind=badlen,count=0,skip=1,state=agent")


def fuse_image_secure_boot():
    """A fuse image that sets the secure-boot bit of the platform bits."""
    fields = bytearray(FUSE_FIELDS)
    fields[PLAT_BITS] = 0x02
    fields[FUSE_FLAGS_AT + 4] = 1  # the platform bits' region
    return bytes(fields) + hashlib.sha256(bytes(fields)).digest()


def raw_bits_secure_boot():
    """The raw-bit burn control of the same bit: position, length, bits, CRC."""
    head = struct.pack("<II", PLAT_BITS * 8, 8) + b"\x02"
    return head + struct.pack("<I", zlib.crc32(head))


class Station:
    """One line and the boards put in front of it, each reached through a
    port name of its own (a link the test points at a board)."""

    def __init__(self, tmp, images):
        self.tmp, self.images = str(tmp), images
        self.line = Torvane.FlashOperation("Thread0")
        self.boards = []

    def board(self, *options):
        b = Sim(*options)
        b.port.close()  # the line opens the port itself
        self.boards.append(b)
        return b

    def point(self, name, board):
        link = os.path.join(self.tmp, name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(board.path, link)
        return link

    def args(self, port, **fields):
        # A board that came up in its agent answers no boot-ROM preamble: a
        # few tries, then the line takes the agent over.
        return line_args(port, **{"cp_sysskip": 0, "max_preamble_cnt": 3, **fields})

    def close(self):
        for b in self.boards:
            b.close()


def storages(board):
    return {n: board.file(n) for n in sorted(os.listdir(board.dir))
            if n in ("ap_flash.bin", "cp_flash.bin", "efuse.bin") or n.startswith("ext_")}


def told(board, ret):
    """What a failed row says: the answer, the board's last events and the
    burn status words it gave (which of its refusals a 0x31 stands for)."""
    events = [e for e in board.events() if not e.startswith(("rx ", "tx "))]
    return "0x%x\nlast events: %s\nstatus words: %s" % (ret, events[-20:], board.transcript("status")[-6:])


def irreversible(board, since=0):
    """The irreversible events of `board` after its first `since` events."""
    return [e for e in board.events()[since:] if e.startswith(IRREVERSIBLE)]


def assert_refused_untouched(board, ret, before, since):
    """A word refused: an answer but 0, no irreversible event of `board` after
    its first `since` events and every storage of `before` as it was."""
    assert (ret != 0, irreversible(board, since)) == (True, []), told(board, ret)
    after = storages(board)
    assert {n: after.get(n) for n in before} == before


OWN, OTHER = Key(0), Key(0)
FUSED_OWN = ("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OWN.fuse_hex())
FUSED_OTHER = ("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OTHER.fuse_hex(), "--start-in-agent")
# Unfused, the key it will feed back once its fuses are burned another one.
UNFUSED = ("--variant", VARIANT, "--sec-flag", 0, "--pubkey", OTHER.fuse_hex())
# Its agent already running, a record naming no listed variant, unfused.
OUTSIDE = ("--variant", VARIANT, "--sec-flag", 0, "--pubkey", OTHER.fuse_hex(), "--chip-variant", 7,
           "--start-in-agent")

# How the pass was taken: (board options, the call, its answer).
WAYS = {
    "fused": (FUSED_OWN, "BurnAg", 0),
    "unfused": (UNFUSED, "BurnAg", 0),
    "outside the list": (OUTSIDE, "BurnAg", 0),
    "wrap call": (FUSED_OWN, "PreErsBurnSecCtl", 0),
}
FIRST_WAYS = tuple(WAYS)
# The wrap call on a chip outside the list verifies nothing: no pass to keep.
WAYS["wrap call outside the list"] = (OUTSIDE, "PreErsBurnSecCtl", 0)
# What changes, with the ways it makes a chip refuse the installed images;
# nothing changed, each way's next word goes through.
CHANGES = {
    "nothing": FIRST_WAYS,
    "fuse burn": ("unfused", "outside the list"),
    "raw-bit burn": ("unfused", "outside the list"),
    "another board on the port": tuple(WAYS),
    "another port": FIRST_WAYS,
    "spoiled record": ("fused", "wrap call"),
}
WORDS = {
    "burn": ("Burn", {}),
    "burnone bootloader": ("BurnOne", {"imgtype": "bootloader"}),
    "burnone system": ("BurnOne", {"imgtype": "system"}),
    "burnone cp_system": ("BurnOne", {"imgtype": "cp_system"}),
    "flasherase": ("FlashErase", {"memaddr": AP_BASE, "memlen": 0x1000, "erasetype": 0}),
    # clear of the set's images, which no write may land on
    "memwrite": ("MemWrite", {"memaddr": AP_BASE + 0x100000, "memwrf": "", "wrdata": b"\x5a" * 16}),
    "burnag": ("BurnAg", {}),
    # a memory write into the CP flash's window is gated as one into the AP's
    "memwrite cp": ("MemWrite", {"memaddr": burn_helpers.CP_BASE + 0x10000, "memwrf": "", "wrdata": b"\x5a" * 16}),
}
PLAIN_WORDS = tuple(w for w in WORDS if w != "memwrite cp")


def rows(*changes):
    """The (way, change, word) rows of `changes`: every word after each way
    the change applies to."""
    return [(way, change, word) for change in changes for way in CHANGES[change] for word in PLAIN_WORDS]


@pytest.fixture
def station(tmp_path):
    burn_helpers.default_windows()
    images = ImageSet(tmp_path, OWN)
    publish_set(images)
    s = Station(tmp_path, images)
    yield s
    s.close()
    clear_lists()


def call(station, name, port, **fields):
    a = station.args(port, **fields)
    if name == "PreErsBurnSecCtl":
        a.tWrapCallCtx = Tessary.WrapCallCtxClass()
        a.tWrapCallCtx.CmdStr = name
    return getattr(station.line, name)(a)


def run_row(station, way, change, word):
    """A pass taken one way, then the change, then the word: through when
    nothing changed, else refused with no irreversible event and every
    storage byte as it was."""
    options, take, answer = WAYS[way]
    first = station.board(*options, *(SPOILED_RECORD if change == "spoiled record" else ()))
    port = station.point("line0", first)
    ret = call(station, take, port)
    assert ret == answer, told(first, ret)
    front = first
    if change in ("fuse burn", "raw-bit burn"):
        fuse = os.path.join(station.tmp, "fuse.bin")
        with open(fuse, "wb") as f:
            f.write(fuse_image_secure_boot())
        if change == "fuse burn":
            assert call(station, "EfuseBurn", port, efusebin=fuse) == 0
        else:
            ctx = Tessary.WrapCallCtxClass()
            ctx.SetCallParaBytes(raw_bits_secure_boot())
            assert call(station, "WCLFuseRawBitsBurn", port, tWrapCallCtx=ctx) == 0
        assert first.file("efuse.bin")[PLAT_BITS] & 0x02
    elif change == "another board on the port":
        front = station.board(*FUSED_OTHER)
        station.point("line0", front)
    elif change == "another port":
        front = station.board(*FUSED_OTHER)
        port = station.point("line0b", front)
    before, events = storages(front), len(front.events())
    name, fields = WORDS[word]
    ret = call(station, name, port, **fields)
    changed = irreversible(front, events)
    if change == "nothing":  # a memory write shows in the flash alone
        assert ret == 0 and (changed or storages(front) != before or word == "burnag"), told(front, ret)
        return
    assert_refused_untouched(front, ret, before, events)


def resident(folder, imgtype, burnaddr, size, imgid=burn_helpers.APPENDED_ID):
    """An image of one file of `size` random bytes at `burnaddr`."""
    path = os.path.join(folder, imgtype + ".bin")
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    a = Tessary.Args()
    a.headpath, a.bodypath = "", path
    info = Image.ImageInfo()
    info.InitInfo(a, imgtype)
    info.burnaddr, info.imgid = burnaddr, imgid
    return info


def mem_write(addr):
    return {"memaddr": addr, "memwrf": "", "wrdata": b"\x5a" * 16}
