/*
 * Packs extended-query requests and parses two kinds of answer, the support list and the
 * secure-fuse element. Both parsers clear FCSValid first and set it to 1 only after the identifier
 * and the additive check word match, so callers must look at validity before they use the parsed
 * values.
 */
#include "download/ext_query.h"

#include "download/download_const.h"
#include "download/download_trace.h"
#include "support/pytext.h"

namespace download {

using support::py::fmt;

// Both values go out low byte first, and bits above the sixteenth are dropped: 0x1000 becomes
// 0x00, 0x10.
void BRExtQICmdDataCls::AssCmdInfo(int64_t eqi_cmd, int64_t eqi_para) {
  ExtQIByte0 = static_cast<uint8_t>(eqi_cmd & 0xFF);
  ExtQIByte1 = static_cast<uint8_t>((eqi_cmd >> 8) & 0xFF);
  ExtQIPara0 = static_cast<uint8_t>(eqi_para & 0xFF);
  ExtQIPara1 = static_cast<uint8_t>((eqi_para >> 8) & 0xFF);
}

void BRExtQICmdDataCls::DumpRspBytes() const {
  ModLog("")->log(fmt("BRExtQICmdDataCls DumpRspBytes %s ", support::to_hex(RspDataBytes)));
}

void BREQISupListResultCls::from_bytes(const support::Bytes& b) {
  uint64_t sum = 0;
  SupDict.clear();
  FCSValid = 0;
  const size_t n = b.size();
  // Four head bytes and four check bytes are the minimum, and the two-byte identifiers between
  // them keep the length even.
  if (n < 8 || n % 2 != 0) return;
  auto ch = ModLog("");
  const uint32_t stored = support::load_u32(b.data() + n - 4);
  const int first = b[0] + 256 * b[1];
  if (first != EQI_SUPPORT_LIST_IEI) {
    ch->logError(fmt("BREQISecFuseResult , FirstIE= 0x%x, IE not match", first));
    return;
  }
  sum += b[0] + b[1] + b[2] + b[3];
  // Twelve bytes hold two identifiers, at offsets 4 and 6. For 01 00 00 00 02 00 00 10 before the
  // check word, they are 2 and 0x1000, and the sum is 0x13.
  for (size_t i = 0; i < (n - 8) / 2; ++i) {
    size_t o = 4 + 2 * i;
    sum += b[o] + b[o + 1];
    int iei = b[o] + 256 * b[o + 1];
    // Entries go in before the sum is checked, so SupDict can be filled while the list is invalid;
    // ChkIEIValid therefore tests FCSValid first.
    SupDict[iei] = 1;
    ch->logError(fmt("BREQISecFuseResult add IEI 0x%x valid", iei));
  }
  if (stored != sum) {
    ch->logError(fmt("BREQISecFuseResult ExtractFCS %x not eq CalcFCS %x", stored, sum));
    return;
  }
  FCSValid = 1;
}

int BREQISupListResultCls::ChkIEIValid(int64_t iei) const {
  if (FCSValid != 1) return 0;
  return SupDict.count(iei) ? 1 : 0;
}

void BREQISecFuseResultCls::from_bytes(const support::Bytes& b) {
  auto ch = ModLog("");
  FCSValid = 0;
  if (b.size() != kLen) {
    ch->logError(fmt("BREQISecFuseResult DataLen %d not valid", b.size()));
    return;
  }
  const uint32_t stored = support::load_u32(b.data() + 72);
  const int iei = b[0] + 256 * b[1];
  if (iei != EQI_SEC_FUSE_INFO_IEI) {
    ch->logError(fmt("BREQISecFuseResult iei elem_val %x not valid", iei));
    return;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < 72; ++i) sum += b[i];
  if (stored != sum) {
    ch->logError(fmt("BREQISecFuseResult ExtractFCS %x CalcFCS %x, not valid", stored, sum));
    return;
  }
  // The fields are written only now, so after a failed parse they still hold what an earlier one
  // left.
  SecureBootEnabled = b[4];
  SecureDldEnabled = b[5];
  PubKeyStat = b[6];
  ECDSAPublickKey.assign(b.begin() + 8, b.begin() + 72);
  FCSValid = 1;
}

}  // namespace download
