#pragma once
// The one packer run of the package flows: brenko started from the command
// the configuration composed, waited for at most a time limit, extracting
// into fresh folders of the run's own so that a failed run never leaves a
// half-written extraction beside an image-information file that looks
// current, and a good one touches nothing in the extraction folder but the
// images the old and the new image-information files list.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
int64_t PkgPackerPresent(const Configuration& args, const std::string& op, bool check_package);

// The packer's command: `pkg_extract_exe`, then `pkg_extract_para_list`.
std::vector<std::string> PkgPackerCommand(const Configuration& args);
// The packer's command line read as the packer reads its options after
// "-E": a leading '-', the name in any case, the value next. `fn` gets each
// value of option `name` ("input", "info" or "dir"), to read or to change.
void EachPackerOption(std::vector<std::string>& cmd, std::string_view name,
                      const std::function<void(std::string&)>& fn);
// The last value of option `name`: the one the packer goes by ("" when none).
std::string PackerOption(std::vector<std::string> cmd, std::string_view name);

// Loads the staged information file the run's Args name (its
// arg_chk_info_path points into the run's folder): 0, or the loader's code.
using StagedCheck = std::function<int64_t(const Configuration& staged)>;
// The check that loads the staged file with `load` on a controller of its
// own (the caller's model stays as it is).
StagedCheck LoadsWith(int64_t (CVantrel::*load)(const Configuration&));

// Runs the packer once, on the calling thread, and waits for it at most the
// time limit (then it is killed; it is killed too when the host ends). The
// packer's "-dir" and "-info" are pointed at fresh folders beside the
// configured ones (folders of that name an earlier run left are removed).
// On success, once `check` passes on the new information file and every file
// to replace is one the run's ledger allows, the images the new information
// file lists and that file are put in place, each replaced whole, and the
// images only the old file listed are removed; nothing else there changes.
// On any failure the old extraction stays as it was. Result: 0 (after
// logDebug "<op> file updated"); the check's code; PkgExtractErr when the
// packer ended with a non-zero code, was killed past the limit or ended by a
// signal, or its output would replace a file the run keeps or could not be
// put in place; ParameterError when it could not be started or waited for,
// or the run's folders could not be made ("<op> except,  <command> ").
int64_t PkgPackerRun(const Args& args, const std::string& op, const StagedCheck& check = {});

}  // namespace vantrel
