"""Single-image burns, external-storage and chip-id-chosen flexible images,
and the single agent commands of a line against boardsim."""
import os

import pytest

import Image
import Tessary
import Torvane

import burn_helpers as bh

EF_SIZE = 0x40000


@pytest.fixture
def board(request):
    bh.default_windows()
    b = bh.Board("--ext-stor", "EF01:0x40000", "--chip-id", "01ab3c", *getattr(request, "param", ()))
    yield b
    b.close()


def prepare(board, flex=(), **fields):
    # an external storage's images are placed by their offset within it
    imgs = bh.Images(flex=flex, ext=[("extimg", 0x1000, 0x700, "EF01")])
    imgs.flex = [f(imgs) for f in flex]
    imgs.publish()
    a = bh.line_args(board, ext_stor_dict={"EF01": bh.ext_storage("EF01", bh.EXT_BASE, EF_SIZE)}, **fields)
    return Torvane.FlashOperation("Thread0"), imgs, a


@pytest.mark.parametrize("imgtype,ident,storage", [
    ("bootloader", Image.OBMIDENTIFIER, "ap_flash"), ("bootld2", Image.OBSIDENTIFIER, "ap_flash"),
    ("system", Image.DKBIDENTIFIER, "ap_flash"), ("cp_system", Image.CPBIDENTIFIER, "cp_flash"),
    ("res_b", bh.APPENDED_ID, "ap_flash"), ("extimg", None, "EF01"),
])
def test_each_image_alone(board, imgtype, ident, storage):
    line, imgs, a = prepare(board, imgtype=imgtype)
    assert line.BurnOne(a) == 0
    burned = board.transcript("burned")
    assert len(burned) == 1
    rec = burned[0][1]
    info = imgs.by_type[imgtype]
    if ident is not None:
        assert rec["id"] == ident
    assert rec["storage"] == storage
    assert bh.burned(board, storage, rec["offset"], rec["size"]) == imgs.bodies[imgtype]
    assert [t for t in bh.states(line) if t != "agentboot"] == [imgtype]
    if storage == "EF01":
        trig = board.transcript("trigger")[0][1]
        assert (trig["kind"], trig["base"], trig["offset"]) == ("ext", bh.EXT_BASE, info.burnaddr)
        assert rec["offset"] == info.burnaddr


def test_skip_exit_and_refusals_touch_no_board(board):
    line, imgs, a = prepare(board, imgtype="system", sysskip=1)
    assert line.BurnOne(a) == 0
    assert bh.states(line) == {"system": (Tessary.gdldskip, 0)}
    a = bh.line_args(board, imgtype="bootld2", bootloader2_support=0)
    assert line.BurnOne(a) == Tessary.UnknownImageError
    assert board.transcript("sync", "agent") == []


def test_external_image_outside_its_storage_is_refused_before_the_trigger(board):
    line, imgs, a = prepare(board, imgtype="extimg")
    imgs.by_type["extimg"].burnaddr = EF_SIZE - 0x100
    assert line.BurnOne(a) == Tessary.UnknownImageError
    assert board.transcript("trigger") == []
    # the first image after the agent download is under the re-sync watch: its own failed state
    assert bh.states(line)["extimg"] == (Tessary.gdldfailsyning, 0)


def test_a_header_changed_after_its_bytes_were_made_is_refused(board):
    """Without genhead the header made at the first burn is kept: a host that
    moves it to another valid address gets a refusal, not the old address burned."""
    line, imgs, a = prepare(board, imgtype="system", genhead=None)
    assert line.BurnOne(a) == 0
    triggers = board.transcript("trigger")
    imgs.by_type["system"].imghd.imgbody.burnaddr = bh.AP_BASE + 0x100000
    assert line.BurnOne(a) == Tessary.UnknownImageError
    assert board.transcript("trigger") == triggers


@pytest.mark.parametrize("imagesize,code", [(0x1000, Tessary.UnknownImageError), (0x11000, 0)])
def test_an_external_header_for_another_body_size(board, imagesize, code):
    """An external header is kept as its file gives it, its body hash not
    checked at load: one written for another size than the body's is refused."""
    line, imgs, a = prepare(board, imgtype="system", extern_sec_head_used=1)
    body = imgs.by_type["system"]
    hd = Image.ImageHead()
    hd.imgbody.SetIdentifier(Image.DKBIDENTIFIER)
    hd.imgbody.SetBurnAddr(body.burnaddr)
    hd.imgbody.imagesize = imagesize
    head = os.path.join(imgs.dir, "system_head.bin")
    with open(head, "wb") as f:
        f.write(hd.to_bytes())
    paths = Tessary.Args()
    paths.headpath, paths.bodypath = head, body.bodypath
    info = Image.ImageInfo()
    info.InitInfo(paths, "system")
    info.burnaddr = body.burnaddr
    imgs.main = [info if i.imgtype == "system" else i for i in imgs.main]
    imgs.publish()
    assert line.BurnOne(a) == code
    if code:
        assert board.transcript("trigger") == []
    else:
        rec = board.transcript("burned")[0][1]
        assert bh.burned(board, "ap_flash", rec["offset"], rec["size"]) == imgs.bodies["system"]


def test_flexible_image_chosen_by_the_chip_id(board):
    match, other = os.urandom(0x600), os.urandom(0x600)
    choices = [("01AB3C", other), ("01ab3c", match), ("01ab3c", other)]
    line, imgs, a = prepare(board, flex=[lambda i: bh.flex_image(i, choices)], imgtype="flexfile0")
    assert line.BurnOne(a) == 0
    rec = board.transcript("burned")[0][1]
    assert bh.burned(board, "ap_flash", rec["offset"], rec["size"]) == match
    shared = Torvane.GetGLImgInfoByType("flexfile0")
    assert shared.ChkFlxChoiceBindCidSuc() == 0 and shared.GetGenImgHdFlag() == 0
    # the check wrap call answers the chip id it matched
    ctx = Tessary.WrapCallCtxClass()
    ctx.SetCallParaBytes(b"flexfile0")
    a = bh.line_args(board, tWrapCallCtx=ctx)
    assert line.WCLTryChkChocFlxChipId(a) == 0
    assert ctx.CallRspBytes == b"flexfile match fetched chipid 01ab3c."


def test_flexible_image_without_a_matching_choice(board):
    line, imgs, a = prepare(board, flex=[lambda i: bh.flex_image(i, [("0000", os.urandom(0x600))])], imgtype="flexfile0")
    assert line.BurnOne(a) == Tessary.UnknownImageError
    assert board.transcript("trigger") == []
    assert "flexfile0" not in bh.states(line)  # a failed binding leaves the download state as it was
    ctx = Tessary.WrapCallCtxClass()
    ctx.SetCallParaBytes(b"flexfile0")
    a = bh.line_args(board, tWrapCallCtx=ctx)
    assert line.WCLTryChkChocFlxChipId(a) == Tessary.UnknownImageError
    assert ctx.CallRspBytes == b"flexfile don't match fetched chipid 01ab3c"


# A fetch on a record without a wrap call: storing the answer fails as the
# host's code fails on None; FetchFbDevVer's guard takes it and closes the port.
@pytest.mark.parametrize("name,answer", [
    ("FetchChipID", AttributeError("'NoneType' object has no attribute 'SetCallRspBytes'")),
    ("FetchFbDevVer", Tessary.LineExceptError),
])
def test_a_fetch_without_a_wrap_call_record(board, capfd, name, answer):
    line, imgs, a = prepare(board)
    assert a.tWrapCallCtx is None
    if isinstance(answer, Exception):
        with pytest.raises(type(answer), match="^%s$" % answer):
            getattr(line, name)(a)
    else:
        assert getattr(line, name)(a) == answer
        err = capfd.readouterr().err
        assert "SetCallRspBytes" in err and "FetchFbDevVer except" in err
    assert len(board.transcript("fetch")) == 1


def test_single_agent_commands(board, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    line, imgs, _ = prepare(board)
    ctx = Tessary.WrapCallCtxClass()
    cmds = [
        ("EfuseRead", {"efuserbf": "fuse.bin"}, "efuse_read"),
        ("MemWrite", {"memaddr": bh.AP_BASE + 0x1000, "memwrf": "", "wrdata": b"\x11" * 16}, "mem_write"),
        ("MemRead", {"memaddr": bh.AP_BASE + 0x1000, "memlen": 16, "memrbf": "mem.bin"}, "mem_read"),
        ("FlashErase", {"memaddr": bh.AP_BASE, "memlen": 0x1000, "erasetype": 0}, "erase"),
        ("ExtStorRead", {"ext_stor_name": "EF01", "memaddr": bh.EXT_BASE, "memlen": 0x100, "memrbf": "e.bin"},
         "block_read"),
        ("ExtFlhErase", {"ext_stor_name": "EF01", "memaddr": 0, "memlen": 0x1000, "erasetype": 0}, "ext_erase"),
        ("SetTermMode", {"termode_v": 1}, "termode"),
        ("FlashUUIDRd", {"uuidrbf": "uuid.bin"}, "uuid"),
        ("FetchChipID", {"tWrapCallCtx": ctx}, "fetch"),
        ("FetchFbDevVer", {"tWrapCallCtx": ctx}, "fetch"),
        ("SysReset", {"cli_flag": 1}, "reset"),
    ]
    for name, fields, step in cmds:
        before = len(board.transcript(step))
        a = bh.line_args(board, ext_stor_dict={"EF01": bh.ext_storage("EF01", bh.EXT_BASE, EF_SIZE)}, **fields)
        assert getattr(line, name)(a) == 0, name
        assert len(board.transcript(step)) > before, name
    assert ctx.CallRspBytes == bytes.fromhex("0203")  # the last fetch: the device version
    assert (tmp_path / "mem.bin").read_bytes() == b"\x11" * 16
    assert line.GetAgDownloadStatus() == 0 and line.BoardStatus == 0
    # no agent in sync and no client call: the reset is refused without a port
    assert line.SysReset(bh.line_args(board)) == Tessary.AgNotSyncInvRstErr
    # first-stage secure download not configured: refused after connecting
    assert line.TurnBl1SecDld(bh.line_args(board)) == Tessary.ParameterError
    # run-time control not enabled: nothing to send
    assert line.ExecRunTmCfg(bh.line_args(board)) == 0
