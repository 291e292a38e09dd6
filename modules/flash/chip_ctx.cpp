/*
 * Holds what a line knows about its chip's security: the two identity bytes derived from an agent
 * signature, the security flag and keys the chip reports, and the chip variant read from a
 * feedback record. A signature is stored, reduced to a checksum word and split in one call, while
 * reported values are stored first and then logged from the member.
 */
#include "flash/chip_ctx.h"

#include <cstring>

#include "loader/lpc_trace.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

std::shared_ptr<ventry::Channel> line_log(const std::string& mod_name) {
  static ventry::LogMgr mgr;
  return mgr.ModLog(mod_name);
}

}  // namespace

void FlashBl1SecDldCtx::MapBl1SecLpcCIdAlgo(std::span<const uint8_t> src_bytes) {
  // The CRC fills the low byte and the fixed byte the high one: a CRC of 0x3C with a fixed byte of
  // 0xA5 would give 0xA53C, which ApplyAgentSign splits into 0x3C and 0xA5.
  SecDldLpcCIDWord16 = osmund::crc8(src_bytes) | (SecDldLpcNCIDFixedByte << 8);
}

void FlashBl1SecDldCtx::ApplyAgentSign(Bytes sign_bytes) {
  AgImgEcdsaSignBytes = std::move(sign_bytes);
  // Must read the member, since the parameter has just been moved from.
  MapBl1SecLpcCIdAlgo(AgImgEcdsaSignBytes);
  SecDldCtxNegoPend = 1;
  LPCSecCIDV = SecDldLpcCIDWord16 & 0xFF;
  LPCSecNCIDV = (SecDldLpcCIDWord16 & 0xFF00) >> 8;
  SecDldCfgSupport = 1;
}

void FlashSecCtlCtx::reset() {
  pre_sec_verify_en = 0;
  chip_feedback_sec_en = 0;
  chip_feedback_pubkey.clear();
  chip_feedback_comprss_pubk.clear();
}

void FlashSecCtlCtx::SetFeedBackSecEn(int64_t sec_en) {
  chip_feedback_sec_en = sec_en;
  line_log(ModName)->log(fmt("SetFeedBackSecEn :%d \n ", sec_en));
}

void FlashSecCtlCtx::SetFeedBackPubK(Bytes pubkey) {
  chip_feedback_pubkey = std::move(pubkey);
  line_log(ModName)->log(fmt("SetFeedBackPubK :%s", support::to_hex(chip_feedback_pubkey)));
}

void FlashSecCtlCtx::SetFdBackComprssPubK(Bytes pubkey) {
  chip_feedback_comprss_pubk = std::move(pubkey);
  line_log(ModName)->log(fmt("SetFdBackComprssPubK :%s", support::to_hex(chip_feedback_comprss_pubk)));
}

void CatchedChipInfo::reset() {
  tCachedChipIdEnumVal = 0;
  tCachedChipIdStrVal.clear();
  tCachedChipSec224 = 0;
}

void CatchedChipInfo::UpdCatchedInfoByFdBkData(std::span<const uint8_t> b) {
  // Clearing first means a refused record leaves no chip known, not the previous one.
  reset();
  if (b.size() < ChipFeedbackRecordLen || std::memcmp(b.data(), ChipFeedbackTag, 7) != 0) return;
  const uint32_t variant = support::load_u32(b.data() + 16);
  static const struct {
    int64_t id;
    const char* text;
  } variants[] = {{ChipId_305M2_V0, "m2v0"}, {ChipId_305M2_V1, "m2v1"}, {ChipId_305M2_V2, "m2v2"}};
  // The value is unsigned, so this one test keeps the index within 0 to 2.
  if (variant > 2) return;
  tCachedChipIdEnumVal = variants[variant].id;
  tCachedChipIdStrVal = variants[variant].text;
  tCachedChipSec224 = variant == 0 ? 1 : 0;
  line_log(ModName)->logDebug(fmt("UpdCatchedInfoByFdBkData chip %s", tCachedChipIdStrVal));
}

}  // namespace torvane
