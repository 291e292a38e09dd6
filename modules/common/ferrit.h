#pragma once
// The run-time control message for the loader agent (chip and board
// elements) and the check of the agent's answer.
#include <cstdint>
#include <functional>

#include "support/bytes.h"
#include "support/member_list.h"

namespace args {
struct Args;
struct Configuration;
}

namespace ferrit {

inline constexpr char ModName[] = "Ferrit";

// Fields hold any integer; masks and byte ranges apply only when packing.
// A full-byte field outside 0..255 makes to_bytes throw OverflowError.

// Chip element: 20 02, verify bit and CP size in MB, AP size in MB.
class ChipCtlParaCls {
 public:
  int64_t IEI = 0x20;
  int64_t Lenth = 0;
  int64_t VerifyFlhSzNeed = 0;
  int64_t CpFlhSz = 0;  // MB, low 7 bits sent
  int64_t ApFlhSz = 0;  // MB, one byte

  void SetVerifyFlhSzNeed(int64_t v) { VerifyFlhSzNeed = v; }
  void SetAPFlhSize(int64_t v) { ApFlhSz = v; }
  void SetCPFlhSize(int64_t v) { CpFlhSz = v; }
  // Sets Lenth to 2 and returns the 4 bytes.
  support::Bytes to_bytes();
  bool operator==(const ChipCtlParaCls&) const = default;
};
constexpr auto RecordMembers(const ChipCtlParaCls*) {
  using C = ChipCtlParaCls;
  return support::Members{RECORD_MEMBER(C, IEI), RECORD_MEMBER(C, Lenth), RECORD_MEMBER(C, VerifyFlhSzNeed),
                          RECORD_MEMBER(C, CpFlhSz), RECORD_MEMBER(C, ApFlhSz)};
}
static_assert(support::ListsEveryMember<ChipCtlParaCls>());

// External-flash download control, carried in the board element.
class ExtFlhDldCtlIECls {
 public:
  int64_t ExtFlhPwrCtlNeed = 0;
  int64_t ExtFlhPwrCtlGpio = 0;
  int64_t ExtFlhFreqSeq = 0;
  int64_t ExtFlhPCtlGpioLvl = 1;

  void SetExtFlhDldCtl(int64_t need, int64_t gpio, int64_t level) {
    ExtFlhPwrCtlNeed = need;
    ExtFlhPwrCtlGpio = gpio;
    ExtFlhPCtlGpioLvl = level;
  }
  void SetExtFlhFreqSeq(int64_t FreqSeq) { ExtFlhFreqSeq = FreqSeq; }
  // The control bits (power control, GPIO level, frequency), then the GPIO.
  support::Bytes to_bytes() const;
  bool operator==(const ExtFlhDldCtlIECls&) const = default;
};
constexpr auto RecordMembers(const ExtFlhDldCtlIECls*) {
  using C = ExtFlhDldCtlIECls;
  return support::Members{RECORD_MEMBER(C, ExtFlhPwrCtlNeed), RECORD_MEMBER(C, ExtFlhPwrCtlGpio),
                          RECORD_MEMBER(C, ExtFlhFreqSeq), RECORD_MEMBER(C, ExtFlhPCtlGpioLvl)};
}
static_assert(support::ListsEveryMember<ExtFlhDldCtlIECls>());

// Board element: 21, length, IO voltage, download control.
class BoardCtlParaCls {
 public:
  int64_t IEI = 0x21;
  int64_t Lenth = 0;
  int64_t PwrIO18_or_33 = 0;
  ExtFlhDldCtlIECls tExfFlhDldCtlIE;

  ExtFlhDldCtlIECls& GetExfFlhDldCtl() { return tExfFlhDldCtlIE; }
  void SetPwrIO18Or33(int64_t v) { PwrIO18_or_33 = v; }
  // Sets Lenth to 1 + the download-control length and returns the 5 bytes.
  support::Bytes to_bytes();
  bool operator==(const BoardCtlParaCls&) const = default;
};
constexpr auto RecordMembers(const BoardCtlParaCls*) {
  using C = BoardCtlParaCls;
  return support::Members{RECORD_MEMBER(C, IEI), RECORD_MEMBER(C, Lenth), RECORD_MEMBER(C, PwrIO18_or_33),
                          RECORD_MEMBER(C, tExfFlhDldCtlIE, support::read_only)};
}
static_assert(support::ListsEveryMember<BoardCtlParaCls>());

// The message: the chip element when ChipCtlParaEn == 1, then the board
// element when BoardCtlParaEn == 1.
class PrRunTmCtlParaCls {
 public:
  int64_t RunTmCtlEn = 0;
  int64_t ChipCtlParaEn = 0;
  int64_t BoardCtlParaEn = 0;
  ChipCtlParaCls tChipCtlPara;
  BoardCtlParaCls tBoardCtlPara;

  void SetRunTmCtlEn(int64_t v) { RunTmCtlEn = v; }
  int64_t GetRunTmCtlEn() const { return RunTmCtlEn; }
  void SetChipCtlParaEn(int64_t v) { ChipCtlParaEn = v & 1; }
  void SetBoardCtlParaEn(int64_t v) { BoardCtlParaEn = v & 1; }
  ChipCtlParaCls& GetChipCtl() { return tChipCtlPara; }
  BoardCtlParaCls& GetBoardCtl() { return tBoardCtlPara; }
  support::Bytes to_bytes();
};
constexpr auto RecordMembers(const PrRunTmCtlParaCls*) {
  using C = PrRunTmCtlParaCls;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, RunTmCtlEn), RECORD_MEMBER(C, ChipCtlParaEn),
                          RECORD_MEMBER(C, BoardCtlParaEn), RECORD_MEMBER(C, tChipCtlPara, support::read_only),
                          RECORD_MEMBER(C, tBoardCtlPara, support::read_only)};
}
static_assert(support::ListsEveryMember<PrRunTmCtlParaCls>());

// The agent's answer: 4 bytes, flags in bits 0..2 of byte 0.
class PrRunTmCtlResultCls {
 public:
  int64_t ResultBytesLen = 0;
  int64_t RunTmCtlSuc = 0;
  int64_t ChipCtlParaSuc = 0;
  int64_t BoardCtlParaSuc = 0;

  // An empty answer leaves the flags as they were.
  void from_bytes(const support::Bytes& data);
  // 0, ParameterError (not 4 bytes) or RunTmCtlParaVerifyErr (bit 0 clear).
  int64_t VerifyPrRunTmCtlRst() const;
};
constexpr auto RecordMembers(const PrRunTmCtlResultCls*) {
  using C = PrRunTmCtlResultCls;
  return support::Members{RECORD_MEMBER(C, ResultBytesLen), RECORD_MEMBER(C, RunTmCtlSuc),
                          RECORD_MEMBER(C, ChipCtlParaSuc), RECORD_MEMBER(C, BoardCtlParaSuc)};
}
static_assert(support::ListsEveryMember<PrRunTmCtlResultCls>());

// Fills the message from args.tTransPara's association record; 0, or
// ParameterError when args has no transfer parameters.
int64_t GetPrRunTmCtlPara(const args::Configuration& args, PrRunTmCtlParaCls& tPrRunTmCtlPara);

// The same from an association record reached by getter name (a host's own
// stand-in): each value read as the fill needs it, by calling `get` with
// the getter's name; a failure of `get` passes to the caller.
using AssoGetter = std::function<int64_t(const char* getter)>;
int64_t FillPrRunTmCtlPara(const AssoGetter& get, PrRunTmCtlParaCls& tPrRunTmCtlPara);

}  // namespace ferrit
