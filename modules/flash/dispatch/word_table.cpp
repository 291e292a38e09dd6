// do_main: the table of the command words, one row each in routing order. A
// line word runs the line-command sequence (RunLineWord) with its texts,
// request fields, checks and line operation; any other word runs its own
// function.
//
// The request's fields are taken as the host gave them and converted only
// inside the guarded call, so a field of the wrong type ends as
// LineExceptError with the line released, not as an error of do_main.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tessary.h"
#include "flash/dispatch/dispatch.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/host_reads.h"
#include "flash/handoff/module_helpers.h"
#include "flash/handoff/param_handoff.h"
#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

constexpr RequestField kBurnOneFields[] = {{"imgtype", true}};
constexpr RequestField kDldInfoFields[] = {{"tdldinfo", false}};
constexpr RequestField kEfuseReadFields[] = {{"efuserbf", true}};
constexpr RequestField kMemReadFields[] = {{"memaddr", true}, {"memlen", true}, {"memrbf", true}};
constexpr RequestField kStep64kFields[] = {{"flhstep64k", false}};
// Both wrdata and memwrf are taken; MemWrite chooses between them.
constexpr RequestField kMemWriteFields[] = {{"memaddr", true}, {"wrdata", true}, {"memwrf", true}};
constexpr RequestField kExtStorReadFields[] = {
    {"ext_stor_name", false}, {"memaddr", true}, {"memlen", true}, {"memrbf", true}};
constexpr RequestField kExtStorEraseFields[] = {{"ext_stor_name", false}, {"memaddr", true}, {"memlen", true}};
constexpr RequestField kRangeFields[] = {{"memaddr", true}, {"memlen", true}};
constexpr RequestField kUuidFields[] = {{"uuidrbf", true}};
// What the words that are no line word read of their request.
constexpr RequestField kLoadParaReads[] = {{"mului_async_load_en", false}, {"tLdCallPara", false}};
constexpr RequestField kOptStorReads[] = {{"opt_stor_str", false}};
constexpr RequestField kWrapCallReads[] = {{"tWrapCallCtx", false}};
constexpr RequestField kGenKeyReads[] = {{"privkeyfile", false}, {"pubkeyfile", false}};
constexpr RequestField kCSrcReads[] = {{"input", true}, {"output", true}};
// An image type of another type names no image.
constexpr RequestField kImgTypeReads[] = {{"imgtype", true}};
// None names no file; a value of another kind is refused as its member refuses it.
constexpr RequestField kSetCfgFileReads[] = {{"cfgfile", true}};
constexpr RequestField kCfgFileReads[] = {{"cfgfile", false}};
constexpr RequestField kCfgToXmlReads[] = {{"xsdfile", true}, {"xmlfile", true}};
constexpr RequestField kTurnFields[] = {{"turn_blsecdld_cfg_or_test", true},
                                        {"turn_blsecdld_limit_incult", true},
                                        {"test_bl_secdld_type", true},
                                        {"test_bl_secdld_delay", true}};

// detect: both named errors as critical entries; the rest without a trace.
int64_t DetectExcept(DoMainCall& call, const std::exception& e) {
  const int64_t ret = tessary::LineExceptError;
  if (dynamic_cast<const support::ValueError*>(&e))
    ModLog()->logCritical(fmt("\n A value error occurred: %s", e.what()));
  else if (dynamic_cast<const support::FatalError*>(&e))
    ModLog()->logCritical(fmt("\n A fatal error occurred: %s", e.what()));
  else
    call.tTopThreadMsg.logError(ExceptText("detect", ret));
  return ret;
}

// turn_blsecdld: the code and its text first, then the trace.
int64_t TurnExcept(DoMainCall& c, const std::exception& e) {
  c.tTopThreadMsg.logError(ExceptText("turn_blsecdld", tessary::LineExceptError));
  PrintExcept(e);
  return tessary::LineExceptError;
}

std::optional<int64_t> NeedDldInfo(DoMainCall& c) {
  return RequireRecord(c, "getdldinfo", "tdldinfo", "getdldinfo failed, ret=0x%08x");
}

// sysreset, termode, runtmcfg, flash_uuid_rd: they differ in their texts,
// their line operation and whether a caught exception's trace is printed.
LineWord ResetWord(const char* word, const char* entry, const char* finish, int64_t (*op)(FlashOperation&, Args&),
                   bool trace) {
  LineWord w{};
  w.entry = entry;
  w.prefix = word;
  w.op = op;
  w.on_success = FinishText(finish);
  w.on_except = [word, trace](DoMainCall& c, const std::exception& e) {
    c.tTopThreadMsg.logError(ExceptText(word, tessary::LineExceptError));
    if (trace) PrintExcept(e);
    return tessary::LineExceptError;
  };
  return w;
}

LineWord WithFields(LineWord w, std::span<const RequestField> after_id, std::span<const RequestField> after_common) {
  w.after_id = after_id;
  w.after_common = after_common;
  return w;
}

// Built on first use, so that no row depends on another file's start-up.
const std::vector<WordRow>& Rows() {
  static const std::vector<WordRow> rows{
      {"loadpara", {}, DoLoadPara, kLoadParaReads, false, LoadParaRefused},
      {"rgcfgfile", {}, DoRgCfgFile, {}, true},
      {"pkg2img", {}, DoPkg2Img, {}, true},
      {"chkpkgimg", {}, DoChkPkgImg, {}, true},
      {"chkoptstor", {}, DoChkOptStor, kOptStorReads},
      // The type report: a line operation here always answers an integer.
      {"burn", {.entry = "do_main: cmd burn", .prefix = "burn", .op = LineOp<&Burner::Burn>,
                .after_release = [](DoMainCall& c, int64_t) { c.tTopThreadMsg.log("tProductLine.UnLockLine finish"); }}},
      {"burnone", {.entry = "do_main: cmd burnone", .prefix = "burn", .before = kBurnOneFields,
                   .op = LineOp<&Burner::BurnOne>}},
      {"burnag", {.entry = "do_main: cmd burnag", .prefix = "burn", .op = LineOp<&SecureGate::BurnAg>,
                  .on_except = BurnAgClauses}},
      {"query_agdld", {}, DoQueryAgDld, {}, true, QueryAgDldRefused},
      {"rst2dldboot",
       {.entry = "do_main: cmd rst2dldboot", .prefix = "rst2dldboot",
        .precheck = [](DoMainCall& c) {
          return RequireRecord(c, "rst2dldboot", "tRst2DldInfo", "rst2dldboot failed, tRst2DldInfo not exist, ret=0x%08x");
        },
        .op = LineOp<&LineConnector::DoRst2DldBootProc>,
        .on_except = [](DoMainCall& c, const std::exception& e) { return ClauseValueFatal(c, "rst2dldboot", e); }}},
      {"getdldinfo",
       {.entry = "do_main: cmd getdldinfo", .prefix = "getdldinfo", .after_id = kDldInfoFields, .precheck = NeedDldInfo,
        .op = [](FlashLineOne& line, Args& args) { return ProductLine::Instance()->GetLineDldInfo(line.LineId, args); },
        .reads_only = true},
       nullptr, {}, false, GetDldInfoRefused},
      {"getglbdld", {}, DoGetGlbDld, kDldInfoFields, true, GetGlbDldRefused},
      {"WrapCall", {}, DoWrapCall, kWrapCallReads, true, DoWrapCallRefused},
      {"detect", {.entry = "do_main: cmd detect", .prefix = "detect", .op = LineOp<&LineConnector::IdleSyncDetect>,
                  .on_except = DetectExcept}},
      // The fuse words: every exception becomes LineExceptError, no trace.
      {"efuseread", {.entry = "do_main: cmd efuseread", .prefix = "efuseread", .before = kEfuseReadFields,
                     .op = LineOp<&AgentCommands::EfuseRead>, .on_except = ExceptNoTrace("efuseread")}},
      {"efuseburn", {.entry = "do_main: cmd efuseburn", .prefix = "efuseburn", .before = kEfuseBinFields,
                     .op = LineOp<&AgentCommands::EfuseBurn>, .on_except = ExceptNoTrace("efuseburn")}},
      {"efusedump", {}, DoEfuseDump, kEfuseBinFields},
      {"genkey", {}, DoGenKey, kGenKeyReads},
      {"genkeycsrc", {}, DoGenKeyCSrc, kCSrcReads},
      {"genimghd", {}, DoGenImgHd, kImgTypeReads},
      // The tool's own record fields.
      {"efusegen", {}, DoEfuseGen, HostRecordFields("efusegen").reads},
      {"memread", {.entry = "do_main: cmd memread", .prefix = "memread", .before = kMemReadFields,
                   .after_id = kStep64kFields, .op = LineOp<&AgentCommands::MemRead>,
                   .on_success = FinishText("memread finish"), .on_except = ExceptNoTrace("memread")}},
      {"memwrite", {.entry = "do_main: cmd memwrite", .prefix = "memwrite", .before = kMemWriteFields,
                    .op = LineOp<&AgentCommands::MemWrite>, .on_success = FinishText("memwrite finish"),
                    .on_except = ExceptNoTrace("memwrite")}},
      // The two external-storage words: on an exception the trace comes first.
      {"extstor_read", {.entry = "do_main: cmd extstor_read", .prefix = "extstor_read", .before = kExtStorReadFields,
                        .op = LineOp<&AgentCommands::ExtStorRead>, .on_success = FinishText("extstor_read finish"),
                        .on_except = ExceptTraceFirst("extstor_read")}},
      {"extstor_erase", {.entry = "do_main: cmd extstor_erase", .prefix = "extstor_erase",
                         .before = kExtStorEraseFields, .op = LineOp<&AgentCommands::ExtFlhErase>,
                         .on_success = FinishText("extstor_erase finish"),
                         .on_except = ExceptTraceFirst("extstor_erase")}},
      {"flasherase", {.entry = "do_main: cmd flasherase", .prefix = "flasherase", .before = kRangeFields,
                      .op = LineOp<&AgentCommands::FlashErase>, .on_success = FinishText("flasherase finish"),
                      .on_except = ExceptNoTrace("flasherase")}},
      {"turn_blsecdld", {.entry = "do_main: cmd turn_blsecdld", .prefix = "turn_blsecdld", .before = kTurnFields,
                         .op = LineOp<&AgentCommands::TurnBl1SecDld>,
                         .on_success = FinishText("turn_blsecdld finish"), .on_except = TurnExcept}},
      {"getimginfo", {}, DoGetImgInfo, kImgTypeReads, true},
      {"setcfgfile", {}, DoSetCfgFile, kSetCfgFileReads},
      {"preldpara", {}, DoPreLdPara, kCfgFileReads},
      {"sysreset", ResetWord("sysreset", "do_main: cmd sysreset", "sysreset finish",
                 LineOp<&AgentCommands::SysReset>, false)},
      // The terminal mode after the common request fields.
      {"termode", WithFields(ResetWord("termode", "do_main: cmd termode", "termode finish",
                 LineOp<&AgentCommands::SetTermMode>, false),
                             {}, TermModeFields())},
      {"runtmcfg", ResetWord("runtmcfg", "do_main: cmd runtmcfg", "runtmcfg finish",
                 LineOp<&AgentCommands::ExecRunTmCfg>, true)},
      // uuidrbf is read after LineId and before the common request fields
      // (None: the default file name).
      {"flash_uuid_rd",
       WithFields(ResetWord("flash_uuid_rd", "do_main: cmd flash_uuid_rd", "flash_uuid_rd finish",
                 LineOp<&AgentCommands::FlashUUIDRd>, true),
                  kUuidFields, {})},
      {"cfgtoxml", {}, DoCfgToXml, kCfgToXmlReads, true},
  };
  return rows;
}

}  // namespace

int64_t BurnAgClauses(DoMainCall& call, const std::exception& e) { return ClauseValueFatal(call, "burn", e); }

std::optional<int64_t> RequireRecord(DoMainCall& call, const char* word, const char* name, const char* missing_text) {
  const int64_t ret = tessary::ParameterError;
  if (!call.request.has(name)) {
    call.tTopThreadMsg.logError(fmt(missing_text, ret));
    return ret;
  }
  if (!call.request.is_none(name)) return std::nullopt;
  call.tTopThreadMsg.logError(fmt("%s failed, %s is None, ret=0x%08x", word, name, ret));
  return ret;
}

const WordRow* FindWord(std::string_view word) {
  for (const WordRow& row : Rows())
    if (row.word == word) return &row;
  return nullptr;
}

bool ComparesLineNumber(std::string_view word) {
  const WordRow* row = FindWord(word);
  return row && (!row->fn || row->fn == DoQueryAgDld || row->fn == DoWrapCall);
}

namespace {

using Names = std::vector<std::string_view>;

Names RowNames(const WordRow& row) {
  Names out{"lineid"};
  const auto add = [&](std::span<const RequestField> fields) {
    for (const RequestField& f : fields)
      if (std::find(out.begin(), out.end(), f.name) == out.end()) out.emplace_back(f.name);
  };
  if (row.fn) {
    add(row.reads);
    if (row.common) add(CmdArgsFields());
  } else {
    add(row.line.before);
    add(row.line.after_id);
    add(CmdArgsFields());
    add(row.line.after_common);
  }
  return out;
}

}  // namespace

std::span<const std::string_view> WordRequestNames(std::string_view word) {
  static const std::vector<std::pair<std::string_view, Names>> names = [] {
    std::vector<std::pair<std::string_view, Names>> out;
    for (const WordRow& row : Rows()) out.emplace_back(row.word, RowNames(row));
    return out;
  }();
  static const Names none{"lineid"};
  for (const auto& [w, n] : names)
    if (w == word) return n;
  return none;
}

}  // namespace torvane
