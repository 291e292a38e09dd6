"""One snapshot per image, on fused boardsim chips driven line by line: an
image file replaced between commands is read again for every kind, the
agent included, and burns when it is correctly signed or is refused with the
secure check's own code; an agent a verification refused burns nothing on a
chip like the one that refused it, on its line or another, however its files
are touched, copied or loaded again, and burns on the right chip; with a pass
held a changed set is judged again whatever cli_flag says; a running agent
keeps the boot ROM's version it was downloaded with; a pass holds for its
chip under a new agent; the check judges the slots the burn sends, whatever
type names the host gives their descriptors."""
import os

import pytest

import Image
import Tessary
import Torvane

import burn_helpers
from chip_pass_helpers import irreversible
from dld_helpers import Sim
from do_main_helpers import AP_BASE, IRREVERSIBLE, logs
from secure_helpers import (AP_BURN, ImageSet, Key, clear_lists, ext_header, line_args, publish_lists, publish_set, put,
                            replace_set)

VARIANT = "m2v2"
OWN, OTHER = Key(0), Key(0)
FUSED = ("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OWN.fuse_hex())
UNLISTED_ROM = "0000000403030000"
K2 = ("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OTHER.fuse_hex())
SIGN_FAIL = Tessary.InvalidEcdsaVerifyError
# Where the whole burn puts each image: (storage file, offset).
PLACES = {"bootloader": ("ap_flash.bin", 0), "system": ("ap_flash.bin", AP_BURN - AP_BASE),
          "cp_system": ("cp_flash.bin", 0)}


class Lines:
    """Line objects and the boards put in front of them, each line reached
    through a port name of its own."""

    def __init__(self, tmp, images):
        self.tmp, self.images = str(tmp), images
        self.lines, self.boards = {}, []

    def line(self, n):
        if n not in self.lines:
            self.lines[n] = Torvane.FlashOperation("Thread%d" % n)
        return self.lines[n]

    def board(self, n, *options):
        """A board in its boot ROM (unless `options` say otherwise) in front
        of line `n`, which holds no agent as running."""
        b = Sim(*(options or FUSED))
        b.port.close()
        self.boards.append(b)
        link = self.port(n)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(b.path, link)
        self.line(n).SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
        return b

    def port(self, n):
        return os.path.join(self.tmp, "line%d" % n)

    def call(self, n, name, **fields):
        a = line_args(self.port(n), cp_sysskip=0, max_preamble_cnt=3)
        asso = a.tTransPara.GetAssoPara()
        for k, v in fields.items():
            if k == "pre_sec_verify_en":
                asso.tHalvery.GetFurtherSecCfg().pre_sec_verify_en = v
                continue
            if k == "bootloader2_support":
                asso.bootloader2_support = v
            setattr(a, k, v)
        if name == "WrapCallDiverseProcMgr":
            w = Tessary.WrapCallCtxClass()
            w.SetCmdStr("DiverseProc")
            w.SetWrapClDvsCtx(Torvane.WrapClDvsPreSecDldEnVerifyCtx())
            a.tWrapCallCtx = w
        return getattr(self.line(n), name)(a)

    def close(self):
        for b in self.boards:
            b.close()


@pytest.fixture
def lines(tmp_path):
    burn_helpers.default_windows()
    os.makedirs(tmp_path / "img")
    images = ImageSet(tmp_path / "img", OWN)
    publish_set(images)
    s = Lines(tmp_path, images)
    yield s
    s.close()
    clear_lists()


def replace(images, imgtype, signed):
    """A new body for `imgtype` and the header that covers it, signed with the
    fused key or not signed at all (the CP body is covered by the system
    image's header)."""
    body = os.urandom(len(images.bodies[imgtype]))
    images.bodies[imgtype] = body
    put(images.paths[imgtype][1], body)
    if imgtype == "agentboot":
        head = ext_header(Image.OBMIDENTIFIER, body, OWN, 0, agent=True, signed=signed)
    elif imgtype == "bootloader":
        head = ext_header(Image.OBMIDENTIFIER, body, OWN, 0, pubkey_field=OWN.header_field(), signed=signed)
    else:
        imgtype, head = "system", images.system_header(OWN, signed)
    put(images.paths[imgtype][0], head)
    return body


def storages(board):
    return {n: board.file(n) for n in sorted(os.listdir(board.dir))
            if n in ("ap_flash.bin", "cp_flash.bin", "efuse.bin", "agent_body.bin")}


def untouched(before, board):
    """Each storage as it was; one the agent made meanwhile erased throughout
    (the fuses and the agent as the board came)."""
    after = storages(board)
    return all(data == before[n] if n in before else n in ("efuse.bin", "agent_body.bin") or data == b"\xff" * len(data)
               for n, data in after.items()) and before.keys() <= after.keys()


def holds(board, imgtype, body):
    if imgtype == "agentboot":
        return board.file("agent_body.bin") == body
    name, off = PLACES[imgtype]
    return board.file(name)[off:off + len(body)] == body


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


WORDS = {
    "burn": ("Burn", {}),
    "burnone": ("BurnOne", {"imgtype": "system"}),
    "flasherase": ("FlashErase", {"memaddr": AP_BASE, "memlen": 0x1000, "erasetype": 0}),
    "memwrite": ("MemWrite", {"memaddr": AP_BASE + 0x100000, "memwrf": "", "wrdata": b"\x5a" * 16}),
    "burnag": ("BurnAg", {}),
}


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


# After a pass of a command-line burn, the set replaced by one signed with
# the fused key (it burns at once) or with another key (refused every time
# with the check's own code), the words called with cli_flag 0; the line
# keeps its agent (reset 0) or resets the board and takes over the agent it
# finds running (reset 1): the pass holds for the chip either way.
UPDATES = {"signed with the fused key": (OWN, 0), "another key's set": (OTHER, Tessary.ParameterError)}
AFTER_PASS = {"burn": WORDS["burn"], "burnone": WORDS["burnone"], "memwrite": WORDS["memwrite"]}


@pytest.mark.parametrize("reset", [0, 1])
@pytest.mark.parametrize("word", AFTER_PASS)
@pytest.mark.parametrize("update", UPDATES)
def test_cli_flag_0_after_a_pass_judges_a_changed_set_again(lines, update, word, reset):
    key, code = UPDATES[update]
    board = lines.board(0)
    assert lines.call(0, "Burn", reset=reset) == 0
    replace_set(lines.images, key)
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
