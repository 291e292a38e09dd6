// do_main: the configuration and image-query words. They use no line; their
// texts go to the module channel without the thread tag.
#include <mutex>

#include "common/tessary.h"
#include "config/regen.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/word_lock.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/handoff/published_lists.h"
#include "flash/lines/line_log.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

}  // namespace

// These words work on a private Args copy or on a record made from the request, and each hands its
// work to one helper. rgcfgfile and chkoptstor run that helper under tGlobalLock and turn an
// exception into a code. The other three have no handler of their own, so a field that will not
// convert leaves them as an exception.
WordAnswer DoRgCfgFile(DoMainCall& call) {
  auto ch = ModLog();
  ch->log("do_main: cmd rgcfgfile");
  const CommandSet set = TakeSetForCommand();
  if (!set.config) {
    ch->logError(NotLoadedText("rgcfgfile"));
    return tessary::ParameterError;
  }
  std::shared_ptr<Args> args = CopyOfSetArgs(set);
  // Taken here, converted in the guarded call: a field of a wrong type fails there.
  quillet::TakenFields fields;
  fields.take(call.request, CmdArgsFields());
  int64_t ret = 0;
  try {
    fields.apply(*args);
    ret = OnWordLock(tGlobalLock(), *args, [&] { return quillet::RegenCfgFile(*args); });
  } catch (const std::exception& e) {
    ch->log("rgcfgfile except");
    ret = tessary::LineExceptError;
    PrintExcept(e);
  }
  if (ret == 0) ch->log("rgcfgfile success");
  return ret;
}

WordAnswer DoChkOptStor(DoMainCall& call) {
  auto ch = ModLog();
  ch->logDebug("do_main: cmd chkoptstor");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  int64_t ret = 0;
  try {
    // The request read before the lock is taken.
    const std::optional<std::string> opt_stor_str = call.request.text_if("opt_stor_str");
    // The guard lives inside the try block, so the lock is already released when the handler below
    // logs.
    std::lock_guard lock(tGlobalLock());
    ret = GetOptStorSup(*args, opt_stor_str);
  } catch (const std::exception&) {
    // Any exception, including one from reading opt_stor_str, ends as this one code. A nonzero
    // answer that came without an exception is returned with no text logged here.
    ret = tessary::OptStorNotSupErr;
    ch->logError(fmt("chkoptstor except, ret=0x%08x", ret));
  }
  if (ret == 0) ch->logDebug("chkoptstor success");
  return ret;
}

WordAnswer DoGetImgInfo(DoMainCall& call) {
  auto ch = ModLog();
  ch->log("do_main: cmd getimginfo");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  quillet::TakenFields fields;
  fields.take(call.request, call.reads);
  fields.take(call.request, CmdArgsFields());
  fields.apply(*args);
  ImageInfoPtr imginfo = GetGLImgInfoByType(args->imgtype);
  if (!imginfo) {
    ch->logError(fmt("genimghd: GetGLImgInfoByType fail, args.imgtype=%s", args->imgtype));
    return tessary::UnknownImageError;
  }
  ch->log(fmt("imginfo.imghd.burnaddr %x", imginfo->imghd()->imgbody.burnaddr));
  ch->log(fmt("imginfo.burnaddr %x", imginfo->burnaddr));
  // The shared descriptor itself: the host sees what later burns change.
  call.request.answer("imginfo", imginfo);
  return int64_t{0};
}

WordAnswer DoSetCfgFile(DoMainCall& call) {
  ModLog()->log("do_main: cmd setcfgfile");
  const int64_t ret = SetTopCfgFile(quillet::ArgsFromFields(call.request, call.reads).cfgfile);
  return ret != 0 ? ret : int64_t{0};
}

// The request's fields are converted and the resulting record dropped: the load takes nothing from
// it, but a field that will not convert still raises before the load starts. The reply is answered
// whatever code the load returned.
WordAnswer DoPreLdPara(DoMainCall& call) {
  ModLog()->log("do_main: cmd preldpara");
  (void)quillet::ArgsFromFields(call.request, call.reads);
  MemberReply reply;
  const int64_t ret = PreLoadConstPara(reply);
  call.request.answer(std::move(reply));
  return ret != 0 ? ret : int64_t{0};
}

}  // namespace torvane
