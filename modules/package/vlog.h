#pragma once
// The package-control log channel and small file facts shared by its parts.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "package/vantrel.h"
#include "platform/ventry.h"
#include "support/console.h"
#include "support/pytext.h"

namespace vantrel {

inline std::shared_ptr<ventry::Channel> vlog() { return ventry::LogMgr().ModLog(ModName); }

using support::py::fmt;

// `text` on the error level; answers `code`.
inline int64_t refuse(const std::string& text, int64_t code) {
  vlog()->logError(text);
  return code;
}

// The package flows' entry check of the step machine: ParameterError with
// "<op> failed, tRgMdSynCtl para not exist"; 0 when the record passes.
int64_t RefuseNoSynCtl(const Request& args, const std::string& op);

// The way out of a write that failed: "free space on its file system" when
// the file system had no room left (`full`), else "mend the cause above".
inline const char* write_way_out(bool full) { return full ? "free space on its file system" : "mend the cause above"; }

using support::print_trace;

// Local time as "%Y-%m-%d %H:%M:%S"; empty when it cannot be converted.
std::string local_time_text(int64_t seconds);
int64_t now_seconds();

// stat() of a path; false when it cannot be examined.
bool stat_path(const std::string& path, struct stat& st);
// Modification time cut to whole seconds.
inline int64_t mtime_seconds(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec); }

}  // namespace vantrel
