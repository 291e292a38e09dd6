// do_main: reset, terminal mode, run-time configuration and UUID (sysreset,
// termode, runtmcfg, flash_uuid_rd).
#include <optional>

#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/productline/line_one.h"

namespace torvane {

using support::Value;

namespace {

using Operation = int64_t (*)(FlashOperation&, Args&);

constexpr RequestField kUuidFields[] = {{"uuidrbf", true}};

// The four words differ in their texts, their line operation and whether a
// caught exception's trace is printed.
LineWord ResetWord(const char* entry, const char* prefix, const char* finish, Operation op, bool trace) {
  LineWord w{};
  w.entry = entry;
  w.prefix = prefix;
  w.op = op;
  w.on_success = [finish](DoMainCall& c) { c.tTopThreadMsg.log(finish); };
  w.on_except = [prefix, trace](DoMainCall& c, const std::exception& e) {
    c.tTopThreadMsg.logError(ExceptText(prefix, tessary::LineExceptError));
    if (trace) PrintExcept(e);
    return tessary::LineExceptError;
  };
  return w;
}

}  // namespace

Value DoSysReset(DoMainCall& call) {
  LineWord w = ResetWord("do_main: cmd sysreset", "sysreset", "sysreset finish",
                         LineOp<&AgentCommands::SysReset>, false);
  return RunLineWord(call, w);
}

Value DoTerMode(DoMainCall& call) {
  LineWord w = ResetWord("do_main: cmd termode", "termode", "termode finish",
                         LineOp<&AgentCommands::SetTermMode>, false);
  // The terminal mode after the common request fields.
  w.after_common = TermModeFields();
  return RunLineWord(call, w);
}

Value DoRunTmCfg(DoMainCall& call) {
  LineWord w = ResetWord("do_main: cmd runtmcfg", "runtmcfg", "runtmcfg finish",
                         LineOp<&AgentCommands::ExecRunTmCfg>, true);
  return RunLineWord(call, w);
}

// uuidrbf is read after LineId and before the common request fields (None:
// the default file name).
Value DoFlashUuidRd(DoMainCall& call) {
  LineWord w = ResetWord("do_main: cmd flash_uuid_rd", "flash_uuid_rd", "flash_uuid_rd finish",
                         LineOp<&AgentCommands::FlashUUIDRd>, true);
  w.after_id = kUuidFields;
  return RunLineWord(call, w);
}

}  // namespace torvane
