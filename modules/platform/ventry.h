#pragma once
// Log channels by module name. One line per call: time, channel, level, text.
#include <atomic>
#include <memory>
#include <string>

namespace ventry {

enum class Level { Debug, Info, Warn, Error, Critical };

class Channel {
 public:
  explicit Channel(std::string name);
  void log(const std::string& text) const;
  void logDebug(const std::string& text) const;
  void logWarn(const std::string& text) const;
  void logError(const std::string& text) const;
  void logCritical(const std::string& text) const;
  const std::string& name() const { return name_; }
  // A channel that is off drops its lines until it is switched on again.
  void setOn() { off_ = false; }
  void setOff() { off_ = true; }
  int getOff() const { return off_ ? 1 : 0; }

 private:
  void write(Level level, const std::string& text) const;
  std::string name_;
  std::atomic<bool> off_{false};
};

class LogMgr {
 public:
  // Settings for every channel: "level" (debug, info, warn, error, critical)
  // and "file" (a log file beside standard error), as "key=value" lines.
  // FLASH_LOG_LEVEL in the environment gives the start level (default info).
  static void loadconfig(const std::string& path);
  static void setLevel(Level level);

  void AddMod(const std::string& name);
  // The channel of `name`, made on first use.
  std::shared_ptr<Channel> ModLog(const std::string& name);
};

}  // namespace ventry
