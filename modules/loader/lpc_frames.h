/*
 * Holds what one exchange with the loader needs: the request, the reply and a small state record
 * with the running sequence number. A request asks the manager that made it for the command-id and
 * negotiation answers, through LpcCmdParent. It gets its sequence number from LPCInfo before it is
 * sent, and the reply is then read and checked against that same request. Each record also names
 * its members in a RecordMembers overload, and a static_assert beside it tests the list.
 */
#pragma once
// Request frame, reply frame and exchange record of the loader protocol.
//
// Request: Command, Sequence, CID, NCID, length word (24-bit length + CRC-8),
// data, CRC-32 over everything with the CRC-8 byte counted as 0.
// Reply:   Command, Sequence, CID, NCID, Status, one length byte, data, CRC-32.
#include <cstdint>
#include <optional>
#include <string>

#include "loader/lpc_cells.h"

namespace platform {
// Forward declarations are enough here, since this header uses both types by reference.
class SerialPort;
class ByteSource;
}

namespace osmund {

// What a request asks the manager that made it.
class LpcCmdParent {
 public:
  virtual ~LpcCmdParent() = default;
  virtual const std::string& GetModName() const = 0;
  virtual int64_t ChkBl1SecDldCfgSup() const = 0;
  virtual int64_t ChkBl1SecDldLastNegoSuc() const = 0;
  virtual int64_t ChkBl1LastNegoRspSecMd() const = 0;
  virtual int64_t GetBl1SecCIDV() const = 0;
  virtual int64_t GetBl1SecNCIDV() const = 0;
};

// Declared ahead because LPCCmd::UpdateSequece names it before its definition below.
class LPCInfo;

class LPCCmd {
 public:
  // The values of RealCIDSettedCur. ChkRealCIDSetted tells None from the rest, so Org and Sec both
  // count as set.
  static constexpr int RealCIDSettedTypeNone = 0;
  static constexpr int RealCIDSettedTypeOrg = 1;
  static constexpr int RealCIDSettedTypeSec = 2;

  explicit LPCCmd(const LpcCmdParent& parent);

  int64_t ChkBl1SecDldCfgSup() const { return parent_->ChkBl1SecDldCfgSup(); }
  int64_t ChkBl1SecDldLastNegoSuc() const { return parent_->ChkBl1SecDldLastNegoSuc(); }
  int64_t ChkBl1LastNegoRspSecMd() const { return parent_->ChkBl1LastNegoRspSecMd(); }
  int64_t GetBl1SecCIDV() const { return parent_->GetBl1SecCIDV(); }
  int64_t GetBl1SecNCIDV() const { return parent_->GetBl1SecNCIDV(); }
  static int GetOrgCIDV() { return LPC_ORG_CIDV; }
  static int GetOrgNCIDV() { return LPC_ORG_NCIDV; }

  // A fresh request gives 0 although CID and NCID already hold the default pair. The two ids alone
  // therefore do not show that a pair was chosen.
  int ChkRealCIDSetted() const { return RealCIDSettedCur != RealCIDSettedTypeNone ? 1 : 0; }
  int64_t SetRealCID();
  int GetSettedCID() const { return CID; }
  int GetSettedNCID() const { return NCID; }
  void Reset();
  int SetCommand(int command);
  // Puts the cell bytes into Data and their count into Lenth.
  void SetData(Bytes data);

  static uint32_t CalCrcWithOutCrc8(std::span<const uint8_t> msgbytes);
  Bytes TestAbnormalCase(Bytes msgbytes) const;
  uint32_t TestAbnormalFCS(uint32_t fcs) const;
  // No fault of this kind is injected: the frame unchanged.
  Bytes TestAbnormalDirtyData(Bytes msgbytes) const { return msgbytes; }
  // The whole frame; sets FCS. Refuses a Lenth of 2^24 or more.
  Bytes CmdBytes();
  Bytes CmdBytesFix() const;
  // Takes the record as const: the number is read here, and the counter is moved on in
  // LpcRound::advance.
  void UpdateSequece(const LPCInfo& info);
  void SendCmdDelay(platform::SerialPort& ser);
  void Send(platform::SerialPort& ser);
  void Dump();
  void DumpFix();

  std::string ModName;
  int RealCIDSettedCur = RealCIDSettedTypeNone;
  int Command = 0;
  int Sequence = 0;
  int CID = LPC_ORG_CIDV;
  int NCID = LPC_ORG_NCIDV;
  // Wider than the 24 bits of the frame's length word, so an oversized count is still held whole
  // when CmdBytes tests it.
  int64_t Lenth = 0;
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  int ErrCount = 0;

 private:
  // Needed because the list below names parent_, which is private.
  friend constexpr auto RecordMembers(const LPCCmd*);
  // A plain pointer that this class does not own: the manager must outlive its requests.
  const LpcCmdParent* parent_;
};
// The parent is the request's own: the host reaches it through its own binding.
constexpr auto RecordMembers(const LPCCmd*) {
  using C = LPCCmd;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ModName),
                          RECORD_MEMBER(C, RealCIDSettedCur),
                          RECORD_MEMBER(C, Command),
                          RECORD_MEMBER(C, Sequence),
                          RECORD_MEMBER(C, CID),
                          RECORD_MEMBER(C, NCID),
                          RECORD_MEMBER(C, Lenth),
                          RECORD_MEMBER(C, Data),
                          RECORD_MEMBER(C, FCS),
                          RECORD_MEMBER(C, ErrCount),
                          RECORD_MEMBER(C, parent_, support::unbound)};
}
static_assert(support::ListsEveryMember<LPCCmd>());

class LPCInfo {
 public:
  explicit LPCInfo(const std::string& mod_name) : ModName(mod_name) {}
  // ModName stays as it was; the counter and the status word go back to 0.
  void Reset() { CurCmdSequence = 0, DldStatus = 0; }
  void Dump() const;
  std::string ModName;
  // LpcRound::advance keeps it within one byte: after 255 comes (255 + 1) & 0xFF = 0.
  int CurCmdSequence = 0;
  // Taken from a burn status reply that carries at least four data bytes.
  uint32_t DldStatus = 0;
};
constexpr auto RecordMembers(const LPCInfo*) {
  using C = LPCInfo;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ModName), RECORD_MEMBER(C, CurCmdSequence), RECORD_MEMBER(C, DldStatus)};
}
static_assert(support::ListsEveryMember<LPCInfo>());

class LPCRsp {
 public:
  explicit LPCRsp(const std::string& mod_name) : ModName(mod_name) {}
  void Reset();
  void UnpackFix(std::span<const uint8_t> fix);
  // Leaves Data set even for an empty buffer, which readers tell apart from a reply without data.
  void UnpackData(Bytes data) { Data = std::move(data); }
  void UnpackFCS(std::span<const uint8_t> fcs);
  size_t FixSysResetRspLen(size_t lenth, platform::ByteSource& ser, const LPCCmd& cmd);
  Bytes RspBytes() const;
  int64_t RecvRsp(platform::ByteSource& ser, const LPCCmd& cmd);

  int CheckCrc(const LPCCmd& cmd) const;
  int IsLikelyResetRsp(const LPCCmd& cmd) const;
  int64_t CheckRsp(const LPCCmd& cmd);
  void Dump() const;

  std::string ModName;
  int Command = 0;
  int Sequence = 0;
  int CID = 0;
  int NCID = 0;
  int Status = 0;
  int Lenth = 0;
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  // Looked at together with a NACK result, where it tells why the loader refused.
  uint32_t NackErrorCode = 0;
  int readfixlen = 0;
};
constexpr auto RecordMembers(const LPCRsp*) {
  using C = LPCRsp;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ModName),       RECORD_MEMBER(C, Command),   RECORD_MEMBER(C, Sequence),
                          RECORD_MEMBER(C, CID),           RECORD_MEMBER(C, NCID),      RECORD_MEMBER(C, Status),
                          RECORD_MEMBER(C, Lenth),         RECORD_MEMBER(C, Data),      RECORD_MEMBER(C, FCS),
                          RECORD_MEMBER(C, NackErrorCode), RECORD_MEMBER(C, readfixlen)};
}
static_assert(support::ListsEveryMember<LPCRsp>());

void DumpAll(const std::string& mod_name, LPCCmd& cmd, const LPCRsp& rsp, const LPCInfo& info);

}  // namespace osmund
