"""A passed secure check holds for the chip it judged. A line takes a pass
(a check on a fused or an unfused chip, on a chip outside the list, or the
pre-burn wrap call), then something changes before the next word (the fuses
burned, another board on the same port, another port, a chip record that
no longer reads) and the next irreversible word meets a chip that would
refuse the installed images: it is refused, the board sees nothing
irreversible and every storage and fuse byte stays as it was."""
import hashlib
import os
import struct
import types
import zlib

import pytest

import Image
import Tessary
import Torvane

import burn_helpers
from dld_helpers import Sim
from do_main_helpers import AP_BASE, IRREVERSIBLE
from secure_helpers import ImageSet, Key, ext_header, line_args, publish_set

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
    # clear of the checked images, which no write may land on
    "memwrite": ("MemWrite", {"memaddr": AP_BASE + 0x100000, "memwrf": "", "wrdata": b"\x5a" * 16}),
    "burnag": ("BurnAg", {}),
}
ROWS = [(way, change, word) for change, ways in CHANGES.items() for way in ways for word in WORDS]
# A memory write into the CP flash's window is gated as one into the AP's.
WORDS["memwrite cp"] = ("MemWrite", {"memaddr": burn_helpers.CP_BASE + 0x10000, "memwrf": "", "wrdata": b"\x5a" * 16})
ROWS += [("fused", change, "memwrite cp") for change in ("nothing", "another board on the port")]


@pytest.fixture
def station(tmp_path):
    burn_helpers.default_windows()
    images = ImageSet(tmp_path, OWN)
    publish_set(images)
    s = Station(tmp_path, images)
    yield s
    s.close()
    Torvane.PublishImageLists([], [], [], [])


def call(station, name, port, **fields):
    a = station.args(port, **fields)
    if name == "PreErsBurnSecCtl":
        a.tWrapCallCtx = Tessary.WrapCallCtxClass()
        a.tWrapCallCtx.CmdStr = name
    return getattr(station.line, name)(a)


@pytest.mark.parametrize("way,change,word", ROWS)
def test_a_pass_holds_for_the_chip_it_judged(station, way, change, word):
    options, take, answer = WAYS[way]
    first = station.board(*options, *(SPOILED_RECORD if change == "spoiled record" else ()))
    port = station.point("line0", first)
    assert call(station, take, port) == answer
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
    changed = [e for e in front.events()[events:] if e.startswith(IRREVERSIBLE)]
    if change == "nothing":  # a memory write shows in the flash alone
        assert ret == 0 and (changed or storages(front) != before or word == "burnag"), "0x%x" % ret
        return
    assert (ret != 0, changed) == (True, []), "0x%x" % ret
    after = storages(front)
    assert {n: after.get(n) for n in before} == before


def resident(folder, imgtype, burnaddr, size):
    path = os.path.join(folder, imgtype + ".bin")
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    a = Tessary.Args()
    a.headpath, a.bodypath = "", path
    info = Image.ImageInfo()
    info.InitInfo(a, imgtype)
    info.burnaddr, info.imgid = burnaddr, burn_helpers.APPENDED_ID
    return info


def mem_write(addr):
    return {"memaddr": addr, "memwrf": "", "wrdata": b"\x5a" * 16}


# The checked images' places: the bootloader at AP offset 0 (3000 bytes),
# the system at AP 0x800 (9000 bytes, so up to 0x2b28), the CP system at CP
# offset 0 (4000 bytes).
SYSTEM_END = 0x800 + 9000
# (word, request fields, answer, what the refusal line names): after a
# passed check, images placed over a checked one are refused alone as in the
# whole burn, and so is a memory write over one; one clear of every checked
# image goes through.
OVER_BOOTLOADER = [
    ("Burn", {}, Tessary.UnknownImageError, "system"),
    ("BurnOne", {"imgtype": "system"}, Tessary.UnknownImageError, "system"),
    ("BurnOne", {"imgtype": "res_over"}, Tessary.UnknownImageError, "res_over"),
    ("BurnOne", {"imgtype": "flexfile0"}, Tessary.UnknownImageError, "flexfile0"),
    ("BurnOne", {"imgtype": "flexfile1"}, Tessary.UnknownImageError, "flexfile1"),
    ("BurnOne", {"imgtype": "res_clear"}, 0, None),
    ("MemWrite", mem_write(AP_BASE), Tessary.UnknownImageError, "bootloader"),
    ("MemWrite", mem_write(AP_BASE + SYSTEM_END - 1), Tessary.UnknownImageError, "system"),
    ("MemWrite", mem_write(AP_BASE + SYSTEM_END), 0, None),
    ("MemWrite", mem_write(burn_helpers.CP_BASE), Tessary.UnknownImageError, "cp_system"),
    # the AP system's offset, in the CP flash
    ("MemWrite", mem_write(burn_helpers.CP_BASE + 0x1000), 0, None),
]


def test_a_single_image_is_placed_against_the_checked_images(tmp_path, capfd):
    burn_helpers.default_windows()
    images = ImageSet(tmp_path, OWN)
    b = images.bodies
    images.write_head("system", ext_header(Image.DKBIDENTIFIER, b["system"] + b["cp_system"], OWN, 0,
                                           burnaddr=AP_BASE + 0x800, imagesize=len(b["system"])))
    d, _ = images.descriptors()
    d["system"].SetBurnAddr(AP_BASE + 0x800)
    chosen = os.urandom(0x600)
    flex = burn_helpers.flex_image(types.SimpleNamespace(dir=str(tmp_path)), [("3050000200000001", chosen)],
                                   burnaddr=AP_BASE + 0x200)
    plain = resident(str(tmp_path), "flexfile1", AP_BASE + 0x300, 0x200)  # a flexible image of one file
    plain.imgid = Image.FLEXIDENTIFIER
    appended = [resident(str(tmp_path), "res_over", AP_BASE + 0x100, 0x200),
                resident(str(tmp_path), "res_clear", AP_BASE + 0x100000, 0x200)]
    Torvane.PublishImageLists([d[t] for t in ("agentboot", "bootloader", "system", "cp_system")], appended,
                              [flex, plain])
    s = Station(tmp_path, images)
    try:
        board = s.board(*FUSED_OWN)
        port = s.point("line0", board)
        assert call(s, "BurnAg", port) == 0
        for name, fields, code, named in OVER_BOOTLOADER:
            capfd.readouterr()
            before, events = storages(board), len(board.events())
            assert call(s, name, port, cp_sysskip=1, **fields) == code, fields
            changed = [e for e in board.events()[events:] if e.startswith(IRREVERSIBLE)]
            if code:
                assert (changed, storages(board)) == ([], before), fields
                # refused for its place: a burn names the image, a write its
                # address and the checked image it would overwrite
                lines = capfd.readouterr().err.splitlines()
                want = ("%s at 0x" % named,) + (("0x%x" % fields["memaddr"],) if name == "MemWrite" else ())
                assert any(all(w in line for w in want) for line in lines), fields
            else:  # a memory write shows in the flash alone
                assert changed or storages(board) != before, fields
    finally:
        s.close()
        Torvane.PublishImageLists([], [], [], [])
