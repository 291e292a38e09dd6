#pragma once
// The one typed reader of configuration values.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "support/ini.h"

namespace quillet {

// The option converted by `datatype` ("int" and "hex": the low 32 bits of a
// decimal or hexadecimal integer; "bool": 1 when the integer is 1, else 0;
// "float"; anything else: the text). nullopt, after the line
// "CfgGetOpt except:section[..] and option[..]", when the section or option
// is missing, the value cannot be fetched or the text does not convert.
using CfgValue = std::variant<int64_t, double, std::string>;
std::optional<CfgValue> CfgTryGetOpt(const support::IniDocument& cfg, const std::string& section,
                                     const std::string& option, const std::string& datatype);
// The same for an integer datatype ("int", "hex", "bool"; TypeError for
// another) and for the text.
std::optional<int64_t> CfgTryGetNum(const support::IniDocument& cfg, const std::string& section,
                                    const std::string& option, const std::string& datatype);
std::optional<std::string> CfgTryGetText(const support::IniDocument& cfg, const std::string& section,
                                         const std::string& option);

}  // namespace quillet
