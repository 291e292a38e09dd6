#pragma once
// The one typed reader of configuration values.
#include <optional>
#include <string>

#include "support/ini.h"
#include "support/value.h"

namespace quillet {

// The option converted by `datatype` ("int" and "hex": the low 32 bits of a
// decimal or hexadecimal integer; "bool": 1 when the integer is 1, else 0;
// "float"; anything else: the text). nullopt, after the line
// "CfgGetOpt except:section[..] and option[..]", when the section or option
// is missing, the value cannot be fetched or the text does not convert.
std::optional<support::Value> CfgTryGetOpt(const support::IniDocument& cfg, const std::string& section,
                                           const std::string& option, const std::string& datatype);
// The same with the caller's default, returned unchanged on every failure.
support::Value CfgGetOpt(const support::IniDocument& cfg, const std::string& section, const std::string& option,
                         const support::Value& def, const std::string& datatype);

}  // namespace quillet
