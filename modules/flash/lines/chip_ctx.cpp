/*
 * Keeps three per-line states: the first-stage secure-download pair derived from the agent image's
 * signature, the security feedback of the chip, and the identity of the chip last caught. Loading
 * methods fill the states from the configuration, while the protocol side fills them through
 * feedback overrides that end in the setters here. The signature load also notes paths and
 * identifier in a RecordKept, which the Args wrappers copy back to the host. Chip identity and
 * ROM-version parameters arrive separately and meet in GetCatchedChipSupRomVer, so both must be in
 * place before its answer says anything about the caught chip.
 */
#include "flash/lines/chip_ctx.h"

#include <cstring>

#include "flash/lines/line_session.h"
#include "flash/lines/line_log.h"
#include "image/image_info.h"
#include "loader/lpc_trace.h"
#include "support/pytext.h"
#include "product/halvery.h"

namespace torvane {

using support::py::fmt;

// ---------------- first-stage secure download ----------------

FlashBl1SecDldCtx::FlashBl1SecDldCtx(const LineSession& parent) : tLineParent(&parent), ModName(parent.ModName) {}

void FlashBl1SecDldCtx::MapBl1SecLpcCIdAlgo(std::span<const uint8_t> src_bytes) {
  // The checksum fills the low byte and the fixed byte the high one: a checksum of 0x3A gives
  // 0x5C3A.
  SecDldLpcCIDWord16 = osmund::crc8(src_bytes) | (SecDldLpcNCIDFixedByte << 8);
}

void FlashBl1SecDldCtx::ApplyAgentSign(Bytes sign_bytes) {
  AgImgEcdsaSignBytes = std::move(sign_bytes);
  // Maps from the member, because the parameter was moved from on the line above.
  MapBl1SecLpcCIdAlgo(AgImgEcdsaSignBytes);
  SecDldCtxNegoPend = 1;
  // Splits the word back into its two bytes: 0x5C3A gives 0x3A here and 0x5C for the complement
  // field below.
  LPCSecCIDV = SecDldLpcCIDWord16 & 0xFF;
  LPCSecNCIDV = (SecDldLpcCIDWord16 & 0xFF00) >> 8;
  SecDldCfgSupport = 1;
}

// The record keeps the agent's paths and identifier; the descriptor and its
// header take them as parameters.
int64_t FlashBl1SecDldCtx::LoadImgAgDataFor(const Configuration& args, RecordKept& kept) {
  kept.Agent(args);
  image::ImageInfo info;
  // The paths must be set before the identifier is read, both for the record and for the header
  // request below.
  info.InitPaths(args.aghead_biname, args.ag_biname, std::string(), "agentboot");
  // Noted before the header is generated, so the record has the identifier even when generation
  // fails.
  kept.imgid = info.imgid;
  try {
    const int64_t ret = info.GenAgImghdFor(args, {info.imgid, std::nullopt});
    if (ret != 0) return ret;
  } catch (const std::exception& e) {
    // An exception becomes an error code here, so callers handle one kind of failure. The
    // signature, the word and the pending mark then keep their earlier values.
    PrintExcept(e);
    ModLog(ModName)->logError("GetDldCtxFrImgAg except");
    return tessary::UnknownExceptError;
  }
  AgImgEcdsaSignBytes = info.imghd()->GetEcdsaSign();
  ModLog(TopModName)->logWarn(fmt("GetDldCtxFrImgAg  AgImgEcdsaSignBytes %s", trans(AgImgEcdsaSignBytes)));
  MapBl1SecLpcCIdAlgo(AgImgEcdsaSignBytes);
  // A newly loaded signature may map to another command id, so negotiation is marked as due again.
  SecDldCtxNegoPend = 1;
  return 0;
}

int64_t FlashBl1SecDldCtx::LoadImgAgData(Args& args) {
  RecordKept kept;
  const int64_t ret = LoadImgAgDataFor(args, kept);
  // Runs before the result is returned, whatever that result is, so the host's record also
  // receives what was noted ahead of a failure.
  kept.AnswerInto(args);
  return ret;
}

int64_t FlashBl1SecDldCtx::LoadBl1SecDldCfg(Args& args) {
  RecordKept kept;
  const int64_t ret = LoadBl1SecDldCfgFor(args, kept);
  kept.AnswerInto(args);
  return ret;
}

int64_t FlashBl1SecDldCtx::LoadBl1SecDldCfgFor(const Configuration& args, RecordKept& kept) {
  // The record always carries the switch; the loader gives 0 when unset.
  SecNegoForceCreatTest = args.sec_nego_force_creat_test.value_or(0);
  // Any value but 1, including an unset one, turns support off and returns success without
  // touching the agent image.
  if (args.bl1_sec_dld_support != 1) {
    SecDldCfgSupport = 0;
    return 0;
  }
  // Without a parameter set the flag is 0; otherwise any nonzero setting is normalised to 1.
  BLImgDevelopUpgEn = args.tTransPara && args.tTransPara->GetAssoPara().sec_dld_blimg_develop_upg_en != 0 ? 1 : 0;
  const int64_t ret = LoadImgAgDataFor(args, kept);
  if (ret != 0) return ret;
  LPCSecCIDV = SecDldLpcCIDWord16 & 0xFF;
  LPCSecNCIDV = (SecDldLpcCIDWord16 & 0xFF00) >> 8;
  // Raised after the signature load succeeded and the pair was copied, so a failing load does not
  // switch support on.
  SecDldCfgSupport = 1;
  return 0;
}

// ---------------- security control ----------------

FlashSecCtlCtx::FlashSecCtlCtx(const LineSession& parent) : tLineParent(&parent), ModName(parent.ModName) {}

// Clears the configured switch along with the chip's feedback, so LoadSecCtlCfg has to run again
// before the switch is used.
void FlashSecCtlCtx::reset() {
  pre_sec_verify_en = 0;
  chip_feedback_sec_en = 0;
  chip_feedback_pubkey.clear();
  chip_feedback_comprss_pubk.clear();
}

int64_t FlashSecCtlCtx::LoadSecCtlCfg(const args::Configuration& args) {
  pre_sec_verify_en = args.AssoPara().GetHalvery().GetFurtherSecCfg().GetPreSecVerifyEn();
  ModLog(ModName)->logDebug(fmt("LoadSecCtlCfg pre_sec_verify_en %d", pre_sec_verify_en));
  return 0;
}

void FlashSecCtlCtx::SetFeedBackSecEn(int64_t sec_en) {
  chip_feedback_sec_en = sec_en;
  ModLog(ModName)->log(fmt("SetFeedBackSecEn :%d \n ", sec_en));
}

void FlashSecCtlCtx::SetFeedBackPubK(Bytes pubkey) {
  chip_feedback_pubkey = std::move(pubkey);
  ModLog(ModName)->log(fmt("SetFeedBackPubK  pubkey:%s \n ", trans(chip_feedback_pubkey)));
}

void FlashSecCtlCtx::SetFdBackComprssPubK(Bytes pubkey) {
  chip_feedback_comprss_pubk = std::move(pubkey);
  ModLog(ModName)->log(fmt("SetFdBackComprssPubK  pubkey:%s \n ", trans(chip_feedback_comprss_pubk)));
}

// Answers from the caught identity alone: any of the three variants gives 1, and the cleared id 0
// gives 0.
int64_t FlashSecCtlCtx::GetCatchedChipInSecCtlList(const CatchedChipInfo& info) {
  return info.GetCatchedChipMatch305M2_X() == 1 ? 1 : 0;
}

// ---------------- caught chip identity ----------------

namespace {

// The variants in record order: id, id text, ROM-version text.
struct Variant {
  int64_t id;
  const char* text;
  const char* rom_version;
};
// The position is the variant number from the feedback record, and the ROM-version checks use the
// same indexes, so reordering the rows would pair chips with wrong versions. The version texts are
// hexadecimal and exceed 32 bits: the first is 0x103030000.
constexpr Variant kVariants[] = {
    {ChipId_305M2_V0, "m2v0", "0000000103030000"},
    {ChipId_305M2_V1, "m2v1", "0000000203030000"},
    {ChipId_305M2_V2, "m2v2", "0000000303030000"},
};

}  // namespace

CatchedChipInfo::CatchedChipInfo(const LineSession& parent) : tLineParent(&parent), ModName(parent.ModName) {}

// Drops the ROM-version parameters as well as the chip. Until they are loaded again,
// GetCatchedChipSupRomVer accepts whatever chip is caught.
void CatchedChipInfo::reset() {
  rom_version_int = 0;
  rom_version_int_append_list.clear();
  romver_parainfo_exist = 0;
  tCachedChipIdEnumVal = 0;
  tCachedChipIdStrVal.clear();
  tCachedChipSec224 = 0;
  tFeedBackRecord.clear();
}

int64_t CatchedChipInfo::LoadRomVParaInfo(const args::Configuration& args) {
  UpdRomVerInfoByCfgPara(args);
  return 0;
}

void CatchedChipInfo::UpdRomVerInfoByCfgPara(const args::Configuration& args) {
  romver_parainfo_exist = 0;
  if (args.rom_version_int) {
    rom_version_int = *args.rom_version_int;
    // Zero counts as no parameter, so it does not by itself switch the version check on.
    if (rom_version_int != 0) romver_parainfo_exist = 1;
  }
  rom_version_int_append_list = args.AssoPara().GetRomVerIntApendList();
  // A nonempty list is enough to switch the check on, even without a single version number.
  if (!rom_version_int_append_list.empty()) romver_parainfo_exist = 1;
}

void CatchedChipInfo::UpdCatchedInfoByFdBkData(std::span<const uint8_t> b) {
  // The old identity is cleared first, so a short, mistagged or unknown record leaves no chip
  // caught instead of the previous one.
  tCachedChipIdEnumVal = 0;
  tCachedChipIdStrVal.clear();
  tCachedChipSec224 = 0;
  // Stored before the checks, since FeedBackRecordWhole judges the stored copy and a rejected
  // record stays available too.
  tFeedBackRecord.assign(b.begin(), b.end());
  if (!FeedBackRecordWhole()) return;
  // The length check above keeps this read in bounds: it takes bytes 16 to 19 of at least 32.
  const uint32_t variant = support::load_u32(b.data() + 16);
  // Guards the index into the three-row table; a variant of 3 returns with the identity still
  // cleared.
  if (variant > 2) return;
  tCachedChipIdEnumVal = kVariants[variant].id;
  tCachedChipIdStrVal = kVariants[variant].text;
  tCachedChipSec224 = variant == 0 ? 1 : 0;
  ModLog(ModName)->logDebug(fmt("UpdCatchedInfoByFdBkData %s \n ", tCachedChipIdStrVal));
}

bool CatchedChipInfo::FeedBackRecordWhole() const {
  const Bytes& b = tFeedBackRecord;
  // Length is tested first so the comparison cannot run past a short record. Seven bytes cover the
  // tag without its terminating zero.
  return b.size() >= ChipFeedbackRecordLen && std::memcmp(b.data(), ChipFeedbackTag, 7) == 0;
}

int64_t CatchedChipInfo::GetCatchedChipMatch305M2_X() const {
  return GetCatchedChipMatch305M2_V0() == 1 || GetCatchedChipMatch305M2_V1() == 1 ||
                 GetCatchedChipMatch305M2_V2() == 1
             ? 1
             : 0;
}

int64_t CatchedChipInfo::GetStrMatchRomVerInfoApi(const std::string& cur_rom_version_str) const {
  // The text is read as base 16 and compared as a 64-bit number, so leading zeros have no effect.
  const uint64_t v = static_cast<uint64_t>(support::py::parse_int(cur_rom_version_str, 16));
  if (rom_version_int == v) return 1;
  for (uint64_t entry : rom_version_int_append_list)
    if (entry == v) return 1;
  return 0;
}

int64_t CatchedChipInfo::GetRomVerParaAvailFor305M2V0() const {
  return GetStrMatchRomVerInfoApi(kVariants[0].rom_version) == 1 ? 1 : 0;
}
int64_t CatchedChipInfo::GetRomVerParaAvailFor305M2V1() const {
  return GetStrMatchRomVerInfoApi(kVariants[1].rom_version) == 1 ? 1 : 0;
}
int64_t CatchedChipInfo::GetRomVerParaAvailFor305M2V2() const {
  return GetStrMatchRomVerInfoApi(kVariants[2].rom_version) == 1 ? 1 : 0;
}

// Checks the caught variant against its own ROM version. With 0x203030000 configured, a caught
// m2v1 gives 1 and a caught m2v0 gives 0. With parameters present, an unrecognised chip gives 0.
int64_t CatchedChipInfo::GetCatchedChipSupRomVer() const {
  if (GetRomVParaInfoExist() == 0) {
    ModLog(ModName)->logDebug("GetCatchedChipSupRomVer 1, romver_parainfo_exist 0");
    return 1;
  }
  if (GetCatchedChipMatch305M2_V0() == 1 && GetRomVerParaAvailFor305M2V0() == 1) return 1;
  if (GetCatchedChipMatch305M2_V1() == 1 && GetRomVerParaAvailFor305M2V1() == 1) return 1;
  if (GetCatchedChipMatch305M2_V2() == 1) return GetRomVerParaAvailFor305M2V2();
  return 0;
}

int64_t CatchedChipInfo::CompareRomVStrToRomVInt(const std::string& rom_version_str, uint64_t v) {
  return static_cast<uint64_t>(support::py::parse_int(rom_version_str, 16)) == v ? 1 : 0;
}

// Tests the number against the built-in table, independent of the configured versions and of the
// caught chip: 0x303030000 gives 1 and 0 gives 0.
int64_t CatchedChipInfo::ChkIntValInSecCtlListApi(uint64_t Step0FdBkRomVerInt) {
  for (const Variant& var : kVariants)
    if (CompareRomVStrToRomVInt(var.rom_version, Step0FdBkRomVerInt) == 1) return 1;
  return 0;
}

}  // namespace torvane
