#pragma once
// Per-line chip contexts: first-stage secure download, the chip's security
// feedback and the caught chip identity.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "args/args.h"
#include "flash/lines/record_kept.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_manage.h"
#include "support/bytes.h"
#include "support/member_list.h"
#include "common/tessary.h"

namespace torvane {

using args::Args;
using args::Request;
using args::Configuration;
using support::Bytes;

class LineSession;
class CatchedChipInfo;

// The fixed high byte of the secure command-id word.
inline constexpr int64_t SecDldLpcNCIDFixedByte = 0x5C;

class FlashBl1SecDldCtx : public osmund::Bl1SecDldNegoCtx {
 public:
  explicit FlashBl1SecDldCtx(const LineSession& parent);
  explicit FlashBl1SecDldCtx(std::string mod_name) : ModName(std::move(mod_name)) {}

  int64_t ChkBl1SecDldCfgSup() const { return SecDldCfgSupport; }
  int64_t ChkSecNegoForceCrTest() const { return SecNegoForceCreatTest; }
  int64_t ChkBl1SecDldLastNegoSuc() const { return SecDldCtxLastNegoSuc; }
  int64_t ChkBl1LastNegoRspSecMd() const { return SDCLastNegoRspSecMd == 1 ? 1 : 0; }
  int64_t GeBl1tLPCSecCIDV() const { return LPCSecCIDV; }
  int64_t GetBl1LPCSecNCIDV() const { return LPCSecNCIDV; }
  int64_t GetBl1LPCNonNegoCIDV() const { return SecDldCfgSupport == 1 ? osmund::LPC_ORG_CIDV : LPCSecCIDV; }
  int64_t GetBl1LPCNonNegoNCIDV() const { return SecDldCfgSupport == 1 ? osmund::LPC_ORG_NCIDV : LPCSecNCIDV; }
  void ResetBl1ConnPeerInstType() { ConnPeerInstType = tessary::ConnPeerInstUnknown; }
  void SetBl1ConnPeerInstType(int64_t ConnPeerInstTp) { ConnPeerInstType = ConnPeerInstTp; }
  int64_t GetBLImgDevelopUpgFlag() const { return BLImgDevelopUpgEn; }
  void SetBl1SecDldLastNegoSuc() { SecDldCtxLastNegoSuc = 1; }
  void SetBl1SecDldLastNegoFail() { SecDldCtxLastNegoSuc = 0; }
  void SetBl1LastNegoRspSecMd(int64_t md) { SDCLastNegoRspSecMd = md; }
  int64_t ChkBl1DldCtxNegoPend() const { return SecDldCtxNegoPend; }
  void SetBl1DldCtxNegoPend() { SecDldCtxNegoPend = 1; }
  void ClrBl1DldCtxNegoPend() { SecDldCtxNegoPend = 0; }
  const Bytes& GetSignBytes() const { return AgImgEcdsaSignBytes; }
  int64_t GetMapBl1SecLpcCId() const { return SecDldLpcCIDWord16; }
  // Word = crc8(src) | fixed byte << 8.
  void MapBl1SecLpcCIdAlgo(std::span<const uint8_t> src_bytes);
  // Keeps the agent's signature, maps the word, copies the pair and marks a
  // negotiation as pending: the state after the agent data were loaded with
  // first-stage secure download enabled.
  void ApplyAgentSign(Bytes sign_bytes);
  // The agent's signature from a header generated for this call, and the
  // word; `kept` notes the agent's paths and identifier for the host's record.
  int64_t LoadImgAgDataFor(const Configuration& args, RecordKept& kept);
  // Reads the switches and, when first-stage secure download is on, the agent data.
  int64_t LoadBl1SecDldCfgFor(const Configuration& args, RecordKept& kept);
  // The host's operations: the same on its record, which keeps what they noted.
  int64_t LoadImgAgData(Args& args);
  int64_t LoadBl1SecDldCfg(Args& args);

  // What the negotiation reads and records.
  Bytes NegoSignBytes() const override { return GetSignBytes(); }
  int64_t NegoMapSecLpcCId() const override { return GetMapBl1SecLpcCId(); }
  int64_t NegoBLImgDevelopUpgFlag() const override { return GetBLImgDevelopUpgFlag(); }
  int64_t NegoForceCrTest() const override { return ChkSecNegoForceCrTest(); }
  void NegoSucceeded(int64_t rsp_sec_md) override {
    SetBl1SecDldLastNegoSuc();
    SetBl1LastNegoRspSecMd(rsp_sec_md);
  }
  void NegoFailed() override { SetBl1SecDldLastNegoFail(); }

  const LineSession* tLineParent = nullptr;
  std::string ModName;
  int64_t SecDldCfgSupport = 0;
  int64_t SecNegoForceCreatTest = 0;
  int64_t SecDldCtxNegoPend = 1;
  int64_t SecDldCtxLastNegoSuc = 0;
  int64_t SDCLastNegoRspSecMd = 0;
  Bytes AgImgEcdsaSignBytes;
  int64_t SecDldLpcCIDWord16 = 0;
  int64_t LPCSecCIDV = 255;
  int64_t LPCSecNCIDV = 0;
  int64_t ConnPeerInstType = 0;
  int64_t BLImgDevelopUpgEn = 0;
};

// The parent is the line's, never the host's.
constexpr auto RecordMembers(const FlashBl1SecDldCtx*) {
  using C = FlashBl1SecDldCtx;
  return support::Members{RECORD_MEMBER(C, tLineParent, support::unbound),
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, SecDldCfgSupport),
                          RECORD_MEMBER(C, SecNegoForceCreatTest),
                          RECORD_MEMBER(C, SecDldCtxNegoPend),
                          RECORD_MEMBER(C, SecDldCtxLastNegoSuc),
                          RECORD_MEMBER(C, SDCLastNegoRspSecMd),
                          RECORD_MEMBER(C, AgImgEcdsaSignBytes),
                          RECORD_MEMBER(C, SecDldLpcCIDWord16),
                          RECORD_MEMBER(C, LPCSecCIDV),
                          RECORD_MEMBER(C, LPCSecNCIDV),
                          RECORD_MEMBER(C, ConnPeerInstType),
                          RECORD_MEMBER(C, BLImgDevelopUpgEn)};
}
static_assert(support::ListsEveryMember<FlashBl1SecDldCtx, osmund::Bl1SecDldNegoCtx>());

class FlashSecCtlCtx : public osmund::SecCtlFeedback {
 public:
  explicit FlashSecCtlCtx(const LineSession& parent);
  explicit FlashSecCtlCtx(std::string mod_name) : ModName(std::move(mod_name)) {}
  void reset();
  int64_t LoadSecCtlCfg(const args::Configuration& args);
  int64_t GetPreSecVerifyEn() const { return pre_sec_verify_en; }
  const Bytes& GetFeedBackPubK() const { return chip_feedback_pubkey; }
  const Bytes& GetFdBackComprssPubK() const { return chip_feedback_comprss_pubk; }
  static int64_t GetCatchedChipInSecCtlList(const CatchedChipInfo& tCatchedChipInfo);
  void SetFeedBackSecEn(int64_t sec_en);
  int64_t GetFeedBackSecEn() const override { return chip_feedback_sec_en; }
  void SetFeedBackPubK(Bytes pubkey);
  void SetFdBackComprssPubK(Bytes pubkey);
  void FeedBackSecEn(int64_t sec_en) override { SetFeedBackSecEn(sec_en); }
  void FeedBackPubK(Bytes pubkey) override { SetFeedBackPubK(std::move(pubkey)); }
  void FdBackComprssPubK(Bytes pubkey) override { SetFdBackComprssPubK(std::move(pubkey)); }

  const LineSession* tLineParent = nullptr;
  std::string ModName;
  int64_t pre_sec_verify_en = 0;
  int64_t chip_feedback_sec_en = 0;
  Bytes chip_feedback_pubkey;
  Bytes chip_feedback_comprss_pubk;
};

// The chip's keys are set through the context's setters only.
constexpr auto RecordMembers(const FlashSecCtlCtx*) {
  using C = FlashSecCtlCtx;
  return support::Members{RECORD_MEMBER(C, tLineParent, support::unbound),
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, pre_sec_verify_en),
                          RECORD_MEMBER(C, chip_feedback_sec_en),
                          RECORD_MEMBER(C, chip_feedback_pubkey, support::read_only),
                          RECORD_MEMBER(C, chip_feedback_comprss_pubk, support::read_only)};
}
static_assert(support::ListsEveryMember<FlashSecCtlCtx, osmund::SecCtlFeedback>());

inline constexpr int64_t ChipId_305M2_V0 = 0x3050000;
inline constexpr int64_t ChipId_305M2_V1 = 0x3050001;
inline constexpr int64_t ChipId_305M2_V2 = 0x3050002;
// The chip tag at the start of the 32-byte feedback record.
inline constexpr char ChipFeedbackTag[] = "qv305m2";
inline constexpr size_t ChipFeedbackRecordLen = 32;

class CatchedChipInfo : public osmund::ChipInfoFeedback {
 public:
  explicit CatchedChipInfo(const LineSession& parent);
  explicit CatchedChipInfo(std::string mod_name) : ModName(std::move(mod_name)) {}
  void reset();
  int64_t LoadRomVParaInfo(const args::Configuration& args);
  void UpdRomVerInfoByCfgPara(const args::Configuration& args);
  int64_t GetCatchedChipMatch305M2_V0() const { return tCachedChipIdEnumVal == ChipId_305M2_V0 ? 1 : 0; }
  int64_t GetCatchedChipMatch305M2_V1() const { return tCachedChipIdEnumVal == ChipId_305M2_V1 ? 1 : 0; }
  int64_t GetCatchedChipMatch305M2_V2() const { return tCachedChipIdEnumVal == ChipId_305M2_V2 ? 1 : 0; }
  int64_t GetCatchedChipMatch305M2_X() const;
  int64_t GetStrMatchRomVerInfoApi(const std::string& cur_rom_version_str) const;
  int64_t GetRomVerParaAvailFor305M2V0() const;
  int64_t GetRomVerParaAvailFor305M2V1() const;
  int64_t GetRomVerParaAvailFor305M2V2() const;
  int64_t GetRomVParaInfoExist() const { return romver_parainfo_exist; }
  int64_t GetCatchedChipSupRomVer() const;
  static int64_t CompareRomVStrToRomVInt(const std::string& rom_version_str, uint64_t rom_version_int);
  static int64_t ChkIntValInSecCtlListApi(uint64_t Step0FdBkRomVerInt);
  // Parses the feedback record: tag "qv305m2" at 0, variant (u32 LE) at 16.
  // Whether the last record was whole: its length and tag.
  bool FeedBackRecordWhole() const;
  void UpdCatchedInfoByFdBkData(std::span<const uint8_t> feed_back_bytes);
  void FeedBackRecord(std::span<const uint8_t> b) override { UpdCatchedInfoByFdBkData(b); }
  const std::string& GetCatchedChipIdStr() const { return tCachedChipIdStrVal; }
  int64_t GetChipSec224() const { return tCachedChipSec224; }

  const LineSession* tLineParent = nullptr;
  std::string ModName;
  uint64_t rom_version_int = 0;
  std::vector<uint64_t> rom_version_int_append_list;
  int64_t romver_parainfo_exist = 0;
  int64_t tCachedChipIdEnumVal = 0;
  std::string tCachedChipIdStrVal;
  int64_t tCachedChipSec224 = 0;
  // The last record as the chip served it, whatever it held.
  Bytes tFeedBackRecord;
};

// The record as served is the line's own.
constexpr auto RecordMembers(const CatchedChipInfo*) {
  using C = CatchedChipInfo;
  return support::Members{RECORD_MEMBER(C, tLineParent, support::unbound),
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, rom_version_int),
                          RECORD_MEMBER(C, rom_version_int_append_list),
                          RECORD_MEMBER(C, romver_parainfo_exist),
                          RECORD_MEMBER(C, tCachedChipIdEnumVal),
                          RECORD_MEMBER(C, tCachedChipIdStrVal),
                          RECORD_MEMBER(C, tCachedChipSec224),
                          RECORD_MEMBER(C, tFeedBackRecord, support::unbound)};
}
static_assert(support::ListsEveryMember<CatchedChipInfo, osmund::ChipInfoFeedback>());

}  // namespace torvane
