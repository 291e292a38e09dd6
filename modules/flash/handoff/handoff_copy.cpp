// Each command's private copy of the installed parameters, and the request
// fields moved between it and the host's request.
#include "common/tessary.h"
#include "config/load.h"
#include "config/paths.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "product/corrand.h"
#include "support/errors.h"
#include "support/pytext.h"
#include "common/sallow.h"

namespace torvane {

using support::py::fmt;

namespace {

using quillet::RequestField;

// tBurnAgInfo only with mului_norecovery.
constexpr RequestField kCmdArgsFields[] = {
    {"reset", false},       {"cli_port", false},         {"snd_ass_cli_port", false},
    {"cli_flag", false},    {"skipconnect", false},      {"erasetype", false},
    {"mului_norecovery", false}, {"tBurnAgInfo", false, "mului_norecovery"},
    {"tRgMdSynCtl", false}, {"tQueryAgDld", false},      {"tRst2DldInfo", false},
};
constexpr RequestField kTermModeFields[] = {{"termode_v", false}};

// A step machine the loaded set holds is the set's own, as every record it
// holds (the record's copy hands one on by reference, as a request's travels).
void own_step_machine(args::Request& r) {
  // Copying the record copies only the pointer; without this, the copy and its source would step
  // one shared machine.
  if (r.tRgMdSynCtl) r.tRgMdSynCtl = r.tRgMdSynCtl->DeepCopy();
}

}  // namespace

std::span<const RequestField> CmdArgsFields() { return kCmdArgsFields; }
std::span<const RequestField> TermModeFields() { return kTermModeFields; }

// Only an integer that fits has an id; wide, float, host and other kinds give none, even a float
// such as 2.0.
std::optional<int64_t> LineNumber::line_id() const {
  return kind == Kind::kInteger ? std::optional<int64_t>(integer) : std::nullopt;
}

namespace {

support::TypeError NotComparable(const LineNumber& lineid) {
  return support::TypeError(fmt("'>=' not supported between instances of '%s' and 'int'", lineid.type_name));
}

// With 4 lines, 3 is accepted while 4 and -1 give no line; a negative number does not count from
// the end.
RequestLine InRange(int64_t n, int64_t linenum) {
  if (n < 0 || n >= linenum) return {};
  return {n, false};
}

// The host's own comparison, then its index into the lines.
RequestLine HostLine(const LineNumber& lineid, int64_t linenum) {
  const std::optional<LineNumber::Judged>& j = lineid.judged;
  if (!j || j->count != linenum) return {};  // judged for another set's lines
  // The order matters: an error raised by the host's comparison comes first, then a value that
  // could not be compared, then one beyond the lines. A missing index is an error only for a value
  // that passed all three.
  if (j->raised) std::rethrow_exception(j->raised);
  if (!j->beyond) throw NotComparable(lineid);
  if (*j->beyond) return {};
  if (!j->index) throw support::TypeError(fmt("list indices must be integers or slices, not %s", lineid.type_name));
  return InRange(*j->index, linenum);
}

}  // namespace

// Three outcomes besides a throw: a usable line, no line at all, or no_index for a float that lies
// in range but cannot index a list.
RequestLine RequestLineNumber(const LineNumber& lineid, int64_t linenum) {
  switch (lineid.kind) {
    case LineNumber::Kind::kWide:
      return {};
    case LineNumber::Kind::kInteger:
      return InRange(lineid.integer, linenum);
    case LineNumber::Kind::kFloat: {
      const double d = lineid.real;
      if (!(d < static_cast<double>(linenum)) || d < 0) return {};
      // below linenum, so within int64_t
      const auto n = static_cast<int64_t>(d);
      return {static_cast<double>(n) == d ? std::optional<int64_t>(n) : std::nullopt, true};
    }
    case LineNumber::Kind::kHost:
      return HostLine(lineid, linenum);
    case LineNumber::Kind::kOther:
      break;
  }
  throw NotComparable(lineid);
}

support::TypeError NotALineIndex() { return support::TypeError("list indices must be integers or slices, not float"); }

std::optional<int64_t> ConfiguredLineNumber(const LineNumber& lineid, int64_t linenum) {
  const RequestLine r = RequestLineNumber(lineid, linenum);
  // Any float in range is refused here, even 2.0 with its line filled in; a float out of range
  // just gives no line.
  if (r.no_index) throw NotALineIndex();
  return r.line;
}

const args::Configuration& SetConfiguration(const CommandSet& set) {
  if (!set.config) throw support::AttributeError("'ProductLine' object has no attribute 'args'");
  return *set.config;
}

std::shared_ptr<const args::Request> SetRequestOf(const Args& loaded) {
  auto request = std::make_shared<args::Request>(*args::RequestOf(loaded));
  own_step_machine(*request);
  return request;
}

std::shared_ptr<Args> CopyOfSetArgs(const CommandSet& set) {
  auto copy = args::DeepCopy(SetConfiguration(set), *set.request);
  own_step_machine(*copy);
  return copy;
}

// Null before the first installation, where GetCopyFromPLArgs throws AttributeError instead.
std::shared_ptr<Args> CopyOfInstalledArgs() {
  const CommandSet set = TakeCommandSet();
  return set.config ? CopyOfSetArgs(set) : nullptr;
}

CommandSet TakeSetForCommand() {
  // The lock covers only the taking of the set; GetCopyFromPLArgs makes its deep copy after it is
  // released.
  std::lock_guard lock(tGlobalLock());
  return TakeCommandSet();
}

std::shared_ptr<Args> GetCopyFromPLArgs() { return CopyOfSetArgs(TakeSetForCommand()); }

void GetCopyFromLdCallArgs(Args& args, const std::optional<quillet::TakenValue>& held) {
  if (held) {
    held->assign(args);
    // The held value may have assigned an empty tLdCallPara; then, as with no held value, a fresh
    // one is made below.
    if (args.tLdCallPara) return;
  }
  args.tLdCallPara = std::make_shared<args::LdCallParaClass>();
  args.tLdCallPara->SetInterEmptyAssPara();
}

// The reply's names list the one field filled in; the rest of its record is default and not meant
// to be read.
std::optional<MemberReply> LoadParaTransPara(const Configuration& args) {
  if (!args.tTransPara) return std::nullopt;
  auto reply = std::make_shared<Args>();
  reply->tTransPara = std::make_shared<args::TransParaClass>(*args.tTransPara);
  return MemberReply{std::move(reply), {"tTransPara"}};
}

int64_t PreLoadConstPara(Args& args) {
  args.cfgfile = quillet::GetTopCfgFile();
  const int64_t ret = quillet::PreLoadConstPara(args);
  if (ret == 0)
    ModLog()->log("PreLoad para sync success");
  else
    ModLog()->log(fmt("PreLoad para fail %x", ret));
  return ret;
}

// Works on a record of its own. The three flash fields are named only when the load returns 0, so
// a failed load still replies, with cfgfile alone.
int64_t PreLoadConstPara(MemberReply& reply) {
  auto args = std::make_shared<Args>();
  args->cfgfile = quillet::GetTopCfgFile();
  reply.names = {"cfgfile"};
  const int64_t ret = torvane::PreLoadConstPara(*args);
  if (ret == 0) reply.names.insert(reply.names.end(), {"ap_flash_size", "cp_flash_size", "cp_flash_base_addr"});
  reply.record = std::move(args);
  return ret;
}

int64_t GetOptStorSup(const Configuration& args, const std::optional<std::string>& opt_stor_str) {
  int64_t support_val = 0;
  // An unset or different storage string skips the check and ends as OptStorNotSupErr; only an
  // answer of exactly 1 becomes 0, the success value.
  if (opt_stor_str == args::StorTpStrCp) support_val = sallow::CheckOptStorCpFlashSup(args.opt_storage_list);
  return support_val == 1 ? 0 : tessary::OptStorNotSupErr;
}

// Here 1 means supported and 0 not, the reverse of GetOptStorSup. With the list "reset,poweroff",
// AutoTermMdPwrOff gives 1 and AutoTermMdRstDldBoot gives 0.
int64_t ChkTermMdSupFrCmdArg(const Configuration& args, int64_t TermMdNum) {
  std::vector<std::string> words;
  if (args.tTransPara && !args.tTransPara->AutoTerminateList.empty())
    words = support::py::split(args.tTransPara->AutoTerminateList, ",");
  // Accepted whatever the list holds, even when there is no tTransPara.
  if (TermMdNum == tessary::AutoTermMdNone) return 1;
  const char* word = TermMdNum == tessary::AutoTermMdReset      ? "reset"
                     : TermMdNum == tessary::AutoTermMdPwrOff     ? "poweroff"
                     : TermMdNum == tessary::AutoTermMdRstDldBoot ? "resetdldboot"
                                                                  : nullptr;
  if (!word) return 0;  // no word to compare
  for (const auto& w : words)
    if (w == word) return 1;
  return 0;
}

}  // namespace torvane
