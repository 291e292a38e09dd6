/*
 * Gives the download code its log channels and its trace and test switches. The switches belong to
 * the calling thread, while the log manager is one object for the whole process. SetTraceInfo
 * fills the switches that trace, TraceTime and TestModeOn read, so it has to run first, and on the
 * same thread as the command it is meant for.
 */
#include "download/download_trace.h"

#include "common/tessary.h"
#include "args/args.h"
#include "download/download_const.h"
#include "support/errors.h"
#include "support/hex.h"
#include "support/call_facts.h"
#include "support/pytext.h"

namespace download {

// The switches of the thread whose call this is.
support::TraceSwitches& Trace() { return support::call_trace(support::Tracer::kDownload); }

ventry::LogMgr& tLogMgr() {
  static ventry::LogMgr m;
  return m;
}

std::shared_ptr<ventry::Channel> ModLog(const std::string& name) { return tLogMgr().ModLog(name); }


void trace(const std::string& mod_name, const std::string& msg) {
  if (Trace().TraceFlag == 1) ModLog(mod_name)->log(msg);
}

void TraceTime(const std::string& mod_name) {
  if (auto stamp = Trace().time_stamp()) ModLog(mod_name)->log(*stamp);
}

int crc8(std::span<const uint8_t> data) { return support::crc8(data); }

uint32_t CalLenWithCrc8(uint64_t len) { return support::len_with_crc8(len); }

int IsGlobalReset(const std::string& mod_name, std::span<const uint8_t> data) {
  // The size is tested before the load, which needs four bytes; longer data that merely begins
  // with the word is not a reset.
  if (data.size() != 4 || support::load_u32(data.data()) != GlobalResetWord) return 0;
  ModLog(mod_name)->log("GlobalReset");
  return 1;
}

void SetTraceInfo(const std::string& trace_text, const std::optional<std::string>& test_protocol) {
  uint64_t t = 0;
  // Unreadable text does not reach the caller as an error: it is logged, the mask becomes 0, and
  // the test switch below is still set.
  try {
    t = support::py::parse_int_mask32(trace_text, 16);
  } catch (const support::HostError&) {
    ModLog(ModName)->logError(support::py::fmt("args.trace :%s invalid hex , trace will be set to 0", trace_text));
    t = 0;
  }
  Trace().apply_mask(t);
  Trace().set_test_protocol(test_protocol);
}

void SetTraceInfo(const args::Configuration& args) { SetTraceInfo(args.trace, args.test_protocol); }

bool TestModeOn() { return Trace().test_protocol_is(tessary::TestProtocolMagic); }

}  // namespace download
