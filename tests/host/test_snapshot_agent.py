"""Agents on fused boardsim chips driven line by line: an agent a
verification refused burns nothing on a chip like the one that refused it,
on its line or another, however its files are touched, copied or loaded
again, and burns on the right chip; a running agent keeps the boot ROM's
version it was downloaded with; a pass holds for its chip under a new
agent; a host's change of the set beside a burn, whenever it comes, mixes
no two versions on the board."""
import ctypes
import os

import pytest

import Image
import Tessary
import Torvane

from chip_pass_helpers import irreversible
from dld_helpers import Sim
from do_main_helpers import IRREVERSIBLE, logs
from secure_helpers import ImageSet, ext_header, publish_set, put
from snapshot_helpers import (FUSED, K2, MOMENTS, OTHER, OWN, SIGN_FAIL, UNLISTED_ROM, VARIANT,  # noqa: F401
                              WORDS, burn_and_meanwhile, holds, lines, replace, storages, untouched)


def bad_agent(images, signer):
    """New agent files signed by another key, or not signed at all."""
    body = os.urandom(300)
    put(images.paths["agentboot"][1], body)
    put(images.paths["agentboot"][0],
        ext_header(Image.OBMIDENTIFIER, body, OTHER, 0, agent=True, signed=signer != "unsigned"))


def touch(images):
    for path in images.paths["agentboot"]:
        os.utime(path, ns=(os.stat(path).st_atime_ns, os.stat(path).st_mtime_ns + 10 ** 9))


def recopy(images):
    for path in images.paths["agentboot"]:
        with open(path, "rb") as f:
            put(path, f.read())


# What happens to the refused agent's files before the words: the same
# bytes, whatever their file's identity or the set they are loaded with.
AGAIN = {"nothing": lambda images: None, "touched": touch, "copied into place": recopy, "loaded again": publish_set}


@pytest.mark.parametrize("again", AGAIN)
@pytest.mark.parametrize("verifier", [0, 1], ids=["same line", "another line"])
@pytest.mark.parametrize("signer", ["unsigned", "another key"])
def test_an_agent_the_verification_refused_burns_nothing_on_such_a_chip(lines, verifier, signer, again):
    lines.board(0)
    assert lines.call(0, "BurnAg") == 0
    bad_agent(lines.images, signer)
    lines.board(verifier)
    assert lines.call(verifier, "WrapCallDiverseProcMgr") == SIGN_FAIL
    AGAIN[again](lines.images)
    # The agent goes to the chip (only its facts tell which chip it is); on
    # a chip like the one that refused it, nothing irreversible follows.
    for word, (name, fields) in WORDS.items():
        board = lines.board(0)
        assert lines.call(0, name, **fields) == SIGN_FAIL, word
        assert irreversible(board) == [], word
    # a new agent file is a new snapshot: it is sent
    good = replace(lines.images, "agentboot", True)
    board = lines.board(0)
    assert lines.call(0, "BurnAg") == 0 and holds(board, "agentboot", good)


@pytest.mark.parametrize("right", [1, 0], ids=["same line", "another line"])
def test_an_agent_refused_by_another_key_s_chip_is_sent_to_the_right_one(lines, right):
    # The set's agent, correctly signed, refused on line 1 by a board fused
    # with another key: refused on such boards, sent and burned on the
    # boards of the set's key, on that line and another.
    board = lines.board(1, *K2)
    assert lines.call(1, "WrapCallDiverseProcMgr") == SIGN_FAIL
    board = lines.board(1, *K2)
    assert lines.call(1, "Burn") == SIGN_FAIL and irreversible(board) == []
    for name in ("Burn", "BurnAg", "WrapCallDiverseProcMgr", "Burn"):
        board = lines.board(right)
        assert lines.call(right, name) == 0, name
        assert holds(board, "agentboot", lines.images.bodies["agentboot"]), name
        assert (irreversible(board) != []) == (name == "Burn"), name


def test_a_running_agent_keeps_the_rom_version_it_was_downloaded_with(lines, capfd):
    # A ROM outside the secure list needs no check: not at the command that
    # downloaded the agent, nor at the ones after it on that agent.
    board = lines.board(0, *FUSED, "--rom-version", UNLISTED_ROM)
    unset = {"rom_version_int": None}
    for name, fields in (("Burn", {}), ("Burn", {}), ("Burn", {}), ("BurnOne", {"imgtype": "system"}),
                         WORDS["flasherase"]):
        assert lines.call(0, name, **unset, **fields) == 0, name
    assert len(board.requests(0x21)) > 0
    # Another chip whose agent runs, put in front of the same line: the
    # version was reported for the chip before it, so it is checked.
    other = Sim("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OTHER.fuse_hex(), "--start-in-agent")
    lines.boards.append(other)
    other.port.close()
    os.unlink(lines.port(0))
    os.symlink(other.path, lines.port(0))
    logs(capfd)
    assert lines.call(0, "Burn", **unset) == Tessary.ParameterError
    assert irreversible(other) == []
    # the warning names the version the agent was downloaded with
    said = "ROM version 0x%x was reported for another chip" % int(UNLISTED_ROM, 16)
    texts = logs(capfd).texts()
    assert any(said in t for t in texts), texts


@pytest.mark.parametrize("eh,refused", [(1, True), (0, False)], ids=["secure headers", "no secure headers"])
def test_an_unlisted_record_from_a_rom_under_secure_control(lines, eh, refused):
    # The boot ROM reports a listed version, the agent an unlisted record of
    # an unfused chip. With secure headers a listed chip would have their
    # digests checked on its curve, which the record does not name: refused
    # at the command that downloaded the agent and at the next one on that
    # agent. Without them nothing would be checked on any chip: it burns.
    board = lines.board(0, "--variant", VARIANT, "--sec-flag", 0, "--pubkey", OWN.fuse_hex(), "--chip-variant", 7)
    for _ in range(2):
        before = storages(board)
        ret = lines.call(0, "BurnOne", imgtype="bootloader", extern_sec_head_used=eh)
        if refused:
            assert ret != 0
            assert irreversible(board) == [] and untouched(before, board)
        else:
            assert ret == 0 and holds(board, "bootloader", lines.images.bodies["bootloader"])


# After a pass, the line resets its board and takes over the agent it finds
# running, or a board fused with another key is put in front of it and gets
# a new agent: (the new board's options, the burn's answer, whether the
# check runs again). The chip is read again before anything irreversible;
# the pass holds for its own chip and goes for another.
NEW_AGENT = {"same chip": ((), 0, False), "another chip": (K2, Tessary.ParameterError, True)}


@pytest.mark.parametrize("case", NEW_AGENT)
def test_a_pass_holds_under_a_new_agent_on_its_chip_only(lines, capfd, case):
    options, code, checked = NEW_AGENT[case]
    board = lines.board(0)
    assert lines.call(0, "BurnAg") == 0
    logs(capfd)
    if options:
        board = lines.board(0, *options)
    # its pins do not restart the simulated chip
    lines.line(0).SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
    since = len(board.events())
    assert lines.call(0, "Burn") == code
    events = board.events()[since:]
    first = next((i for i, e in enumerate(events) if e.startswith(IRREVERSIBLE)), len(events))
    assert any(" cmd=0x21 " in e for e in events[:first])
    assert any(t.startswith("TryCliAgNewDldSecCtl ") for t in logs(capfd).texts()) == checked
    if code:
        assert irreversible(board, since) == []


def exchange(a, b):
    """The two folders exchanged in one step (renameat2, RENAME_EXCHANGE)."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, a.encode(), at_fdcwd, b.encode(), rename_exchange) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), a)


def by_fields(d, head, body):
    d.headpath, d.bodypath = head, body


def by_init_info(d, head, body):
    a = Tessary.Args()
    a.headpath, a.bodypath = head, body
    d.InitInfo(a, d.imgtype)


SLOTS = {"agentboot": Torvane.imgidx_ag, "system": Torvane.imgidx_sys, "cp_system": Torvane.imgidx_cp_sys}
SET = ("agentboot", "bootloader", "system", "cp_system")


def point_at(images, imgtypes, point):
    """The host points the set's descriptors of `imgtypes` at the files of
    `images`."""
    for imgtype in imgtypes:
        d = Torvane.imglist[SLOTS[imgtype]]
        point(d, *images.paths[imgtype])
        assert (d.headpath, d.bodypath) == images.paths[imgtype]


# How the host changes the set beside a burn: (the descriptors it points at
# another set's files, or None for the set's folder exchanged whole with
# that set's; how it points them, by the descriptor's fields or a method;
# the key the other set is signed with).
ROADS = {
    "the folders exchanged": (None, None, OWN),
    "the system descriptors' fields": (("system", "cp_system"), by_fields, OWN),
    "the system descriptors' InitInfo": (("system", "cp_system"), by_init_info, OWN),
    "the system descriptors' fields, another key's files": (("system", "cp_system"), by_fields, OTHER),
    "the system descriptors' InitInfo, another key's files": (("system", "cp_system"), by_init_info, OTHER),
    "the agent descriptor's fields": (("agentboot",), by_fields, OWN),
    "the agent descriptor's InitInfo": (("agentboot",), by_init_info, OWN),
}


def burned(lines, board, answer, other, edited, signer):
    """Whether `board` and the burn's `answer` are those of a burn of the
    lines' set with `edited` pointed at the files of `other`: that set burned
    whole, or, for another key's files, refused before anything irreversible."""
    if edited and signer is OTHER:
        return answer != [0] and irreversible(board) == []
    return answer == [0] and all(holds(board, t, (other if t in edited else lines.images).bodies[t]) for t in SET)


@pytest.mark.parametrize("moment", MOMENTS)
@pytest.mark.parametrize("road", ROADS)
def test_a_host_edit_beside_a_burn_is_one_version(lines, road, moment):
    # Another set of the same names, its agent of other bytes. The running
    # burn sends and checks the set it took; a burn started after the edit
    # the edited set. Files exchanged under the burn leave one set's agent
    # and images on the board, or the burn refused before anything
    # irreversible.
    edited, point, signer = ROADS[road]
    folder = os.path.join(lines.tmp, "img2")
    os.makedirs(folder)
    other = ImageSet(folder, OWN, signer=signer)
    replace(other, "agentboot", True, signer)
    board = lines.board(0, *FUSED, *MOMENTS[moment][0])
    edit = (lambda: exchange(lines.images.tmp, folder)) if edited is None else (lambda: point_at(other, edited, point))
    answer = burn_and_meanwhile(lambda: lines.call(0, "Burn"), board, edit, moment)
    if edited is None:
        on_board = [s for s in (lines.images, other) if all(holds(board, t, s.bodies[t]) for t in SET[:3])]
        assert (len(on_board) == 1) if answer == [0] else (irreversible(board) == []), answer
        return
    if moment != "before the burn":
        assert burned(lines, board, answer, other, (), signer), answer
        board = lines.board(0)
        answer = [lines.call(0, "Burn")]
    assert burned(lines, board, answer, other, edited, signer), answer
