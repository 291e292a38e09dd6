#pragma once
// Extended-query records of the boot ROM: the request cell and the parsers of
// the support list and of the secure-fuse element.
#include <cstdint>
#include <map>

#include "support/bytes.h"
#include "support/member_list.h"

namespace download {

class BRExtQICmdDataCls {
 public:
  void Reset() { ExtQIByte0 = ExtQIByte1 = ExtQIPara0 = ExtQIPara1 = 0; }
  void AssCmdInfo(int64_t eqi_cmd, int64_t eqi_para);
  support::Bytes to_bytes() const { return {ExtQIByte0, ExtQIByte1, ExtQIPara0, ExtQIPara1}; }
  void SaveRspBytes(const support::Bytes& b) { RspDataBytes = b; }
  const support::Bytes& GetRspBytes() const { return RspDataBytes; }
  void DumpRspBytes() const;

  uint8_t ExtQIByte0 = 0, ExtQIByte1 = 0, ExtQIPara0 = 0, ExtQIPara1 = 0;
  support::Bytes RspDataBytes;
};
// The host reaches the request and its answer through the methods only.
constexpr auto RecordMembers(const BRExtQICmdDataCls*) {
  using C = BRExtQICmdDataCls;
  return support::Members{support::TakeAs::copied,
      RECORD_MEMBER(C, ExtQIByte0, support::unbound), RECORD_MEMBER(C, ExtQIByte1, support::unbound),
      RECORD_MEMBER(C, ExtQIPara0, support::unbound), RECORD_MEMBER(C, ExtQIPara1, support::unbound),
      RECORD_MEMBER(C, RspDataBytes, support::unbound)};
}
static_assert(support::ListsEveryMember<BRExtQICmdDataCls>());

class BREQISupListResultCls {
 public:
  void from_bytes(const support::Bytes& bytes);
  int ChkIEIValid(int64_t iei) const;

  std::map<int64_t, int> SupDict;
  int FCSValid = 0;
};
// The host reads the support list as a read-only dict.
constexpr auto RecordMembers(const BREQISupListResultCls*) {
  using C = BREQISupListResultCls;
  return support::Members{RECORD_MEMBER(C, SupDict, support::bound_apart),
                          RECORD_MEMBER(C, FCSValid, support::read_only)};
}
static_assert(support::ListsEveryMember<BREQISupListResultCls>());

class BREQISecFuseResultCls {
 public:
  static constexpr size_t kLen = 76;
  void from_bytes(const support::Bytes& bytes);
  int GetSecBootEn() const { return SecureBootEnabled; }
  int GetSecDldEn() const { return SecureDldEnabled; }
  const support::Bytes& GetEcdsaPubkey() const { return ECDSAPublickKey; }
  int GetPubkeyStat() const { return PubKeyStat; }
  int Valid() const { return FCSValid; }

  uint8_t SecureBootEnabled = 0;
  uint8_t SecureDldEnabled = 0;
  uint8_t PubKeyStat = 0;
  support::Bytes ECDSAPublickKey;
  int FCSValid = 0;
};
// The host reads the element through the getters only.
constexpr auto RecordMembers(const BREQISecFuseResultCls*) {
  using C = BREQISecFuseResultCls;
  return support::Members{
      RECORD_MEMBER(C, SecureBootEnabled, support::unbound), RECORD_MEMBER(C, SecureDldEnabled, support::unbound),
      RECORD_MEMBER(C, PubKeyStat, support::unbound), RECORD_MEMBER(C, ECDSAPublickKey, support::unbound),
      RECORD_MEMBER(C, FCSValid, support::unbound)};
}
static_assert(support::ListsEveryMember<BREQISecFuseResultCls>());

}  // namespace download
