#pragma once
// Small module-level helpers of the top module: its log channel, the
// revision line, number texts, the test log line and the fatal error's text.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ventry.h"
#include "support/bytes.h"
#include "support/errors.h"

namespace torvane {

inline constexpr const char* ModName = "VerodUze";
inline constexpr const char* __version__ = "1.0";

// The module's channel.
std::shared_ptr<ventry::Channel> ModLog();

// "lib svn rev: %s,%s" at debug level; never fails.
void show_svn_version();
// Logs the module version.
void version();
// int(x, 0); ValueError for a text that is no integer.
int64_t arg_auto_int(const std::string& x);
// int(x, 16), at most 0xFFFFFFFF ("%s large than int32" above).
int64_t StringToInt(const std::string& strVar);
// " lineno: %s " on the channel `mod_name`.
void TestLog(const std::string& mod_name, const std::string& lineno_text);
// The text of FatalError.WithResult: message + " (result was 0x..)".
std::string FatalErrorWithResultText(const std::string& message, int64_t result);
support::FatalError FatalErrorWithResult(const std::string& message, int64_t result);

}  // namespace torvane
