"""Fused boardsim chips driven line by line through line objects of their
own, over one signed image set: the boards, the storages they hold and the
images they hold where the whole burn puts them."""
import os
import threading
import time

import pytest

import Image
import Tessary
import Torvane

import burn_helpers
from dld_helpers import Sim, holds_open
from do_main_helpers import AP_BASE
from secure_helpers import AP_BURN, ImageSet, Key, clear_lists, ext_header, line_args, publish_set, put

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


def replace(images, imgtype, signed, key=OWN):
    """A new body for `imgtype` and the header that covers it, signed with
    `key` (the fused key unless named) or not signed at all (the CP body is
    covered by the system image's header)."""
    body = os.urandom(len(images.bodies[imgtype]))
    images.bodies[imgtype] = body
    put(images.paths[imgtype][1], body)
    if imgtype == "agentboot":
        head = ext_header(Image.OBMIDENTIFIER, body, key, 0, agent=True, signed=signed)
    elif imgtype == "bootloader":
        head = ext_header(Image.OBMIDENTIFIER, body, key, 0, pubkey_field=OWN.header_field(), signed=signed)
    else:
        imgtype, head = "system", images.system_header(key, signed)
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


WORDS = {
    "burn": ("Burn", {}),
    "burnone": ("BurnOne", {"imgtype": "system"}),
    "flasherase": ("FlashErase", {"memaddr": AP_BASE, "memlen": 0x1000, "erasetype": 0}),
    "memwrite": ("MemWrite", {"memaddr": AP_BASE + 0x100000, "memwrf": "", "wrdata": b"\x5a" * 16}),
    "burnag": ("BurnAg", {}),
}


# The agent's preamble answered late: the host waits for it after the agent went out.
LATE_AGENT = ("--fault", "cmd=preamble,kind=late,arg=400,state=agent")
# The boot ROM's preamble answered late: the line holds the port, the agent not sent yet.
LATE_ROM = ("--fault", "cmd=preamble,kind=late,arg=400,state=bootrom")


# When the host acts beside a burn, each with the board's fault that holds
# the burn there: before the burn starts; once the line holds the board's
# port (the command has taken its set; the boot ROM's preamble answers late,
# so nothing is sent yet); once the board holds the agent (the agent's
# preamble answers late, so nothing is burned yet).
MOMENTS = {
    "before the burn": ((), None),
    "port held": (LATE_ROM, lambda board: holds_open(board.path)),
    "agent on the board": (LATE_AGENT, lambda board: os.path.exists(os.path.join(board.dir, "agent_body.bin"))),
}


def burn_and_meanwhile(burn, board, act, moment="agent on the board"):
    """`burn()` with `act` done at `moment` (MOMENTS) of `board`, a board
    with that moment's fault; the burn's answer, as a list."""
    reached = MOMENTS[moment][1]
    if reached is None:
        act()
        return [burn()]
    answer = []
    t = threading.Thread(target=lambda: answer.append(burn()))
    t.start()
    while t.is_alive() and not reached(board):
        time.sleep(0.002)
    act()
    t.join()
    return answer
