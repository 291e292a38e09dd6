#include "loader/mem_range.h"

#include <algorithm>
#include <utility>

#include "common/sallow.h"
#include "loader/lpc_trace.h"
#include "support/pytext.h"

namespace osmund {

using support::py::fmt;

namespace {

constexpr int64_t kTop = int64_t{1} << 32;

bool in_one_window(const tessary::FlashWindowCfg& windows, int64_t addr, int64_t len) {
  const int64_t stor = sallow::GetStorIdOfRange(windows, addr, len);
  return stor == tessary::StorIdApFlash || stor == tessary::StorIdCpFlash;
}


bool pieces_pass(const tessary::FlashWindowCfg& windows, int64_t addr, int64_t len) {
  for (int64_t done = 0; done < len; done += kMemWrPieceLen)
    if (MemWrPieceCheck(windows, addr + done, std::min(kMemWrPieceLen, len - done)) != 0) return false;
  return true;
}

MemRangeRefusal refused(int64_t code, std::string text) { return {code, std::move(text)}; }

}  // namespace

bool ReachesFlash(const tessary::FlashWindowCfg& windows, int64_t addr, int64_t len) {
  if (len <= 0) return false;
  if (addr < QvFlashSpaceEnd && addr + len > QvFlashSpaceStart) return true;
  return sallow::GetStorIdOfRange(windows, addr, len) != tessary::StorIdLegacy;
}

int64_t MemWrPieceCheck(const tessary::FlashWindowCfg& windows, int64_t addr, int64_t len) {
  if (in_one_window(windows, addr, len)) return 0;
  if (RwMemAddrCheck(addr, len) != 0 && RwMemAddrTestMagicCheck(addr, len) != 0) return tessary::CmdParaError;
  return 0;
}

MemRangeRefusal ChkMemWordRange(MemWord word, const tessary::FlashWindowCfg& windows, int64_t addr, int64_t len) {
  const bool sane = addr >= 0 && len >= 0 && addr + len <= kTop;
  switch (word) {
    case MemWord::Read:
      if (sane && (RwMemAddrTestMagicCheck(addr, len) == 0 || len == 0 || RwMemAddrCheck(addr, len) == 0)) return {};
      return refused(tessary::CmdParaError, fmt("Read error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
    case MemWord::BlockRead:
      if (sane && in_one_window(windows, addr, len)) return {};
      return refused(tessary::ParameterError,
                     fmt("FlhBlk64KRead error, mem addr:0x%x, mem len:0x%x not inside one flash window.", addr, len));
    case MemWord::Write:
      if (!sane)
        return refused(tessary::CmdParaError, fmt("Write error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
      if (ReachesFlash(windows, addr, len)) {
        if (in_one_window(windows, addr, len)) return {};
        return refused(tessary::CmdParaError,
                       fmt("Write error, mem addr:0x%x, mem len:0x%x not inside one flash window.", addr, len));
      }
      if (!pieces_pass(windows, addr, len))
        return refused(tessary::CmdParaError, fmt("Write error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
      return {};
    case MemWord::Erase:
      if (sane && in_one_window(windows, addr, len)) return {};
      return refused(tessary::ParameterError,
                     fmt("FlashErase range addr 0x%x len 0x%x not inside one storage", addr, len));
  }
  return {};
}

}  // namespace osmund
