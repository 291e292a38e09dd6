#pragma once
// Loader protocol trace switches, time stamps, hex texts and data dumps, and
// the guarded length word; shared by every line of the process.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/addr_range.h"
#include "platform/ventry.h"
#include "support/bytes.h"
#include "support/frame_check.h"
#include "support/hex.h"

namespace args {
struct Args;
struct Configuration;
struct Request;
}

namespace osmund {

using support::Bytes;

// The module's own channel ("Board0") and its logger.
const std::string& ModName();
ventry::LogMgr& tLogMgr();
std::shared_ptr<ventry::Channel> Log(const std::string& mod_name);

// The module's trace switches and test switch, one set per host thread (a
// command's settings reach only its own line).
support::TraceSwitches& Trace();

// True while the test switch equals the constants module's magic text.
bool TestProtocolActive();

// Reads the mask text (hex, any size, sign and 0x allowed) and the test switch.
void SetTraceInfo(const std::string& trace_text, const std::optional<std::string>& test_protocol);
void SetTraceInfo(const args::Configuration& args);

void TraceTime(const std::string& mod_name);
void trace(const std::string& mod_name, const std::string& msg);

std::string ConvertWord(std::span<const uint8_t> data);
std::string ConvertLine(std::span<const uint8_t> data);
void DumpData(const std::string& mod_name, int64_t addr, std::span<const uint8_t> data);

// CRC-8/MAXIM over the bytes, and the 32-bit length word with it in bits 24-31.
uint8_t crc8(std::span<const uint8_t> data);
uint32_t CalLenWithCrc8(int64_t len);

// Memory holes [start, end) that memory commands must not touch.
struct MemHole {
  int64_t Start;
  int64_t End;
};
std::span<const MemHole> QvMemHoleList();
// No write the range checks accept is longer: the widest range between the
// holes is 0x1F800000 bytes.
constexpr uint64_t kMaxMemWriteSize = 0x20000000;
int64_t RwMemAddrCheck(const tessary::AddrRange& range);
int64_t RwMemAddrCheck(int64_t addr, int64_t len);
int64_t RwMemAddrTestMagicCheck(int64_t addr, int64_t len);

}  // namespace osmund
