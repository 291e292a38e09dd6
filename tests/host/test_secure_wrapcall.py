"""The diverse wrap call against boardsim's chip variants: the chip-information
request, the verification before secure download is enabled, and the
dispatch between them by the class of the host's context (host-derived
classes included); and, through a product line's line object, a chip with
secure boot fused that refuses an unsigned system image before anything
irreversible reaches it and burns the same image once it is signed."""
import types

import pytest

import Image
import Tessary
import Torvane

import burn_helpers as bh
from secure_helpers import CURVE_OF, ROM, ImageSet, Key, boards  # noqa: F401  (fixture)

P = Tessary.ParameterError
CHIP_FAIL = "WrapCallDiverseProc: WCDvsChipInfoProc fail"
VERIFY_FAIL = "WrapCallDiverseProc: WCDvsPreSecDldEnVerifyProc fail"
# The chip feedback record is a 32-byte memory read; refused once in the agent.
READ_REFUSED = ("--fault", "cmd=0x21,kind=nack,arg=0x77,state=agent")


# The transcript steps that change a chip.
IRREVERSIBLE = ("header", "trigger", "burned", "outside", "erase", "ext_erase", "efuse_burn", "raw_burn")


def irreversible(board):
    return [s for s, _ in board.sim.transcript() if s in IRREVERSIBLE]


class ChipInfoSameTag(Torvane.WrapClDvsChipInfoCtx):
    pass


class ChipInfoOtherTag(Torvane.WrapClDvsChipInfoCtx):
    ctx_msg = "req_something_else"


class LooksLikeChipInfo:
    ctx_msg = "req_chipinfo"


class VerifyOwn(Torvane.WrapClDvsPreSecDldEnVerifyCtx):
    def __init__(self):
        super().__init__()
        self.note = "host data"


def wrap_args(board, ctx=None, fresh=True, record=None, **fields):
    """A fresh board (unless not `fresh`) and a command's record carrying a
    wrap-call record (`record`, else a new one) with `ctx` as its diverse
    context; the response starts as "earlier"."""
    if fresh:
        board.next_command()
    a = board.args(**fields)
    w = Tessary.WrapCallCtxClass() if record is None else record
    w.SetCmdStr("DiverseProc")
    w.SetCallRspBytes(b"earlier")
    if ctx is not None:
        w.SetWrapClDvsCtx(ctx)
    a.tWrapCallCtx = w
    return a


def answer(a):
    w = a.tWrapCallCtx
    return w.GetCallRspBytes().decode(), list(w.GetRecStepInfoList())


# ---- chip-information request


def agent_only(tmp_path):
    """An image set for boards that only need the agent."""
    return ImageSet(tmp_path, Key(0))


@pytest.mark.parametrize("variant,sim_opts,name,idtext", [
    ("m2v0", (), "305m2v0", "m2v0"),
    ("m2v1", (), "305m2v1", "m2v1"),
    ("m2v2", (), "305m2v2", "m2v2"),
    ("m2v1", ("--chip-variant", "7"), "", ""),  # a record that names no known variant
])
@pytest.mark.parametrize("kind", [Torvane.WrapClDvsChipInfoCtx, ChipInfoSameTag])
def test_chip_information(tmp_path, boards, variant, sim_opts, name, idtext, kind):
    b = boards(tmp_path, variant=variant, sim_opts=sim_opts, images=agent_only(tmp_path))
    ctx = kind()
    a = wrap_args(b, ctx)
    assert b.line.WrapCallDiverseProcMgr(a) == 0
    assert ctx.GetChipName() == name
    assert answer(a) == ("Catch Chip Info success, %s." % idtext, [])
    assert a.ser.is_open  # left to the end of the command
    assert irreversible(b) == []


class ReplacedAsItIsRead(Torvane.WrapClDvsChipInfoCtx):
    """A chip-information request whose tag, read once armed (as the call
    takes its copy), has the host put a new context into the record."""

    def __init__(self, record):
        super().__init__()
        self.record, self.armed, self.replaced = record, False, None

    @property
    def ctx_msg(self):
        if self.armed and self.replaced is None:
            self.replaced = Torvane.WrapClDvsChipInfoCtx()
            self.record.SetWrapClDvsCtx(self.replaced)
        return "req_chipinfo"


def by_line_object(b, a):
    return b.line.WrapCallDiverseProcMgr(a)


def by_word(b, a):
    on_product_line(b)
    return Torvane.do_main("WrapCall", types.SimpleNamespace(lineid=0, tWrapCallCtx=a.tWrapCallCtx))


@pytest.mark.parametrize("road", [by_line_object, by_word])
def test_the_chip_name_goes_to_the_context_the_call_matched(tmp_path, boards, road):
    b = boards(tmp_path, variant="m2v0", images=agent_only(tmp_path))
    w = Tessary.WrapCallCtxClass()
    ctx = ReplacedAsItIsRead(w)
    a = wrap_args(b, ctx, record=w)
    ctx.armed = True
    assert road(b, a) == 0
    assert ctx.replaced is not None and w.tWrapClDvsCtx is ctx.replaced  # the host's change stays
    assert (ctx.GetChipName(), ctx.replaced.GetChipName()) == ("305m2v0", "")


@pytest.mark.parametrize("kind", [Torvane.WrapClDvsChipInfoCtx, ChipInfoSameTag])
def test_a_hosts_own_record_takes_the_chip_name_once_the_call_ended(tmp_path, boards, kind):
    # the call works on its own copy of the host's context: the name is answered into it
    b = boards(tmp_path, variant="m2v0", images=agent_only(tmp_path))
    ctx = kind()
    own = types.SimpleNamespace(CmdStr="DiverseProc", tWrapClDvsCtx=ctx)
    on_product_line(b)
    assert Torvane.do_main("WrapCall", types.SimpleNamespace(lineid=0, tWrapCallCtx=own)) == 0
    assert ctx.GetChipName() == "305m2v0" and own.tWrapClDvsCtx is ctx
    assert own.CallRspBytes == b"Catch Chip Info success, m2v0."


class NotedRsp(Tessary.WrapCallCtxClass):
    """A host's wrap-call record whose SetCallRspBytes only notes its calls."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def SetCallRspBytes(self, CallRspBytes):
        self.calls.append(CallRspBytes)


def test_the_answer_goes_through_the_records_own_setter(tmp_path, boards):
    b = boards(tmp_path, variant="m2v0", images=agent_only(tmp_path))
    w = NotedRsp()
    a = wrap_args(b, Torvane.WrapClDvsChipInfoCtx(), record=w)
    assert b.line.WrapCallDiverseProcMgr(a) == 0
    assert a.tWrapCallCtx is w
    assert w.calls == [b"earlier", b"Catch Chip Info success, m2v0."]
    assert w.GetCallRspBytes() == b""  # nothing else wrote the record


class NotedName(Torvane.WrapClDvsChipInfoCtx):
    """A host's chip-information context whose SetChipName only notes its
    calls, or raises `error` once armed."""

    def __init__(self, error=None):
        super().__init__()
        self.calls, self.error = [], error

    def SetChipName(self, chip_name):
        if self.error:
            raise self.error("refused")
        self.calls.append(chip_name)


def by_own_record(b, a):
    own = types.SimpleNamespace(CmdStr="DiverseProc", tWrapClDvsCtx=a.tWrapCallCtx.tWrapClDvsCtx)
    on_product_line(b)
    return Torvane.do_main("WrapCall", types.SimpleNamespace(lineid=0, tWrapCallCtx=own))


def by_entry(b, a):
    return b.line.WCDvsChipInfoProc(a, a.tWrapCallCtx.tWrapClDvsCtx)


CHIP_ROADS = [by_line_object, by_word, by_own_record, by_entry]


@pytest.mark.parametrize("road", CHIP_ROADS)
def test_the_chip_name_goes_through_the_contexts_own_setter(tmp_path, boards, road):
    b = boards(tmp_path, variant="m2v0", images=agent_only(tmp_path))
    ctx = NotedName()
    assert road(b, wrap_args(b, ctx)) == 0
    assert ctx.calls == ["305m2v0"] and ctx.GetChipName() == ""  # nothing else wrote it


@pytest.mark.parametrize("error", [KeyboardInterrupt, ValueError])
@pytest.mark.parametrize("road", [by_line_object, by_entry])
def test_the_hosts_exception_in_set_chip_name_reaches_the_caller(tmp_path, boards, road, error):
    b = boards(tmp_path, variant="m2v0", images=agent_only(tmp_path))
    with pytest.raises(error, match="refused"):
        road(b, wrap_args(b, NotedName(error)))


def test_failed_chip_information_keeps_the_name(tmp_path, boards):
    # A read refused by the agent, then a port that does not exist.
    b = boards(tmp_path, variant="m2v2", sim_opts=READ_REFUSED, images=agent_only(tmp_path))
    ctx = Torvane.WrapClDvsChipInfoCtx()
    ctx.SetChipName("305m2v9")
    a = wrap_args(b)
    assert b.line.WCDvsChipInfoProc(a, ctx) not in (0, P)  # the read's own code
    assert answer(a) == ("Catch Chip Info fail.", []) and not a.ser.is_open
    assert ctx.GetChipName() == "305m2v9"
    b.sim.close()
    b.sim.path = "/dev/no-such-board"
    a = wrap_args(b, ctx, fresh=False)
    assert b.line.WrapCallDiverseProcMgr(a) == P
    assert answer(a) == (CHIP_FAIL, []) and ctx.GetChipName() == "305m2v9"


def test_a_failed_request_after_a_successful_one(tmp_path, boards):
    b = boards(tmp_path, variant="m2v0", images=agent_only(tmp_path))
    ctx = Torvane.WrapClDvsChipInfoCtx()
    assert b.line.WrapCallDiverseProcMgr(wrap_args(b, ctx)) == 0
    b.opts += list(READ_REFUSED)
    a = wrap_args(b, ctx)
    assert b.line.WrapCallDiverseProcMgr(a) == P
    assert answer(a)[0] == CHIP_FAIL and ctx.GetChipName() == "305m2v0"


# ---- dispatch by the context's class


@pytest.mark.parametrize("ctx", [None, LooksLikeChipInfo(), ChipInfoOtherTag(), Torvane.WrapCallDiverseCtxBase(),
                                 "not a context"])
def test_contexts_that_match_neither_request(tmp_path, boards, ctx):
    b = boards(tmp_path)
    a = wrap_args(b, ctx)
    assert b.line.WrapCallDiverseProcMgr(a) == P
    assert answer(a) == ("WrapCallDiverseProc: tWrapClDvsCtx not match", [])
    assert b.sim.requests() == []  # no connection made


def test_dispatch_without_a_wrap_call_record(tmp_path, boards):
    b = boards(tmp_path)
    b.next_command()
    assert b.line.WrapCallDiverseProcMgr(b.args()) == P
    assert b.sim.requests() == []


# ---- verification before secure download is enabled


def verify(board, ctx=None, direct=False, **fields):
    a = wrap_args(board, ctx or Torvane.WrapClDvsPreSecDldEnVerifyCtx(), **fields)
    if direct:
        ret = board.line.WCDvsPreSecDldEnVerifyProc(a, a.tWrapCallCtx.tWrapClDvsCtx)
    else:
        ret = board.line.WrapCallDiverseProcMgr(a)
    return (ret, *answer(a), a.ser is not None and a.ser.is_open)


def summary(variant, rv="1"):
    return "Catch %s,RV Sup[%s]," % (variant, rv)


SIGN_FAIL = Tessary.InvalidEcdsaVerifyError
UNLISTED_ROM = 0x0000000403030000
HASH_FAIL = Tessary.InvalidBodyKeyHashError


# (variant, security flag, fields, board options, fused key "own"/"other", flip agent body,
#  expected code, the handler's response, its step texts, port open after)
VERIFY_TABLE = [
    ("m2v0", 1, {}, (), "own", False, 0, "Secure Verify success.", ["PubKPolicy1,FdbkSec1,EH1."], False),
    ("m2v1", 1, {"secure_pubkey_policy": 0}, (), "own", False, 0, "Secure Verify success.",
     ["PubKPolicy0,FdbkSec1,EH1."], False),
    ("m2v2", 1, {}, (), "own", False, 0, "Secure Verify success.", ["PubKPolicy1,FdbkSec1,EH1."], False),
    ("m2v2", 1, {"extern_sec_head_used": 2}, (), "own", False, 0, "Secure Verify success.",
     ["PubKPolicy1,FdbkSec1,EH1."], False),
    # Either policy takes the chip's key: a chip fused with another key refuses.
    ("m2v1", 1, {"secure_pubkey_policy": 0}, (), "other", False, SIGN_FAIL, "Secure Verify Ag Image Sign fail.",
     ["PubKPolicy0,FdbkSec1,EH1."], False),
    ("m2v0", 1, {}, (), "other", False, SIGN_FAIL, "Secure Verify Ag Image Sign fail.",
     ["PubKPolicy1,FdbkSec1,EH1."], False),
    ("m2v1", 1, {}, (), "own", True, HASH_FAIL, "Secure Verify Ag Image Hash fail",
     ["PubKPolicy1,FdbkSec1,EH1."], False),
    # The security flag is asked before the header switch.
    ("m2v1", 0, {"extern_sec_head_used": 0}, (), None, False, P,
     "WCDvsPreSecDldEnVerifyProc GetFeedBackSecEn 0, not  allowed.", [], False),
    ("m2v1", 1, {"extern_sec_head_used": 0}, (), "own", False, P,
     "WCDvsPreSecDldEnVerifyProc extern_sec_head_used 0, not  allowed.", [], True),
    ("m2v1", 1, {}, ("--chip-variant", "2"), "own", False, P,
     "Catched Chip Info m2v2, para rom version info not support.", [], False),
]


@pytest.mark.parametrize("variant,sec,fields,opts,fused,flip,code,rsp,steps,port_open", VERIFY_TABLE)
def test_verification_table(tmp_path, boards, variant, sec, fields, opts, fused, flip, code, rsp, steps, port_open):
    is224 = CURVE_OF[variant]
    own, other = Key(is224), Key(is224)
    images = ImageSet(tmp_path, own)
    if flip:
        images.flip("agentboot", "body", 5)
    b = boards(tmp_path, variant=variant, sec=sec, fused={"own": own, "other": other, None: None}[fused],
               images=images, sim_opts=opts)
    head = "" if rsp.startswith(("Secure", "Catched")) else summary(variant)
    want_steps = [summary(variant) + s for s in steps]
    assert verify(b, direct=True, **fields) == (code, head + rsp, want_steps, port_open)
    # Through the dispatch: the handler's code, its response replaced on
    # failure. A verification judges the agent again: the same answer.
    assert verify(b, **fields) == (code, rsp if code == 0 else VERIFY_FAIL, want_steps, port_open)
    assert b.line.CliSecCtlStat == 0


def test_verification_without_a_rom_version_parameter(tmp_path, boards):
    key = Key(1)
    b = boards(tmp_path, variant="m2v0", fused=key, images=ImageSet(tmp_path, key), rom_version_int=None)
    assert verify(b, direct=True) == (P, summary("m2v0", "/") + "FdbkSec1,EH1, rom version int 0, illegal .", [],
                                      True)


def test_verification_outside_secure_control_and_switched_off(tmp_path, boards):
    key = Key(0)
    # A record naming no listed variant from a ROM under secure control is refused.
    b = boards(tmp_path, fused=key, images=ImageSet(tmp_path, key), sim_opts=("--chip-variant", "7"))
    assert verify(b, VerifyOwn(), direct=True) == (P, "Catch Chip Info fail.", [], False)
    # An unfused chip whose ROM is outside the list needs no verification.
    b = boards(tmp_path, sec=0, images=ImageSet(tmp_path, key), rom_version_int=UNLISTED_ROM,
               sim_opts=("--chip-variant", "7", "--rom-version", "%016x" % UNLISTED_ROM))
    assert verify(b, VerifyOwn()) == (0, "earlier", ["Catched chip info default."], False)
    b.next_command()
    a = wrap_args(b, VerifyOwn())
    a.tTransPara.GetAssoPara().tHalvery.GetFurtherSecCfg().pre_sec_verify_en = 0
    assert b.line.WrapCallDiverseProcMgr(a) == 0
    assert answer(a) == ("earlier", []) and b.sim.requests() == []


def test_verification_read_failure_and_connection_failure(tmp_path, boards):
    key = Key(0)
    b = boards(tmp_path, fused=key, images=ImageSet(tmp_path, key), sim_opts=READ_REFUSED)
    ret, *rest = verify(b, direct=True)
    assert ret not in (0, P) and rest == ["Catch Chip Info fail.", [], False]
    b.sim.close()
    b.sim.path = "/dev/no-such-board"
    a = wrap_args(b, Torvane.WrapClDvsPreSecDldEnVerifyCtx(), fresh=False)
    ret = b.line.WCDvsPreSecDldEnVerifyProc(a, a.tWrapCallCtx.tWrapClDvsCtx)
    assert ret != 0 and answer(a) == ("TryConnect fail.", [])


def test_a_fed_back_key_of_another_length_is_refused_by_the_check(tmp_path, boards):
    # The chip's key goes to the signature check as it came; a short or empty
    # key is refused there, it never verifies.
    key = Key(0)
    b = boards(tmp_path, fused=key, images=ImageSet(tmp_path, key))
    b.next_command()
    a = b.args()
    for bad in (b"", key.raw()[:40]):
        assert b.line.SecCtlVerifyAgImgSign(a, 0, bad) == SIGN_FAIL
    assert b.line.SecCtlVerifyAgImgSign(a, 0, key.raw()) == 0


# ---- nothing irreversible before the decision: burn and erase


def line_of_product_line(images, board, variant):
    """Line 0 of the product line, with a loaded parameter set installed and
    the secure image set published; and a command's record for it."""
    inst = Tessary.Args()
    inst.ag_biname, inst.bl_biname, inst.sys_biname = (images.paths[t][1] for t in ("agentboot", "bootloader", "system"))
    inst.blburnaddr, inst.sysburnaddr, inst.cp_sysskip = bh.AP_BASE, bh.AP_BASE + 0x10000, 1
    assert Torvane.InitLoadImgInfo(inst) == 0
    d, _ = images.descriptors()
    d["bootloader"].SetBurnAddr(bh.AP_BASE)
    d["cp_system"].SetBurnAddr(bh.CP_BASE + 0x4000)
    bh.install_lists([d[t] for t in ("agentboot", "bootloader", "system", "cp_system")] + [Image.ImageInfo()])
    a = bh.line_args(board.sim, cli_flag=1, bl2skip=1, extern_sec_head_used=1, secure_pubkey_policy=1,
                     rom_version_int=ROM[variant])
    a.tTransPara.GetAssoPara().tHalvery.GetFurtherSecCfg().pre_sec_verify_en = 1
    a.memaddr, a.memlen, a.erasetype = bh.AP_BASE, 0x10000, 1
    return Torvane.tProductLine.GetLineById(0), a


@pytest.mark.parametrize("variant", ["m2v0", "m2v1", "m2v2"])
@pytest.mark.parametrize("op", ["Burn", "FlashErase"])
def test_fused_chip_refuses_an_unsigned_system_image_before_anything_irreversible(tmp_path, boards, variant, op):
    key = Key(CURVE_OF[variant])
    images = ImageSet(tmp_path, key)
    images.sign_system(None)
    b = boards(tmp_path, variant=variant, fused=key)
    b.next_command()
    # A new board on the line: its agent is not downloaded yet.
    Torvane.GetProductLine().GetLineById(0).SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
    # Refused after the fresh agent download, and again on a retry that
    # finds the agent still running on the same board.
    for attempt in range(2):
        line, a = line_of_product_line(images, b, variant)
        assert getattr(line, op)(a) == SIGN_FAIL, attempt
        assert irreversible(b) == []
        assert line.CliSecCtlStat == 2
    assert [s for s, _ in b.sim.transcript()].count("agent") == 1
    # The same bodies, the system header now signed with the fused key.
    images.sign_system(key)
    line, a = line_of_product_line(images, b, variant)
    assert getattr(line, op)(a) == 0
    if op == "FlashErase":
        assert [f for s, f in b.sim.transcript() if s == "erase"] == [{"addr": bh.AP_BASE, "len": 0x10000}]
        return
    burned = {f["id"]: f for s, f in b.sim.transcript() if s == "burned"}
    sysrec = burned[Image.DKBIDENTIFIER]
    assert (sysrec["storage"], sysrec["offset"]) == ("ap_flash", 0x10000)
    assert bh.burned(b.sim, "ap_flash", 0x10000, sysrec["size"]) == images.bodies["system"]
    assert Image.OBMIDENTIFIER in burned and Image.CPBIDENTIFIER in burned


# ---- the host's wrap call on a claimed line of the product line


def on_product_line(b):
    """The board as line 0 of the product line, its image set installed;
    the line, at a board whose agent is not downloaded yet."""
    images = b.images
    inst = b.args()
    inst.lineconfig.linenum = 1
    inst.ag_biname, inst.bl_biname, inst.sys_biname = (images.paths[t][1] for t in ("agentboot", "bootloader", "system"))
    inst.blburnaddr, inst.sysburnaddr, inst.cp_sysskip = bh.AP_BASE, bh.AP_BASE + 0x10000, 1
    assert Torvane.InitLoadImgInfo(inst) == 0
    b.publish()
    line = Torvane.GetProductLine().GetLineById(0)
    line.SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
    return line


def test_wrap_call_words_on_a_product_line(tmp_path, boards):
    key = Key(0)
    images = ImageSet(tmp_path, key)
    chip_id = bytes.fromhex("3050001a5c3e9d07")
    b = boards(tmp_path, variant="m2v1", fused=key, images=images, sim_opts=("--chip-id", chip_id.hex()))
    line = on_product_line(b)

    def call(word, ctx=None, raw=False):
        w = Tessary.WrapCallCtxClass()
        w.SetCmdStr(word)
        if ctx is not None:
            w.SetWrapClDvsCtx(ctx)
        ret = Torvane.WrapCallMain(types.SimpleNamespace(lineid=0, tWrapCallCtx=w))
        got = ret, w.GetCallRspBytes(), list(w.GetRecStepInfoList())
        # the host's own record answers the same through its attributes
        own = types.SimpleNamespace(CmdStr=word, CallStepInfoRecList=["before"])
        if ctx is not None:
            own.tWrapClDvsCtx = ctx
        ret = Torvane.do_main("WrapCall", types.SimpleNamespace(lineid=0, tWrapCallCtx=own))
        assert (ret, getattr(own, "CallRspBytes", b""), own.CallStepInfoRecList) == \
            (got[0], got[1], ["before"] + got[2])
        return got[0], got[1] if raw else got[1].decode(errors="replace"), got[2]

    chip = ChipInfoSameTag()
    assert call("DiverseProc", chip) == (0, "Catch Chip Info success, m2v1.", [])
    assert chip.GetChipName() == "305m2v1"
    steps = [summary("m2v1") + "PubKPolicy1,FdbkSec1,EH1."]
    assert call("DiverseProc", VerifyOwn()) == (0, "Secure Verify success.", steps)
    assert call("PreErsBurnSecCtl") == (0, "Secure Verify success.",
                                        [summary("m2v1") + "PubKPolicy1,FdbkSec1,PubKStat3,EH1."])
    assert call("DiverseProc", LooksLikeChipInfo()) == (P, "WrapCallDiverseProc: tWrapClDvsCtx not match", [])
    assert call("FetchChipId", raw=True) == (0, chip_id, [])
    assert not line.IsBusy() and irreversible(b) == []
