"""A set changed after a pass on fused boardsim chips: with a pass held a
changed set is judged again whatever cli_flag says; the check judges the
slots the burn sends, whatever type names the host gives their
descriptors."""
import os

import pytest

import Image
import Tessary

from chip_pass_helpers import irreversible
from do_main_helpers import AP_BASE
from secure_helpers import AP_BURN, ext_header, publish_lists, publish_set, put, replace_set
from snapshot_helpers import (OTHER, OWN, SIGN_FAIL, WORDS, holds, lines,  # noqa: F401  (the fixture)
                              storages, untouched)


# After a pass of a command-line burn, the set replaced by one signed with
# the fused key (it burns at once) or with another key (refused every time
# with the check's own code), the words called with cli_flag 0; the line
# keeps its agent (reset 0) or resets the board and takes over the agent it
# finds running (reset 1): the pass holds for the chip either way. The set
# may be loaded again after the replacement (the pass was for the old one),
# and a station may never call with cli_flag 1: with the verification on,
# a fused chip is judged before anything irreversible all the same.
UPDATES = {"signed with the fused key": (OWN, 0), "another key's set": (OTHER, Tessary.ParameterError)}
AFTER_PASS = {"burn": WORDS["burn"], "burnone": WORDS["burnone"], "memwrite": WORDS["memwrite"]}
# (the first burn's cli_flag, the set loaded again after the replacement)
STATIONS = {"a pass": (1, False), "a pass, loaded again": (1, True), "cli_flag 0 throughout, loaded again": (0, True)}


@pytest.mark.parametrize("station", STATIONS)
@pytest.mark.parametrize("reset", [0, 1])
@pytest.mark.parametrize("word", AFTER_PASS)
@pytest.mark.parametrize("update", UPDATES)
def test_cli_flag_0_after_a_pass_judges_a_changed_set_again(lines, update, word, reset, station):
    key, code = UPDATES[update]
    first, reload = STATIONS[station]
    board = lines.board(0)
    assert lines.call(0, "Burn", reset=reset, cli_flag=first) == 0
    replace_set(lines.images, key)
    if reload:
        publish_set(lines.images)
    name, fields = AFTER_PASS[word]
    fields = dict(fields, reset=reset)
    for n in range(2):
        before, since = storages(board), len(board.events())
        if word == "memwrite":
            fields = dict(fields, wrdata=os.urandom(16))
        assert lines.call(0, name, cli_flag=0, **fields) == code, n
        if code:
            assert irreversible(board, since) == [] and untouched(before, board), n
        elif word == "memwrite":
            assert storages(board) != before, n
        else:
            assert holds(board, "system", lines.images.bodies["system"]), n
    # a memory write over the signed bootloader stays refused: the pass holds
    before = storages(board)
    assert lines.call(0, "MemWrite", cli_flag=0, reset=reset, memaddr=AP_BASE, memwrf="", wrdata=b"\x5a" * 16) != 0
    assert untouched(before, board)


def another_key_s(images, imgtype, folder):
    """Files of `imgtype` in `folder` signed by another key (a bootloader's
    header carrying that key): (header path, body path)."""
    os.makedirs(folder, exist_ok=True)
    head, body = (os.path.join(folder, os.path.basename(p)) for p in images.paths[imgtype])
    if imgtype == "bootloader":
        data = os.urandom(len(images.bodies[imgtype]))
        hd = ext_header(Image.OBMIDENTIFIER, data, OTHER, 0, pubkey_field=OTHER.header_field())
    else:
        with open(images.paths[imgtype][1], "rb") as f:
            data = f.read()
        hd = images.system_header(OTHER)
    for path, content in ((head, hd), (body, data)):
        with open(path, "wb") as f:
            f.write(content)
    return head, body


def descriptor(imgtype, head, body, burnaddr):
    a = Tessary.Args()
    a.headpath, a.bodypath = head, body
    info = Image.ImageInfo()
    info.InitInfo(a, imgtype)
    info.SetBurnAddr(burnaddr)
    return info


def genuine_bootld2(images, folder):
    """The genuine bootloader as a second bootloader burned apart from the
    first (0x8000 into the AP flash)."""
    head, body = (os.path.join(folder, "bl2_" + os.path.basename(p)) for p in images.paths["bootloader"])
    data = images.bodies["bootloader"]
    put(body, data)
    put(head, ext_header(Image.OBMIDENTIFIER, data, OWN, 0, burnaddr=0x8000, pubkey_field=OWN.header_field()))
    return descriptor("bootld2", head, body, 0x8000)


def genuine_flexible_system(images, folder):
    """The genuine system image, signed by the fused key, as a flexible
    image placed apart from the system slot's (its header's place is not
    signed)."""
    head = os.path.join(folder, "flx_system_head.bin")
    b = images.bodies
    put(head, ext_header(Image.DKBIDENTIFIER, b["system"] + b["cp_system"], OWN, 0, burnaddr=AP_BURN + 0x100000,
                         imagesize=len(b["system"])))
    info = descriptor("system", head, images.paths["system"][1], AP_BURN + 0x100000)
    info.imgtype = "flexfile1"
    return info


# The slot the whole burn sends holds another key's image, a descriptor of
# another kind the genuine one; the host swaps the two descriptors' type
# names: (slot, the other descriptor's type, its list, the fields of the
# burn, the check's answer).
RENAMED = {
    "bootloader and bootld2": ("bootloader", "bootld2", "main", {"bootloader2_support": 1, "bl2skip": 0},
                               Tessary.ParameterError),
    "system and a flexible image": ("system", "flexfile1", "flexible", {}, SIGN_FAIL),
}


@pytest.mark.parametrize("case", RENAMED)
def test_the_check_judges_the_slots_the_burn_sends_whatever_their_names(lines, case):
    slot, other, where, fields, code = RENAMED[case]
    d, _ = lines.images.descriptors()
    folder = os.path.join(lines.tmp, "other")
    d[slot] = descriptor(slot, *another_key_s(lines.images, slot, folder), d[slot].burnaddr)
    if other == "bootld2":
        twin = genuine_bootld2(lines.images, folder)
    else:
        twin = genuine_flexible_system(lines.images, folder)
    main = [d[t] for t in ("agentboot", "bootloader", "system", "cp_system")] + ([twin] if where == "main" else [])
    publish_lists(main, flexible=[twin] if where == "flexible" else [])
    d[slot].imgtype, twin.imgtype = other, slot
    board = lines.board(0)
    for n in range(2):
        before = storages(board)
        assert lines.call(0, "Burn", **fields) == code, n
        assert irreversible(board) == [] and untouched(before, board), n

PKGFLX_AT = AP_BASE + 0x200000


def pkgflx_image(path, key):
    """A package-flex file, its own header signed by `key`, then its body."""
    body = os.urandom(2000)
    put(path, ext_header(Image.FLEXIDENTIFIER, body, key, 0, burnaddr=PKGFLX_AT) + body)


# A secure package-flex image, checked under key policy 1, relabelled by
# the host and its file replaced by one another key signed: (the relabel,
# the fields of the single burn after it). The check judges it as the set
# was loaded, whatever its label says now.
RELABELS = {
    "bindtype lower case": (lambda info: setattr(info, "bindtype", "pkgflxsec_a"), {}),
    "bindtype plain": (lambda info: setattr(info, "bindtype", "PLAIN"), {}),
    "bind type setter": (lambda info: info.SetBindType("PLAIN"), {}),
    "kept, verification off": (lambda info: None, {"pre_sec_verify_en": 0}),
}


@pytest.mark.parametrize("way", ["after a pass", "after a pass, reset", "no pass"])
@pytest.mark.parametrize("relabel", RELABELS)
def test_a_secure_package_flex_image_stays_judged_whatever_its_label(lines, relabel, way):
    change, fields = RELABELS[relabel]
    if way == "no pass" and fields:
        pytest.skip("with no pass and the verification off nothing is checked")
    path = os.path.join(lines.tmp, "pkgflx0.bin")
    pkgflx_image(path, OWN)
    d, _ = lines.images.descriptors()
    a = Tessary.Args()
    a.headpath, a.bodypath = "", path
    info = Image.ImageInfo()
    info.InitInfo(a, "pkgflx0")
    info.imgid, info.burnaddr = Image.FLEXIDENTIFIER, PKGFLX_AT
    info.SetBindType("PKGFLXSEC_A")
    publish_lists([d[t] for t in ("agentboot", "bootloader", "system", "cp_system")], pkgflx=[info])
    board = lines.board(0)
    reset = 1 if way == "after a pass, reset" else 0
    if way != "no pass":
        assert lines.call(0, "Burn", reset=reset) == 0
        assert lines.call(0, "BurnOne", imgtype="pkgflx0", reset=reset) == 0
    change(info)
    pkgflx_image(path, OTHER)
    for n in range(2):
        before, since = storages(board), len(board.events())
        assert lines.call(0, "BurnOne", imgtype="pkgflx0", reset=reset, cli_flag=0 if way != "no pass" else 1,
                          **fields) != 0, n
        assert irreversible(board, since) == [] and untouched(before, board), n
