/*
 * Gives the module one lazily built log manager, hands out its channels by name, and tags messages
 * with a thread suffix fixed when the wrapper is built.
 */
#include "flash/lines/line_log.h"

#include <cstdlib>
#include <typeinfo>

#include "support/hex.h"
#include "support/console.h"
#include "support/call_facts.h"

namespace torvane {

// The function-local static is built on the first call, so code running during static
// initialisation can already log.
ventry::LogMgr& tLogMgr() {
  static ventry::LogMgr mgr;
  return mgr;
}

std::shared_ptr<ventry::Channel> ModLog(const std::string& name) { return tLogMgr().ModLog(name); }

std::string trans(std::span<const uint8_t> data) { return support::escaped_bytes_text(data); }

void PrintExcept(const std::exception& e) { support::print_trace(e); }

// The suffix is computed once, here: id 3 gives ", Thread3[n]", n being call_thread() at
// construction.
TopThreadMsg::TopThreadMsg(std::string mod_name, const std::string& id) : ModName(std::move(mod_name)) {
  try {
    strid = ", Thread" + id + "[" + std::to_string(support::call_thread()) + "]";
  } catch (...) {
    strid = ", Thread unknown";
  }
}

void TopThreadMsg::log(const std::string& msg) const { ModLog(ModName)->log(msg + strid); }
void TopThreadMsg::logError(const std::string& msg) const { ModLog(ModName)->logError(msg + strid); }
void TopThreadMsg::logDebug(const std::string& msg) const { ModLog(ModName)->logDebug(msg + strid); }
void TopThreadMsg::logWarn(const std::string& msg) const { ModLog(ModName)->logWarn(msg + strid); }

}  // namespace torvane
