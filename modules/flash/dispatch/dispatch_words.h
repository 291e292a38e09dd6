#pragma once
// What the command words of the dispatcher share: the call's locals, the
// line-command sequence, the one table of words (word_table.cpp) and one
// function per word that is no line word (grouped in dispatch_<group>.cpp).
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "args/args.h"
#include "config/args_fields.h"
#include "flash/dispatch/dispatch.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/line_log.h"

namespace torvane {

class FlashLineOne;
using args::Args;
using args::Configuration;
using args::Request;

// The locals of one do_main call: its request, as read at the boundary.
// `reads`: the word's own request fields as its row names them (a word that
// is no line word takes them from here).
struct DoMainCall {
  WordRequest& request;
  TopThreadMsg tTopThreadMsg;
  std::span<const quillet::RequestField> reads = {};
};

using WordFn = WordAnswer (*)(DoMainCall&);

// The line-command sequence, L1 to L10. Each hook is optional.
struct LineWord {
  const char* entry = nullptr;   // L1, e.g. "do_main: cmd memread"
  const char* prefix = nullptr;  // failure and exception texts: "<prefix> failed, ret=0x%08x"
  // The word's own request fields: read before the LineId assignment (L3),
  // after it, and after the common request fields (L4). Every field is taken
  // as the host gave it and converted inside the guarded call.
  std::span<const quillet::RequestField> before = {}, after_id = {}, after_common = {};
  // L4's request checks: a value ends the call with it (nothing claimed yet).
  std::function<std::optional<int64_t>(DoMainCall&)> precheck = {};
  // L8: the line operation.
  std::function<int64_t(FlashLineOne&, Args&)> op = {};
  // L8 on ret == 0 (a finish text).
  std::function<void(DoMainCall&)> on_success = {};
  // L8's exception clauses, in order; answers the result code. Absent:
  // clause X (LineExceptError, exception text, trace on standard error).
  std::function<int64_t(DoMainCall&, const std::exception&)> on_except = {};
  // After the release (L9).
  std::function<void(DoMainCall&, int64_t ret)> after_release = {};
  // Reads only what the product line holds (no board): runs after a failed
  // load too.
  bool reads_only = false;
};

// A line command on a set whose last synchronous load failed: the code it
// answers (ParameterError), logged with `prefix`; none when the set is good.
std::optional<int64_t> RefuseAfterFailedLoad(const CommandSet& set, const TopThreadMsg& msg, const char* prefix);

// Runs L1 to L10 for `word`.
int64_t RunLineWord(DoMainCall& call, const LineWord& word);

// Clause X: LineExceptError, the exception text and the trace.
int64_t ClauseExcept(DoMainCall& call, const char* prefix, const std::exception& e);
// The request's fields into the command's copy. A refused field ends the
// word the same way on every word, before the line operation: its
// exception text, then the refusal naming the word and the field
// (LineExceptError).
std::optional<int64_t> ApplyFields(DoMainCall& call, const char* prefix, const quillet::TakenFields& fields,
                                   Args& args);
// burnag's clauses: ValueError (one line on standard output), FatalError
// (critical on the module channel), anything else (clause X).
int64_t BurnAgClauses(DoMainCall& call, const std::exception& e);
// Clauses V, F, then X: a value error as one line on standard output, a
// fatal error as a critical entry on the module channel, anything else as X.
int64_t ClauseValueFatal(DoMainCall& call, const char* prefix, const std::exception& e);
using ExceptHook = std::function<int64_t(DoMainCall&, const std::exception&)>;
// LineExceptError with the exception text, no trace.
ExceptHook ExceptNoTrace(const char* prefix);
// LineExceptError: the trace first, then the exception text.
ExceptHook ExceptTraceFirst(const char* prefix);
// A success hook logging `text` through the call's log object.
std::function<void(DoMainCall&)> FinishText(const char* text);
// "<prefix> failed, ret=0x%08x" / "<prefix> except, ret=0x%08x".
std::string FailedText(const char* prefix, int64_t ret);
std::string ExceptText(const char* prefix, int64_t ret);
// A word that needs the loaded parameters, in a process that loaded none.
std::string NotLoadedText(const char* prefix);

using quillet::RequestField;

// The efusebin field (efuseburn, efusedump).
inline constexpr RequestField kEfuseBinFields[] = {{"efusebin", true}};
// The record test: ParameterError, before the line number is looked at,
// for a request without the record `name` (missing_text) or with None in
// its place ("<word> failed, <name> is None, ret=...").
std::optional<int64_t> RequireRecord(DoMainCall& call, const char* word, const char* name, const char* missing_text);

// The call's log object for a refusal judged after the word (the request's
// lineid, as the prologue names it).
DoMainCall RefusalCall(const RefusedReply& refused);

// One row of the word table: a line word's sequence, or the function of a
// word that is none with the request fields it reads (`reads`, and the
// common request fields where `common`).
struct WordRow {
  std::string_view word;
  LineWord line;
  WordFn fn = nullptr;
  std::span<const RequestField> reads = {};
  bool common = false;
  // The word's answer when the host's object refused one of its answers
  // (see RefusedAnswer); none: every refusal reaches the host.
  std::optional<int64_t> (*refused)(const RefusedReply&) = nullptr;
};
// The row of that word (exactly equal), or none.
const WordRow* FindWord(std::string_view word);

// ---- the words that are no line word, in routing order
WordAnswer DoLoadPara(DoMainCall&);    // dispatch_loadpara.cpp
std::optional<int64_t> LoadParaRefused(const RefusedReply&);  // dispatch_loadpara.cpp
WordAnswer DoRgCfgFile(DoMainCall&);   // dispatch_cfg.cpp
WordAnswer DoPkg2Img(DoMainCall&);     // dispatch_pkg.cpp
WordAnswer DoChkPkgImg(DoMainCall&);   // dispatch_pkg.cpp
WordAnswer DoChkOptStor(DoMainCall&);  // dispatch_cfg.cpp
WordAnswer DoQueryAgDld(DoMainCall&);  // dispatch_detect.cpp
std::optional<int64_t> QueryAgDldRefused(const RefusedReply&);  // dispatch_detect.cpp
WordAnswer DoGetGlbDld(DoMainCall&);   // dispatch_dld.cpp
std::optional<int64_t> GetGlbDldRefused(const RefusedReply&);   // dispatch_dld.cpp
std::optional<int64_t> GetDldInfoRefused(const RefusedReply&);  // dispatch_dld.cpp
WordAnswer DoWrapCall(DoMainCall&);    // dispatch_dld.cpp
std::optional<int64_t> DoWrapCallRefused(const RefusedReply&);  // dispatch_dld.cpp
WordAnswer DoEfuseDump(DoMainCall&);   // dispatch_efuse.cpp
WordAnswer DoGenKey(DoMainCall&);      // dispatch_tools.cpp
WordAnswer DoGenKeyCSrc(DoMainCall&);  // dispatch_tools.cpp
WordAnswer DoGenImgHd(DoMainCall&);    // dispatch_tools.cpp
WordAnswer DoEfuseGen(DoMainCall&);    // dispatch_efuse.cpp
WordAnswer DoGetImgInfo(DoMainCall&);  // dispatch_cfg.cpp
WordAnswer DoSetCfgFile(DoMainCall&);  // dispatch_cfg.cpp
WordAnswer DoPreLdPara(DoMainCall&);   // dispatch_cfg.cpp
WordAnswer DoCfgToXml(DoMainCall&);    // dispatch_efuse.cpp

}  // namespace torvane
