"""Every bound operation that takes the host's record names itself and the
field in a refusal, whatever road the record takes into it (a command's copy,
the operation's own fields, the whole record) and whatever the host's object.
A Tessary.Args never holds the value: its setter refuses it, naming the
field."""
import pathlib
import types

import pytest

import Download
import Ferrit
import Halvery
import Image
import Kerrow
import Quillet
import Tessary
import Torvane

from do_main_helpers import Lookup, rig  # noqa: F401

NS = types.SimpleNamespace
ONE = [{"lines": 1}]


class TransStandIn:
    """The host's own transfer record, whose getters answer text."""

    def GetAssoPara(self):
        return types.SimpleNamespace(**{g: (lambda: "1") for g in ("GetRunTMCtrlEn", "GetChipCtlParaEn")})


def with_fields(record, **fields):
    for name, value in fields.items():
        setattr(record, name, value)
    return record


def line0():
    return Torvane.GetProductLine().GetLineById(0)


# (operation, field, refused value, the call on a record)
OPERATIONS = [
    ("LoadImage", "reset", "1", lambda r: Image.ImageInfo().LoadImage(r)),
    ("VerifyAgHdHashExtHd", "reset", 1.5, lambda r: Image.ImageInfo().VerifyAgHdHashExtHd(r, 0)),
    ("VerifyImgSignExtHdEPubk", "cli_flag", "1", lambda r: Image.ImageInfo().VerifyImgSignExtHdEPubk(r, 0, b"k")),
    ("DumpArgsPara", "reset", "1", lambda r: Quillet.DumpArgsPara(r)),
    ("LoadPara", "cli_flag", 1.0, lambda r: Quillet.LoadPara(r)),
    ("FwdGenCfgFile", "reset", "1", lambda r: Quillet.FwdGenCfgFile(r)),
    ("LoadStorCfg", "reset", "1", lambda r: Quillet.LoadStorCfg(r, Tessary.IniDocument())),
    ("PkgChkExtOnly", "reset", "1", lambda r: Torvane.GetProductLine().tVantrel.PkgChkExtOnly(r)),
    ("LoadPrMgrProc", "reset", 1.5, lambda r: Halvery.LoadPrMgrProc(r)),
    ("SetTraceInfo", "reset", "1", lambda r: Download.SetTraceInfo(r)),
    ("DetectTrySync", "reset", "1", lambda r: line0().DetectTrySync(r)),
    ("FlashOpResetBoard", "cli_flag", "1", lambda r: line0().FlashOpResetBoard(r, None, 0)),
    ("DoQueryAgDld", "reset", 1.5, lambda r: line0().DoQueryAgDld(r, Tessary.QueryAgDldClass())),
    ("GetLPCTryRecover", "reset", "1", lambda r: line0().GetLPCTryRecover(r)),
    ("SecCtlVerifyAgImgSign", "reset", "1", lambda r: line0().SecCtlVerifyAgImgSign(r, 0, b"k")),
    ("GetDldInfo", "reset", "1", lambda r: line0().GetDldInfo(r, Tessary.DldInfoClass())),
    ("OpenSer", "reset", "1", lambda r: line0().tLineControl.OpenSer(r)),
    ("LPCReadUUID", "reset", "1", lambda r: line0().tLPCMgr.LPCReadUUID(r)),
    ("GetGlbImgDldInfo", "reset", "1", lambda r: Torvane.GetProductLine().GetGlbImgDldInfo(r)),
    ("InitLdOnceImgInfo", "reset", "1", lambda r: Torvane.InitLdOnceImgInfo(r, Torvane.InitLoadDataClass())),
    ("GetPubkey", "use_key_union", "1", lambda r: Kerrow.GetPubkey(r, "k.pem")),
    ("ECCInitPairGeneral", "curve_type", 1.5, lambda r: Kerrow.ECCInitPairGeneral(r, "a.pem", "b.pem")),
    ("GenKeyUnionGeneral", "curve_type", 1, lambda r: Kerrow.GenKeyUnionGeneral(r, "k.pem")),
    ("GetPrRunTmCtlPara", "tTransPara", 5, lambda r: Ferrit.GetPrRunTmCtlPara(r, Ferrit.PrRunTmCtlParaCls())),
    ("ConstUpdateFromCfg", "ap_flash_size", "1",
     lambda r: Tessary.ConstUpdateFromCfg(with_fields(r, cp_flash_size=0x100000, cp_flash_base_addr=0x8800000))),
    ("LoadPrMgrCfg", "prmgrcfg_path_para", 5, lambda r: Halvery.HalveryClass().LoadPrMgrCfg(r)),
    # The roads that read a field for themselves.
    ("GetGlobalImgDldInfo", "apndresimg_loadskip_set", "abc",
     lambda r: Torvane.GetGlobalImgDldInfo(r, Tessary.DldInfoClass())),
    ("GetGlobalImgDldInfo", "apndresimg_loadskip_set", None,
     lambda r: Torvane.GetGlobalImgDldInfo(r, Tessary.DldInfoClass())),
    ("GetGlobalImgDldInfo", "flexlist", None, lambda r: Torvane.GetGlobalImgDldInfo(r, Tessary.DldInfoClass())),
    ("GetGlobalImgDldInfo", "flexlist", [1], lambda r: Torvane.GetGlobalImgDldInfo(r, Tessary.DldInfoClass())),
    ("CheckOptStorCpFlashSup", "opt_storage_list", 5, lambda r: Torvane.CheckOptStorCpFlashSup(r)),
    ("PreLoadConstPara", "cfgfile", 5, lambda r: Torvane.PreLoadConstPara(r)),
    ("PreLoadConstPara", "cfgfile", b"x", lambda r: Torvane.PreLoadConstPara(r)),
    ("preldpara", "cfgfile", 5, lambda r: Torvane.do_main("preldpara", r)),
]
HOSTS = {"namespace": lambda **f: NS(LineId=0, **f), "getattr": lambda **f: Lookup(LineId=0, **f)}


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("op,field,value,call", OPERATIONS, ids=["%s-%s-%r" % o[:3] for o in OPERATIONS])
def test_a_refused_field_is_named_with_the_operation(rig, tmp_path, monkeypatch, op, field, value, call):
    assert rig.loadpara() == 0
    monkeypatch.chdir(tmp_path)
    before = sorted(tmp_path.rglob("*"))
    for form, make in HOSTS.items():
        with pytest.raises(TypeError) as e:
            call(make(**{field: value}))
        assert str(e.value).startswith("%s: %s: " % (op, field)), (form, str(e.value))
    with pytest.raises(TypeError) as e:
        setattr(Tessary.Args(), field, value)
    assert str(e.value).startswith(field + ": ")
    assert rig.boards[0].requests() == []
    assert sorted(tmp_path.rglob("*")) == before


def test_a_transfer_stand_in_answering_text_is_refused_naming_its_getter():
    for make in HOSTS.values():
        with pytest.raises(TypeError, match="^GetPrRunTmCtlPara: tTransPara: GetRunTMCtrlEn[(][)]: expected int, got str$"):
            Ferrit.GetPrRunTmCtlPara(make(tTransPara=TransStandIn()), Ferrit.PrRunTmCtlParaCls())


def test_the_cp_flash_check_takes_what_its_member_takes(tmp_path):
    for make in HOSTS.values():
        assert Torvane.CheckOptStorCpFlashSup(make(opt_storage_list=None)) == 0
        assert Torvane.CheckOptStorCpFlashSup(make(opt_storage_list=pathlib.Path("ap_flash,cp_flash"))) == 1
        assert Torvane.CheckOptStorCpFlashSup(make()) == 0
