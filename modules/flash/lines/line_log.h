#pragma once
// Log channels of the top module: the module's own channel "VerodUze" and
// one channel per line, named by the line's ModName; the byte text of log
// lines; the thread-tagged wrapper of the module channel.
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "platform/ventry.h"
#include "support/member_list.h"

namespace torvane {

// The top module's own channel name.
inline constexpr char TopModName[] = "VerodUze";

// The top module's logger.
ventry::LogMgr& tLogMgr();
// The channel registered under `name` with the top module's logger.
std::shared_ptr<ventry::Channel> ModLog(const std::string& name);

// Bytes as log text: b'\x..\x..' with every byte as two lower-case hex digits.
std::string trans(std::span<const uint8_t> data);

// The failure's type and text on standard error (the host's traceback).
void PrintExcept(const std::exception& e);

// Appends ", Thread<id>[<thread identity>]" to every message of the channel.
class TopThreadMsg {
 public:
  TopThreadMsg(std::string ModName, const std::string& id);
  TopThreadMsg(std::string ModName, int64_t id) : TopThreadMsg(std::move(ModName), std::to_string(id)) {}
  void log(const std::string& msg) const;
  void logError(const std::string& msg) const;
  void logDebug(const std::string& msg) const;
  void logWarn(const std::string& msg) const;

  const std::string ModName;
  std::string strid;
};

constexpr auto RecordMembers(const TopThreadMsg*) {
  return support::Members{RECORD_MEMBER(TopThreadMsg, ModName, support::read_only),
                          RECORD_MEMBER(TopThreadMsg, strid, support::read_only)};
}
static_assert(support::ListsEveryMember<TopThreadMsg>());

}  // namespace torvane
