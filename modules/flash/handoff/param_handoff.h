#pragma once
// The parameter hand-off of the top module: the installed parameter set
// with the image lists built from it (one immutable set, swapped whole), the
// module lock, the checks of a reload and the per-command copies.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "args/args.h"
#include "common/tessary.h"
#include "config/args_fields.h"
#include "support/console.h"
#include "support/errors.h"
#include "flash/handoff/image_build.h"

namespace torvane {

// The module lock: parameter loads, package steps, copies of the set. What
// its holder prints is written after its release.
support::DeferringMutex& tGlobalLock();

// What the lines work from: the loaded configuration, the image lists built
// from it and the flash windows of the configuration. Installed together,
// only after both succeeded; the published flash windows (what a host reads
// and a pre-load sets) change with the installation, under the same hold,
// but a command takes the set's own. Beside the configuration, the load's
// request as the load left it: what each command's record starts from.
struct ParamSet {
  std::shared_ptr<const args::Configuration> config;
  std::shared_ptr<const args::Request> request;
  std::shared_ptr<const ImageLists> lists;
  tessary::FlashWindowCfg windows;
};
// The installed set; null before the first installation.
std::shared_ptr<const ParamSet> InstalledSet();
// The one point where the installed set changes (a deep copy of `loaded`,
// which stays the caller's); it also clears a failed load's mark.
void InstallSet(const Args& loaded, std::shared_ptr<const ImageLists> lists);
// Notes that a synchronous load failed (its code). An installed set stays in
// force; before the first set is installed the line commands refuse with it.
void MarkLoadFailed(int64_t ret);

// What one command works from, taken once at its start under one hold: the
// installed parameters (null before the first load), the published image
// lists and the flash windows installed together with them (the published
// ones before the first load); the code of the last synchronous load when it
// failed, whether or not a set was installed before it.
struct CommandSet {
  std::shared_ptr<const args::Configuration> config;
  std::shared_ptr<const args::Request> request;
  std::shared_ptr<const ImageLists> lists;
  tessary::FlashWindowCfg windows;
  std::optional<int64_t> failed_load = {};
};
CommandSet TakeCommandSet();
// The same for a host call on its own parameter record: the flash windows
// are the published ones, which the host sets itself.
CommandSet TakeHostRecordSet();
// The same once no load runs (under tGlobalLock): what a command takes at
// its start.
CommandSet TakeSetForCommand();
// The set's configuration; AttributeError before the first load.
const args::Configuration& SetConfiguration(const CommandSet& set);
// The request part a load installs of `loaded`, holding its own records.
std::shared_ptr<const args::Request> SetRequestOf(const Args& loaded);
// The command's own copy of the set's parameters; AttributeError before the
// first load.
std::shared_ptr<Args> CopyOfSetArgs(const CommandSet& set);
// The same of the installed set as it stands; null before the first load.
std::shared_ptr<Args> CopyOfInstalledArgs();

// ---- loading
int64_t SetTopCfgFile(const std::optional<std::string>& cfgfile);
int64_t IsLoadedParaChange(const Args& args);
// The reload check, cut where it needs the product line's busy lines (the
// caller reads them): the lines a reload changes, none when the reload is
// refused outright (logged); then 1 when a busy line is among them, else 0.
std::optional<std::set<int64_t>> ReloadChangedLines(const args::Configuration& args);
int64_t ChkBusyLinesChanged(const std::set<int64_t>& changed, const std::set<int64_t>& busy);

// The record of a reload compared with the installed set's parse (no
// difference without one).
void CompareWithInstalled(args::Configuration& args);
// The refusal of an asynchronous reload while lines it changes are busy:
// logged with both digests; LineBusyError.
int64_t RefuseAsyncReload(const args::Configuration& args);

// ---- per-command copies
// A copy of the installed parameters (CopyOfSetArgs of TakeSetForCommand).
std::shared_ptr<Args> GetCopyFromPLArgs();
// The request fields every command copies, in order (taken from its request
// into its record); the terminal mode's.
std::span<const quillet::RequestField> CmdArgsFields();
std::span<const quillet::RequestField> TermModeFields();
// A request's line number as the boundary read it, once, by the host's
// rules: its text (the host's str of it) and what kind of number it is. A
// host object is compared by its own `>=` with the line count of the set
// installed at the read and, when below it, indexed by its own __index__;
// that judgement holds for that count only.
struct LineNumber {
  enum class Kind {
    kInteger,  // an int or bool: `integer`
    kWide,     // an integer beyond 64 bits
    kFloat,    // `real`
    kHost,     // a host object: `judged`, when it was compared
    kOther,    // a value no number compares with
  };
  struct Judged {
    int64_t count = 0;
    std::optional<bool> beyond = std::nullopt;    // none: the object has no such comparison
    std::optional<int64_t> index = std::nullopt;  // none: no index of 64 bits
    std::exception_ptr raised = nullptr;          // what the comparison or the index raised
  };
  Kind kind = Kind::kOther;
  std::string text = {};
  std::string type_name = {};
  int64_t integer = 0;
  double real = 0;
  std::optional<Judged> judged = std::nullopt;
  // The line id an integer names; none for any other value.
  std::optional<int64_t> line_id() const;
};
// The request's line number as the host compares it with the number of
// configured lines: the number when it names one, none when it is no line
// (negative, too large, beyond 64 bits, a host object judged for another
// count); a value that cannot be compared raises TypeError.
std::optional<int64_t> ConfiguredLineNumber(const LineNumber& lineid, int64_t linenum);
// The same for a line word, whose guarded call answers a number that passes
// the comparison but indexes no line (a float): `no_index` set, `line` the
// line of its integral value if it has one.
struct RequestLine {
  std::optional<int64_t> line;
  bool no_index = false;
};
RequestLine RequestLineNumber(const LineNumber& lineid, int64_t linenum);
// The line count a host object's line number is compared with: the
// installed set's; none before the first load.
std::optional<int64_t> InstalledLineCount();
// What indexing the lines with such a number raises.
support::TypeError NotALineIndex();
// The load's call record: the request's own, shared, as taken (none when the
// request has none); None counts as none (the internal, empty caller), a
// record of another type is refused.
void GetCopyFromLdCallArgs(Args& args, const std::optional<quillet::TakenValue>& held);
// What a host's object is answered with: members of `record`, by name, in
// the order they are set.
struct MemberReply {
  std::shared_ptr<const Args> record;
  std::vector<const char*> names;
};
// The transfer record a load hands back to its request: a copy of the
// record's, the member of a record of its own; none when it has none.
std::optional<MemberReply> LoadParaTransPara(const Configuration& args);
int64_t PreLoadConstPara(Args& args);
// The same for a host's object, whose own cfgfile is not used (its reader
// refuses one of another kind): the reply sets its cfgfile to the top
// configuration file (None when none is set) and, after a read of 0, its
// three flash sizes.
int64_t PreLoadConstPara(MemberReply& reply);
// 0 when the storage named (the request's opt_stor_str when it is a text)
// is the CP flash and the loaded storages support it, else OptStorNotSupErr.
int64_t GetOptStorSup(const Configuration& args, const std::optional<std::string>& opt_stor_str);
// Whole-run download sizes on the fields of any host object, as they were
// read (GlobalDldFields, each converted): `fields` holds each one the object
// had; one it lacked raises what its read raised, once the walk needs it; 0.
struct DldInfoFields {
  Args fields;
  std::map<std::string, std::exception_ptr, std::less<>> missing;
};
std::span<const quillet::RequestField> GlobalDldFields();
int64_t GetGlobalImgDldInfo(const DldInfoFields& read, args::DldInfoClass& tdldinfo);
int64_t ChkTermMdSupFrCmdArg(const Configuration& args, int64_t TermMdNum);

}  // namespace torvane
