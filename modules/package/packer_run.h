#pragma once
// The one packer run of the package flows: brenko started from the command
// the configuration composed, waited for at most a time limit, extracting
// into a fresh folder so that a failed run never leaves a half-written
// extraction beside an image-information file that looks current.
#include <cstdint>
#include <string>
#include <vector>

#include "package/vantrel.h"

namespace vantrel {

inline constexpr int64_t kDefaultPackerTimeLimitMs = 10 * 60 * 1000;

// The time limit of one packer run, in milliseconds. A limit <= 0 is refused
// (ValueError): the run never waits without one.
int64_t GetPackerTimeLimitMs();
void SetPackerTimeLimitMs(int64_t ms);

// The packer `pkg_extract_exe` exists and, with check_package, the package
// `arg_pkg_path_val` too: 0, FileNotExistErr or PkgPathNotExistErr. Texts are
// headed by `op`, the calling operation's name.
int64_t PkgPackerPresent(const Args& args, const std::string& op, bool check_package);

// The packer's command: `pkg_extract_exe`, then `pkg_extract_para_list`.
std::vector<std::string> PkgPackerCommand(const Args& args);

// Runs the packer once, on the calling thread, and waits for it at most the
// time limit (then it is killed). The extraction folder and the
// image-information file that the command names are moved aside first; the
// packer extracts into a new folder; on success the old ones are removed, on
// any failure what the packer left is removed and the old ones are put back.
// Result: 0 (after logDebug "<op> file updated"); PkgExtractErr when the
// packer ended with a non-zero code, was killed past the limit or ended by a
// signal; ParameterError when it could not be started or waited for, or the
// old extraction could not be moved aside ("<op> except,  <command> ").
int64_t PkgPackerRun(const Args& args, const std::string& op);

}  // namespace vantrel
