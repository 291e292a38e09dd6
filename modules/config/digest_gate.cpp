/*
 * Switches the log channel on or off by whether the configuration has changed, comparing its
 * SHA-256 digest with one kept in a file. GateLogByDigest makes the decision but does not store
 * the new digest; UpdateNewDigest does that. While the digests agree, the file's modification time
 * serves as a clock for when to log again.
 */
#include "config/digest_gate.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>

#include "config/paths.h"
#include "config/state.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/ini.h"
#include "support/pytext.h"

namespace quillet {
namespace {

// The file holds one 32-byte digest; room for a longer one, nothing more.
constexpr uint64_t kMaxDigestFileSize = 64;

std::string digest_path() { return GetDefaultAbsFile(state().hisdigestname); }

std::string local_time(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

void touch_now(const std::string& path, const timespec& now) {
  const timespec times[2] = {now, now};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) support::throw_os_error(errno, path);
}

}  // namespace

std::optional<support::Bytes> GetHisDigest() {
  const std::string path = digest_path();
  if (!support::path_exists(path)) return std::nullopt;
  try {
    // A file that cannot be read within the bound is treated like a missing one, so the gate takes
    // the configuration as changed.
    return support::read_file_bounded(path, kMaxDigestFileSize);
  } catch (const support::HostError&) {
    channel()->log(support::py::fmt("GetHisDigest failed, file :%s", path));
    return std::nullopt;
  }
}

support::Bytes GetCurDigest(const support::Bytes& cfg_bytes) { return support::sha256(cfg_bytes); }

std::optional<support::Bytes> GetCurDigestOfFile(const std::string& cfgfile) {
  try {
    return GetCurDigest(support::read_file_bounded(cfgfile, support::kMaxIniFileSize));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void UpdateNewDigest(const support::Bytes& digest) {
  const std::string path = digest_path();
  try {
    // replaced whole, the name as it stands, with the owner, group and mode of the file replaced
    support::replace_kept(path, digest, {}, {}, support::AtLink::ReplaceName);
    // A failed write is logged and not reported to the caller; the old digest then stays in force
    // for the next comparison.
    channel()->logDebug(support::py::fmt("update digest file :%s, digest:%s ", path, trans(digest)));
  } catch (const support::HostError&) {
    channel()->log(support::py::fmt("UpdateNewDigest fail,  file :%s", path));
  }
}

// Past 100 seconds of age the file is touched and the answer is 1; past 10 it is touched but the
// answer is 0; younger files are left alone. Calls 60 seconds apart thus keep renewing the time
// and keep getting 0. A missing file or an error gives 1.
int64_t ChkDgstTmLogNeed() {
  constexpr int64_t interval = 10;
  const std::string path = digest_path();
  if (!support::path_exists(path)) return 1;
  try {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) support::throw_os_error(errno, path);
    const int64_t mtime = st.st_mtim.tv_sec;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double now_s = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    if (now_s > static_cast<double>(mtime + interval * 10)) {
      channel()->logDebug(support::py::fmt("Chk digest file mtime %s, ctime %s ", local_time(mtime),
                                           local_time(now.tv_sec)));
      touch_now(path, now);
      return 1;
    }
    if (now_s > static_cast<double>(mtime + interval)) touch_now(path, now);
    return 0;
  } catch (const support::HostError&) {
    channel()->logError("ChkDgstUpdateNeed except");
    return 1;
  }
}

bool GateLogByDigest(const support::Bytes& cur) {
  auto ch = channel();
  const auto his = GetHisDigest();
  if (!his || *his != cur) {
    ch->setOn();
    return true;
  }
  // The file's age is consulted only for the first match; once a digest is remembered, further
  // matches just switch the log off.
  if (!RememberedDigest()) {
    RememberDigest(cur);
    if (ChkDgstTmLogNeed() == 1) {
      ch->setOn();
      ch->log("Log para need");
    } else {
      // Written before the switch, as the channel is off afterwards.
      ch->log("Log para no need");
      ch->setOff();
    }
  } else {
    ch->setOff();
  }
  return false;
}

}  // namespace quillet
