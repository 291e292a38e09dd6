"""The secure-control decision through its two entries against boardsim's
chip variants: the agent-only connect of a command-line call (the check after
a fresh agent download) and the pre-erase and pre-burn wrap call (its own
connection). The images carry external secure headers signed with
python3-ecdsa or made by Image; a flipped byte or a wrong key is refused."""
import pytest

import Image
import Tessary
import Torvane

from secure_helpers import AP_BURN, CURVE_OF, ImageSet, Key, boards  # noqa: F401  (fixture)


def run_cli(board, **fields):
    """The agent-only connect of a command-line call; the line's state after it."""
    board.next_command()
    a = board.args(cli_flag=1, **fields)
    ret = board.line.BurnAg(a)
    return ret, board.line.CliSecCtlStat


def run_wrap(board, **fields):
    """The pre-erase and pre-burn wrap call; its response and step texts."""
    board.next_command()
    a = board.args(**fields)
    a.tWrapCallCtx = Tessary.WrapCallCtxClass()
    a.tWrapCallCtx.CmdStr = "PreErsBurnSecCtl"
    ret = board.line.PreErsBurnSecCtl(a)
    return ret, a.tWrapCallCtx.GetCallRspBytes().decode(), list(a.tWrapCallCtx.GetRecStepInfoList())


SIGN_FAIL = Tessary.InvalidEcdsaVerifyError
P = Tessary.ParameterError


# (variant, security flag, EH, policy, fused key: "own"/"other"/None, images signed by, expect, response end, key state)
TABLE = [
    ("m2v1", 0, 0, 1, None, "own", 0, "FdbkSec 0, EH0.", None),
    ("m2v1", 1, 1, 1, "own", "own", 0, "Secure Verify success.", 3),
    ("m2v2", 1, 1, 1, "other", "own", P, "Feedback/Built-in imghd pubkey not match.", None),
    ("m2v1", 0, 1, 1, None, "own", 0, "Secure Verify success.", 2),
    ("m2v1", 1, 1, 0, "own", "own", 0, "Secure Verify success.", 1),
    ("m2v1", 1, 1, 0, "other", "own", SIGN_FAIL, "Secure Verify BL Image Sign fail.", 1),
    ("m2v1", 0, 1, 0, None, "other", 0, "Secure Verify success.", 0),
    ("m2v0", 1, 1, 1, "own", "own", 0, "Secure Verify success.", 3),
    ("m2v0", 1, 1, 1, "other", "own", P, "Feedback/Built-in imghd pubkey not match.", None),
    ("m2v0", 0, 1, 1, None, "own", 0, "Secure Verify success.", 2),
    ("m2v0", 1, 1, 0, "own", "own", 0, "Secure Verify success.", 1),
    ("m2v2", 1, 0, 1, "own", "own", P, "FdbkSec 1, extern_sec_head_used 0 illegal.", None),
    # The header key is the image set's own; images signed by another key.
    ("m2v1", 1, 1, 1, "own", "other", SIGN_FAIL, "Secure Verify BL Image Sign fail.", 3),
]


@pytest.mark.parametrize("variant,sec,eh,policy,fused,signer,expect,rsp,stat", TABLE)
@pytest.mark.parametrize("entry", ["cli", "wrap"])
def test_decision_table(tmp_path, boards, entry, variant, sec, eh, policy, fused, signer, expect, rsp, stat):
    is224 = CURVE_OF[variant]
    own, other = Key(is224), Key(is224)
    images = ImageSet(tmp_path, own, signer=own if signer == "own" else other)
    fused_key = {"own": own, "other": other, None: None}[fused]
    b = boards(tmp_path, variant=variant, sec=sec, fused=fused_key, images=images,
               extern_sec_head_used=eh, secure_pubkey_policy=policy)
    if entry == "cli":
        ret, state = run_cli(b)
        assert (ret, state) == (expect, 2)
    else:
        ret, text, steps = run_wrap(b)
        assert ret == expect
        assert text.endswith(rsp), text
        want_steps = [] if stat is None else [
            "Catch %s,RV Sup[1],PubKPolicy%d,FdbkSec%d,PubKStat%d,EH1." % (variant, policy, sec, stat)]
        assert steps == want_steps
        assert b.line.CliSecCtlStat == 0


@pytest.mark.parametrize("variant", ["m2v0", "m2v2"])
@pytest.mark.parametrize("maker", ["ecdsa", "image"])
def test_signatures_of_both_makers_accepted_and_a_flipped_byte_refused(tmp_path, boards, variant, maker):
    key = Key(CURVE_OF[variant])
    images = ImageSet(tmp_path, key, maker=maker)
    b = boards(tmp_path, variant=variant, fused=key, images=images)
    assert run_wrap(b)[:2] == (0, "Secure Verify success.")
    assert run_cli(b) == (0, 2)
    images.flip("system", "body")
    b.publish()
    assert run_wrap(b)[:2] == (Tessary.InvalidBodyKeyHashError, "Secure Verify AP+CP Image Hash fail.")
    assert run_cli(b) == (Tessary.InvalidBodyKeyHashError, 2)


@pytest.mark.parametrize("what,offset,code,rsp", [
    ("body", 10, Tessary.InvalidBodyKeyHashError, "Secure Verify BL Image Hash fail"),
    ("head", 150, Tessary.InvalidHeadKeyHashError, "Secure Verify BL Image Hash fail"),
])
def test_flipped_bootloader_byte(tmp_path, boards, what, offset, code, rsp):
    key = Key(0)
    images = ImageSet(tmp_path, key)
    images.flip("bootloader", what, offset)
    b = boards(tmp_path, fused=key, images=images)
    assert run_wrap(b)[:2] == (code, rsp)


def test_unsigned_images_refused_on_a_fused_chip(tmp_path, boards):
    key = Key(0)
    images = ImageSet(tmp_path, key, signed=False)
    b = boards(tmp_path, variant="m2v2", fused=key, images=images)
    assert run_wrap(b)[:2] == (SIGN_FAIL, "Secure Verify BL Image Sign fail.")
    assert run_cli(b) == (SIGN_FAIL, 2)


@pytest.mark.parametrize("entry", ["cli", "wrap"])
def test_the_record_keeps_the_image_checked_last(tmp_path, boards, entry):
    # The system image's signature fails after the digests of the system and
    # CP images passed: the record holds the system image's values.
    key = Key(0)
    images = ImageSet(tmp_path, key)
    images.sign_system(Key(0))
    b = boards(tmp_path, fused=key, images=images)
    b.next_command()
    if entry == "cli":
        a = b.args(cli_flag=1)
        assert b.line.BurnAg(a) == SIGN_FAIL
    else:
        a = b.args()
        a.tWrapCallCtx = Tessary.WrapCallCtxClass()
        a.tWrapCallCtx.CmdStr = "PreErsBurnSecCtl"
        assert b.line.PreErsBurnSecCtl(a) == SIGN_FAIL
        assert a.tWrapCallCtx.GetCallRspBytes().decode().endswith("Secure Verify AP+CP Image Sign fail.")
    assert (a.imgid, a.burnaddr) == (Image.DKBIDENTIFIER, AP_BURN)


@pytest.mark.parametrize("binds,flip,expect", [
    (["PKGFLXSEC_A", "PKGFLXSEC_B"], None, 0),
    (["PKGFLXSEC_A", "PKGFLXSEC_B"], 1, Tessary.InvalidHeadKeyHashError),
    (["PKGFLX_PLAIN"], 0, 0),  # not a secure image: not checked
])
def test_package_flex_images(tmp_path, boards, binds, flip, expect):
    key = Key(0)
    images = ImageSet(tmp_path, key, pkgflx=binds)
    if flip is not None:
        path = images.pkgflx[flip][0]
        data = bytearray(open(path, "rb").read())
        data[-5] ^= 1
        open(path, "wb").write(bytes(data))
    b = boards(tmp_path, variant="m2v1", fused=key, images=images)
    ret, text, _ = run_wrap(b)
    assert ret == expect
    assert text == ("Secure Verify success." if expect == 0 else "Secure Verify PKGFLXAPP Image fail.")


def test_one_package_flex_image_checked_from_the_host(tmp_path, boards):
    key = Key(0)
    images = ImageSet(tmp_path, key, pkgflx=["PKGFLXSEC_A", "PKGFLXSEC_B"])
    path = images.pkgflx[1][0]
    data = bytearray(open(path, "rb").read())
    data[-5] ^= 1
    open(path, "wb").write(bytes(data))
    b = boards(tmp_path, variant="m2v1", fused=key, images=images)
    _, (good, bad) = images.descriptors()
    a = b.args()
    assert b.line.SecCtlVerifyOnePkgflxImg(a, 0, good, key.raw()) == 0
    assert b.line.SecCtlVerifyOnePkgflxImg(a, 0, bad, key.raw()) == Tessary.InvalidHeadKeyHashError
    assert b.line.SecCtlVerifyOnePkgflxImg(a, 0, good, Key(0).raw()) == Tessary.InvalidEcdsaVerifyError


@pytest.mark.parametrize("fields,sim_opts,expect,rsp", [
    # No ROM-version parameter: refused after the feedback.
    ({"rom_version_int": None}, (), P, "Catch m2v1,RV Sup[/],FdbkSec1,EH1, rom version int 0, illegal ."),
    # The record names another variant than the ROM version configured.
    ({}, ("--chip-variant", "2"), P, "Catched Chip Info m2v2, para rom version info not support."),
])
def test_rom_version_refusals(tmp_path, boards, fields, sim_opts, expect, rsp):
    key = Key(0)
    b = boards(tmp_path, fused=key, images=ImageSet(tmp_path, key), sim_opts=sim_opts, **fields)
    assert run_wrap(b)[:2] == (expect, rsp)
    assert run_cli(b) == (expect, 2)


UNLISTED_ROM = 0x0000000403030000
HALF_RECORD = ("--fault", "cmd=0x21,kind=badlen,count=0,state=agent")
TAG_CHANGED = ("--fault", "cmd=0x21,kind=setbyte,arg=0x0,count=0,state=agent")


# (security flag, ROM version fed back, board options, wrap-call answer, command-line answer)
OUTSIDE = [
    # A ROM under secure control whose record is not whole or names no
    # listed variant: read again, then refused.
    (1, None, ("--chip-variant", "7"), (P, "Catch Chip Info fail.", []), (P, 2)),
    (1, None, HALF_RECORD, (Tessary.RspDataLenErr, "Catch Chip Info fail.", []), (Tessary.RspDataLenErr, 2)),
    (1, None, TAG_CHANGED, (Tessary.RspDataLenErr, "Catch Chip Info fail.", []), (Tessary.RspDataLenErr, 2)),
    # A ROM outside the list: an unfused chip needs no check; fuses that
    # enforce secure boot refuse an unknown variant.
    (0, UNLISTED_ROM, ("--chip-variant", "7"), (0, "", ["Catched chip info default."]), (0, 0)),
    (1, UNLISTED_ROM, ("--chip-variant", "7"), (P, "Catch Chip Info fail.", []), (0, 0)),
]


@pytest.mark.parametrize("sec,rom,sim_opts,wrap,cli", OUTSIDE)
def test_chip_outside_secure_control(tmp_path, boards, sec, rom, sim_opts, wrap, cli):
    key = Key(0)
    fields = {} if rom is None else {"rom_version_int": rom}
    opts = sim_opts if rom is None else sim_opts + ("--rom-version", "%016x" % rom)
    b = boards(tmp_path, sec=sec, fused=key, images=ImageSet(tmp_path, key), sim_opts=opts, **fields)
    assert run_wrap(b) == wrap
    assert run_cli(b) == cli


def test_no_check_without_the_switch_or_outside_a_command_line_call(tmp_path, boards):
    key = Key(0)
    b = boards(tmp_path, fused=key, images=ImageSet(tmp_path, key, signed=False))
    a = b.args()
    a.tTransPara.GetAssoPara().tHalvery.GetFurtherSecCfg().pre_sec_verify_en = 0
    a.tWrapCallCtx = Tessary.WrapCallCtxClass()
    assert b.line.PreErsBurnSecCtl(a) == 0
    assert a.tWrapCallCtx.GetCallRspBytes() == b"" and b.sim.requests() == []
    # Not a command-line call: the unsigned images pass the agent-only connect.
    b.next_command()
    assert b.line.BurnAg(b.args()) == 0
    assert b.line.CliSecCtlStat == 0


def test_check_state_rules(tmp_path, boards):
    key = Key(0)
    b = boards(tmp_path, fused=key, images=ImageSet(tmp_path, key))
    a = b.args(cli_flag=1)
    assert b.line.GetCliSecCtlLoadStat() == 0
    # Not loaded: refused without chip traffic, the state unchanged.
    assert b.line.TryCliAgNewDldSecCtl(a) == P and b.line.CliSecCtlStat == 0
    assert run_cli(b) == (0, 2)
    # Run once per decision: a second check in the same command is refused.
    assert b.line.TryCliAgNewDldSecCtl(a) == P and b.line.CliSecCtlStat == 2
    # Outside a command-line call the need is 0 and the state reset.
    assert b.line.LoadGetCliSecCtlNeed(b.args()) == (0, 0) and b.line.CliSecCtlStat == 0
