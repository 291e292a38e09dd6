#include "platform/ventry.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "support/files.h"
#include "support/lifecycle.h"
#include "support/pytext.h"

namespace ventry {
namespace {

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    default: return spdlog::level::critical;
  }
}

// Writes pass side by side; a fork closes the gate once the writes under way
// are out, so that it finds no sink half written. Plain mutexes only: the
// child's thread releases what its parent's forking thread took.
class WriteGate {
 public:
  void enter() {
    std::lock_guard lock(m_);
    ++writes_;
  }
  void leave() {
    std::lock_guard lock(m_);
    if (--writes_ == 0) out_.notify_all();
  }
  void close() {
    std::unique_lock lock(m_);
    out_.wait(lock, [this] { return writes_ == 0; });
    lock.release();
  }
  void open() { m_.unlock(); }

 private:
  std::mutex m_;
  std::condition_variable out_;
  int writes_ = 0;
};

// The gate held one way for a scope: passing (a write) or closed.
template <void (WriteGate::*In)(), void (WriteGate::*Out)()>
struct GateHold {
  explicit GateHold(WriteGate& g) : gate(g) { (gate.*In)(); }
  ~GateHold() { (gate.*Out)(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  WriteGate& gate;
};
using Writing = GateHold<&WriteGate::enter, &WriteGate::leave>;
using Closed = GateHold<&WriteGate::close, &WriteGate::open>;

struct Registry {
  std::mutex mutex;
  WriteGate gate;
  std::shared_ptr<spdlog::logger> logger;
  std::map<std::string, std::shared_ptr<Channel>> channels;

  Registry() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    logger = std::make_shared<spdlog::logger>("flash", sink);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    const char* env = std::getenv("FLASH_LOG_LEVEL");
    logger->set_level(env ? spdlog::level::from_str(env) : spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    auto close = [this] {
      gate.close();
      mutex.lock();
    };
    auto open = [this] {
      mutex.unlock();
      gate.open();
    };
    support::add_fork_hooks(support::kForkRankLog, {close, open, open});
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

const char* level_word(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARNING";
    case Level::Error: return "ERROR";
    default: return "CRITICAL";
  }
}

}  // namespace

Channel::Channel(std::string name) : name_(std::move(name)) {}

void Channel::write(Level level, const std::string& text) const {
  if (off_) return;
  auto& r = registry();
  Writing writing(r.gate);
  r.logger->log(to_spd(level), "[{}] {} {}", name_, level_word(level), text);
}
bool Channel::enabled(Level level) const { return !off_ && registry().logger->should_log(to_spd(level)); }
void Channel::log(const std::string& text) const { write(Level::Info, text); }
void Channel::logDebug(const std::string& text) const { write(Level::Debug, text); }
void Channel::logWarn(const std::string& text) const { write(Level::Warn, text); }
void Channel::logError(const std::string& text) const { write(Level::Error, text); }
void Channel::logCritical(const std::string& text) const { write(Level::Critical, text); }

// A log configuration is a handful of lines.
constexpr uint64_t kMaxLogConfigSize = 1u << 20;

void LogMgr::loadconfig(const std::string& path) {
  auto& r = registry();
  for (const std::string& line : support::py::split(support::read_text_file(path, kMaxLogConfigSize), "\n")) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = support::py::strip(line.substr(0, eq)), val = support::py::strip(line.substr(eq + 1));
    Closed no_writes(r.gate);  // the sinks change with no write under way
    std::lock_guard lock(r.mutex);
    if (key == "level") {
      r.logger->set_level(spdlog::level::from_str(val));
    } else if (key == "file" && !val.empty()) {
      r.logger->sinks().push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(val));
    }
  }
}

void LogMgr::loadconfig() {
  const char* env = std::getenv("FLASH_LOG_LEVEL");
  registry().logger->set_level(env ? spdlog::level::from_str(env) : spdlog::level::info);
}

void LogMgr::setLevel(Level level) { registry().logger->set_level(to_spd(level)); }

void LogMgr::AddMod(const std::string& name) { ModLog(name); }

std::shared_ptr<Channel> LogMgr::ModLog(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& ch = r.channels[name];
  if (!ch) ch = std::make_shared<Channel>(name);
  return ch;
}

}  // namespace ventry
