"""Every image a burn sends is placed against every place the installed
set's images take: checked by a passed secure check or not, skipped by this
burn or not, on a fused chip or an unfused one; so is a memory write into a
flash window on a chip a check passed. What the whole burn refuses for a
place, the single-image burn refuses too, and nothing irreversible reaches
the board."""
import os
import types

import pytest

import Image
import Tessary
import Torvane

import burn_helpers
import snapshot_helpers
from chip_pass_helpers import FUSED_OWN, OWN, UNFUSED, Station, call, irreversible, mem_write, resident, storages
from do_main_helpers import AP_BASE
from secure_helpers import AP_BURN, ROM, ImageSet, clear_lists, ext_header, publish_lists

MAIN = ("agentboot", "bootloader", "system", "cp_system")


def installed(tmp_path, appended=(), flexible=(), system_at=None):
    """The signed set of OWN, its system image moved to `system_at` if given,
    installed with the other images; the station that burns it."""
    burn_helpers.default_windows()
    images = ImageSet(tmp_path, OWN)
    d, _ = images.descriptors()
    if system_at is not None:
        b = images.bodies
        images.write_head("system", ext_header(Image.DKBIDENTIFIER, b["system"] + b["cp_system"], OWN, 0,
                                               burnaddr=system_at, imagesize=len(b["system"])))
        d["system"].SetBurnAddr(system_at)
    publish_lists([d[t] for t in MAIN], appended, flexible)
    return Station(tmp_path, images)


@pytest.fixture
def cleared():
    yield
    clear_lists()


def unchecked(s, name, port, cli_flag=1, **fields):
    """The word with the pre-secure verification off: no check reads the images."""
    a = s.args(port, **fields)
    a.cli_flag = cli_flag
    a.tTransPara.GetAssoPara().tHalvery.GetFurtherSecCfg().pre_sec_verify_en = 0
    return getattr(s.line, name)(a)


def refused_alone(capfd, s, board, port, name, fields, code, named, word=call):
    """The word answers `code`, names what it would overlap, and leaves the
    board's storages and events as they were."""
    capfd.readouterr()
    before, events = storages(board), len(board.events())
    assert word(s, name, port, cp_sysskip=1, **fields) == code, fields
    assert (irreversible(board, events), storages(board)) == ([], before), fields
    err = capfd.readouterr().err
    assert "overlaps %s at 0x" % named in err, fields


# The skip rows: the field, the skipped image and its address. The
# bootloader lies at AP offset 0 (3000 bytes), the system at AP_BURN.
SKIPS = {"blloadskip": ("blskip", "bootloader", AP_BASE), "sysloadskip": ("sysskip", "system", AP_BURN)}
# An image over the skipped place: an appended resident image or a
# flexible image of one file, each at 0x100 into it.
KINDS = {
    "resident": lambda tmp, at: ([resident(tmp, "res_over", at + 0x100, 0x200)], []),
    "flexible": lambda tmp, at: ([], [resident(tmp, "flexfile1", at + 0x100, 0x200, imgid=Image.FLEXIDENTIFIER)]),
}
WORDS = {"burn": ("Burn", {}), "burnone": ("BurnOne", None)}


@pytest.mark.parametrize("word", WORDS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("skip", SKIPS)
def test_a_skipped_image_keeps_its_place_on_a_fused_chip(tmp_path, capfd, cleared, skip, kind, word):
    field, skipped, at = SKIPS[skip]
    appended, flexible = KINDS[kind](str(tmp_path), at)
    over = (appended + flexible)[0].imgtype
    s = installed(tmp_path, appended, flexible)
    try:
        board = s.board(*FUSED_OWN)
        port = s.point("line0", board)
        assert call(s, "BurnAg", port) == 0  # the board up, its agent running and the set checked
        name, fields = WORDS[word]
        fields = {field: 1, **(fields if fields is not None else {"imgtype": over})}
        if kind == "flexible" and word == "burn":
            # The whole burn sends no flexible image: it burns the rest, and
            # the skipped place stays as it was.
            off = at - AP_BASE
            before = board.file("ap_flash.bin")[off:off + 0x400]
            assert call(s, name, port, cp_sysskip=1, **fields) == 0
            assert board.file("ap_flash.bin")[off:off + 0x400] == before
            return
        refused_alone(capfd, s, board, port, name, fields, Tessary.UnknownImageError, skipped)
    finally:
        s.close()


# With no check (an unfused chip, the pre-secure verification off) no image
# is read before the burn: the system image configured at 0x800 into the AP
# flash lies over the bootloader (3000 bytes at 0).
UNFUSED_ROWS = [
    ("Burn", {}, "bootloader"),
    ("BurnOne", {"imgtype": "system"}, "bootloader"),
]


def test_an_image_over_another_is_refused_on_an_unfused_chip(tmp_path, capfd, cleared):
    s = installed(tmp_path, system_at=AP_BASE + 0x800)
    try:
        board = s.board(*UNFUSED)
        port = s.point("line0", board)
        assert unchecked(s, "BurnAg", port) == 0
        for name, fields, named in UNFUSED_ROWS:
            refused_alone(capfd, s, board, port, name, fields, Tessary.UnknownImageError, named, unchecked)
        # with no pass a memory write goes where the host asks, an image's place too
        before = storages(board)
        assert unchecked(s, "MemWrite", port, **mem_write(AP_BASE + 0x10)) == 0
        assert storages(board) != before
    finally:
        s.close()


# The checked images' places: the bootloader at AP offset 0 (3000 bytes),
# the system at AP 0x800 (9000 bytes, so up to 0x2b28), the CP system at CP
# offset 0 (4000 bytes).
SYSTEM_END = 0x800 + 9000
# (word, request fields, answer, what the refusal line names): after a
# passed check, images placed over a checked one are refused alone as in the
# whole burn, and so is a memory write over one; one clear of every image
# goes through.
OVER_BOOTLOADER = [
    # the bootloader it sends lies under the flexible images' places
    ("Burn", {}, Tessary.UnknownImageError, "bootloader"),
    ("BurnOne", {"imgtype": "system"}, Tessary.UnknownImageError, "system"),
    ("BurnOne", {"imgtype": "res_over"}, Tessary.UnknownImageError, "res_over"),
    ("BurnOne", {"imgtype": "flexfile0"}, Tessary.UnknownImageError, "flexfile0"),
    ("BurnOne", {"imgtype": "flexfile1"}, Tessary.UnknownImageError, "flexfile1"),
    ("BurnOne", {"imgtype": "res_clear"}, 0, None),
    ("MemWrite", mem_write(AP_BASE), Tessary.UnknownImageError, "bootloader"),
    ("MemWrite", mem_write(AP_BASE + SYSTEM_END - 1), Tessary.UnknownImageError, "system"),
    ("MemWrite", mem_write(AP_BASE + SYSTEM_END), 0, None),
    # an appended image no check read keeps its place too
    ("MemWrite", mem_write(AP_BASE + 0x100000), Tessary.UnknownImageError, "res_clear"),
    ("MemWrite", mem_write(burn_helpers.CP_BASE), Tessary.UnknownImageError, "cp_system"),
    # the AP system's offset, in the CP flash
    ("MemWrite", mem_write(burn_helpers.CP_BASE + 0x1000), 0, None),
]


def test_a_single_image_is_placed_against_the_checked_images(tmp_path, capfd, cleared):
    chosen = os.urandom(0x600)
    flex = burn_helpers.flex_image(types.SimpleNamespace(dir=str(tmp_path)), [("3050000200000001", chosen)],
                                   burnaddr=AP_BASE + 0x200)
    plain = resident(str(tmp_path), "flexfile1", AP_BASE + 0x300, 0x200, imgid=Image.FLEXIDENTIFIER)
    appended = [resident(str(tmp_path), "res_over", AP_BASE + 0x100, 0x200),
                resident(str(tmp_path), "res_clear", AP_BASE + 0x100000, 0x200)]
    s = installed(tmp_path, appended, [flex, plain], system_at=AP_BASE + 0x800)
    try:
        board = s.board(*FUSED_OWN)
        port = s.point("line0", board)
        assert call(s, "BurnAg", port) == 0
        for name, fields, code, named in OVER_BOOTLOADER:
            capfd.readouterr()
            before, events = storages(board), len(board.events())
            assert call(s, name, port, cp_sysskip=1, **fields) == code, fields
            changed = irreversible(board, events)
            if code:
                assert (changed, storages(board)) == ([], before), fields
                # refused for its place: a burn names the image, a write its
                # address and the image it would overwrite
                lines = capfd.readouterr().err.splitlines()
                want = ("%s at 0x" % named,) + (("0x%x" % fields["memaddr"],) if name == "MemWrite" else ())
                assert any(all(w in line for w in want) for line in lines), (fields, [x for x in lines if "not burned" in x])
            else:  # a memory write shows in the flash alone
                assert changed or storages(board) != before, fields
    finally:
        s.close()


# A record that runs no check and reads otherwise than the one the pass was
# judged with: what the pass read keeps its place all the same.
NO_CHECK_RECORDS = {
    "the judged one": {},
    "another key policy": {"secure_pubkey_policy": 0},
    "no external headers": {"extern_sec_head_used": 0},
    "another ROM version": {"rom_version_int": ROM["m2v1"]},
}


@pytest.mark.parametrize("record", NO_CHECK_RECORDS)
def test_a_checked_image_keeps_its_place_whatever_record_writes_over_it(tmp_path, cleared, record):
    s = installed(tmp_path)
    try:
        board = s.board(*FUSED_OWN)
        port = s.point("line0", board)
        assert call(s, "BurnAg", port) == 0
        before = storages(board)
        ret = unchecked(s, "MemWrite", port, **mem_write(AP_BASE), **NO_CHECK_RECORDS[record])
        assert (ret, storages(board)) == (Tessary.UnknownImageError, before)
    finally:
        s.close()


def flexible_over(tmp, at, storage=""):
    """A flexible image of one file at `at`, on the CP flash for "cp_flash"."""
    info = resident(tmp, "flexfile0", at, 0x800, imgid=Image.FLEXIDENTIFIER)
    if storage:
        info.SetOptStorTypeStr(storage)
    return info


# A host edit of a checked descriptor's labels (its storage text, its type
# name, a resident image's type name), then a word that would burn or write
# over that checked image: (the edit, the images beside the set's, the word
# and its fields). The places are the set's, by descriptor: every row is
# refused and nothing irreversible reaches the board.
HOST_EDITS = {
    "bootloader storage text": (lambda: setattr(Torvane.imglist[1], "opt_storage_type_str", "emmc"),
                                lambda tmp: ([], [flexible_over(tmp, AP_BASE)]), "BurnOne", {"imgtype": "flexfile0"}),
    "bootloader storage setter": (lambda: Torvane.imglist[1].SetOptStorTypeStr("emmc"),
                                  lambda tmp: ([], []), "MemWrite", mem_write(AP_BASE)),
    "bootloader named agentboot": (lambda: setattr(Torvane.imglist[1], "imgtype", "agentboot"),
                                   lambda tmp: ([], [flexible_over(tmp, AP_BASE)]), "BurnOne",
                                   {"imgtype": "flexfile0"}),
    "bootloader named agentboot, memwrite": (lambda: setattr(Torvane.imglist[1], "imgtype", "agentboot"),
                                             lambda tmp: ([], []), "MemWrite", mem_write(AP_BASE)),
    "system storage text": (lambda: setattr(Torvane.imglist[2], "opt_storage_type_str", "emmc"),
                            lambda tmp: ([], [flexible_over(tmp, AP_BURN)]), "BurnOne", {"imgtype": "flexfile0"}),
    "CP system renamed": (lambda: setattr(Torvane.imglist[3], "imgtype", "cpx"),
                          lambda tmp: ([], [flexible_over(tmp, burn_helpers.CP_BASE, "cp_flash")]), "BurnOne",
                          {"imgtype": "flexfile0"}),
    "resident named bootloader": (lambda: setattr(Torvane.appended_resimg_list[0], "imgtype", "bootloader"),
                                  lambda tmp: ([resident(tmp, "res_over", AP_BASE, 0x800)], []), "Burn",
                                  {"blskip": 1}),
}


# How the word meets the edit: after a pass, with no pass, or after a pass
# with its own verification off (cli_flag 0), where only what the pass keeps
# places the checked images (the host's edit makes a version of the set,
# which the pass still holds for).
def unchecked_cli(s, name, port, **fields):
    return unchecked(s, name, port, cli_flag=0, **fields)


PASSES = {"after a pass": (True, call), "no pass": (False, call),
          "after a pass, verification off": (True, unchecked_cli)}


@pytest.mark.parametrize("passed", PASSES)
@pytest.mark.parametrize("edit", HOST_EDITS)
def test_a_host_edit_of_a_checked_descriptor_moves_no_place(tmp_path, cleared, edit, passed):
    change, extra, name, fields = HOST_EDITS[edit]
    passed, word = PASSES[passed]
    appended, flexible = extra(str(tmp_path))
    s = installed(tmp_path, appended, flexible)
    try:
        board = s.board(*FUSED_OWN)
        port = s.point("line0", board)
        if passed:
            assert call(s, "BurnAg", port) == 0
        change()
        for n in range(2):
            before, events = snapshot_helpers.storages(board), len(board.events())
            assert word(s, name, port, **fields) != 0, n
            assert irreversible(board, events) == [] and snapshot_helpers.untouched(before, board), n
    finally:
        s.close()


# The skip set of appended images names them as the set was installed: a
# host renaming one moves it neither out of the set nor into it. (the skip
# set, the name the host gives the image, whether the burn sends it)
RENAMED_SKIPS = {
    "renamed out of the skip set": ({"res_skip"}, "res_other", False),
    "renamed into the skip set": ({"res_other"}, "res_other", True),
}


@pytest.mark.parametrize("row", RENAMED_SKIPS)
def test_the_skip_set_judges_an_appended_image_by_its_installed_name(tmp_path, cleared, row):
    skip, name, sent = RENAMED_SKIPS[row]
    offset = 0x100000
    s = installed(tmp_path, [resident(str(tmp_path), "res_skip", AP_BASE + offset, 0x200)])
    try:
        board = s.board(*UNFUSED)
        port = s.point("line0", board)
        Torvane.appended_resimg_list[0].imgtype = name
        assert unchecked(s, "Burn", port, cp_sysskip=1, apndresimg_loadskip_set=skip) == 0
        with open(os.path.join(str(tmp_path), "res_skip.bin"), "rb") as f:
            body = f.read()
        assert (board.file("ap_flash.bin")[offset:offset + len(body)] == body) == sent
    finally:
        s.close()






def choice_item_replaced(d, item):
    d.flx_choice_item_list[0] = item


def choice_list_replaced(d, item):
    d.flx_choice_item_list = [item]


# How the host points a flexible image's chip-id choice at another file: the
# list it was handed changed in place, or a new list set.
CHOICE_EDITS = {"an item replaced": choice_item_replaced, "the list replaced": choice_list_replaced}


@pytest.mark.parametrize("moment", snapshot_helpers.MOMENTS)
@pytest.mark.parametrize("edit", CHOICE_EDITS)
def test_a_choice_changed_beside_a_burn_is_the_next_commands(tmp_path, cleared, edit, moment):
    # The host points the flexible image's choice for the board's chip at
    # another file: a running burn sends the file its set chose, a burn
    # started after the change the other.
    cid, chosen, other = "3050000200000001", os.urandom(0x600), os.urandom(0x600)
    flex = burn_helpers.flex_image(types.SimpleNamespace(dir=str(tmp_path)), [(cid, chosen)],
                                   burnaddr=AP_BASE + 0x200000)
    path = os.path.join(str(tmp_path), "other.bin")
    with open(path, "wb") as f:
        f.write(other)
    s = installed(tmp_path, [], [flex])
    try:
        board = s.board(*FUSED_OWN, *snapshot_helpers.MOMENTS[moment][0])
        port = s.point("line0", board)
        burn = lambda: call(s, "BurnOne", port, imgtype="flexfile0")  # noqa: E731
        change = lambda: CHOICE_EDITS[edit](Torvane.fleximglist[0], (cid, path))  # noqa: E731
        assert snapshot_helpers.burn_and_meanwhile(burn, board, change, moment) == [0]
        assert board.file("ap_flash.bin")[0x200000:0x200600] == (other if moment == "before the burn" else chosen)
        assert burn() == 0
        assert board.file("ap_flash.bin")[0x200000:0x200600] == other
    finally:
        s.close()
