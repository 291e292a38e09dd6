#pragma once
// The system's shared vocabulary: download states, limits, flash windows,
// storage identifiers, port filters, terminal modes and the result codes with
// their texts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "args/record_values.h"

namespace tessary {

// Download states of one image.
inline constexpr int64_t gdldidle = 0;
inline constexpr int64_t gdldstart = 1;
inline constexpr int64_t gdldsuccess = 2;
inline constexpr int64_t gdldfail = 3;
inline constexpr int64_t gdldskip = 4;
inline constexpr int64_t gdldfailsyning = 0xB;
inline constexpr int64_t gdldfailsynsuc = 0xC;
inline constexpr int64_t gdldfailsynfail = 0xD;

// Limits.
inline constexpr int64_t gMaxDldFileNum = 20;
inline constexpr int64_t gMaxPkgFlxNum = 20;
inline constexpr int64_t gMaxXPKGDNum = 50;
inline constexpr int64_t gMaxLineNum = 32;

// How a package's images reach the configuration.
inline constexpr int64_t SynIniCfgBinsDrawFromPkg = 0;
inline constexpr int64_t SynPkgBinsRegenIniCfgFile = 1;

// Flash windows. The AP base and the default CP size never change; the AP
// size, the CP size and the CP base are process-wide values that
// ConstUpdateFromCfg replaces: read them through the functions below at the
// moment of use, never keep a copy.
inline constexpr int64_t CPFlashDefSize1M = 0x100000;
inline constexpr int64_t APFlashBaseAddr = 0x800000;

int64_t APFlashMaxSize();
int64_t CPFlashMaxSize();
int64_t CPFlashBaseAddr();

// Bits of ConstUpdateFromCfg's result.
inline constexpr int64_t UpdatedAPFlashMaxSize = 1;
inline constexpr int64_t UpdatedCPFlashMaxSize = 2;
inline constexpr int64_t UpdatedCPFlashBaseAddr = 4;

// The three window values a configuration gives.
struct FlashWindowCfg {
  int64_t ap_flash_size;
  int64_t cp_flash_size;
  int64_t cp_flash_base_addr;
};

// Replaces each window value that differs from the configured one, in the
// order AP size, CP size, CP base; returns the bit set of what was replaced
// (0 when nothing changed).
int64_t ConstUpdateFromCfg(const FlashWindowCfg& cfg);
// The three values as they are now.
FlashWindowCfg PublishedFlashWindows();

// Storage identifiers and type texts.
inline constexpr int64_t StorIdLegacy = 0;
inline constexpr int64_t StorIdApFlash = 0xE0;
inline constexpr int64_t StorIdCpFlash = 0xE1;
inline constexpr int64_t StorIdForExt = 0xEF;
inline constexpr char StorTpStrLegacy[] = "mem";  // the flash texts: args/record_values.h

// Protocol test switch: fault injection runs only when TestProtocol equals it.
inline constexpr char TestProtocolMagic[] = "mode_qx";

// Result codes. 0 is success and has no name.
inline constexpr int64_t ParameterError = 0x2;
inline constexpr int64_t SpiReadErr = 0x30;
inline constexpr int64_t SpiWriteErr = 0x31;
inline constexpr int64_t SpiEraseErr = 0x32;
inline constexpr int64_t SpiVerifyErr = 0x33;
inline constexpr int64_t StorRDIDError = 0x3E;
inline constexpr int64_t UnknownExtStorError = 0x3F;
inline constexpr int64_t InvalidUpgCtrlError = 0x69;
inline constexpr int64_t InvalidHeadKeyHashError = 0x6A;
inline constexpr int64_t InvalidBodyKeyHashError = 0x6B;
inline constexpr int64_t InvalidEcdsaVerifyError = 0x6C;
inline constexpr int64_t IHNotFound = 0x6D;
inline constexpr int64_t ImageToBigError = 0x6E;
inline constexpr int64_t ImageHeadToBigError = 0x6F;
inline constexpr int64_t PreambleNoRspErr = 0x70;
inline constexpr int64_t CommandMissMatchErr = 0x80;
inline constexpr int64_t CommandIDError = 0x81;
inline constexpr int64_t CmdParaError = 0x82;
inline constexpr int64_t CmdUpLayerBreakError = 0x83;
inline constexpr int64_t CmdLowLayerDiscardError = 0x84;
inline constexpr int64_t CmdCurLayerPostCmdError = 0x85;
inline constexpr int64_t UnknownImageError = 0x98;
inline constexpr int64_t DownloadBreakError = 0x99;
inline constexpr int64_t LenCrcCheckError = 0x9B;
inline constexpr int64_t CrcCheckError = 0x9A;
inline constexpr int64_t SequenceCheckError = 0x9C;
inline constexpr int64_t UartReadWriteTimeOutErr = 0x9E;
inline constexpr int64_t RspDataLenErr = 0xA0;
inline constexpr int64_t MsgMaxCntErr = 0xA1;
inline constexpr int64_t SECDldCtxBurnForbidError = 0xDD;
inline constexpr int64_t SECDldCtxEraseForbidError = 0xDE;
inline constexpr int64_t SECDldCtxCreatStatError = 0xDF;
inline constexpr int64_t LPCTurnSecDldEFuseChkError = 0x303;
inline constexpr int64_t FileNotExistErr = 0x1000;
inline constexpr int64_t FileCheckErr = 0x1001;
inline constexpr int64_t ImageSizeErr = 0x1002;
inline constexpr int64_t RomVerNotMatchErr = 0x1003;
inline constexpr int64_t ChineseCharsErr = 0x1004;
inline constexpr int64_t RunTmCtlParaVerifyErr = 0x1005;
inline constexpr int64_t ForcedFlexFLNotExistErr = 0x1006;
inline constexpr int64_t ComOpenFailErr = 0x1010;
inline constexpr int64_t AgentBootSyncErr = 0x1011;
inline constexpr int64_t AgNotSyncInvRstErr = 0x1012;
inline constexpr int64_t AssSndComOpenFailErr = 0x1013;
inline constexpr int64_t AssSndComCmdFailErr = 0x1014;
inline constexpr int64_t AssSndComAgSyncStatErr = 0x1015;
inline constexpr int64_t BootTipsDetFailErr = 0x1030;
inline constexpr int64_t BootSyncDetFailErr = 0x1031;
inline constexpr int64_t BootSyncDetTrigRspErr = 0x1032;
inline constexpr int64_t BootSyncDetTrigExceptErr = 0x1033;
inline constexpr int64_t SecDldAgVerifyError = 0x106C;
inline constexpr int64_t ForbidBurnBl1ImgErr = 0x10C0;
inline constexpr int64_t LPBl1CSecDldCtxCmnErr = 0x10D0;
inline constexpr int64_t LPCTurnSecDldNotAllow = 0x10D1;
inline constexpr int64_t LPCmdRealCIDNotSetErr = 0x10DD;
inline constexpr int64_t LPCmdNotNegotitatedErr = 0x10DE;
inline constexpr int64_t SECDldCtxNegoNotSucError = 0x10DF;
inline constexpr int64_t PkgExtractErr = 0x1100;
inline constexpr int64_t PkgPathNotExistErr = 0x1101;
inline constexpr int64_t PkgChkExtNotPassErr = 0x1102;
inline constexpr int64_t PkgChkExtNeedReloadErr = 0x1103;
inline constexpr int64_t PkgPathBroadCastErr = 0x1110;
inline constexpr int64_t PkgOFmtUsingCfgForPkgNFmtErr = 0x1123;
inline constexpr int64_t PkgNFmtCargNotExistErr = 0x1124;
inline constexpr int64_t PkgOFmtCargExistErr = 0x1125;
inline constexpr int64_t PkgIniCfgRegenStateErr = 0x1126;
inline constexpr int64_t PkgRegenPathNotCfgErr = 0x1127;
inline constexpr int64_t PkgBwdCfgRestoreDisabledErr = 0x1128;
inline constexpr int64_t PkgProdSelectNotFindError = 0x1129;
inline constexpr int64_t OptStorNotSupErr = 0x1200;
inline constexpr int64_t CreateLineFailError = 0x2000;
inline constexpr int64_t LineNotExistError = 0x2001;
inline constexpr int64_t LineNoNumError = 0x2002;
inline constexpr int64_t LineBusyError = 0x2003;
inline constexpr int64_t LineExceptError = 0x2004;
inline constexpr int64_t LineParaPortCorruptError = 0x2005;
inline constexpr int64_t SecBurnAddrCorruptError = 0x2100;
inline constexpr int64_t UnknownExceptError = 0x3000;

// Port filters.
inline constexpr int64_t MaxFilterExplicitCom = 5;
inline constexpr int64_t FilterTypeEmbedUsb = 1;
inline constexpr int64_t FilterTypeExternCom = 2;
inline constexpr int64_t FilterTypeExplicitCom = 4;

// What the chip does when the agent's work ends; the AgTermMd values count
// from 0.
inline constexpr int64_t AutoTermMdNone = 0;
inline constexpr int64_t AutoTermMdReset = 1;
inline constexpr int64_t AutoTermMdPwrOff = 2;
inline constexpr int64_t AutoTermMdRstDldBoot = 3;
inline constexpr int64_t AgTermMdReset = AutoTermMdReset - 1;
inline constexpr int64_t AgTermMdPwrOff = AutoTermMdPwrOff - 1;
inline constexpr int64_t AgTermMdRstDldBoot = AutoTermMdRstDldBoot - 1;

// Which program answered the boot-ROM download protocol.
inline constexpr int64_t ConnPeerInstUnknown = 0;
inline constexpr int64_t ConnPeerInstBrom = 1;
inline constexpr int64_t ConnPeerInstBl1ro = 2;

// One result code: its name, value and text ("" for the four codes without
// one).
struct ResultCode {
  std::string_view name;
  int64_t value;
  std::string_view text;
};

// Every result code in the order the module defines them.
std::span<const ResultCode> ResultCodes();

// The text of a result code, "" for success and for anything that is no code
// with a text.
std::string GetErrorInfo(int64_t code);

// A named constant of the module, for the bindings.
struct NamedConst {
  std::string_view name;
  int64_t int_value;
  const char* text_value;  // set for the text constants, else null
};

// The constants in the order the module binds them, result codes included,
// without the three replaceable flash-window values.
std::span<const NamedConst> Constants();

}  // namespace tessary
