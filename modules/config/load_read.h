#pragma once
// The loader's read rule for one key: present (has_option) gives the typed
// read with its unreadable default, absent gives the absent value. The "Get"
// forms read without asking first, so a missing key gives the default too.
#include <cstdint>
#include <string>

#include "support/ini.h"

namespace quillet {

struct SectionReader {
  const support::IniDocument& conf;
  std::string section;

  bool Has(const std::string& key) const { return conf.has_option(section, key); }
  // "int", "hex" or "bool".
  int64_t Int(const std::string& key, int64_t absent, int64_t unreadable, const char* type = "int") const;
  std::string Str(const std::string& key, const std::string& absent, const std::string& unreadable) const;
  int64_t GetInt(const std::string& key, int64_t unreadable, const char* type = "int") const;
  std::string GetStr(const std::string& key, const std::string& unreadable = "") const;
};

// Non-overlapping, case-sensitive occurrences of `sub` in `s`.
size_t CountSub(const std::string& s, const std::string& sub);
// The accepted AT command twice, each copy ended by CR LF.
std::string DoubleAtCmd(const std::string& cmd);

}  // namespace quillet
