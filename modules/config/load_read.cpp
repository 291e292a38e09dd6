/*
 * Typed reads of one configuration section with a fallback for values that cannot be read, and two
 * small string helpers.
 */
#include "config/load_read.h"

#include "config/cfg_reader.h"

namespace quillet {

int64_t SectionReader::GetInt(const std::string& key, int64_t unreadable, const char* type) const {
  return CfgTryGetNum(conf, section, key, type).value_or(unreadable);
}

std::string SectionReader::GetStr(const std::string& key, const std::string& unreadable) const {
  return CfgTryGetText(conf, section, key).value_or(unreadable);
}

int64_t SectionReader::Int(const std::string& key, int64_t absent, int64_t unreadable, const char* type) const {
  // With absent 115200 and unreadable 0, a missing key gives 115200 and a present one that yields
  // no number gives 0.
  return Has(key) ? GetInt(key, unreadable, type) : absent;
}

std::string SectionReader::Str(const std::string& key, const std::string& absent,
                               const std::string& unreadable) const {
  return Has(key) ? GetStr(key, unreadable) : absent;
}

size_t CountSub(const std::string& s, const std::string& sub) {
  // An empty sub would match without ever moving p forward, so the loop below would not end.
  if (sub.empty()) return s.size() + 1;
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string::npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}

std::string DoubleAtCmd(const std::string& cmd) { return cmd + "\r\n" + cmd + "\r\n"; }

}  // namespace quillet
