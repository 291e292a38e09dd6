#include "package/packer_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/tessary.h"
#include "package/vlog.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pypath.h"

namespace vantrel {
namespace {

namespace pp = support::pypath;
namespace fs = std::filesystem;

std::atomic<int64_t> g_limit_ms{kDefaultPackerTimeLimitMs};

// The value of the packer's option `name` (after "-E"), read as the packer
// reads its options: a leading '-', the name in any case, the next argument.
std::string option_value(const std::vector<std::string>& cmd, std::string_view name) {
  std::string value;
  for (size_t i = 2; i + 1 < cmd.size(); ++i) {
    if (cmd[i].empty() || cmd[i][0] != '-') continue;
    std::string opt = support::py::lower(std::string_view(cmd[i]).substr(1));
    if (opt == "input" || opt == "info" || opt == "dir") {
      if (opt == name) value = cmd[i + 1];
      ++i;
    }
  }
  return value;
}

bool lexists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// `child` is `parent` or lies below it (both made absolute and normalised).
bool within(const std::string& child, const std::string& parent) {
  std::string c = pp::abspath(child), p = pp::abspath(parent);
  if (c == p) return true;
  if (!p.empty() && p.back() != '/') p += '/';
  return c.compare(0, p.size(), p) == 0;
}

std::string cwd() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

// A fresh name beside `path`, reserved by an empty folder or file that a
// rename may replace.
std::string reserve_beside(const std::string& path, bool folder) {
  std::string tmpl = pp::normpath(path) + ".old-XXXXXX";
  if (folder) {
    if (!mkdtemp(tmpl.data())) throw support::OSError(errno, tmpl);
  } else {
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw support::OSError(errno, tmpl);
    close(fd);
  }
  return tmpl;
}

// Moves `path` to a reserved name beside it; the name, or empty when there
// was nothing to move.
std::string move_aside(const std::string& path, bool folder) {
  std::string spot = reserve_beside(path, folder);
  if (rename(path.c_str(), spot.c_str()) != 0) {
    int e = errno;
    std::error_code ec;
    fs::remove(spot, ec);
    throw support::OSError(e, path);
  }
  return spot;
}

// The extraction folder and the information file of one run, moved aside
// while the packer writes new ones.
class Aside {
 public:
  Aside(const std::vector<std::string>& cmd, const std::string& exe)
      : dir_(option_value(cmd, "dir")), info_(option_value(cmd, "info")) {
    const std::string input = option_value(cmd, "input");
    // A folder that holds the package, the packer or the working directory
    // is never moved; the packer extracts into it in place.
    movable_ = !dir_.empty() && !(input.size() && within(input, dir_)) && !within(exe, dir_) &&
               !within(cwd(), dir_);
  }

  void begin() {
    if (movable_ && lexists(dir_) && support::is_directory(dir_)) old_dir_ = move_aside(dir_, true);
    if (lexists(info_)) old_info_ = move_aside(info_, false);
  }
  void ran() { ran_ = true; }

  // The new extraction stays; the old one goes.
  void commit() {
    discard(old_dir_);
    discard(old_info_);
  }

  // What the packer left goes; the old extraction comes back. An old
  // information file comes back only together with its folder.
  void rollback() {
    if (ran_) {
      if (!old_dir_.empty()) discard(dir_);
      discard(info_);
    }
    if (!old_dir_.empty()) restore(old_dir_, dir_);
    if (!old_info_.empty()) {
      if (!old_dir_.empty()) restore(old_info_, info_);
      else discard(old_info_);
    }
  }

 private:
  static void discard(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) vlog()->logWarn(fmt("PkgPackerRun remove %s failed, %s", path, ec.message()));
  }
  static void restore(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0)
      vlog()->logError(fmt("PkgPackerRun restore %s to %s failed, errno %d", from, to, errno));
  }

  std::string dir_, info_, old_dir_, old_info_;
  bool movable_ = false;
  bool ran_ = false;
};

// The program as the spawn reads it: a bare name is the file in the working
// directory (the presence test looked there), not one found on PATH.
std::vector<std::string> spawn_argv(std::vector<std::string> cmd) {
  if (!cmd.empty() && !cmd[0].empty() && cmd[0].find('/') == std::string::npos) cmd[0] = "./" + cmd[0];
  return cmd;
}

// Judges the child's end; 0 only for a normal exit with code 0.
int64_t judge(const support::ProcessResult& r, const std::string& op, const std::vector<std::string>& cmd) {
  auto log = vlog();
  if (!r.started || (!r.exited && !r.timed_out && r.signal == 0)) {
    log->logError(fmt("%s except,  %s ", op, support::py::repr_list(cmd)));
    return tessary::ParameterError;
  }
  if (r.timed_out) {
    log->logError(fmt("%s failed, script killed after the time limit of %d ms", op, GetPackerTimeLimitMs()));
    return tessary::PkgExtractErr;
  }
  if (!r.exited) {
    log->logError(fmt("%s failed, script ended by signal %d", op, r.signal));
    return tessary::PkgExtractErr;
  }
  if (r.exit_status != 0) {
    log->logError(fmt("%s failed, script excuted ret = 0x%08x", op, static_cast<int64_t>(r.exit_status)));
    return tessary::PkgExtractErr;
  }
  return 0;
}

}  // namespace

int64_t GetPackerTimeLimitMs() { return g_limit_ms.load(); }

void SetPackerTimeLimitMs(int64_t ms) {
  if (ms <= 0) throw support::ValueError("packer time limit must be above 0 ms");
  g_limit_ms.store(ms);
}

int64_t PkgPackerPresent(const Args& args, const std::string& op, bool check_package) {
  if (!lexists(args.pkg_extract_exe)) {
    vlog()->logError(fmt("%s failed, pkg extract exe(%s) not exist", op, args.pkg_extract_exe));
    return tessary::FileNotExistErr;
  }
  if (check_package && !lexists(args.arg_pkg_path_val)) {
    vlog()->logError(fmt("%s failed, arg_pkg_path_val(%s) not exist", op, args.arg_pkg_path_val));
    return tessary::PkgPathNotExistErr;
  }
  return 0;
}

std::vector<std::string> PkgPackerCommand(const Args& args) {
  std::vector<std::string> cmd{args.pkg_extract_exe};
  cmd.insert(cmd.end(), args.pkg_extract_para_list.begin(), args.pkg_extract_para_list.end());
  return cmd;
}

int64_t PkgPackerRun(const Args& args, const std::string& op) {
  const std::vector<std::string> cmd = PkgPackerCommand(args);
  Aside aside(cmd, args.pkg_extract_exe);
  support::ProcessResult r;
  try {
    aside.begin();
    support::ProcessOptions opts;
    opts.timeout_ms = static_cast<int>(std::min<int64_t>(GetPackerTimeLimitMs(), INT32_MAX));
    aside.ran();
    r = support::run_process(spawn_argv(cmd), opts);
  } catch (const std::exception&) {
    r = support::ProcessResult{};
  }
  if (int64_t ret = judge(r, op, cmd); ret != 0) {
    aside.rollback();
    return ret;
  }
  aside.commit();
  vlog()->logDebug(fmt("%s file updated", op));
  return 0;
}

}  // namespace vantrel
