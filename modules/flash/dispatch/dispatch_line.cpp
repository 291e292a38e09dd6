// The line-command sequence every line word runs: copy, fields, line guard,
// claim, one guarded line operation, release.
#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// Turns a LineWord into one return code. RunLineWord takes a single command set, refuses what it
// can before touching a line, then claims the line and calls guarded_call, which converts the
// request's fields and runs the operation. An exception in that guarded part goes to the word's
// on_except hook, or to ClauseExcept when it has none. The text builders and hook makers also
// serve the other words, which keeps their log lines in one form.
int64_t line_count(const args::Configuration& args) {
  if (!args.lineconfig.linenum) throw support::AttributeError("'LineConfig' object has no attribute 'linenum'");
  return *args.lineconfig.linenum;
}

// Releases the claimed line on every way out of the guarded call.
class LineClaim {
 public:
  // Build it only after TryLockLine has answered 0, because the destructor unlocks without
  // checking.
  LineClaim(ProductLine& pl, LinePtr line) : pl_(pl), line_(std::move(line)) {}
  ~LineClaim() { pl_.UnLockLine(line_); }
  // A second copy would unlock the same line twice.
  LineClaim(const LineClaim&) = delete;
  LineClaim& operator=(const LineClaim&) = delete;

 private:
  ProductLine& pl_;
  LinePtr line_;
};

int64_t except_clause(DoMainCall& call, const LineWord& word, const std::exception& e) {
  return word.on_except ? word.on_except(call, e) : ClauseExcept(call, word.prefix, e);
}

// no_index: the request's line number indexes no line; the operation fails
// on it inside the guard. The operation works on its own copies of the
// host's records.
int64_t guarded_call(DoMainCall& call, const LineWord& word, const quillet::TakenFields& fields, FlashLineOne& line,
                     const CommandSet& set, Args& args, bool no_index) {
  int64_t ret = 0;
  try {
    CommandSetScope scope(line, set, LineRuntime::ForLine(line.LineId));
    // A TypeError from the conversion is answered by ClauseExcept inside ApplyFields, so it does
    // not reach the word's on_except; other exceptions go to the handler below.
    if (std::optional<int64_t> r = ApplyFields(call, word.prefix, fields, args)) return *r;
    // Thrown after the conversion, so a field of a wrong type is reported ahead of the bad line
    // number.
    if (no_index) throw NotALineIndex();
    ret = word.op(line, args);
    if (ret != 0) call.tTopThreadMsg.logError(FailedText(word.prefix, ret));
    else if (word.on_success) word.on_success(call);
  } catch (const std::exception& e) {
    ret = except_clause(call, word, e);
  }
  return ret;
}

}  // namespace

// With prefix "burn" and ret 5 the text is "burn failed, ret=0x00000005".
std::string FailedText(const char* prefix, int64_t ret) { return fmt("%s failed, ret=0x%08x", prefix, ret); }
std::string ExceptText(const char* prefix, int64_t ret) { return fmt("%s except, ret=0x%08x", prefix, ret); }
std::string NotLoadedText(const char* prefix) {
  return fmt("%s failed, no parameters loaded in this process: run loadpara first, ret=0x%08x", prefix,
             tessary::ParameterError);
}

// Null means carry on; a code means the failure is already logged and the caller should just
// return it.
std::optional<int64_t> ApplyFields(DoMainCall& call, const char* prefix, const quillet::TakenFields& fields,
                                   Args& args) {
  try {
    fields.apply(args);
    return std::nullopt;
  } catch (const support::TypeError& e) {
    return ClauseExcept(call, prefix, e);
  }
}

int64_t ClauseExcept(DoMainCall& call, const char* prefix, const std::exception& e) {
  const int64_t ret = tessary::LineExceptError;
  call.tTopThreadMsg.logError(ExceptText(prefix, ret));
  PrintExcept(e);
  return ret;
}

// All three ways out end in LineExceptError and differ only in what is reported: a ValueError
// prints its bare text without prefix or trace, and a FatalError goes to the module channel as
// critical.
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

// The hook keeps the pointer, not a copy of the text, so prefix must outlive it, as a string
// literal does.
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

std::function<void(DoMainCall&)> FinishText(const char* text) {
  return [text](DoMainCall& c) { c.tTopThreadMsg.log(text); };
}

std::optional<int64_t> RefuseAfterFailedLoad(const CommandSet& set, const TopThreadMsg& msg, const char* prefix) {
  if (!set.failed_load) return std::nullopt;
  const int64_t ret = tessary::ParameterError;
  msg.logError(fmt("%s failed, the last loadpara failed (0x%x), load a good configuration first, ret=0x%08x", prefix,
                   *set.failed_load, ret));
  return ret;
}

int64_t RunLineWord(DoMainCall& call, const LineWord& word) {
  call.tTopThreadMsg.log(word.entry);                      // L1
  const CommandSet set = TakeSetForCommand();              // L2: the one set of the command
  // A query reads the set a failed load left; with none there is nothing to read.
  if (!word.reads_only || !set.config)
    if (std::optional<int64_t> r = RefuseAfterFailedLoad(set, call.tTopThreadMsg, word.prefix)) return *r;
  const args::Configuration& config = SetConfiguration(set);
  quillet::TakenFields fields;                             // L3, L4: taken here, converted in L8
  // Taking follows a fixed order: the word's before group, the line id, after_id, the common
  // fields, then after_common.
  fields.take(call.request, word.before);
  const LineNumber& lineid = call.request.lineid();
  fields.take(call.request, word.after_id);
  fields.take(call.request, CmdArgsFields());
  fields.take(call.request, word.after_common);
  // Runs before the claim, so a code from it returns with nothing to release.
  if (word.precheck)
    if (std::optional<int64_t> r = word.precheck(call)) return *r;
  // line_count raises when the configuration has no linenum, and that exception leaves the word
  // with no line claimed. Otherwise there are three refusals: neither a line nor no_index gives
  // LineNoNumError, no_index without a line goes straight to the except clause, and no_index with
  // a line goes on to be claimed and fails inside guarded_call.
  const RequestLine req = RequestLineNumber(lineid, line_count(config));  // L5
  if (!req.line && !req.no_index) {
    call.tTopThreadMsg.logError(FailedText(word.prefix, tessary::LineNoNumError));
    return tessary::LineNoNumError;
  }
  if (!req.line) return except_clause(call, word, NotALineIndex());  // no line can carry it
  const int64_t n = *req.line;
  auto pl = ProductLine::Instance();
  LinePtr line = pl->GetLineById(n);                       // L6
  if (!line) {
    call.tTopThreadMsg.logError(FailedText(word.prefix, tessary::LineNotExistError));
    return tessary::LineNotExistError;
  }
  // A line held elsewhere is answered as busy. No LineClaim exists yet, so returning here cannot
  // release the other holder's claim.
  if (pl->TryLockLine(line) != 0) {                        // L7
    call.tTopThreadMsg.logError(FailedText(word.prefix, tessary::LineBusyError));
    return tessary::LineBusyError;
  }
  int64_t ret = 0;
  std::shared_ptr<Args> args;  // the command's own copy, made once the line is claimed
  {
    // CopyOfSetArgs runs outside the try in guarded_call, so an exception from it leaves the word,
    // and this object is what then unlocks the line.
    LineClaim claim(*pl, line);                            // L9 on every path
    args = CopyOfSetArgs(set);
    ret = guarded_call(call, word, fields, *line, set, *args, req.no_index);  // L8
  }
  // The claim's block has closed, so the line is already unlocked and may be claimed by another
  // command while the hook runs.
  if (word.after_release) word.after_release(call, ret);
  return ret;                                       // L10
}

}  // namespace torvane
