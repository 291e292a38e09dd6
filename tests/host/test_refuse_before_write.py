"""Burns, erases and reads through do_main against boardsim, refused on the
input before anything reaches the flash: the answer, no burn trigger and no
erase in the board's event log, every byte of every storage as it was."""
import os

import pytest

import Tessary
import Torvane

from do_main_helpers import AP_BASE, Rig, refused_untouched

AP_SIZE, CP_SIZE, EXT_SIZE = 0x400000, 0x100000, 0x40000
BL = 0x800000  # examples/config.ini: bootloader there, 0x3000 bytes
SYS = 0x900000  # system there, 0x8000 bytes
UNKNOWN, SIZE, PARAM = Tessary.UnknownImageError, Tessary.ImageSizeErr, Tessary.ParameterError
CMD = Tessary.CmdParaError


def system_at(addr):
    return {"system": {"burnaddr": "0x%x" % addr}}


# (word, image sizes, config.ini keys, request fields, answer)
CASES = [
    ("burn", {}, {}, {}, 0),
    ("burn", {"system": 0x2000}, system_at(AP_BASE + AP_SIZE - 0x1000), {}, UNKNOWN),  # runs past the end
    ("burn", {}, system_at(AP_BASE + AP_SIZE), {}, UNKNOWN),
    ("burn", {}, system_at(AP_BASE - 0x1000), {}, UNKNOWN),
    ("burn", {"system": 0}, {}, {}, SIZE),
    ("burn", {"system": AP_SIZE + 0x1000}, {}, {}, UNKNOWN),
    ("burn", {}, system_at(BL + 0x1000), {}, UNKNOWN),  # over the bootloader
    ("burnone", {}, {}, {"imgtype": "system"}, 0),
    ("burnone", {}, {}, {"imgtype": "agentboot"}, UNKNOWN),
    ("burnone", {}, system_at(AP_BASE + AP_SIZE), {"imgtype": "system"}, UNKNOWN),
    ("burnone", {"system": 0}, {}, {"imgtype": "system"}, SIZE),
    ("flasherase", {}, {}, {"memaddr": AP_BASE + 0x10000, "memlen": 0x1000}, 0),
    ("flasherase", {}, {}, {"memaddr": AP_BASE, "memlen": 2 ** 32}, PARAM),
    ("flasherase", {}, {}, {"memaddr": AP_BASE, "memlen": -1}, PARAM),
    ("flasherase", {}, {}, {"memaddr": -1, "memlen": 0x1000}, PARAM),
    ("flasherase", {}, {}, {"memaddr": AP_BASE + AP_SIZE - 0x1000, "memlen": 0x2000}, PARAM),
    ("flasherase", {}, {}, {"memaddr": AP_BASE + AP_SIZE, "memlen": 0x1000, "erasetype": 1}, PARAM),
    ("flasherase", {}, {}, {"memaddr": 0x400000, "memlen": 0x1000}, PARAM),  # memory, no flash
    ("memread", {}, {}, {"memaddr": AP_BASE, "memlen": 0x100}, 0),
    ("memread", {}, {}, {"memaddr": AP_BASE, "memlen": 2 ** 33}, CMD),
    ("memread", {}, {}, {"memaddr": -1, "memlen": 0x100}, CMD),
    ("memread", {}, {}, {"memaddr": 0x444000 - 0x10, "memlen": 0x20}, CMD),  # into a memory hole
]


# The board's storages before the command: the flashes filled with bytes of
# their own, the fuses as a new chip has them.
def fill_storages(board):
    for name, data in (("ap_flash.bin", os.urandom(AP_SIZE)), ("cp_flash.bin", os.urandom(CP_SIZE)),
                       ("ext_EF.bin", os.urandom(EXT_SIZE)), ("efuse.bin", bytes(256))):
        with open(os.path.join(board.dir, name), "wb") as f:
            f.write(data)


def storage_files(board):
    """Every storage file in the board's folder: {name: bytes}."""
    names = [n for n in os.listdir(board.dir)
             if n in ("ap_flash.bin", "cp_flash.bin", "efuse.bin") or (n.startswith("ext_") and n.endswith(".bin"))]
    return {n: board.file(n) for n in names}


@pytest.mark.parametrize("word,sizes,config,fields,code", CASES)
def test_refused_before_the_first_write(tmp_path, monkeypatch, word, sizes, config, fields, code):
    monkeypatch.chdir(tmp_path)
    rig = Rig(tmp_path / "tool", lines=1, sizes=sizes, config=config, board_options=("--ext-stor", "EF:0x%x" % EXT_SIZE))
    try:
        assert rig.loadpara() == 0
        board = rig.boards[0]
        fill_storages(board)
        stored = storage_files(board)
        before = stored["ap_flash.bin"]
        if word == "memread":
            fields = dict(fields, memrbf=str(tmp_path / "read.bin"))
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == code
        after = board.file("ap_flash.bin")
        others = {n: b for n, b in storage_files(board).items() if n != "ap_flash.bin"}
        assert others == {n: b for n, b in stored.items() if n != "ap_flash.bin"}
        if code != 0:
            refused_untouched(board, word, stored)
            assert storage_files(board) == stored
            assert not (tmp_path / "read.bin").exists()
        elif word == "burn":
            assert rig.flash_holds(0)
        elif word == "burnone":
            assert rig.flash(0, "system") == rig.tool.bodies["system"]
            assert after[:SYS - AP_BASE] == before[:SYS - AP_BASE]
        elif word == "flasherase":
            off = fields["memaddr"] - AP_BASE
            assert after == before[:off] + b"\xff" * fields["memlen"] + before[off + fields["memlen"]:]
        else:
            assert (tmp_path / "read.bin").read_bytes() == before[:fields["memlen"]]
        assert Torvane.GetProductLine().GetPLStat() == 0
    finally:
        rig.close()


EF_SIZE = 0x10000
EF_CONFIG = {"storage_cfg": {"ext_stor_info": "NAME:EF,BASE_LNA:90000000,BASE_SIZE:%x" % EF_SIZE},
             "pkgflx0": {"filepath": "images/pkgflx0.bin", "storage_type": "EF", "bindtype": "PKGFLXEF"}}


# (burnaddr as the regeneration writes it: the offset within the storage, body size, answer)
@pytest.mark.parametrize("offset,size,code", [
    (0x2000, 0x700, 0),
    (0x0, 0x700, 0),
    (EF_SIZE - 0x100, 0x700, UNKNOWN),  # runs past the storage's end
    (0x90002000, 0x700, UNKNOWN),  # a logical address is no offset
])
def test_package_flexible_image_on_external_storage(tmp_path, monkeypatch, offset, size, code):
    monkeypatch.chdir(tmp_path)
    config = dict(EF_CONFIG, pkgflx0=dict(EF_CONFIG["pkgflx0"], burnaddr="0x%x" % offset))
    rig = Rig(tmp_path / "tool", lines=1, board_options=("--ext-stor", "EF:0x%x" % EF_SIZE), config=config)
    try:
        body = os.urandom(size)
        (tmp_path / "tool" / "images" / "pkgflx0.bin").write_bytes(body)
        assert rig.loadpara() == 0
        board = rig.boards[0]
        before = os.urandom(EF_SIZE)
        with open(os.path.join(board.dir, "ext_EF.bin"), "wb") as f:
            f.write(before)
        assert Torvane.do_main("burnone", rig.cmdargs(0, imgtype="pkgflx0")) == code
        after = board.file("ext_EF.bin")
        if code:
            refused_untouched(board, "burnone", {"ext_EF.bin": before})
        else:
            assert after == before[:offset] + body + before[offset + size:]
            trig = board.transcript("trigger")[0][1]
            assert (trig["base"], trig["offset"], trig["size"]) == (0x90000000, offset, size)
    finally:
        rig.close()
