/*
 * Writes the module's log lines, parses number texts by the host's rules and words result codes
 * for fatal errors. The log channel is looked up by name at each use, so nothing is cached here.
 */
#include "flash/handoff/module_helpers.h"

#include <cxxabi.h>

#include "platform/welkin.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

std::shared_ptr<ventry::Channel> ModLog() { return ventry::LogMgr().ModLog(ModName); }

void show_svn_version() {
  try {
    ModLog()->logDebug(fmt("lib svn rev: %s", welkin::lib_rev_info()) + "," + welkin::lib_build_info());
  } catch (const abi::__forced_unwind&) {
    // Thread cancellation unwinds as this exception; swallowing it in the catch-all below would
    // abort the process.
    throw;  // the thread's own end
  } catch (...) {
    // nothing to report
  }
}

void version() { ModLog()->log(__version__); }

int64_t arg_auto_int(const std::string& x) { return support::py::parse_int(x, 0); }

// Only the upper bound is tested: "FFFFFFFF" passes as 4294967295, "100000000" throws and "-1"
// returns -1.
int64_t StringToInt(const std::string& strVar) {
  int64_t v = 0;
  try {
    v = support::py::parse_int(strVar, 16);
  } catch (const support::OverflowError&) {
    // Too long for any integer we keep: far above the limit unless negative.
    if (support::py::strip(strVar).starts_with("-")) throw;
    throw support::ValueError(fmt("%s large than int32", strVar));
  }
  if (v > 0xFFFFFFFFLL) throw support::ValueError(fmt("%s large than int32", strVar));
  return v;
}

void TestLog(const std::string& mod_name, const std::string& lineno_text) {
  ventry::LogMgr().ModLog(mod_name)->log(fmt(" lineno: %s ", lineno_text));
}

std::string FatalErrorWithResultText(const std::string& message, int64_t result) {
  // The sign is written separately: -16 becomes "-0x10".
  const std::string hex = result < 0 ? fmt("-0x%x", -result) : fmt("0x%x", result);
  return message + fmt(" (result was %s)", hex);
}

support::FatalError FatalErrorWithResult(const std::string& message, int64_t result) {
  return support::FatalError(FatalErrorWithResultText(message, result));
}

}  // namespace torvane
