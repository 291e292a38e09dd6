#pragma once
// Module-wide state of the download protocol: the trace switches, the test
// switch, the log manager, and the module functions over them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/ventry.h"
#include "support/bytes.h"
#include "support/frame_check.h"
#include "support/hex.h"

namespace args {
struct Args;
struct Configuration;
}

namespace download {

// One set per host thread: each line runs its command on its own thread, so
// one command's settings never reach another running line.
support::TraceSwitches& Trace();
ventry::LogMgr& tLogMgr();
std::shared_ptr<ventry::Channel> ModLog(const std::string& name);
// Channel name of module-level messages.
inline const std::string ModName;

void trace(const std::string& mod_name, const std::string& msg);
void TraceTime(const std::string& mod_name);
int crc8(std::span<const uint8_t> data);
uint32_t CalLenWithCrc8(uint64_t len);
// 1 when `data` is exactly the boot ROM's global-reset word.
int IsGlobalReset(const std::string& mod_name, std::span<const uint8_t> data);

// The trace options of a line's parameters: `trace` as hexadecimal text, and
// the test switch (none when the record lacks it, which counts as 0; a value
// that is no text never matches the test-mode text).
void SetTraceInfo(const std::string& trace_text, const std::optional<std::string>& test_protocol);
// SetTraceInfo from the line's parameter record.
void SetTraceInfo(const args::Configuration& args);
// True while the fault-injection test mode is on.
bool TestModeOn();

}  // namespace download
