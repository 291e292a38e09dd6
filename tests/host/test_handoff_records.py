"""The host's request and result records and the module helpers, as the
host script sees them: wrap-call contexts the host derives from, the live
step list, the result records and FatalError."""
import copy

import pytest

import Quillet
import Torvane


class ChipInfoSameTag(Torvane.WrapClDvsChipInfoCtx):
    pass


class ChipInfoOtherTag(Torvane.WrapClDvsChipInfoCtx):
    ctx_msg = "req_other"


class OwnKind(Torvane.WrapCallDiverseCtxBase):
    ctx_msg = "req_chipinfo"


@pytest.mark.parametrize(
    "obj, cls, expected",
    [
        (Torvane.WrapClDvsChipInfoCtx(), Torvane.WrapClDvsChipInfoCtx, 1),
        (Torvane.WrapClDvsChipInfoCtx(), Torvane.WrapClDvsPreSecDldEnVerifyCtx, 0),
        (Torvane.WrapClDvsChipInfoCtx(), Torvane.WrapCallDiverseCtxBase, 0),
        (Torvane.WrapClDvsPreSecDldEnVerifyCtx(), Torvane.WrapClDvsPreSecDldEnVerifyCtx, 1),
        (None, Torvane.WrapClDvsChipInfoCtx, 0),
        (ChipInfoSameTag(), Torvane.WrapClDvsChipInfoCtx, 1),
        (ChipInfoOtherTag(), Torvane.WrapClDvsChipInfoCtx, 0),
        (OwnKind(), Torvane.WrapClDvsChipInfoCtx, 0),
        (Torvane.WrapClDvsChipInfoCtx(), ChipInfoSameTag, 0),
    ],
)
def test_diverse_context_match(obj, cls, expected):
    assert Torvane.WrClDivrsCtxValidator.GetObjClsMatch(obj, cls) == expected


def test_match_with_a_non_kind_raises():
    with pytest.raises(TypeError):
        Torvane.WrClDivrsCtxValidator.GetObjClsMatch(Torvane.WrapClDvsChipInfoCtx(), 5)


def test_class_tags_without_instances():
    assert Torvane.WrapClDvsChipInfoCtx.ctx_msg == "req_chipinfo"
    assert Torvane.WrapClDvsPreSecDldEnVerifyCtx.ctx_msg == "req_pre_secdlden_verify"
    assert not hasattr(Torvane.WrapCallDiverseCtxBase, "ctx_msg")


def test_wrap_call_record():
    w = Torvane.WrapCallCtxClass()
    assert (w.CmdStr, w.GetCallParaBytes(), w.GetCallRspBytes(), list(w.GetRecStepInfoList())) == ("", b"", b"", [])
    assert w.tWrapClDvsCtx is None
    steps = w.GetRecStepInfoList()
    w.RecToStepInfoList("one")
    w.RecToStepInfoList("two")
    assert list(steps) == ["one", "two"]
    w.SetCallRspBytes(b"abc")
    w.SetCallRspBytes(b"")
    assert w.GetCallRspBytes() == b""
    ctx = ChipInfoSameTag()
    w.SetWrapClDvsCtx(ctx)
    assert w.tWrapClDvsCtx is ctx
    del ctx
    assert Torvane.WrClDivrsCtxValidator.GetObjClsMatch(w.tWrapClDvsCtx, Torvane.WrapClDvsChipInfoCtx) == 1
    w.SetWrapClDvsCtx("not a context")
    assert w.tWrapClDvsCtx == "not a context"
    c = Torvane.WrapClDvsChipInfoCtx()
    c.SetChipName("305m2v1")
    assert c.GetChipName() == "305m2v1" == c.chip_name


def test_result_records():
    d = Torvane.DldInfoClass()
    d.UpdImgDldSize("bootloader", 100)
    d.UpdImgDldSize("system", 200)
    d.UpdImgDldSize("bootloader", 150)
    assert d.total_dld_size == 450
    assert d.dld_size_dict == {"bootloader": 150, "system": 200}
    assert d.GetImgDldSizeSelected(["bootloader", "system", "bootloader", "none"]) == 500
    d.reset()
    assert (d.total_dld_size, d.dld_size_dict) == (0, {})
    q = Torvane.QueryAgDldClass()
    assert q.GetAgDldValid() == 0
    q.AgDownloadStatusVar = Torvane.AgDownloadStatus
    assert q.GetAgDldValid() == 1
    r = Torvane.Rst2DldInfoClass()
    assert r.GetAssSndPortCmdRspStr() == "" and r.AssSndPortCmdRspStr == ""


# What the host stores in the reset record's answer is what it reads back:
# the very object, through the attribute, the getter and a copy of the record.
@pytest.mark.parametrize("value", [[b"OK"], ("OK",), bytearray(b"OK"), b"OK", "OK\udc80", None],
                         ids=["list", "tuple", "bytearray", "bytes", "surrogate", "none"])
def test_the_reset_records_answer_is_the_hosts_own_object(value):
    r = Torvane.Rst2DldInfoClass()
    r.AssSndPortCmdRspStr = value
    assert r.AssSndPortCmdRspStr is value and r.GetAssSndPortCmdRspStr() is value
    assert copy.copy(r).AssSndPortCmdRspStr is value
    assert copy.deepcopy(r).AssSndPortCmdRspStr == value


def test_ld_call_record_counts_per_step():
    r = Torvane.LdCallParaClass()
    assert r.ChkParaAssValid() == 0
    r.SetP2ICallAssPara()
    r.SetP2IPrSelGenLdStep()
    assert [r.TestAndSetP2ILdStat() for _ in range(3)] == [1, 0, 0]
    assert (r.p2iload_prselgen_hitcnt, r.p2iload_prselgen_hiterr) == (3, 1)
    r.__reset__()
    assert (r.cur_assigned_para, r.p2iload_cur_step, r.p2iload_prselgen_hitcnt) == (0, 0, 0)


def test_fatal_error():
    assert issubclass(Torvane.FatalError, RuntimeError)
    e = Torvane.FatalError.WithResult("stop", 8196)
    assert isinstance(e, Torvane.FatalError)
    assert str(e) == "stop (result was 0x2004)"
    with pytest.raises(TypeError):
        Torvane.FatalError.WithResult("stop", "x")


def test_helpers():
    assert Torvane.trans(b"\x01\xab") == "b'\\x01\\xab'"
    assert Torvane.StringToInt("FFFFFFFF") == 4294967295
    with pytest.raises(ValueError, match="100000000 large than int32"):
        Torvane.StringToInt("100000000")
    assert Torvane.arg_auto_int("0b101") == 5
    with pytest.raises(ValueError):
        Torvane.arg_auto_int("017")
    Torvane.TestLog("Para", 12)
    Torvane.version(None)
    Torvane.show_svn_version()


def test_parameter_copy_is_deep():
    a = Quillet.Args()
    a.tTransPara = Quillet.TransParaClass()
    a.tTransPara.AutoTerminateList = "reset"
    b = copy.deepcopy(a)
    b.tTransPara.AutoTerminateList = "poweroff"
    assert a.tTransPara.AutoTerminateList == "reset"
