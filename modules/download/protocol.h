/*
 * Carries one request and its reply over a serial port and counts down the bytes of a running
 * transfer. A command takes its sequence number from the shared transfer record, is framed and
 * sent, and is then handed as a const reference to the reply, which receives and checks itself
 * against it. The transfer record has its size set first and then shrinks by the length of each
 * command it is given. The member lists at the end describe the three records to the support
 * library at compile time.
 */
#pragma once
// Request and reply frames of the boot ROM's download protocol, the exchange
// record of one procedure, and the dump of a failed exchange.
#include "support/member_list.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/serial_port.h"
#include "support/bytes.h"

namespace download {

using support::Bytes;
// ProtocolCmd names this type before its definition, while ProtocolInfo's inline UpdateRemain
// needs ProtocolCmd complete, so the classes have to stay in this order.
class ProtocolInfo;

class ProtocolCmd {
 public:
  explicit ProtocolCmd(const std::string& mod_name) : ModName(mod_name) {}
  void Reset();
  // The frame in the form of the port's step; sets FCS.
  Bytes CmdBytes(const platform::SerialPort& ser);
  // The record is const here, so this call can read its counters but cannot advance them.
  void UpdateSequece(const ProtocolInfo& info);
  void Send(platform::SerialPort& ser);
  void SendStepPackMode(platform::SerialPort& ser);
  void SendCmdDelay(platform::SerialPort& ser);
  void Dump(const platform::SerialPort& ser);
  void DumpFix();
  Bytes TestAbnormalCase(Bytes msgbytes);
  uint32_t TestAbnormalFCS(uint32_t fcs);
  // Works on its own by-value copy and hands it back unchanged; the caller's buffer is not
  // touched.
  Bytes TestAbnormalDirtyData(Bytes msgbytes) { return msgbytes; }
  static uint32_t CalCrcWithOutCrc8(const Bytes& msgbytes);
  Bytes CmdBytesFix() const;

  std::string ModName;
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  uint8_t CID = 0;
  uint8_t NCID = 0;
  uint64_t Lenth = 0;
  // Unset means no data at all, which stays distinct from a data field of zero bytes.
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  int step = 0;
  int ErrCount = 0;
};

class ProtocolRsp {
 public:
  explicit ProtocolRsp(const std::string& mod_name) : ModName(mod_name) {}
  void Reset();
  int64_t RecvRsp(platform::SerialPort& ser, const ProtocolCmd& cmd);
  // Reads one reply from `src`; `step` 0 while the boot ROM answers (no check value).
  int64_t RecvRsp(platform::ByteSource& src, int step, const ProtocolCmd& cmd);
  Bytes RspBytes() const;
  int CheckCrc(const ProtocolCmd& cmd);
  int64_t CheckRsp(const ProtocolCmd& cmd);
  int64_t CheckDoneCmdRsp(const ProtocolCmd& cmd) const;
  // The six head bytes and the four check-word bytes; fewer raise ValueError.
  void UnpackFix(const Bytes& fix);
  // Replaces earlier data with a copy; an empty buffer still leaves Data set.
  void UnpackData(const Bytes& data) { Data = data; }
  void UnpackFCS(const Bytes& fcs);
  void Dump();

  std::string ModName;
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  uint8_t CID = 0;
  uint8_t NCID = 0;
  uint8_t Status = 0;
  // Eight bits wide, so it holds 0 to 255, unlike the 64-bit length of a command.
  uint8_t Lenth = 0;
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  int step = 0;
  uint32_t NackErrorCode = 0;
  int readfixlen = 0;
};

class ProtocolInfo {
 public:
  explicit ProtocolInfo(const std::string& mod_name) : ModName(mod_name) {}
  void Reset();
  // Must come before the first UpdateRemain of a transfer. After UpdateSize(1000), a command of
  // Lenth 256 leaves Remain at 744 while AllSize stays 1000.
  void UpdateSize(uint64_t size) { AllSize = Remain = size; }
  // Remain is unsigned, so cmd.Lenth must not exceed it; a larger value wraps round instead of
  // going negative.
  void UpdateRemain(const ProtocolCmd& cmd) { Remain -= cmd.Lenth; }
  uint64_t GetRemain() const { return Remain; }
  void Dump();

  int Stat = 0;
  uint32_t BufferLen = 0;
  uint32_t CurImageId = 0;
  uint64_t CurLen = 0;
  int CurOtherCmdSequence = 0;
  int CurDownCmdSequence = 0;
  uint64_t AllSize = 0;
  uint64_t Remain = 0;
  std::string ModName;
  // Optional, so that a value of 0 read back differs from nothing read back.
  std::optional<uint32_t> ReadBackData;
  std::optional<Bytes> Version;
};

// The pointer is not used for its value; its type picks the overload for the class.
constexpr auto RecordMembers(const ProtocolCmd*) {
  using C = ProtocolCmd;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, Command),
                          RECORD_MEMBER(C, Sequence),
                          RECORD_MEMBER(C, CID),
                          RECORD_MEMBER(C, NCID),
                          RECORD_MEMBER(C, Lenth),
                          RECORD_MEMBER(C, Data),
                          RECORD_MEMBER(C, FCS),
                          RECORD_MEMBER(C, step),
                          RECORD_MEMBER(C, ErrCount)};
}
// Evaluated during the build, so a new member of ProtocolCmd has to be entered in the list above
// as well.
static_assert(support::ListsEveryMember<ProtocolCmd>());

constexpr auto RecordMembers(const ProtocolRsp*) {
  using C = ProtocolRsp;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, Command),
                          RECORD_MEMBER(C, Sequence),
                          RECORD_MEMBER(C, CID),
                          RECORD_MEMBER(C, NCID),
                          RECORD_MEMBER(C, Status),
                          RECORD_MEMBER(C, Lenth),
                          RECORD_MEMBER(C, Data),
                          RECORD_MEMBER(C, FCS),
                          RECORD_MEMBER(C, step),
                          RECORD_MEMBER(C, NackErrorCode),
                          RECORD_MEMBER(C, readfixlen)};
}
static_assert(support::ListsEveryMember<ProtocolRsp>());

constexpr auto RecordMembers(const ProtocolInfo*) {
  using C = ProtocolInfo;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, Stat),
                          RECORD_MEMBER(C, BufferLen),
                          RECORD_MEMBER(C, CurImageId),
                          RECORD_MEMBER(C, CurLen),
                          RECORD_MEMBER(C, CurOtherCmdSequence),
                          RECORD_MEMBER(C, CurDownCmdSequence),
                          RECORD_MEMBER(C, AllSize),
                          RECORD_MEMBER(C, Remain),
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, ReadBackData),
                          RECORD_MEMBER(C, Version)};
}
static_assert(support::ListsEveryMember<ProtocolInfo>());

// The three records come as non-const references because their Dump methods are not const; the
// port can stay const, as ProtocolCmd::Dump takes it so.
void DumpAll(const std::string& mod_name, const platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp,
             ProtocolInfo& info);

}  // namespace download
