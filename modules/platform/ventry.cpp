#include "platform/ventry.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/serial_port.h"
#include "support/files.h"
#include "support/process_lock.h"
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

// A sink writing each line with one write(2) on a descriptor: nothing is
// buffered, so a forked child has no half-written line of its parent's to
// write again, and appends from several processes stay whole lines. Writes
// are serialised by the registry's write lock.
class FdSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t w = ::write(fd_, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // a log line that cannot be written is dropped
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %v";

// The logger over sinks on its descriptors. Its level (atomic) is the one
// thing that changes in place.
// The character devices among the log files, for the ports' opens.
struct Writers {
  std::vector<int> fds;
  std::vector<dev_t> devices;
  std::shared_ptr<spdlog::logger> logger;
};

std::shared_ptr<const Writers> make_writers(std::vector<int> fds, std::vector<dev_t> devices,
                                            spdlog::level::level_enum level) {
  std::vector<spdlog::sink_ptr> sinks;
  for (int fd : fds) sinks.push_back(std::make_shared<FdSink>(fd));
  auto logger = std::make_shared<spdlog::logger>("flash", sinks.begin(), sinks.end());
  logger->set_pattern(kPattern);
  logger->set_level(level);
  return std::make_shared<const Writers>(Writers{std::move(fds), std::move(devices), std::move(logger)});
}

spdlog::level::level_enum start_level() {
  const char* env = std::getenv("FLASH_LOG_LEVEL");
  return env ? spdlog::level::from_str(env) : spdlog::level::info;
}

using ChannelMap = std::map<std::string, std::shared_ptr<Channel>>;

// The logger and the channels are published whole; a change makes a new
// one. A forked child makes its writers new (a thread of the parent may
// have been formatting a line) over the same descriptors.
struct Registry {
  support::ProcessMutex write_mutex;  // one line at a time through the sinks
  support::Published<Writers> writers;
  support::Published<ChannelMap> channels;

  Registry()
      : writers(make_writers({STDERR_FILENO}, {}, start_level())), channels(std::make_shared<const ChannelMap>()) {
    support::on_fork_child([this] {
      auto old = writers.get();
      writers.set(make_writers(old->fds, old->devices, old->logger->level()));
    });
  }
  // Kept by every new logger.
  void set_level(spdlog::level::level_enum level) {
    writers.update([&](std::shared_ptr<const Writers> now) {
      now->logger->set_level(level);
      return now;
    });
  }
};

Registry& registry() {
  static auto* r = new Registry();  // lines are written until the process ends
  return *r;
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
  // A text that begins with line breaks would leave the row of its time and
  // level empty: the row carries what follows them.
  const size_t first = text.find_first_not_of("\r\n");
  const std::string_view shown = first == std::string::npos ? std::string_view() : std::string_view(text).substr(first);
  auto& r = registry();
  const auto w = r.writers.get();
  std::lock_guard lock(r.write_mutex);
  w->logger->log(to_spd(level), "[{}] {} {}", name_, level_word(level), shown);
}
bool Channel::enabled(Level level) const {
  return !off_ && registry().writers.get()->logger->should_log(to_spd(level));
}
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
    if (key == "level") {
      r.set_level(spdlog::level::from_str(val));
    } else if (key == "file" && !val.empty()) {
      // never into a line's serial port (refused before it is opened, and
      // again with no port opening meanwhile); written to until the process ends
      support::Fd fd = support::open_append(val, platform::ports_in_use({}));
      platform::beside_open_ports([&](std::span<const dev_t> ports) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) support::throw_os_error(errno, val);
        support::refuse_port(st, ports, val);
        r.writers.update([&](std::shared_ptr<const Writers> now) {
          std::vector<int> fds = now->fds;
          std::vector<dev_t> devices = now->devices;
          if (S_ISCHR(st.st_mode)) devices.push_back(st.st_rdev);
          fds.push_back(fd.release());
          return make_writers(std::move(fds), std::move(devices), now->logger->level());
        });
      });
    }
  }
}

bool LogMgr::writes_into(dev_t dev) {
  const auto w = registry().writers.get();
  return std::find(w->devices.begin(), w->devices.end(), dev) != w->devices.end();
}

void LogMgr::loadconfig() { registry().set_level(start_level()); }

void LogMgr::setLevel(Level level) { registry().set_level(to_spd(level)); }

void LogMgr::AddMod(const std::string& name) { ModLog(name); }

std::shared_ptr<Channel> LogMgr::ModLog(const std::string& name) {
  auto& r = registry();
  if (auto now = r.channels.get(); now->count(name)) return now->at(name);
  std::shared_ptr<Channel> ch;
  r.channels.update([&](std::shared_ptr<const ChannelMap> now) {
    if (auto it = now->find(name); it != now->end()) {
      ch = it->second;
      return now;
    }
    auto next = std::make_shared<ChannelMap>(*now);
    ch = (*next)[name] = std::make_shared<Channel>(name);
    return std::shared_ptr<const ChannelMap>(std::move(next));
  });
  return ch;
}

}  // namespace ventry
