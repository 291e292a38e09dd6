/*
 * Turns configuration text into typed values. CfgTryGetOpt fetches an option and hands it to
 * convert; a HostError from either step is logged and becomes nullopt, so callers see one kind of
 * failure. The number and text readers go through it and unpack the variant.
 */
#include "config/cfg_reader.h"

#include "config/state.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quillet {
namespace {

CfgValue convert(const std::string& text, const std::string& datatype) {
  namespace py = support::py;
  if (datatype == "int") return static_cast<int64_t>(py::parse_int_mask32(text, 10));
  if (datatype == "float") return py::parse_float(text);
  if (datatype == "bool") {
    try {
      // An integer too large to parse, such as one of 40 digits, is still a number other than 1,
      // so it gives 0 and not a failed conversion.
      return static_cast<int64_t>(py::parse_int(text, 10) == 1 ? 1 : 0);
    } catch (const support::OverflowError&) {
      return int64_t{0};  // a valid integer, far from 1
    }
  }
  if (datatype == "hex") return static_cast<int64_t>(py::parse_int_mask32(text, 16));
  return text;
}

}  // namespace

std::optional<CfgValue> CfgTryGetOpt(const support::IniDocument& cfg, const std::string& section,
                                     const std::string& option, const std::string& datatype) {
  try {
    return convert(cfg.get(section, option), datatype);
  } catch (const support::HostError&) {
    // A value that is there but does not convert is named with its key.
    const auto raw = cfg.get_raw(section, option);
    channel()->log(support::py::fmt("CfgGetOpt except:section[%s] and option[%s]", section, option) +
                   (raw ? support::py::fmt(", value[%s]", *raw) : std::string()));
    return std::nullopt;
  }
}

std::optional<int64_t> CfgTryGetNum(const support::IniDocument& cfg, const std::string& section,
                                    const std::string& option, const std::string& datatype) {
  // Thrown outside the try block of CfgTryGetOpt, so it reaches the caller. It also guards the
  // std::get below, which would throw for a double or a string.
  if (datatype != "int" && datatype != "hex" && datatype != "bool")
    throw support::TypeError("no integer datatype: " + datatype);
  auto v = CfgTryGetOpt(cfg, section, option, datatype);
  if (!v) return std::nullopt;
  return std::get<int64_t>(*v);
}

std::optional<std::string> CfgTryGetText(const support::IniDocument& cfg, const std::string& section,
                                         const std::string& option) {
  auto v = CfgTryGetOpt(cfg, section, option, "str");
  if (!v) return std::nullopt;
  return std::get<std::string>(std::move(*v));
}

}  // namespace quillet
