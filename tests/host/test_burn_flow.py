"""A line's whole burn and single-image burns against boardsim: the order of
the burn triggers, ids, storages, addresses and sizes in the simulator's
transcript, every image read back from the simulated storages, and the
failing stage's code with the right image marked failed."""
import os

import pytest

import Image
import Tessary
import Torvane

import burn_helpers as bh

OBMI, OBSI, DKBI, CPBI = Image.OBMIDENTIFIER, Image.OBSIDENTIFIER, Image.DKBIDENTIFIER, Image.CPBIDENTIFIER
FAIL, SKIP, SUCCESS = Tessary.gdldfail, Tessary.gdldskip, Tessary.gdldsuccess


@pytest.fixture
def board(request):
    b = bh.Board(*getattr(request, "param", ()))
    yield b
    b.close()


def whole_burn(board, **fields):
    imgs = bh.Images()
    imgs.publish()
    line = Torvane.FlashOperation("Thread0")
    a = bh.line_args(board, **fields)
    return line.Burn(a), line, imgs, a


def storage_of(addr):
    return ("cp_flash", addr - bh.CP_BASE) if addr >= bh.CP_BASE else ("ap_flash", addr - bh.AP_BASE)


def test_whole_burn_order_and_read_back(board):
    ret, line, imgs, a = whole_burn(board)
    assert ret == 0
    order = [("bootloader", OBMI), ("bootld2", OBSI), ("system", DKBI), ("cp_system", CPBI),
             ("res_a", bh.APPENDED_ID), ("res_b", bh.APPENDED_ID)]
    triggers = board.transcript("trigger")
    assert [(t["id"], t["kind"], t["storage"]) for _, t in triggers] == \
        [(i, "storage" if n == "cp_system" else "plain", 0xE1 if n == "cp_system" else 0) for n, i in order]
    burned = [f for _, f in board.transcript("burned")]
    for (name, ident), rec in zip(order, burned):
        info = imgs.by_type[name]
        stor, off = storage_of(info.burnaddr)
        assert (rec["id"], rec["storage"], rec["offset"], rec["size"]) == (ident, stor, off, len(imgs.bodies[name]))
        assert bh.burned(board, stor, off, rec["size"]) == imgs.bodies[name], name
    assert len(burned) == 6
    assert all(s == (SUCCESS, 0) for s in bh.states(line).values())
    # the last image's values stay in the record
    assert (a.burnaddr, a.imgid) == (bh.APPENDED[-1][1], bh.APPENDED_ID)


def test_skips_and_cp_system_on_the_ap_flash(board):
    imgs = bh.Images()
    imgs.publish()
    line = Torvane.FlashOperation("Thread0")
    a = bh.line_args(board, blskip=2, bl2skip=1, cp_flash_spec_images=[], ap_flash_spec_images=["cp_system"],
                     apndresimg_loadskip_set={"res_b"})
    imgs.by_type["cp_system"].burnaddr = bh.AP_BASE + 0x40000
    assert line.Burn(a) == 0
    ids = [(f["id"], f["kind"]) for _, f in board.transcript("trigger")]
    assert ids == [(DKBI, "plain"), (CPBI, "plain"), (bh.APPENDED_ID, "plain")]
    cp = board.transcript("burned")[1][1]
    assert (cp["storage"], cp["offset"]) == ("ap_flash", 0x40000)
    st = bh.states(line)
    assert st["bootloader"] == (SKIP, 0) and st["bootld2"] == (SKIP, 0) and st["res_b"] == (SKIP, 0)
    assert st["system"] == (SUCCESS, 0) and st["res_a"] == (SUCCESS, 0)


@pytest.mark.parametrize("fields,code", [
    ({"ap_flash_spec_images": ["cp_system"]}, Tessary.ParameterError),  # on both flashes
    ({"cpsys_support": 0}, Tessary.FileNotExistErr),
    ({"bootloader2_support": 0, "bl2skip": 2}, Tessary.FileNotExistErr),
    ({"bl2skip": 3}, Tessary.ParameterError),
])
def test_configurations_that_would_leave_an_image_out_are_refused(board, fields, code):
    ret, line, _, _ = whole_burn(board, **fields)
    assert ret == code
    assert not any(f["id"] == CPBI for _, f in board.transcript("trigger"))


# (simulator options, failing image, its error value, code) for each stage of one image
STAGES = [
    (("--fault", "cmd=0x42,kind=nack,arg=0xdd,skip=2"), "system", 0xDD, 0xDD),  # trigger refused
    # a status that is another result code (0x33): the line answers the write failure
    (("--burn-status-for", "0x444b4249=0x33"), "system", Tessary.SpiWriteErr, Tessary.SpiWriteErr),
    (("--fault", "cmd=0x44,kind=silence,count=0,skip=1"), "bootld2", None, None),  # silent at the status
    (("--fault", "cmd=0x42,kind=silence,count=0,skip=3"), "cp_system", None, None),  # silent at the trigger
]


@pytest.mark.parametrize("board,failing,err,code", [(s[0], *s[1:]) for s in STAGES], indirect=["board"])
def test_a_failing_stage_marks_that_image_only(board, failing, err, code):
    ret, line, imgs, a = whole_burn(board)
    assert ret != 0
    if code is not None:
        assert ret == code
    st = bh.states(line)
    assert st[failing][0] == FAIL
    assert st[failing][1] == (ret if err is None else err)
    order = ["bootloader", "bootld2", "system", "cp_system", "res_a", "res_b"]
    before, after = order[:order.index(failing)], order[order.index(failing) + 1:]
    assert all(st[t] == (SUCCESS, 0) for t in before)
    assert not any(t in st for t in after)
    # nothing of a later image was written
    for t in after:
        stor, off = storage_of(imgs.by_type[t].burnaddr)
        assert bh.burned(board, stor, off, 16) == b"\xff" * 16
    # the record keeps the values of the image the burn stopped at
    ids = {"bootloader": OBMI, "bootld2": OBSI, "system": DKBI, "cp_system": CPBI}
    assert (a.burnaddr, a.imgid) == (imgs.by_type[failing].burnaddr, ids[failing])
