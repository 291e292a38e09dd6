#include "config/paths.h"

#include <unistd.h>

#include "common/tessary.h"
#include "config/state.h"
#include "product/halvery.h"
#include "support/copy_intent.h"
#include "support/hex.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"
#include "support/process_lock.h"

namespace quillet {
namespace {

// The absolute path of the top configuration file; none until one is set.
support::Published<std::string>& top_cfg_file() {
  static auto* p = new support::Published<std::string>();  // read by calls that outlive static destruction
  return *p;
}
// Made when the library loads, not by a thread's first use: a child forked
// while a thread was making it would wait on the static's guard for good.
[[maybe_unused]] const bool g_top_made = (top_cfg_file(), true);

}  // namespace

std::string TransPlatPath(const std::string& p) {
  std::string out = p;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string trans(const support::Bytes& s) { return support::escaped_bytes_text(s); }

std::string GetPyExeScriptDir() { return halvery::GetPyExeScriptDir(); }

std::string GetPkgCfgFileAbsDir() {
  auto top = GetTopCfgFile();
  if (!top) throw support::RuntimeError("no top configuration file set");
  return support::pypath::dirname(*top);
}

std::optional<std::string> GetTopCfgFile() {
  const auto top = top_cfg_file().get();
  return top ? std::optional<std::string>(*top) : std::nullopt;
}

std::optional<std::string> GetTopCfgDir() {
  const auto top = GetTopCfgFile();
  if (!top) return std::nullopt;
  return support::pypath::dirname(support::pypath::normpath(support::pypath::abspath(support::pypath::to_native(*top))));
}

int64_t RecoverKilledSets(const std::vector<std::string>& files, const std::shared_ptr<ventry::Channel>& log) {
  std::vector<std::string> dirs;
  if (auto top = GetTopCfgDir()) dirs.push_back(*top);
  for (const std::string& f : files)
    if (!f.empty()) dirs.push_back(support::pypath::dirname(support::pypath::abspath(support::pypath::to_native(f))));
  int64_t ret = 0;
  using Kind = support::copy_intent::Recovery::Kind;
  for (const auto& r : support::copy_intent::RecoverAll(dirs)) {
    if (r.kind == Kind::Busy || r.kind == Kind::Broken) {
      log->logError(r.text);
      ret = tessary::FileCheckErr;
    } else {
      log->logWarn(r.text);
    }
  }
  return ret;
}

int64_t SetTopCfgFile(const std::optional<std::string>& cfgfile) {
  std::string stored;
  return StoreTopCfgFile(cfgfile, stored);
}

int64_t StoreTopCfgFile(const std::optional<std::string>& cfgfile, std::string& stored) {
  if (!cfgfile || cfgfile->empty()) {
    channel()->logError("SetTopCfgFile failed, cfgfile is empty' or None");
    return tessary::FileNotExistErr;
  }
  if (!support::path_exists(*cfgfile)) {
    channel()->logError(support::py::fmt("SetTopCfgFile failed, cfgfile(%s) not exist", *cfgfile));
    return tessary::FileNotExistErr;
  }
  // A directory or a file that cannot be read is no configuration file to
  // load: refused with the same code, and said so.
  if (!support::is_regular_file(*cfgfile) || access(cfgfile->c_str(), R_OK) != 0) {
    channel()->logError(support::py::fmt("SetTopCfgFile failed, cfgfile(%s) not a readable file", *cfgfile));
    return tessary::FileNotExistErr;
  }
  std::string abs = support::pypath::abspath(*cfgfile);
  top_cfg_file().set(std::make_shared<const std::string>(abs));
  stored = abs;
  return 0;
}

// The base folder is looked up only for a relative path.
std::string GetImageAbsFile(const std::string& f) {
  const bool relative = !f.empty() && !support::pypath::isabs(f);
  return ResolveImagePath(relative ? GetPkgCfgFileAbsDir() : std::string(), f);
}

std::string ResolveImagePath(const std::string& dir, const std::string& f) { return support::pypath::resolve(dir, f); }

std::string GetDefaultAbsFile(const std::string& f) { return halvery::GetDefaultAbsFile(f); }

std::string GetDefaultCfgFile() { return GetDefaultAbsFile("config.ini"); }

void tryupd_chinese_stat_once() {
  auto& st = state();
  if (st.chinese_legal_stat.load() != 0) return;
  const int found = support::path_exists(GetDefaultAbsFile("flhtool_chinese_test.cfg")) ? 1 : 2;
  int expected = 0;
  // The first look of the process decides; a racing second look changes nothing.
  if (st.chinese_legal_stat.compare_exchange_strong(expected, found) && found == 1)
    channel()->log("tryupd_chinese_stat_once, legal now");
}

int64_t chk_chinese_forbid() {
  tryupd_chinese_stat_once();
  return state().chinese_legal_stat == 1 ? 0 : 1;
}

bool find_chinese_bytes(const std::string& s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    auto b0 = static_cast<uint8_t>(s[i]), b1 = static_cast<uint8_t>(s[i + 1]), b2 = static_cast<uint8_t>(s[i + 2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    uint32_t cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    if (cp >= 0x4E00 && cp <= 0x9FA5) return true;
  }
  return false;
}

}  // namespace quillet
