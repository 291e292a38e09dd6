/*
 * Decides whether a memory read, block read, write or erase may run on an address range.
 * ChkMemWordRange first asks whether the range lies in the address space, then applies the rule of
 * the given word and returns either a refusal with code 0 or a code with its error text. Writes
 * are split by ReachesFlash: a range that touches flash must fit one window, any other is tested
 * piece by piece. No state is kept between calls.
 */
#include "loader/mem_range.h"

#include <algorithm>
#include <utility>

#include "common/sallow.h"
#include "loader/lpc_trace.h"
#include "support/pytext.h"

namespace osmund {

using support::py::fmt;

namespace {

bool in_one_window(const tessary::FlashWindowCfg& windows, const AddrRange& range) {
  const int64_t stor = sallow::GetStorIdOfRange(windows, range.start(), range.len());
  return stor == tessary::StorIdApFlash || stor == tessary::StorIdCpFlash;
}

// The range is in the address space: no piece's start wraps.
bool pieces_pass(const tessary::FlashWindowCfg& windows, const AddrRange& range) {
  // A length of 0x90 gives pieces of 0x80 and 0x10; a length of 0 gives none and passes.
  for (int64_t done = 0; done < range.len(); done += kMemWrPieceLen) {
    const AddrRange piece(range.start() + done, std::min(kMemWrPieceLen, range.len() - done));
    if (MemWrPieceCheck(windows, piece) != 0) return false;
  }
  return true;
}

MemRangeRefusal refused(int64_t code, std::string text) { return {code, std::move(text)}; }

}  // namespace

bool ReachesFlash(const tessary::FlashWindowCfg& windows, const AddrRange& range) {
  // An empty range reaches nothing, so a zero-length write goes on to the piece test in
  // ChkMemWordRange, which has no piece to refuse.
  if (range.len() <= 0) return false;
  if (range.start() < QvFlashSpaceEnd && range.end() > QvFlashSpaceStart) return true;
  return sallow::GetStorIdOfRange(windows, range.start(), range.len()) != tessary::StorIdLegacy;
}

int64_t MemWrPieceCheck(const tessary::FlashWindowCfg& windows, const AddrRange& piece) {
  if (in_one_window(windows, piece)) return 0;
  // Both checks have to fail for a refusal: a test address is allowed even when the hole check
  // objects.
  if (RwMemAddrCheck(piece) != 0 && RwMemAddrTestMagicCheck(piece.start(), piece.len()) != 0)
    return tessary::CmdParaError;
  return 0;
}

MemRangeRefusal ChkMemWordRange(MemWord word, const tessary::FlashWindowCfg& windows, const AddrRange& range) {
  const int64_t addr = range.start(), len = range.len();
  const bool sane = range.in_space();
  switch (word) {
    case MemWord::Read:
      // A zero length is allowed wherever the range is in space, whatever the two address checks
      // say.
      if (sane && (RwMemAddrTestMagicCheck(addr, len) == 0 || len == 0 || RwMemAddrCheck(range) == 0)) return {};
      return refused(tessary::CmdParaError, fmt("Read error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
    case MemWord::BlockRead:
      if (sane && in_one_window(windows, range)) return {};
      return refused(tessary::ParameterError,
                     fmt("FlhBlk64KRead error, mem addr:0x%x, mem len:0x%x not inside one flash window.", addr, len));
    case MemWord::Write:
      if (!sane)
        return refused(tessary::CmdParaError, fmt("Write error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
      if (ReachesFlash(windows, range)) {
        if (in_one_window(windows, range)) return {};
        return refused(tessary::CmdParaError,
                       fmt("Write error, mem addr:0x%x, mem len:0x%x not inside one flash window.", addr, len));
      }
      if (!pieces_pass(windows, range))
        return refused(tessary::CmdParaError, fmt("Write error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
      return {};
    case MemWord::Erase:
      if (sane && in_one_window(windows, range)) return {};
      return refused(tessary::ParameterError,
                     fmt("FlashErase range addr 0x%x len 0x%x not inside one storage", addr, len));
  }
  return {};
}

}  // namespace osmund
