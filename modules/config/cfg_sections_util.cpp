/*
 * Reads single keys for the section loaders and works out which step of a package-to-image run a
 * load belongs to. The reads with a default are the optional reads with a fallback added, so both
 * kinds go through the same two configuration readers. Burn addresses take a stricter path: the
 * raw text is checked for width before the typed read, and a bad value becomes a logged
 * ParameterError instead of a default.
 */
#include "config/cfg_sections_util.h"

#include "args/record_log.h"
#include "common/tessary.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quillet::sections {

std::string read_text(const support::IniDocument& conf, const std::string& section, const std::string& key,
                      const std::string& def) {
  return try_text(conf, section, key).value_or(def);
}

int64_t read_num(const support::IniDocument& conf, const std::string& section, const std::string& key, int64_t def,
                 const char* datatype) {
  return try_num(conf, section, key, datatype).value_or(def);
}

std::optional<std::string> try_text(const support::IniDocument& conf, const std::string& section,
                                    const std::string& key) {
  return CfgTryGetText(conf, section, key);
}

std::optional<int64_t> try_num(const support::IniDocument& conf, const std::string& section, const std::string& key,
                               const char* datatype) {
  return CfgTryGetNum(conf, section, key, datatype);
}

// The text is parsed at full width, so "FFFFFFFF" gives false, while "100000000" (2 to the 32nd)
// and a negative number give true. An overflow while parsing counts as too wide as well.
bool masked_away(const std::string& text) {
  try {
    const int64_t v = support::py::parse_int(text, 16);
    return v < 0 || v >= (int64_t{1} << 32);
  } catch (const support::OverflowError&) {
    return true;
  } catch (const support::ValueError&) {
    return false;
  }
}

int64_t burnaddr_fits(const support::IniDocument& conf, const std::string& section) {
  const auto text = try_text(conf, section, "burnaddr");
  if (!text || !masked_away(*text)) return 0;
  channel()->logError(support::py::fmt("invalid config, [%s]burnaddr %s not a 32-bit number", section, *text));
  return tessary::ParameterError;
}

int64_t read_burnaddr(const support::IniDocument& conf, const std::string& section, std::optional<int64_t>& addr,
                      bool required) {
  if (!conf.has_option(section, "burnaddr")) {
    if (!required) return 0;
    channel()->logError(support::py::fmt("invalid config, [%s]burnaddr missing, image not skipped", section));
    return tessary::ParameterError;
  }
  // The width test has to come before the typed read, whose mask would turn 108000000 into the
  // plausible address 0x8000000.
  if (int64_t r = burnaddr_fits(conf, section); r != 0) return r;
  if (auto v = try_num(conf, section, "burnaddr", "hex")) {
    addr = *v;
    return 0;
  }
  channel()->logError(support::py::fmt("invalid config, [%s]burnaddr not a hexadecimal number (%s)", section,
                                       try_text(conf, section, "burnaddr").value_or("")));
  return tessary::ParameterError;
}

LdStep ld_step(const Request& args) {
  if (!args.tLdCallPara) return LdStep::Normal;
  // PrSelGen is asked first, so it wins should both steps answer 1.
  if (args.tLdCallPara->ChkP2IPrSelGenLdStep() == 1) return LdStep::PrSelGen;
  if (args.tLdCallPara->ChkP2IPkgRgLdStep() == 1) return LdStep::PkgRegen;
  return LdStep::Normal;
}

const char* ld_step_name(LdStep step) {
  switch (step) {
    case LdStep::PrSelGen:
      return "P2IPrSelGenLdStep";
    case LdStep::PkgRegen:
      return "P2IPkgRgLdStep";
    default:
      return "NormalLdStep";
  }
}

std::vector<std::string> split_blank(const std::string& s) { return support::py::split(s, " "); }

}  // namespace quillet::sections
