/*
 * Keeps the three replaceable flash-window values of the process and the constant tables of result
 * codes and named constants. ConstUpdateFromCfg writes the window values, and the getters and
 * PublishedFlashWindows read them back, so later readers see the new configuration. The tables are
 * built at compile time: make_constants copies the result codes between two lists of other
 * constants, and static_asserts check the code table's size and the uniqueness of its values.
 * GetErrorInfo looks a text up by scanning that table through ErrorInfoWhere.
 */
#include "common/tessary.h"
#include "common/error_info.h"

#include <array>
#include <atomic>

#include "args/defaults.h"

namespace tessary {

using args::PkgBwdRegenedStateIntV;
using args::PkgBwdRegenedStateStrV;
using args::PkgFwdRegenedStateIntV;
using args::PkgFwdRegenedStateStrV;
using args::PkgInitialNoChgStateIntV;
using args::PkgInitialNoChgStateStrV;
using args::StorFrDefCfgVal;
using args::StorFrIniCfgSrc;
using args::StorFrPrCfgSrc;
using args::StorTpStrAp;
using args::StorTpStrCp;

namespace {

// The replaceable flash-window values, shared by every module of the process.
// Initial values: AP kDefaultApFlashSize (0x400000) bytes, CP 0x100000 bytes from 0x8800000.
std::atomic<int64_t> g_ap_flash_max_size{args::kDefaultApFlashSize};
// The same number as CPFlashDefSize1M, but this one can be replaced at run time while that
// constant stays.
std::atomic<int64_t> g_cp_flash_max_size{0x100000};
std::atomic<int64_t> g_cp_flash_base_addr{0x8800000};

// Replaces `current` by `value` when they differ; true when it did.
bool replace(std::atomic<int64_t>& current, int64_t value) {
  // exchange stores the value and returns the old one in a single atomic step, so no other thread
  // can slip in between the write and the comparison. An equal value is written again, which
  // changes nothing, and yields false.
  return current.exchange(value) != value;
}

// Takes the name from the identifier itself, so the name in the table cannot drift from the
// constant it stands for.
#define CODE(name, text) ResultCode{#name, name, text}
// ResultCodes() and Constants() expose this order, so moving an entry changes what their readers
// see. The table is not sorted by value: LenCrcCheckError (0x9B) stands before CrcCheckError
// (0x9A), so a binary search would not work here.
constexpr std::array kResultCodes{
    CODE(ParameterError, "parameter error"),
    CODE(SpiReadErr, "flash read fail"),
    CODE(SpiWriteErr, "flash write fail"),
    CODE(SpiEraseErr, "flash erase fail"),
    CODE(SpiVerifyErr, "flash verify fail"),
    CODE(StorRDIDError, "storage read id fail"),
    CODE(UnknownExtStorError, "unknown ext storage error"),
    CODE(InvalidUpgCtrlError, ""),
    CODE(InvalidHeadKeyHashError,
         "image head verify failed, calculated hashv does not equal to hashih in image head"),
    CODE(InvalidBodyKeyHashError,
         "image body verify failed, calculated hash does not equal to hash in image head"),
    CODE(InvalidEcdsaVerifyError, "image verify failed with ecdsa algroithm"),
    CODE(IHNotFound, "image head id wrong"),
    CODE(ImageToBigError, "image body size to big"),
    CODE(ImageHeadToBigError, "image head size to big"),
    CODE(PreambleNoRspErr, "preamble no response"),
    CODE(CommandMissMatchErr, "command  mismatch "),
    CODE(CommandIDError, "command id error "),
    CODE(CmdParaError, "cmd para error"),
    CODE(CmdUpLayerBreakError, "connection break"),
    CODE(CmdLowLayerDiscardError, "cmd low layer discard"),
    CODE(CmdCurLayerPostCmdError, "cmd cur layer post cmd err"),
    CODE(UnknownImageError, "unknown image error"),
    CODE(DownloadBreakError, "download break"),
    CODE(LenCrcCheckError, "len of msg crc check fail"),
    CODE(CrcCheckError, "msg crc check fail"),
    CODE(SequenceCheckError, "sequence check fail"),
    CODE(UartReadWriteTimeOutErr, "uart read or write timeout"),
    CODE(RspDataLenErr, "response data len error"),
    CODE(MsgMaxCntErr, "receive response timeout or error"),
    CODE(SECDldCtxBurnForbidError, "security download context burn area forbidden error"),
    CODE(SECDldCtxEraseForbidError, "security download context erase area forbidden error"),
    CODE(SECDldCtxCreatStatError, "security download context creat status error"),
    CODE(LPCTurnSecDldEFuseChkError, "SecurityBootEn not enabled now, not allow to turn sec dld"),
    CODE(FileNotExistErr, "file not exist"),
    CODE(FileCheckErr, "file check error"),
    CODE(ImageSizeErr, "image size error"),
    CODE(RomVerNotMatchErr, "Rom version not match error"),
    CODE(ChineseCharsErr, "string contain chinese error"),
    CODE(RunTmCtlParaVerifyErr, "Runtime  control para verify error"),
    CODE(ForcedFlexFLNotExistErr, "Flexfile lost"),
    CODE(ComOpenFailErr, "com open fail"),
    CODE(AgentBootSyncErr, "connection sync fail"),
    CODE(AgNotSyncInvRstErr, "agentboot not sync yet"),
    CODE(AssSndComOpenFailErr, "assist com open fail"),
    CODE(AssSndComCmdFailErr, "assist com cmd fail"),
    CODE(AssSndComAgSyncStatErr, "assist com cmd not allowed when agentboot sync stat"),
    CODE(BootTipsDetFailErr, "BootTipsDet fail"),
    CODE(BootSyncDetFailErr, "BootSyncDet fail"),
    CODE(BootSyncDetTrigRspErr, "BootSyncDetTrigRspErr error"),
    CODE(BootSyncDetTrigExceptErr, ""),
    CODE(SecDldAgVerifyError, "sec ag local verify fail"),
    CODE(ForbidBurnBl1ImgErr, "forbid burn image bootloader1 error"),
    CODE(LPBl1CSecDldCtxCmnErr, "security download context common error"),
    CODE(LPCTurnSecDldNotAllow,
         "connect peer ue is in secure download activated mode, can't be turn to secure download once more"),
    CODE(LPCmdRealCIDNotSetErr, "LPC command send not allow before real cid setted"),
    CODE(LPCmdNotNegotitatedErr, "LPC command send not allow before negotitated"),
    CODE(SECDldCtxNegoNotSucError, "Sec download context negociate not success"),
    CODE(PkgExtractErr, "Package extract error"),
    CODE(PkgPathNotExistErr, "Package not exist error"),
    CODE(PkgChkExtNotPassErr, "Package check extraced not passed error"),
    CODE(PkgChkExtNeedReloadErr, "Package check extraced need reload error"),
    CODE(PkgPathBroadCastErr, ""),
    CODE(PkgOFmtUsingCfgForPkgNFmtErr,
         "Old format package can't use a configuration file for new format package."),
    CODE(PkgNFmtCargNotExistErr, "Load parameter failed, pkgarg not found in a new format package."),
    CODE(PkgOFmtCargExistErr, "Load parameter failed, pkgarg found in a old format package."),
    CODE(PkgIniCfgRegenStateErr, ""),
    CODE(PkgRegenPathNotCfgErr, "Package regenerate target directory not configured error."),
    CODE(PkgBwdCfgRestoreDisabledErr, "Package backward config restore disabled error."),
    CODE(PkgProdSelectNotFindError, "Package selected product not found error."),
    CODE(OptStorNotSupErr, "optional storage not support error"),
    CODE(CreateLineFailError, "create line fail"),
    CODE(LineNotExistError, "line does not exist"),
    CODE(LineNoNumError, "line number too large"),
    CODE(LineBusyError, "line busy"),
    CODE(LineExceptError, "line except"),
    CODE(LineParaPortCorruptError, "para line  port corrupt error"),
    CODE(SecBurnAddrCorruptError,
         "Burn address of secure head binary file error, not match burnaddr from package"),
    CODE(UnknownExceptError, "UnknownExceptError error"),
};
#undef CODE

// INT leaves text_value null and TEXT sets int_value to 0. Tell the two kinds apart by text_value,
// since 0 is also a real number here, for example gdldidle.
#define INT(name) NamedConst{#name, name, nullptr}
#define TEXT(name) NamedConst{#name, 0, name}
// Joins three lists into one array: the constants before the result codes, the codes themselves,
// and the constants after them. A new constant goes into head or tail at the place where it should
// be bound; a new result code goes into kResultCodes and arrives here by itself.
constexpr auto make_constants() {
  constexpr std::array head{
      INT(gdldidle), INT(gdldstart), INT(gdldsuccess), INT(gdldfail), INT(gdldskip),
      INT(gdldfailsyning), INT(gdldfailsynsuc), INT(gdldfailsynfail),
      INT(gMaxDldFileNum), INT(gMaxPkgFlxNum), INT(gMaxXPKGDNum), INT(gMaxLineNum),
      INT(StorFrDefCfgVal), INT(StorFrIniCfgSrc), INT(StorFrPrCfgSrc),
      INT(SynIniCfgBinsDrawFromPkg), INT(SynPkgBinsRegenIniCfgFile),
      TEXT(PkgInitialNoChgStateStrV), TEXT(PkgBwdRegenedStateStrV), TEXT(PkgFwdRegenedStateStrV),
      INT(PkgInitialNoChgStateIntV), INT(PkgBwdRegenedStateIntV), INT(PkgFwdRegenedStateIntV),
      INT(CPFlashDefSize1M), INT(APFlashBaseAddr),
      INT(StorIdLegacy), INT(StorIdApFlash), INT(StorIdCpFlash), INT(StorIdForExt),
      TEXT(StorTpStrLegacy), TEXT(StorTpStrAp), TEXT(StorTpStrCp),
      TEXT(TestProtocolMagic),
  };
  // These follow the result codes, which is why they are not part of head.
  constexpr std::array tail{
      INT(MaxFilterExplicitCom), INT(FilterTypeEmbedUsb), INT(FilterTypeExternCom),
      INT(FilterTypeExplicitCom),
      INT(AutoTermMdNone), INT(AutoTermMdReset), INT(AutoTermMdPwrOff), INT(AutoTermMdRstDldBoot),
      INT(AgTermMdReset), INT(AgTermMdPwrOff), INT(AgTermMdRstDldBoot),
      INT(ConnPeerInstUnknown), INT(ConnPeerInstBrom), INT(ConnPeerInstBl1ro),
  };
  // The length comes from the three lists, so it follows when one of them grows: 33 + 78 + 14 =
  // 125 entries now. head and tail are constexpr so that their sizes can be used as a template
  // argument.
  std::array<NamedConst, head.size() + kResultCodes.size() + tail.size()> all{};
  size_t i = 0;
  // The index i runs on through all three loops: head fills 0 to 32, the result codes 33 to 110,
  // tail 111 to 124.
  for (const auto& c : head) all[i++] = c;
  // The message is left out on purpose of the type: a non-null text_value would mark the code as a
  // text constant. The messages stay reachable through ResultCodes().
  for (const auto& c : kResultCodes) all[i++] = NamedConst{c.name, c.value, nullptr};
  for (const auto& c : tail) all[i++] = c;
  return all;
}
#undef INT
#undef TEXT
// constexpr forces the join to happen at compile time. The array has static storage and its names
// point to string literals, so the spans handed out stay valid for the whole run.
constexpr auto kConstants = make_constants();

// Must be raised or lowered together with the table, so an entry lost or added by accident stops
// the build.
static_assert(kResultCodes.size() == 78);
// Compares each pair once; j starts at i + 1 so that no entry is compared with itself. For 78
// codes that is 78 * 77 / 2 = 3003 comparisons, all at compile time.
constexpr bool values_unique() {
  for (size_t i = 0; i < kResultCodes.size(); ++i)
    for (size_t j = i + 1; j < kResultCodes.size(); ++j)
      if (kResultCodes[i].value == kResultCodes[j].value) return false;
  return true;
}
// Unique values make the first match the only one, whatever the order of comparison.
static_assert(values_unique());

}  // namespace

int64_t APFlashMaxSize() { return g_ap_flash_max_size.load(); }
int64_t CPFlashMaxSize() { return g_cp_flash_max_size.load(); }
int64_t CPFlashBaseAddr() { return g_cp_flash_base_addr.load(); }

// Three separate loads, in the field order of FlashWindowCfg. They belong to one configuration as
// long as no ConstUpdateFromCfg runs between them.
FlashWindowCfg PublishedFlashWindows() { return {APFlashMaxSize(), CPFlashMaxSize(), CPFlashBaseAddr()}; }

int64_t ConstUpdateFromCfg(const FlashWindowCfg& cfg) {
  // Each bit is added at most once, so the sum equals a bitwise or. If the AP size and the CP base
  // differ, the result is 1 + 4 = 5; a second call with the same record then returns 0, unless
  // another caller changed a value in between.
  int64_t updated = 0;
  if (replace(g_ap_flash_max_size, cfg.ap_flash_size)) updated += UpdatedAPFlashMaxSize;
  if (replace(g_cp_flash_max_size, cfg.cp_flash_size)) updated += UpdatedCPFlashMaxSize;
  if (replace(g_cp_flash_base_addr, cfg.cp_flash_base_addr)) updated += UpdatedCPFlashBaseAddr;
  return updated;
}

// A view of the static table, not a copy; the caller has nothing to free.
std::span<const ResultCode> ResultCodes() { return kResultCodes; }
std::span<const NamedConst> Constants() { return kConstants; }

// The caller supplies the comparison, so a code need not be an int64_t on its side. equals gets
// the values in table order and is not called again after its first true. It must hold a callable,
// because calling an empty std::function throws.
std::string ErrorInfoWhere(const std::function<bool(int64_t)>& equals) {
  for (const auto& c : kResultCodes)
    if (equals(c.value)) return std::string(c.text);
  return "";
}

std::string GetErrorInfo(int64_t code) {
  // For 0x31 the scan tries 0x2 and 0x30, then matches SpiWriteErr and returns "flash write fail".
  // Code 0 has no entry, so it runs through the whole table.
  return ErrorInfoWhere([code](int64_t value) { return value == code; });
}

}  // namespace tessary
