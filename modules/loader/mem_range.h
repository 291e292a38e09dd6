#pragma once
// The ranges the memory words (memread, memwrite, flasherase) may reach,
// checked whole before a line connects: the memory holes, the test
// addresses, the chip's flash and the flash windows of the command's set.
#include <cstdint>
#include <string>

#include "common/addr_range.h"
#include "common/tessary.h"

namespace osmund {

// The stretch of the chip's address map that holds its flash storages when
// the CP flash lies at its usual base. A write there is flash whatever the
// set's windows say; so is one into a window the set configures elsewhere.
inline constexpr int64_t QvFlashSpaceStart = 0x800000;
inline constexpr int64_t QvFlashSpaceEnd = 0x20000000;

// The slowest agent link on which a memory read may take the 64 KiB block read.
inline constexpr int64_t kBlockReadMinBaud = 921600;

// The data bytes of one memory write request.
inline constexpr int64_t kMemWrPieceLen = 0x80;

using tessary::AddrRange;

// One write piece: 0 inside one flash window of `windows`, else CmdParaError
// when it touches a memory hole and does not start at a test address.
int64_t MemWrPieceCheck(const tessary::FlashWindowCfg& windows, const AddrRange& piece);
// Whether the range has a byte in the chip's flash space or in a flash window
// of `windows` (a CP flash below 0x800000 or above 0x20000000).
bool ReachesFlash(const tessary::FlashWindowCfg& windows, const AddrRange& range);

enum class MemWord { Read, BlockRead, Write, Erase };

struct MemRangeRefusal {
  int64_t code = 0;  // 0: allowed
  std::string text;  // the error line of a refusal
};

// Read: a test address, else clear of the holes (CmdParaError). BlockRead:
// inside one flash window (ParameterError). Write: a range reaching flash
// lies inside one window (which no hole rule bars), any other has every
// piece as MemWrPieceCheck says (CmdParaError). Erase: inside one window (ParameterError).
// Negative values and ranges past 2^32 are refused.
MemRangeRefusal ChkMemWordRange(MemWord word, const tessary::FlashWindowCfg& windows, const AddrRange& range);

}  // namespace osmund
