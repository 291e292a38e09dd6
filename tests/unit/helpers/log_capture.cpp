/*
 * Turns the process's one log file into a view for each capture: the constructor stores the file's
 * length, and later reads return the text after that point. Each read first logs a warning of its
 * own, which lands in the file too.
 */
#include "helpers/log_capture.h"

#include "helpers/host_python.h"
#include "platform/ventry.h"
#include "support/files.h"

namespace testing_host {
namespace {

// One log file for the process, at debug level.
const std::string& log_file() {
  static const std::string path = [] {
    std::string dir = make_temp_dir();
    std::string p = dir + "/log.txt";
    support::write_file(dir + "/log.cfg", support::to_bytes("level=debug\nfile=" + p + "\n"));
    ventry::LogMgr::loadconfig(dir + "/log.cfg");
    return p;
  }();
  return path;
}

std::string read_log() {
  // A warning flushes the file sink.
  ventry::LogMgr().ModLog("logcapture")->logWarn("flush");
  return support::read_text_file(log_file(), 64 << 20);
}

}  // namespace

LogCapture::LogCapture() : start_(read_log().size()) {}

std::string LogCapture::text() const { return read_log().substr(start_); }

size_t LogCapture::count(std::string_view needle) const {
  std::string t = text();
  size_t n = 0;
  // Matches do not overlap: "aa" is found once in "aaa".
  for (size_t pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + needle.size())) ++n;
  return n;
}

}  // namespace testing_host
