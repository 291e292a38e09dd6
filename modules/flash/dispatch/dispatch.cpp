// do_main: the prologue and the routing of the command words.
#include "flash/dispatch/dispatch.h"

#include <string_view>
#include <utility>

#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/wrap_call.h"
#include "flash/productline/product_line.h"

namespace torvane {

using support::Value;

namespace {

struct Route {
  std::string_view word;
  WordFn fn;
};

// The words that are no line word (line_words.cpp); compared in this order.
constexpr Route kRoutes[] = {
    {"loadpara", DoLoadPara},       {"rgcfgfile", DoRgCfgFile},   {"pkg2img", DoPkg2Img},
    {"chkpkgimg", DoChkPkgImg},     {"chkoptstor", DoChkOptStor}, {"query_agdld", DoQueryAgDld},
    {"getglbdld", DoGetGlbDld},     {"WrapCall", DoWrapCall},     {"efusedump", DoEfuseDump},
    {"genkey", DoGenKey},           {"genkeycsrc", DoGenKeyCSrc}, {"genimghd", DoGenImgHd},
    {"efusegen", DoEfuseGen},       {"getimginfo", DoGetImgInfo}, {"setcfgfile", DoSetCfgFile},
    {"preldpara", DoPreLdPara},     {"sysreset", DoSysReset},     {"termode", DoTerMode},
    {"runtmcfg", DoRunTmCfg},       {"flash_uuid_rd", DoFlashUuidRd}, {"cfgtoxml", DoCfgToXml},
};

}  // namespace

Value DoMain(const Value& cmd, support::HostArgs& cmdargs) {
  // Prologue: the lineid default, the call's log object.
  if (!cmdargs.has("lineid")) cmdargs.set("lineid", Value(WrapCallNoLineId));
  DoMainCall call{cmdargs, TopThreadMsg(TopModName, support::host_str(cmdargs.get("lineid")))};
  if (!cmd.is_text()) return Value(int64_t{0});
  // The product line is not initialised again while a word runs.
  ProductLine::CommandScope running(*ProductLine::Instance());
  if (const LineWord* word = FindLineWord(cmd.as_text())) return RunLineWord(call, *word);
  for (const Route& r : kRoutes)
    if (r.word == cmd.as_text()) return r.fn(call);
  return Value(int64_t{0});
}

}  // namespace torvane
