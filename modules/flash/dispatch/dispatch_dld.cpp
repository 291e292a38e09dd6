// do_main: download progress and the wrap call. Texts go through the
// call's thread-tagged log object.
#include <mutex>

#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/word_lock.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/line_log.h"
#include "flash/productline/product_line.h"
#include "flash/dispatch/wrap_call.h"

namespace torvane {

// The request fields are converted inside the guard; a record of another
// type fails inside the product line's own guard.
WordAnswer DoGetGlbDld(DoMainCall& call) {
  const TopThreadMsg& msg = call.tTopThreadMsg;
  msg.log("do_main: cmd getglbdld");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  if (auto r = RequireRecord(call, "getglbdld", "tdldinfo", "getglbdld failed, ret=0x%08x")) return *r;
  args->tdldinfo = call.request.record<args::DldInfoClass>("tdldinfo");
  quillet::TakenFields fields;
  fields.take(call.request, CmdArgsFields());
  int64_t ret = 0;
  try {
    fields.apply(*args);
    ret = OnWordLock(tGlobalLock(), *args, [&] { return ProductLine::Instance()->GetGlbImgDldInfo(*args); });
    if (ret != 0) msg.logError(FailedText("getglbdld", ret));
  } catch (const std::exception& e) {
    ret = ClauseExcept(call, "getglbdld", e);
  }
  return ret;
}

namespace {

// A refused answer into the download-size record: a failure of the fill,
// ended by the product line's query as it ends one, then the word's
// failure text.
std::optional<int64_t> FillRefused(const RefusedReply& refused, const char* word,
                                   std::optional<int64_t> (*judge)(std::string_view, const std::exception&)) {
  const std::optional<int64_t> ret = judge(refused.name, refused.error);
  if (ret) RefusalCall(refused).tTopThreadMsg.logError(FailedText(word, *ret));
  return ret;
}

}  // namespace

std::optional<int64_t> GetDldInfoRefused(const RefusedReply& refused) {
  return FillRefused(refused, "getdldinfo", &ProductLine::LineDldInfoRefused);
}

std::optional<int64_t> GetGlbDldRefused(const RefusedReply& refused) {
  return FillRefused(refused, "getglbdld", &ProductLine::GlbImgDldInfoRefused);
}

WordAnswer DoWrapCall(DoMainCall& call) {
  const TopThreadMsg& msg = call.tTopThreadMsg;
  msg.log("do_main: cmd WrapCall");
  if (auto r = RequireRecord(call, "WrapCall", "tWrapCallCtx", "WrapCall failed, ret=0x%08x")) return *r;
  int64_t ret = 0;
  try {
    ret = WrapCallMain(call.request);
    if (ret != 0) msg.logError(FailedText("WrapCall", ret));
    else msg.log("WrapCall success");
  } catch (const std::exception& e) {
    ret = tessary::UnknownExceptError;
    msg.logError(ExceptText("WrapCall", ret));
    PrintExcept(e);
  }
  return ret;
}

// A refused answer into the wrap-call record ends the word as the wrapped
// word's exception does.
std::optional<int64_t> DoWrapCallRefused(const RefusedReply& refused) {
  const std::optional<int64_t> ret = WrapCallRefused(refused);
  if (ret) RefusalCall(refused).tTopThreadMsg.logError(FailedText("WrapCall", *ret));
  return ret;
}

}  // namespace torvane
