"""The shared modules as a host script sees them: Tessary, Sallow, Ferrit."""
import itertools
import os
import struct
import subprocess
import sys
import types
from decimal import Decimal
from fractions import Fraction

import pytest

import Ferrit
import Sallow
import Tessary

RESULT_CODES = [
    ("ParameterError", 0x2, "parameter error"),
    ("SpiReadErr", 0x30, "flash read fail"),
    ("SpiWriteErr", 0x31, "flash write fail"),
    ("SpiEraseErr", 0x32, "flash erase fail"),
    ("SpiVerifyErr", 0x33, "flash verify fail"),
    ("StorRDIDError", 0x3E, "storage read id fail"),
    ("UnknownExtStorError", 0x3F, "unknown ext storage error"),
    ("InvalidUpgCtrlError", 0x69, ""),
    ("InvalidHeadKeyHashError", 0x6A,
     "image head verify failed, calculated hashv does not equal to hashih in image head"),
    ("InvalidBodyKeyHashError", 0x6B,
     "image body verify failed, calculated hash does not equal to hash in image head"),
    ("InvalidEcdsaVerifyError", 0x6C, "image verify failed with ecdsa algroithm"),
    ("IHNotFound", 0x6D, "image head id wrong"),
    ("ImageToBigError", 0x6E, "image body size to big"),
    ("ImageHeadToBigError", 0x6F, "image head size to big"),
    ("PreambleNoRspErr", 0x70, "preamble no response"),
    ("CommandMissMatchErr", 0x80, "command  mismatch "),
    ("CommandIDError", 0x81, "command id error "),
    ("CmdParaError", 0x82, "cmd para error"),
    ("CmdUpLayerBreakError", 0x83, "connection break"),
    ("CmdLowLayerDiscardError", 0x84, "cmd low layer discard"),
    ("CmdCurLayerPostCmdError", 0x85, "cmd cur layer post cmd err"),
    ("UnknownImageError", 0x98, "unknown image error"),
    ("DownloadBreakError", 0x99, "download break"),
    ("LenCrcCheckError", 0x9B, "len of msg crc check fail"),
    ("CrcCheckError", 0x9A, "msg crc check fail"),
    ("SequenceCheckError", 0x9C, "sequence check fail"),
    ("UartReadWriteTimeOutErr", 0x9E, "uart read or write timeout"),
    ("RspDataLenErr", 0xA0, "response data len error"),
    ("MsgMaxCntErr", 0xA1, "receive response timeout or error"),
    ("SECDldCtxBurnForbidError", 0xDD, "security download context burn area forbidden error"),
    ("SECDldCtxEraseForbidError", 0xDE, "security download context erase area forbidden error"),
    ("SECDldCtxCreatStatError", 0xDF, "security download context creat status error"),
    ("LPCTurnSecDldEFuseChkError", 0x303, "SecurityBootEn not enabled now, not allow to turn sec dld"),
    ("FileNotExistErr", 0x1000, "file not exist"),
    ("FileCheckErr", 0x1001, "file check error"),
    ("ImageSizeErr", 0x1002, "image size error"),
    ("RomVerNotMatchErr", 0x1003, "Rom version not match error"),
    ("ChineseCharsErr", 0x1004, "string contain chinese error"),
    ("RunTmCtlParaVerifyErr", 0x1005, "Runtime  control para verify error"),
    ("ForcedFlexFLNotExistErr", 0x1006, "Flexfile lost"),
    ("ComOpenFailErr", 0x1010, "com open fail"),
    ("AgentBootSyncErr", 0x1011, "connection sync fail"),
    ("AgNotSyncInvRstErr", 0x1012, "agentboot not sync yet"),
    ("AssSndComOpenFailErr", 0x1013, "assist com open fail"),
    ("AssSndComCmdFailErr", 0x1014, "assist com cmd fail"),
    ("AssSndComAgSyncStatErr", 0x1015, "assist com cmd not allowed when agentboot sync stat"),
    ("BootTipsDetFailErr", 0x1030, "BootTipsDet fail"),
    ("BootSyncDetFailErr", 0x1031, "BootSyncDet fail"),
    ("BootSyncDetTrigRspErr", 0x1032, "BootSyncDetTrigRspErr error"),
    ("BootSyncDetTrigExceptErr", 0x1033, ""),
    ("SecDldAgVerifyError", 0x106C, "sec ag local verify fail"),
    ("ForbidBurnBl1ImgErr", 0x10C0, "forbid burn image bootloader1 error"),
    ("LPBl1CSecDldCtxCmnErr", 0x10D0, "security download context common error"),
    ("LPCTurnSecDldNotAllow", 0x10D1,
     "connect peer ue is in secure download activated mode, can't be turn to secure download once more"),
    ("LPCmdRealCIDNotSetErr", 0x10DD, "LPC command send not allow before real cid setted"),
    ("LPCmdNotNegotitatedErr", 0x10DE, "LPC command send not allow before negotitated"),
    ("SECDldCtxNegoNotSucError", 0x10DF, "Sec download context negociate not success"),
    ("PkgExtractErr", 0x1100, "Package extract error"),
    ("PkgPathNotExistErr", 0x1101, "Package not exist error"),
    ("PkgChkExtNotPassErr", 0x1102, "Package check extraced not passed error"),
    ("PkgChkExtNeedReloadErr", 0x1103, "Package check extraced need reload error"),
    ("PkgPathBroadCastErr", 0x1110, ""),
    ("PkgOFmtUsingCfgForPkgNFmtErr", 0x1123,
     "Old format package can't use a configuration file for new format package."),
    ("PkgNFmtCargNotExistErr", 0x1124, "Load parameter failed, pkgarg not found in a new format package."),
    ("PkgOFmtCargExistErr", 0x1125, "Load parameter failed, pkgarg found in a old format package."),
    ("PkgIniCfgRegenStateErr", 0x1126, ""),
    ("PkgRegenPathNotCfgErr", 0x1127, "Package regenerate target directory not configured error."),
    ("PkgBwdCfgRestoreDisabledErr", 0x1128, "Package backward config restore disabled error."),
    ("PkgProdSelectNotFindError", 0x1129, "Package selected product not found error."),
    ("OptStorNotSupErr", 0x1200, "optional storage not support error"),
    ("CreateLineFailError", 0x2000, "create line fail"),
    ("LineNotExistError", 0x2001, "line does not exist"),
    ("LineNoNumError", 0x2002, "line number too large"),
    ("LineBusyError", 0x2003, "line busy"),
    ("LineExceptError", 0x2004, "line except"),
    ("LineParaPortCorruptError", 0x2005, "para line  port corrupt error"),
    ("SecBurnAddrCorruptError", 0x2100,
     "Burn address of secure head binary file error, not match burnaddr from package"),
    ("UnknownExceptError", 0x3000, "UnknownExceptError error"),
]

# The other constants, in the order the module binds them (the three
# replaceable flash-window values are read separately).
CONSTANTS_BEFORE = [
    ("gdldidle", 0), ("gdldstart", 1), ("gdldsuccess", 2), ("gdldfail", 3), ("gdldskip", 4),
    ("gdldfailsyning", 11), ("gdldfailsynsuc", 12), ("gdldfailsynfail", 13),
    ("gMaxDldFileNum", 20), ("gMaxPkgFlxNum", 20), ("gMaxXPKGDNum", 50), ("gMaxLineNum", 32),
    ("StorFrDefCfgVal", 0), ("StorFrIniCfgSrc", 1), ("StorFrPrCfgSrc", 2),
    ("SynIniCfgBinsDrawFromPkg", 0), ("SynPkgBinsRegenIniCfgFile", 1),
    ("PkgInitialNoChgStateStrV", "initial_no_change"), ("PkgBwdRegenedStateStrV", "backward_restored"),
    ("PkgFwdRegenedStateStrV", "forward_regened"),
    ("PkgInitialNoChgStateIntV", 0), ("PkgBwdRegenedStateIntV", 1), ("PkgFwdRegenedStateIntV", 2),
    ("CPFlashDefSize1M", 0x100000), ("APFlashBaseAddr", 0x800000),
    ("StorIdLegacy", 0), ("StorIdApFlash", 0xE0), ("StorIdCpFlash", 0xE1), ("StorIdForExt", 0xEF),
    ("StorTpStrLegacy", "mem"), ("StorTpStrAp", "ap_flash"), ("StorTpStrCp", "cp_flash"),
    ("TestProtocolMagic", "mode_qx"),
]
CONSTANTS_AFTER = [
    ("MaxFilterExplicitCom", 5), ("FilterTypeEmbedUsb", 1), ("FilterTypeExternCom", 2),
    ("FilterTypeExplicitCom", 4),
    ("AutoTermMdNone", 0), ("AutoTermMdReset", 1), ("AutoTermMdPwrOff", 2), ("AutoTermMdRstDldBoot", 3),
    ("AgTermMdReset", 0), ("AgTermMdPwrOff", 1), ("AgTermMdRstDldBoot", 2),
    ("ConnPeerInstUnknown", 0), ("ConnPeerInstBrom", 1), ("ConnPeerInstBl1ro", 2),
]

INITIAL_WINDOWS = (0x400000, 0x100000, 0x8800000)


def make_args(ap, cp, base):
    a = Tessary.Args()
    a.ap_flash_size, a.cp_flash_size, a.cp_flash_base_addr = ap, cp, base
    return a


@pytest.fixture
def initial_windows():
    Tessary.ConstUpdateFromCfg(make_args(*INITIAL_WINDOWS))
    yield
    Tessary.ConstUpdateFromCfg(make_args(*INITIAL_WINDOWS))


def test_constants_and_codes_in_module_order():
    expected = CONSTANTS_BEFORE + [(n, v) for n, v, _ in RESULT_CODES] + CONSTANTS_AFTER
    for name, value in expected:
        got = getattr(Tessary, name)
        assert got == value and type(got) is type(value), name
    names = [n for n in vars(Tessary) if n in dict(expected)]
    assert names == [n for n, _ in expected]
    # The star-imported build information is there as well.
    assert isinstance(Tessary.LibVersion, str) and Tessary.LibVersion


def test_result_code_texts():
    for name, value, text in RESULT_CODES:
        assert Tessary.GetErrorInfo(value) == text, name
        assert Tessary.GetErrorInfo(getattr(Tessary, name)) == text, name


@pytest.mark.parametrize("arg, text", [
    (0, ""), (1, ""), (0x9D, ""), (0x1034, ""), (0xFFFFFFFF, ""), (-2, ""), (2 ** 80, ""),
    (0x2003, "line busy"),
    (True, ""), (False, ""),
    (2.0, "parameter error"), (4096.0, "file not exist"), (2.5, ""), (1e300, ""), (float("nan"), ""),
    (float("inf"), ""), ("2", ""), (b"\x02", ""), (None, ""), ([2], ""), (object(), ""),
    # the host's equality decides, whatever the kind
    (Fraction(2), "parameter error"), (Decimal("4096"), "file not exist"), (complex(2, 0), "parameter error"),
    (Fraction(5, 2), ""),
])
def test_error_info_of_host_values(arg, text):
    assert Tessary.GetErrorInfo(arg) == text


class _EqualsBusy:
    def __eq__(self, other):
        return other == Tessary.LineBusyError


class _EqualityFails:
    def __eq__(self, other):
        raise ArithmeticError("no equality")


def test_error_info_asks_the_arguments_own_equality():
    assert Tessary.GetErrorInfo(_EqualsBusy()) == "line busy"
    with pytest.raises(ArithmeticError, match="no equality"):
        Tessary.GetErrorInfo(_EqualityFails())


def test_error_info_takes_one_positional_argument():
    for call in (lambda: Tessary.GetErrorInfo(), lambda: Tessary.GetErrorInfo(2, 3),
                 lambda: Tessary.GetErrorInfo(errno=2)):
        with pytest.raises(TypeError):
            call()


def test_window_update_is_seen_by_every_module(initial_windows):
    assert Tessary.ConstUpdateFromCfg(make_args(*INITIAL_WINDOWS)) == 0
    assert Sallow.GetStorIdFromLNA(0x8800000, 0x200000) == 0
    assert Tessary.ConstUpdateFromCfg(make_args(0x200000, 0x200000, 0x8800000)) == 3
    assert (Tessary.APFlashMaxSize, Tessary.CPFlashMaxSize, Tessary.CPFlashBaseAddr) == (0x200000, 0x200000, 0x8800000)
    assert Sallow.GetStorIdFromLNA(0x8800000, 0x200000) == Tessary.StorIdCpFlash
    assert Sallow.GetStorIdFromLNA(0x800000, 0x200001) == Tessary.StorIdLegacy
    assert Tessary.ConstUpdateFromCfg(make_args(0x200000, 0x200000, 0x9000000)) == 4
    assert Sallow.GetOffstFromLNA(Tessary.StorIdCpFlash, 0x9000010) == 0x10
    assert Tessary.ConstUpdateFromCfg(make_args(*INITIAL_WINDOWS)) == 7
    assert Tessary.APFlashMaxSize == 0x400000
    assert {"APFlashMaxSize", "CPFlashMaxSize", "CPFlashBaseAddr"} <= set(dir(Tessary))
    with pytest.raises(AttributeError):
        Tessary.NoSuchConstant


def test_args_record_is_shared_by_the_modules():
    a = Tessary.Args()
    assert (a.ap_flash_size, a.cp_flash_size, a.cp_flash_base_addr) == INITIAL_WINDOWS
    assert (a.curve_type, a.use_key_union, a.pemfiletype_str) == ("curve_256", 0, "encry_pem")
    assert a.input is None and a.tTransPara is None and a.opt_storage_list == ""
    assert Sallow.CheckOptStorCpFlashSup(a) == 0
    a.opt_storage_list = "EF,cp_flash"
    assert Sallow.CheckOptStorCpFlashSup(a) == 1
    a.opt_storage_list = None  # absent
    assert Sallow.CheckOptStorCpFlashSup(a) == 0
    assert Ferrit.GetPrRunTmCtlPara(a, Ferrit.PrRunTmCtlParaCls()) == Tessary.ParameterError


@pytest.mark.parametrize("module", ["Ferrit", "Osmund"])
def test_run_time_control_on_a_host_record(module):
    """GetPrRunTmCtlPara on a namespace: no tTransPara is ParameterError with
    the record untouched; a transfer record is read as from a Tessary.Args."""
    import importlib
    get = importlib.import_module(module).GetPrRunTmCtlPara
    msg = Ferrit.PrRunTmCtlParaCls()
    assert get(types.SimpleNamespace(), msg) == Tessary.ParameterError
    assert msg.GetRunTmCtlEn() == 0 and msg.to_bytes() == b""
    trans = Tessary.TransParaClass()
    asso = trans.GetAssoPara()
    asso.pr_runtime_ctrl_en, asso.chip_ctl_para_en, asso.ap_flash_size = 1, 1, 0x400000
    packed = []
    for record in (types.SimpleNamespace(tTransPara=trans), Tessary.Args()):
        record.tTransPara = trans
        msg = Ferrit.PrRunTmCtlParaCls()
        assert get(record, msg) == 0 and msg.GetRunTmCtlEn() == 1
        packed.append(msg.to_bytes())
    assert packed[0] == packed[1] != b""
    with pytest.raises(TypeError):
        get(types.SimpleNamespace(), None)


@pytest.mark.parametrize("module", ["Sallow", "Torvane"])
def test_cp_flash_test_on_a_host_record(module):
    """Both modules' CheckOptStorCpFlashSup read any record by its attribute."""
    import importlib
    check = importlib.import_module(module).CheckOptStorCpFlashSup
    assert check(types.SimpleNamespace()) == 0  # absent: no CP flash
    assert check(types.SimpleNamespace(opt_storage_list="EF,cp_flash")) == 1
    assert check(types.SimpleNamespace(opt_storage_list="ap_flash")) == 0
    with pytest.raises(TypeError):
        check(types.SimpleNamespace(opt_storage_list=5))
    a = Tessary.Args()
    a.opt_storage_list = "cp_flash"
    assert check(a) == 1


def test_storage_functions_on_host_values():
    assert Sallow.ModName == "StorLib"
    assert Sallow.GetStorIdByStr(0xE0) == 0 and Sallow.GetStorIdByStr(None) == 0
    assert Sallow.GetStorIdByStr("cp_flash") == 0xE1
    s = Sallow.StorResClass()
    assert (s.name, s.base_lna, s.base_size) == ("", 0, 0)
    s.name, s.base_lna, s.base_size = "EFID01", 0x1000000, 0x100000
    assert (s.GetBaseLNA(), s.GetSize()) == (0x1000000, 0x100000)
    assert Sallow.ChkExtStorObjAreaLegal(ext_stor_obj=s, lna_addr=0x1000000, maxsz=0x100000) == 1
    assert Sallow.ChkExtStorObjAreaLegal(None, 0x1000000, 1) == 0
    assert Sallow.ChkExtStorObjAreaLegal("EF", 0x1000000, 1) == 0
    assert Sallow.GetExtStorObjOffstFrLNA(s, lna_addr=0x1100000) == 0x100000
    assert Sallow.GetExtStorObjOffstFrLNA(object(), 0x1000000) == -1
    assert Sallow.GetLNAFrExtStorOffst(stor_res=s, offst=4) == 0x1000004
    assert Sallow.GetLNAFromStorOffst(stor_type="ap_flash", offst=0x10) == 0x800010
    with pytest.raises(TypeError):
        Sallow.GetStorIdFromLNA("0x800000", 1)
    with pytest.raises(TypeError):
        Sallow.GetStorStrById(StorTpId=0)  # one-argument operations are positional


def test_storage_lines_reach_the_log():
    script = ("import Sallow\n"
              "s = Sallow.StorResClass(); s.name = 'EF'; s.base_lna = 0x1000000; s.base_size = 0x100000\n"
              "Sallow.ChkExtStorObjAreaLegal(s, 0x1100000, 1)\n"
              "Sallow.GetExtStorObjOffstFrLNA(s, 0x1000010)\n")
    env = dict(os.environ, FLASH_LOG_LEVEL="debug")
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True).stderr
    lines = out.splitlines()
    assert len(lines) == 2, out
    assert lines[0].endswith(
        "[StorLib] ERROR ChkExtStorObjAreaLegal 0,  stor EF (1000000, 1100000), lna_addr 1100000 out of range")
    assert lines[1].endswith("[StorLib] DEBUG GetExtStorObjOffstFrLNA 0x10")


def chip_bytes(verify, cp_mb, ap_mb):
    return struct.pack("<BBBB", 0x20, 2, (verify & 1) + ((cp_mb & 0x7F) << 1), ap_mb)


def board_bytes(vol, need, gpio, level, freq):
    return struct.pack("<BBBBB", 0x21, 3, vol, (need & 1) + ((level & 1) << 1) + ((freq & 1) << 2), gpio)


def test_message_bytes_against_struct():
    sizes = [(0x400000, 0x100000), (0x180000, 0x8000000), (0xFF00000, 0x7F00000), (0, 0)]
    for (ap, cp), verify, chip_en, board_en, (vol, need, gpio, level, freq) in itertools.product(
            sizes, (0, 1, 3), (0, 1, 2, 3), (0, 1), [(0, 0, 0, 1, 0), (1, 1, 5, 0, 3), (255, 3, 255, 2, 1)]):
        trans = Tessary.TransParaClass()
        asso = trans.GetAssoPara()
        asso.pr_runtime_ctrl_en = 1
        asso.chip_ctl_para_en, asso.board_ctl_para_en = chip_en, board_en
        asso.ap_flash_size, asso.cp_flash_size, asso.verify_flash_size_need = ap, cp, verify
        asso.io_vol_18_or_33, asso.ext_flash_pwrctl_need, asso.ext_flash_pwrctl_gpio = vol, need, gpio
        asso.ext_flash_pctlgpio_lvl, asso.ext_flash_freq_seq = level, freq
        args = Tessary.Args()
        args.tTransPara = trans
        msg = Ferrit.PrRunTmCtlParaCls()
        assert Ferrit.GetPrRunTmCtlPara(args, msg) == 0
        expected = b""
        if chip_en & 1:
            expected += chip_bytes(verify, cp >> 20, ap >> 20)
        if board_en & 1:
            expected += board_bytes(vol, need, gpio, level, freq)
        assert msg.to_bytes() == expected
        assert msg.GetRunTmCtlEn() == 1


def test_message_records_are_shared_and_checked():
    msg = Ferrit.PrRunTmCtlParaCls()
    chip = msg.GetChipCtl()
    chip.SetAPFlhSize(4)
    assert msg.tChipCtlPara.ApFlhSz == 4  # the owned element itself, not a copy
    msg.GetBoardCtl().GetExfFlhDldCtl().SetExtFlhDldCtl(1, 5, 0)
    assert msg.tBoardCtlPara.tExfFlhDldCtlIE.ExtFlhPwrCtlGpio == 5
    assert chip.Lenth == 0
    msg.SetChipCtlParaEn(1)
    assert msg.to_bytes()[:2] == b"\x20\x02" and chip.Lenth == 2
    chip.SetAPFlhSize(256)
    with pytest.raises(OverflowError):
        msg.to_bytes()
    del msg
    assert chip.ApFlhSz == 256  # an element outlives a dropped reference to its message

    for reply, verdict in [(b"\x07\0\0\0", 0), (b"\x06\0\0\0", Tessary.RunTmCtlParaVerifyErr),
                           (b"\x01", Tessary.ParameterError), (b"", Tessary.ParameterError),
                           (b"\x01\0\0\0\0", Tessary.ParameterError)]:
        r = Ferrit.PrRunTmCtlResultCls()
        r.from_bytes(reply)
        assert r.VerifyPrRunTmCtlRst() == verdict, reply
    assert Ferrit.ModName == "Ferrit"
