/*
 * Gives the loader its logging, hex dumps and address checks. Trace text is parsed into a mask
 * that sets the calling thread's switches, and the trace and dump functions consult those switches
 * before writing to a module's log channel. The switches are per thread, so they must be set on
 * the thread that runs the command. The address checks are independent of them and return 0 or
 * CmdParaError.
 */
#include "loader/lpc_trace.h"


#include <algorithm>

#include "common/tessary.h"
#include "args/args.h"
#include "support/errors.h"
#include "support/frame_check.h"
#include "support/hex.h"
#include "support/call_facts.h"
#include "support/pytext.h"

namespace osmund {

using support::py::fmt;

const std::string& ModName() {
  static const std::string name = "Board0";
  return name;
}

ventry::LogMgr& tLogMgr() {
  static ventry::LogMgr mgr;
  return mgr;
}

std::shared_ptr<ventry::Channel> Log(const std::string& mod_name) { return tLogMgr().ModLog(mod_name); }

// The switches of the thread whose call this is.
support::TraceSwitches& Trace() { return support::call_trace(support::Tracer::kLoader); }

bool TestProtocolActive() { return Trace().test_protocol_is(tessary::TestProtocolMagic); }

// Text that does not parse is logged and counts as mask 0, so a bad trace argument never stops the
// command, and the test switch is still set. Only the low 8 bits of the mask are applied: "1FF"
// acts as 0xFF.
void SetTraceInfo(const std::string& trace_text, const std::optional<std::string>& test_protocol) {
  uint32_t mask = 0;
  try {
    mask = support::py::parse_int_mask32(trace_text, 16);
  } catch (const support::ValueError&) {
    Log(ModName())->logError(fmt("args.trace :%s invalid hex , trace will be set to 0", trace_text));
    mask = 0;
  }
  Trace().apply_mask(mask & 0xFF);
  Trace().set_test_protocol(test_protocol);
}

void SetTraceInfo(const args::Configuration& args) { SetTraceInfo(args.trace, args.test_protocol); }

void TraceTime(const std::string& mod_name) {
  if (auto line = Trace().time_stamp()) Log(mod_name)->log(*line);
}

void trace(const std::string& mod_name, const std::string& msg) {
  if (Trace().TraceFlag == 1) Log(mod_name)->log(msg);
}


// Reads up to four bytes as a little-endian word: 78 56 34 12 gives the digits 12345678. Fewer
// bytes give a shorter text without padding.
std::string ConvertWord(std::span<const uint8_t> data) {
  const size_t n = std::min<size_t>(4, data.size());
  Bytes w(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  std::reverse(w.begin(), w.end());
  return support::to_hex(w);
}

std::string ConvertLine(std::span<const uint8_t> data) {
  std::string out;
  for (size_t off = 0; off < 16; off += 4) {
    out += "    ";
    out += off < data.size() ? ConvertWord(data.subspan(off)) : "";
    // Data shorter than one word gets a single column; longer data keeps all four column gaps,
    // even where columns are empty.
    if (off == 0 && data.size() < 4) break;
  }
  return out;
}

void DumpData(const std::string& mod_name, int64_t addr, std::span<const uint8_t> data) {
  if (Trace().TraceCfgRawData == 0) return;
  auto ch = Log(mod_name);
  ch->log("Data:");
  size_t off = 0;
  // The body runs before the test, so empty data still prints one line with the address.
  do {
    ch->logDebug(fmt("0x%08x: %s", addr + static_cast<int64_t>(off),
                     ConvertLine(off < data.size() ? data.subspan(off) : std::span<const uint8_t>{})));
    off += 16;
  } while (off < data.size());
}

uint8_t crc8(std::span<const uint8_t> data) { return support::crc8(data); }

uint32_t CalLenWithCrc8(int64_t len) { return support::len_with_crc8(static_cast<uint64_t>(len)); }

std::span<const MemHole> QvMemHoleList() {
  static constexpr MemHole holes[] = {
      {0x100000, 0x400000},       {0x444000, 0x800000},       {0x44180000, 0x80000000},
      {0x90000000, 0xE0000000},   {0x20000000, 0x44000000},   {0xF0000000, int64_t{1} << 32},
  };
  return holes;
}

// The first test catches a start inside a hole, the second a range that begins below a hole and
// reaches into or across it. A range whose end() equals a hole's Start passes.
int64_t RwMemAddrCheck(const tessary::AddrRange& range) {
  for (const auto& h : QvMemHoleList()) {
    if (h.Start <= range.start() && range.start() < h.End) return tessary::CmdParaError;
    if (range.start() < h.Start && range.end() > h.Start) return tessary::CmdParaError;
  }
  return 0;
}

int64_t RwMemAddrCheck(int64_t addr, int64_t len) { return RwMemAddrCheck(tessary::AddrRange(addr, len)); }

// Looks only at address bits 24-31 and ignores the length: 0xFF001000 passes here, though
// RwMemAddrCheck rejects it as part of the last hole.
int64_t RwMemAddrTestMagicCheck(int64_t addr, int64_t) {
  return (addr & 0xFF000000) == 0xFF000000 ? 0 : tessary::CmdParaError;
}

}  // namespace osmund
