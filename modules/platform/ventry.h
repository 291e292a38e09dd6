#pragma once
// Log channels by module name. One line per call: time, channel, level, text.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "support/pytext.h"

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
  // The same from a format and its arguments (support::py::fmt): the line is
  // only built when its level is written.
  template <class A, class... R>
  void log(std::string_view f, A&& a, R&&... r) const {
    write_fmt(Level::Info, f, std::forward<A>(a), std::forward<R>(r)...);
  }
  template <class A, class... R>
  void logDebug(std::string_view f, A&& a, R&&... r) const {
    write_fmt(Level::Debug, f, std::forward<A>(a), std::forward<R>(r)...);
  }
  template <class A, class... R>
  void logWarn(std::string_view f, A&& a, R&&... r) const {
    write_fmt(Level::Warn, f, std::forward<A>(a), std::forward<R>(r)...);
  }
  template <class A, class... R>
  void logError(std::string_view f, A&& a, R&&... r) const {
    write_fmt(Level::Error, f, std::forward<A>(a), std::forward<R>(r)...);
  }
  template <class A, class... R>
  void logCritical(std::string_view f, A&& a, R&&... r) const {
    write_fmt(Level::Critical, f, std::forward<A>(a), std::forward<R>(r)...);
  }
  // Whether a line of `level` is written (the channel is on and the level is
  // not below the log level); a caller can skip building one that is not.
  bool enabled(Level level) const;
  const std::string& name() const { return name_; }
  // A channel that is off drops its lines until it is switched on again.
  void setOn() { off_ = false; }
  void setOff() { off_ = true; }
  int getOff() const { return off_ ? 1 : 0; }

 private:
  void write(Level level, const std::string& text) const;
  template <class... A>
  void write_fmt(Level level, std::string_view f, A&&... a) const {
    if (enabled(level)) write(level, support::py::fmt(f, std::forward<A>(a)...));
  }
  std::string name_;
  std::atomic<bool> off_{false};
};

class LogMgr {
 public:
  // Settings for every channel: "level" (debug, info, warn, error, critical)
  // and "file" (a log file beside standard error), as "key=value" lines.
  // FLASH_LOG_LEVEL in the environment gives the start level (default info).
  // The file is opened as support::open_append opens it; a serial port a
  // line holds (its device, or a descriptor of it) is refused (OSError).
  // The same when the log file was opened first: the port's open is refused.
  static void loadconfig(const std::string& path);
  // Whether a log file a configuration named is the character device `dev`.
  static bool writes_into(dev_t dev);
  // The logger's own configuration step, without a file: the start level
  // from FLASH_LOG_LEVEL (info when unset).
  static void loadconfig();
  static void setLevel(Level level);

  void AddMod(const std::string& name);
  // The channel of `name`, made on first use.
  std::shared_ptr<Channel> ModLog(const std::string& name);
};

}  // namespace ventry
