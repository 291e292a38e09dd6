// Each command's private copy of the installed parameters, and the request
// fields moved between it and the host's request.
#include "common/tessary.h"
#include "config/handoff.h"
#include "config/paths.h"
#include "flash/handoff.h"
#include "flash/handoff_helpers.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;
using support::opt_int;
using support::opt_text;
using support::py::fmt;

namespace {

// An absent key leaves the field alone; a present one replaces it with whatever record_of yields.
template <class T>
void copy_record(const support::HostArgs& cmdargs, const char* name, std::shared_ptr<T>& field) {
  if (cmdargs.has(name)) field = support::record_of<T>(cmdargs.get(name));
}

}  // namespace

std::shared_ptr<Args> GetCopyFromPLArgs() {
  // Held until the deep copy is complete, so code taking the same lock cannot change the source
  // halfway through.
  std::lock_guard<std::mutex> lock(tGlobalLock());
  auto installed = InstalledArgs();
  if (!installed) throw support::AttributeError("'ProductLine' object has no attribute 'args'");
  return quillet::DeepCopy(*installed);
}

// Each field is overwritten only when the request has its key, so an absent key keeps the value
// args already had.
void GetCopyFromCmdArgs(Args& args, const support::HostArgs& cmdargs) {
  if (cmdargs.has("reset")) args.reset = cmdargs.get("reset").as_int();
  if (cmdargs.has("cli_port")) args.cli_port = opt_text(cmdargs.get("cli_port"));
  if (cmdargs.has("snd_ass_cli_port")) args.snd_ass_cli_port = opt_text(cmdargs.get("snd_ass_cli_port"));
  if (cmdargs.has("cli_flag")) args.cli_flag = opt_int(cmdargs.get("cli_flag"));
  if (cmdargs.has("skipconnect")) args.skipconnect = opt_int(cmdargs.get("skipconnect"));
  if (cmdargs.has("erasetype")) args.erasetype = opt_int(cmdargs.get("erasetype"));
  if (cmdargs.has("mului_norecovery")) {
    args.mului_norecovery = opt_int(cmdargs.get("mului_norecovery"));
    // Looked at only when the request also has mului_norecovery; on its own, tBurnAgInfo is
    // ignored.
    if (cmdargs.has("tBurnAgInfo")) {
      const Value info = cmdargs.get("tBurnAgInfo");
      // A value that is no object, or a null one, clears the field instead of keeping the earlier
      // record.
      args.tBurnAgInfo = info.is_object() && info.as_object() ? info.as_object()->as_args() : nullptr;
    }
  }
  copy_record(cmdargs, "tRgMdSynCtl", args.tRgMdSynCtl);
  copy_record(cmdargs, "tQueryAgDld", args.tQueryAgDld);
  copy_record(cmdargs, "tRst2DldInfo", args.tRst2DldInfo);
}

// Leaves args.tLdCallPara non-null in every case: the request's record if there is one, else a
// fresh one prepared by SetInterEmptyAssPara.
void GetCopyFromLdCallArgs(Args& args, const support::HostArgs& cmdargs) {
  if (cmdargs.has("tLdCallPara")) {
    args.tLdCallPara = support::record_of<quillet::LdCallParaClass>(cmdargs.get("tLdCallPara"));
    // A key that is present but yields no record falls through to the same default as an absent
    // key.
    if (args.tLdCallPara) return;
  }
  args.tLdCallPara = std::make_shared<quillet::LdCallParaClass>();
  args.tLdCallPara->SetInterEmptyAssPara();
}

void GetCopyFrTermMdCmdArgs(Args& args, const support::HostArgs& cmdargs) {
  if (cmdargs.has("termode_v")) args.termode_v = cmdargs.get("termode_v").as_int();
}

void GetCopyToLoadParaCmdArgs(const Args& args, support::HostArgs& cmdargs) {
  if (!args.tTransPara) return;
  // The request gets a separate TransParaClass object, so replacing a member there does not alter
  // args. Without transfer parameters the request's key is left untouched.
  cmdargs.set("tTransPara", support::record_value(std::make_shared<quillet::TransParaClass>(*args.tTransPara)));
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

// Runs the load on a scratch Args and copies the results into the request. The cfgfile is written
// even if the load fails, the flash sizes and base address only when it returns 0.
int64_t PreLoadConstPara(support::HostArgs& obj) {
  Args args;
  args.cfgfile = quillet::GetTopCfgFile();
  obj.set("cfgfile", args.cfgfile ? Value(*args.cfgfile) : Value());
  const int64_t ret = torvane::PreLoadConstPara(args);
  if (ret == 0) {
    obj.set("ap_flash_size", Value(args.ap_flash_size));
    obj.set("cp_flash_size", Value(args.cp_flash_size));
    obj.set("cp_flash_base_addr", Value(args.cp_flash_base_addr));
  }
  return ret;
}

int64_t CheckOptStorCpFlashSup(const Args& args) {
  if (!args.opt_storage_list) return 0;
  // A plain substring search: StorTpStrCp counts wherever it occurs in the text, even inside a
  // longer word.
  return args.opt_storage_list->find(tessary::StorTpStrCp) != std::string::npos ? 1 : 0;
}

int64_t GetOptStorSup(const Args& args, const support::HostArgs& cmdargs) {
  int64_t support_val = 0;
  if (cmdargs.has("opt_stor_str")) {
    const Value v = cmdargs.get("opt_stor_str");
    if (v.is_text() && v.as_text() == tessary::StorTpStrCp) support_val = CheckOptStorCpFlashSup(args);
  }
  // The sense turns round here: 1 from the support check becomes 0 for success, and a missing,
  // non-text or different storage string ends in OptStorNotSupErr.
  return support_val == 1 ? 0 : tessary::OptStorNotSupErr;
}

// Returns 1 for supported and 0 for not. AutoTermMdNone needs no entry in the list; the other
// modes need their word in AutoTerminateList, so a missing or empty list refuses them.
int64_t ChkTermMdSupFrCmdArg(const Args& args, int64_t TermMdNum) {
  std::vector<std::string> words;
  if (args.tTransPara && !args.tTransPara->AutoTerminateList.empty())
    words = support::py::split(args.tTransPara->AutoTerminateList, ",");
  if (TermMdNum == tessary::AutoTermMdNone) return 1;
  const char* word = TermMdNum == tessary::AutoTermMdReset      ? "reset"
                     : TermMdNum == tessary::AutoTermMdPwrOff     ? "poweroff"
                     : TermMdNum == tessary::AutoTermMdRstDldBoot ? "resetdldboot"
                                                                  : nullptr;
  if (!word) return 0;  // no word to compare
  // Whole words are compared, so a list holding just "resetdldboot" does not enable "reset".
  for (const auto& w : words)
    if (w == word) return 1;
  return 0;
}

}  // namespace torvane
