"""One snapshot per image, on fused boardsim chips driven line by line: an
image file replaced between commands is read again for every kind, the
agent included, and burns when it is correctly signed or is refused with the
secure check's own code; the check again reads every image the pass read;
the descriptor shows the bytes the line accepted."""
import os

import pytest

import Image
import Tessary

from chip_pass_helpers import irreversible
from secure_helpers import ext_header, publish_lists, replace_set
from snapshot_helpers import (OTHER, OWN, SIGN_FAIL, holds, lines,  # noqa: F401  (the fixture)
                              replace, storages, untouched)


# (image replaced, signed, a fresh board for the second burn): the second
# burn's answer. On the same board the agent runs on from the first burn,
# so a replaced agent is not sent; a fresh board gets the agent file as it
# is now. An unsigned agent is left out: the check of a burn reads no agent.
REPLACED = [(t, signed, fresh, 0 if signed or t == "agentboot" else SIGN_FAIL)
            for t in ("agentboot", "bootloader", "system", "cp_system")
            for signed in (True, False) for fresh in (False, True)
            if signed or not (fresh and t == "agentboot")]


@pytest.mark.parametrize("imgtype,signed,fresh,code", REPLACED)
def test_a_replaced_image_burns_or_is_refused_by_the_check(lines, imgtype, signed, fresh, code):
    board = lines.board(0)
    assert lines.call(0, "Burn") == 0
    old = lines.images.bodies[imgtype]
    new = replace(lines.images, imgtype, signed)
    if fresh:
        board = lines.board(0)
    before, since = storages(board), len(board.events())
    assert lines.call(0, "Burn") == code
    if code:
        assert irreversible(board, since) == [] and untouched(before, board)
    elif imgtype == "agentboot":
        assert holds(board, imgtype, new if fresh else old)
    else:
        assert holds(board, imgtype, new) and irreversible(board, since)
    # the single burn of the same image answers as the whole one
    if imgtype != "agentboot":
        assert lines.call(0, "BurnOne", imgtype=imgtype) == code


def test_every_line_burns_the_files_as_they_are_now(lines):
    # One set installed; line 0 burns, then new agent and system files are
    # renamed into place and line 1 burns a fresh board.
    lines.board(0)
    assert lines.call(0, "Burn") == 0
    agent, system = replace(lines.images, "agentboot", True), replace(lines.images, "system", True)
    board = lines.board(1)
    assert lines.call(1, "Burn") == 0
    assert holds(board, "agentboot", agent) and holds(board, "system", system)



def rewrite_in_place(images, key):
    """New bootloader, system and CP files signed by `key`, written into the
    same files with their sizes and modification times kept (as a copy that
    keeps the times does): only their status change time tells."""
    b = images.bodies
    for t in ("bootloader", "system", "cp_system"):
        b[t] = os.urandom(len(b[t]))
    heads = {"bootloader": ext_header(Image.OBMIDENTIFIER, b["bootloader"], key, 0, pubkey_field=key.header_field()),
             "system": images.system_header(key),
             "cp_system": ext_header(Image.CPBIDENTIFIER, b["cp_system"], key, 0, signed=False)}
    for t, head in heads.items():
        for path, data in zip(images.paths[t], (head, b[t])):
            st = os.stat(path)
            with open(path, "r+b") as f:
                f.write(data)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
            assert os.stat(path).st_size == st.st_size


# (the key the set rewritten in place is signed with, the answer)
IN_PLACE = {"the fused key": (OWN, 0), "another key": (OTHER, Tessary.ParameterError)}


@pytest.mark.parametrize("signer", IN_PLACE)
def test_a_file_rewritten_in_place_with_its_times_kept_is_read_again(lines, signer):
    key, code = IN_PLACE[signer]
    board = lines.board(0)
    assert lines.call(0, "Burn") == 0
    rewrite_in_place(lines.images, key)
    for name, fields in (("Burn", {}), ("Burn", {}), ("BurnOne", {"imgtype": "system"})):
        before, since = storages(board), len(board.events())
        assert lines.call(0, name, **fields) == code, name
        if code:
            assert irreversible(board, since) == [] and untouched(before, board), name
        else:
            assert all(holds(board, t, lines.images.bodies[t]) for t in ("bootloader", "system")), name


# With the agent kept and a pass held, a file the command does not burn
# failing its digest refuses the single burn as a fresh agent's check does.
@pytest.mark.parametrize("imgtype", ["bootloader", "cp_system"])
@pytest.mark.parametrize("fresh", [False, True], ids=["agent kept", "fresh agent"])
def test_the_check_again_reads_every_image_the_pass_read(lines, imgtype, fresh):
    board = lines.board(0)
    assert lines.call(0, "Burn") == 0
    lines.images.flip(imgtype)
    if fresh:
        board = lines.board(0)
    before, since = storages(board), len(board.events())
    assert lines.call(0, "BurnOne", imgtype="system") != 0
    assert irreversible(board, since) == [] and untouched(before, board)


def test_a_single_image_goes_out_as_checked_with_the_verification_off(lines):
    # A pass held, another key's set in place and a command whose
    # verification is off: nothing checks the new files, so the single
    # burn sends only the bytes the pass judged, every time.
    board = lines.board(0)
    assert lines.call(0, "Burn") == 0
    replace_set(lines.images, OTHER)
    for n in range(2):
        before, since = storages(board), len(board.events())
        assert lines.call(0, "BurnOne", cli_flag=0, imgtype="system", pre_sec_verify_en=0) == \
            Tessary.InvalidBodyKeyHashError, n
        assert irreversible(board, since) == [] and untouched(before, board), n


# (the system file replaced by a signed or an unsigned one, the host clears
# the load flag before): the second burn's answer.
SHOWN = [(True, False, 0), (False, False, SIGN_FAIL), (True, True, 0)]


@pytest.mark.parametrize("signed,cleared,code", SHOWN, ids=["signed", "refused", "flag cleared"])
def test_the_descriptor_shows_the_bytes_the_line_accepted(lines, signed, cleared, code):
    """The descriptor's flags, header and loaded bytes are those of the last
    accepted snapshot: a refused file leaves the bytes burned before, a
    burned one shows its own, also after the host cleared the load flag."""
    d, _ = lines.images.descriptors()
    publish_lists([d[t] for t in ("agentboot", "bootloader", "system", "cp_system")])
    info, board = d["system"], lines.board(0)
    assert lines.call(0, "Burn") == 0
    first = info.data
    if cleared:
        info.loadimgflag = 0
    new = replace(lines.images, "system", signed)
    assert lines.call(0, "Burn") == code
    body = new if code == 0 else first[-len(new):]
    assert (info.loadimgflag, info.genimghdflag) == (1, 1)
    assert info.data == info.imghd.to_bytes() + body and holds(board, "system", body)
    if code:
        assert info.data == first
