// do_main: the prologue and the routing of the command words.
#include "flash/dispatch/dispatch.h"

#include <array>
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

// Compared in this order; the first equal word runs.
constexpr std::array<Route, 35> kRoutes{{
    {"loadpara", DoLoadPara},       {"rgcfgfile", DoRgCfgFile},       {"pkg2img", DoPkg2Img},
    {"chkpkgimg", DoChkPkgImg},     {"chkoptstor", DoChkOptStor},     {"burn", DoBurn},
    {"burnone", DoBurnOne},         {"burnag", DoBurnAg},             {"query_agdld", DoQueryAgDld},
    {"rst2dldboot", DoRst2DldBoot}, {"getdldinfo", DoGetDldInfo},     {"getglbdld", DoGetGlbDld},
    {"WrapCall", DoWrapCall},       {"detect", DoDetect},             {"efuseread", DoEfuseRead},
    {"efuseburn", DoEfuseBurn},     {"efusedump", DoEfuseDump},       {"genkey", DoGenKey},
    {"genkeycsrc", DoGenKeyCSrc},   {"genimghd", DoGenImgHd},         {"efusegen", DoEfuseGen},
    {"memread", DoMemRead},         {"memwrite", DoMemWrite},         {"extstor_read", DoExtStorRead},
    {"extstor_erase", DoExtStorErase}, {"flasherase", DoFlashErase},  {"turn_blsecdld", DoTurnBlSecDld},
    {"getimginfo", DoGetImgInfo},   {"setcfgfile", DoSetCfgFile},     {"preldpara", DoPreLdPara},
    {"sysreset", DoSysReset},       {"termode", DoTerMode},           {"runtmcfg", DoRunTmCfg},
    {"flash_uuid_rd", DoFlashUuidRd}, {"cfgtoxml", DoCfgToXml},
}};

}  // namespace

Value DoMain(const Value& cmd, support::HostArgs& cmdargs) {
  // Prologue: the lineid default, the call's log object.
  if (!cmdargs.has("lineid")) cmdargs.set("lineid", Value(WrapCallNoLineId));
  DoMainCall call{cmdargs, TopThreadMsg(TopModName, support::host_str(cmdargs.get("lineid")))};
  if (!cmd.is_text()) return Value(int64_t{0});
  // The product line is not initialised again while a word runs.
  ProductLine::CommandScope running(*ProductLine::Instance());
  for (const Route& r : kRoutes)
    if (r.word == cmd.as_text()) return r.fn(call);
  return Value(int64_t{0});
}

}  // namespace torvane
