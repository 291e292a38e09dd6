#pragma once
// Small helpers shared by the section loaders: presence tests and typed reads
// of one key, and the kind of load the host asked for.
#include <cstdint>
#include <optional>
#include <string>

#include "args/args.h"
#include "config/cfg_reader.h"
#include "support/ini.h"
#include "config/record_names.h"

namespace quillet::sections {

// The key in the section (or in "DEFAULT"); false for a missing section.
inline bool has(const support::IniDocument& conf, const std::string& section, const std::string& key) {
  return conf.has_option(section, key);
}
// The value as text, or the default after the reader's line.
std::string read_text(const support::IniDocument& conf, const std::string& section, const std::string& key,
                      const std::string& def = std::string());
// The value read as "int", "hex" or "bool", or the default after the reader's line.
int64_t read_num(const support::IniDocument& conf, const std::string& section, const std::string& key, int64_t def,
                 const char* datatype);
// The same without a default: nullopt after the reader's line.
std::optional<std::string> try_text(const support::IniDocument& conf, const std::string& section,
                                    const std::string& key);
std::optional<int64_t> try_num(const support::IniDocument& conf, const std::string& section, const std::string& key,
                               const char* datatype);
// A hexadecimal text whose number the typed reader's 32-bit mask changes; a
// text that is no number is left to the reader, which gives the default.
bool masked_away(const std::string& text);
// 0, or ParameterError after the line when the section's burn address is a
// number the 32-bit mask would change.
int64_t burnaddr_fits(const support::IniDocument& conf, const std::string& section);
// A section's burn address: 0 with `addr` set when the key reads as a
// hexadecimal number (untouched when the key is absent and not required),
// else ParameterError after an "invalid config" line naming the section, the
// key and its value (also for a number past 32 bits), or saying that a
// required key is missing.
int64_t read_burnaddr(const support::IniDocument& conf, const std::string& section, std::optional<int64_t>& addr,
                      bool required = false);

enum class LdStep { PrSelGen, PkgRegen, Normal };
// The step of a package-to-image run the load belongs to; Normal for every other load.
LdStep ld_step(const Request& args);
// "P2IPrSelGenLdStep", "P2IPkgRgLdStep" or "NormalLdStep".
const char* ld_step_name(LdStep step);

// Splits at every single blank (str.split(" ")).
std::vector<std::string> split_blank(const std::string& s);

}  // namespace quillet::sections
