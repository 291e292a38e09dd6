// The line-command sequence every line word runs: copy, fields, line guard,
// claim, one guarded line operation, release.
#include "common/tessary.h"
#include "flash/dispatch_words.h"
#include "flash/handoff.h"
#include "flash/handoff_helpers.h"
#include "flash/line_one.h"
#include "flash/product_line.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;
using support::py::fmt;

namespace {

// The line number of the request: integers only; a comparison the host
// could not make raises as the host would.
int64_t line_number(const Value& lineid) {
  // A bool passes as a number too; any other type, None included, raises TypeError. RunLineWord
  // calls this outside guarded_call, so the error leaves the word uncaught, before any line is
  // claimed.
  if (lineid.is_int() || lineid.is_bool()) return lineid.as_int();
  throw support::TypeError(fmt("'>=' not supported between instances of '%s' and 'int'", lineid.type_name()));
}

int64_t line_count(const Args& args) {
  if (!args.lineconfig.linenum) throw support::AttributeError("'LineConfig' object has no attribute 'linenum'");
  return *args.lineconfig.linenum;
}

// Releases the claimed line on every way out of the guarded call.
class LineClaim {
 public:
  // Takes no lock itself: build it only after TryLockLine returned 0, or the destructor would
  // unlock a line this call never claimed.
  LineClaim(ProductLine& pl, LinePtr line) : pl_(pl), line_(std::move(line)) {}
  ~LineClaim() { pl_.UnLockLine(line_); }
  // A copy would unlock the same line a second time.
  LineClaim(const LineClaim&) = delete;
  LineClaim& operator=(const LineClaim&) = delete;

 private:
  ProductLine& pl_;
  LinePtr line_;
};

// A non-zero code is logged and returned as it is, while an exception is turned into a code by the
// word's hook, or by ClauseExcept when it has none. on_success runs inside the try, so if it
// throws, the word ends with the exception's code although the operation returned 0.
int64_t guarded_call(DoMainCall& call, const LineWord& word, FlashLineOne& line, Args& args) {
  int64_t ret = 0;
  try {
    ret = word.op(line, args);
    if (ret != 0) call.tTopThreadMsg.logError(FailedText(word.prefix, ret));
    else if (word.on_success) word.on_success(call);
  } catch (const std::exception& e) {
    ret = word.on_except ? word.on_except(call, e) : ClauseExcept(call, word.prefix, e);
  }
  return ret;
}

}  // namespace

// The code is padded to eight hex digits: prefix "burn" with ret 26 gives "burn failed,
// ret=0x0000001a".
std::string FailedText(const char* prefix, int64_t ret) { return fmt("%s failed, ret=0x%08x", prefix, ret); }
std::string ExceptText(const char* prefix, int64_t ret) { return fmt("%s except, ret=0x%08x", prefix, ret); }

int64_t ClauseExcept(DoMainCall& call, const char* prefix, const std::exception& e) {
  const int64_t ret = tessary::LineExceptError;
  call.tTopThreadMsg.logError(ExceptText(prefix, ret));
  PrintExcept(e);
  return ret;
}

// All three branches answer LineExceptError and differ only in the report: a ValueError prints
// just its text, a FatalError becomes a critical log entry, and the rest get the text and trace of
// ClauseExcept.
int64_t ClauseValueFatal(DoMainCall& call, const char* prefix, const std::exception& e) {
  if (dynamic_cast<const support::ValueError*>(&e)) {
    support::print_out(e.what());  // one line
    return tessary::LineExceptError;
  }
  if (dynamic_cast<const support::FatalError*>(&e)) {
    ModLog()->logCritical(fmt("\n A fatal error occurred: %s", e.what()));
    return tessary::LineExceptError;
  }
  return ClauseExcept(call, prefix, e);
}

// The hook keeps the pointer, not a copy of the text, so prefix must outlive it; a string literal
// does.
ExceptHook ExceptNoTrace(const char* prefix) {
  return [prefix](DoMainCall& c, const std::exception&) {
    c.tTopThreadMsg.logError(ExceptText(prefix, tessary::LineExceptError));
    return tessary::LineExceptError;
  };
}

ExceptHook ExceptTraceFirst(const char* prefix) {
  return [prefix](DoMainCall& c, const std::exception& e) {
    PrintExcept(e);
    c.tTopThreadMsg.logError(ExceptText(prefix, tessary::LineExceptError));
    return tessary::LineExceptError;
  };
}

void RangeFields::take(const support::HostArgs& c) {
  memaddr = c.get("memaddr");
  memlen = c.get("memlen");
}

// Call this from the word's op: as_int may raise, and only there does guarded_call catch it.
void RangeFields::apply(Args& args) const {
  args.memaddr = memaddr.as_int();
  args.memlen = memlen.as_int();
}

std::function<void(DoMainCall&)> FinishText(const char* text) {
  return [text](DoMainCall& c) { c.tTopThreadMsg.log(text); };
}

Value RunLineWord(DoMainCall& call, const LineWord& word) {
  support::HostArgs& cmdargs = call.cmdargs;
  call.tTopThreadMsg.log(word.entry);                      // L1
  std::shared_ptr<Args> args = GetCopyFromPLArgs();        // L2
  if (word.fields_before) word.fields_before(*args, cmdargs);  // L3
  const int64_t lineid = line_number(cmdargs.get("lineid"));   // L4
  args->LineId = lineid;
  if (word.fields_after) word.fields_after(*args, cmdargs);
  GetCopyFromCmdArgs(*args, cmdargs);
  // Any value the precheck returns, even 0, ends the word here, before the line number is checked
  // against the configured count.
  if (word.precheck)
    if (std::optional<int64_t> r = word.precheck(call, *args)) return Value(*r);
  if (lineid < 0 || lineid >= line_count(*args)) {          // L5
    call.tTopThreadMsg.logError(FailedText(word.prefix, tessary::LineNoNumError));
    return Value(tessary::LineNoNumError);
  }
  auto pl = ProductLine::Instance();
  LinePtr line = pl->GetLineById(lineid);                  // L6
  if (!line) {
    call.tTopThreadMsg.logError(FailedText(word.prefix, tessary::LineNotExistError));
    return Value(tessary::LineNotExistError);
  }
  if (pl->TryLockLine(line) != 0) {                        // L7
    call.tTopThreadMsg.logError(FailedText(word.prefix, tessary::LineBusyError));
    return Value(tessary::LineBusyError);
  }
  int64_t ret = 0;
  {
    // The inner block ends the claim before after_release runs, so that hook must not count on
    // holding the line.
    LineClaim claim(*pl, line);                            // L9 on every path
    ret = guarded_call(call, word, *line, *args);          // L8
  }
  // Runs after failed operations too, with their code, but not after the early returns above.
  if (word.after_release) word.after_release(call, ret);
  return Value(ret);                                       // L10
}

}  // namespace torvane
