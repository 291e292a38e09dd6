#include "python/Torvane/word_request.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "args/host_records.h"
#include "args/wrap_call_ctx.h"
#include "config/args_fields.h"
#include "python/common/member_values.h"
#include "python/common/taken_records.h"
#include "python/common/host_args.h"
#include "python/common/value.h"

namespace flashpy {

namespace {

// A member's value converted under the GIL: a refusal kept for the word,
// an interruption raised in the host's code the call's.
quillet::TakenValue converted(const quillet::ArgsField& member, const Value& value) {
  quillet::TakenValue taken = taken_value(member, value);
  if (std::exception_ptr raised = taken.refusal()) (void)kept_error([&] { std::rethrow_exception(raised); });
  return taken;
}

// A wrap call's record of the host's own type, by the attributes the words
// use (its diverse context is the call's own copy already).
torvane::HostsOwn own_wrap_ctx(const flashpy::HostArgs& bag) {
  torvane::HostsOwn own;
  auto ctx = std::make_shared<args::WrapCallCtxClass>();
  if (bag.has("CmdStr")) {
    const Value cmd = bag.get("CmdStr");
    if (cmd.is_text()) ctx->CmdStr = cmd.as_text();
    own.named = torvane::CommandWord{cmd.is_text() ? std::optional(cmd.as_text()) : std::nullopt, flashpy::host_str(cmd)};
  }
  own.record = torvane::HeldRecord::Of(ctx);
  try {
    // None as no bytes; another type refused
    const Value bytes = bag.has("CallParaBytes") ? bag.get("CallParaBytes") : Value();
    if (!bytes.is_none()) ctx->CallParaBytes = bytes.as_bytes();
  } catch (const std::exception&) {
    own.unread = std::current_exception();
    return own;
  }
  if (bag.has("tWrapClDvsCtx"))
    ctx->tWrapClDvsCtx = flashpy::record_of<args::WrapCallDiverseCtxBase>(bag.get("tWrapClDvsCtx"));
  return own;
}

// The host's own object in the field `name`, read into the word's record.
std::optional<torvane::HostsOwn> hosts_own(const std::string& name, const Value& v) {
  if (!v.is_object() || !v.as_object() || !IsCallBag(*v.as_object())) return std::nullopt;
  if (name == "tWrapCallCtx") return own_wrap_ctx(*v.as_object()->as_args());
  if (name == "tQueryAgDld")
    return torvane::HostsOwn{torvane::HeldRecord::Of(std::make_shared<args::QueryAgDldClass>()), std::nullopt, nullptr};
  return std::nullopt;
}

// What the call changed in the record read for the host's own object,
// answered into it: a query's status; a wrap call's response and the steps
// it recorded, after those the object lists.
void answer_own(const std::string& name, const torvane::HeldRecord& own, flashpy::HostArgs& bag) {
  if (auto query = own.as<args::QueryAgDldClass>()) bag.set("AgDownloadStatusVar", Value(query->AgDownloadStatusVar));
  auto ctx = own.as<args::WrapCallCtxClass>();
  if (!ctx || name != "tWrapCallCtx") return;
  if (!ctx->CallRspBytes.empty()) bag.set("CallRspBytes", Value(ctx->CallRspBytes));
  if (!ctx->CallStepInfoRecList || ctx->CallStepInfoRecList->empty()) return;
  flashpy::ValueList steps;
  for (const std::string& step : *ctx->CallStepInfoRecList) steps.emplace_back(step);
  bag.append_items("CallStepInfoRecList", steps);
}

torvane::WordRequest::Field field_of(std::string name, const Value& v) {
  torvane::WordRequest::Field f{.name = std::move(name), .present = true, .type_name = v.type_name(),
                                .none = v.is_none()};
  if (v.is_text()) f.text = v.as_text();
  if (const int64_t n = flashpy::host_number(v); n != flashpy::kNoNumber) f.number = n;
  if (v.is_object() && v.as_object())
    if (const std::type_info* type = v.as_object()->record_type()) f.record = {v.as_object()->record(*type), type};
  f.hosts_own = hosts_own(f.name, v);
  if (const quillet::ArgsField* member = quillet::ArgsFieldNamed(f.name)) f.converted = converted(*member, v);
  return f;
}

// A host object's line number judged by its own `>=` with the installed
// set's line count and, below it, its __index__: what either raises is kept
// for the word, an interruption is the call's.
void judge_line(torvane::LineNumber& n, const flashpy::HostObject& o) {
  const std::optional<int64_t> count = torvane::InstalledLineCount();
  if (!count) return;
  torvane::LineNumber::Judged& j = n.judged.emplace(torvane::LineNumber::Judged{.count = *count});
  j.raised = kept_error([&] {
    j.beyond = o.at_least(*count);
    if (j.beyond && !*j.beyond) j.index = o.index();
  });
}

torvane::LineNumber line_number_of(const Value& v, bool compares) {
  using Kind = torvane::LineNumber::Kind;
  torvane::LineNumber n{.text = flashpy::host_str(v), .type_name = v.type_name()};
  if (v.is_int() || v.is_bool()) {
    n.kind = Kind::kInteger;
    n.integer = v.as_int();
  } else if (v.is_bigint()) {
    n.kind = Kind::kWide;
  } else if (v.is_float()) {
    n.kind = Kind::kFloat;
    n.real = v.as_float();
  } else if (v.is_object() && v.as_object()) {
    n.kind = Kind::kHost;
    if (compares) judge_line(n, *v.as_object());
  }
  return n;
}

}  // namespace

void default_lineid(HostRequest& host) {
  if (!host.has("lineid")) host.set_at_once("lineid", Value(torvane::WrapCallNoLineId));
}

torvane::WordRequest word_request(const HostRequest& host, std::span<const std::string_view> names,
                                  bool compares_line) {
  std::vector<torvane::WordRequest::Field> fields;
  fields.reserve(names.size());
  torvane::LineNumber lineid;
  for (std::string_view n : names) {
    std::optional<Value> v;
    std::exception_ptr raised;
    try {
      if (host.has(std::string(n))) v = host.get(std::string(n));
    } catch (const std::exception&) {
      raised = std::current_exception();
    }
    if (v && n == "lineid") lineid = line_number_of(*v, compares_line);
    fields.push_back(v ? field_of(std::string(n), *v) : torvane::WordRequest::Field{.name = std::string(n)});
    fields.back().raised = raised;
  }
  return torvane::WordRequest(type_name_of(host.object()), std::move(fields), std::move(lineid));
}

ReplyOnExit::~ReplyOnExit() {
  for (const torvane::WordRequest::ReplyRow& row : request.reply()) {
    if (const auto* rec = std::get_if<torvane::HeldRecord>(&row.answer)) {
      host.set(row.name, Value(std::shared_ptr<HostObject>(std::make_shared<RecordObject>(rec->record, *rec->type))));
    } else if (const auto* members = std::get_if<torvane::MemberReply>(&row.answer)) {
      host.answer_members(members->record, members->names);
    } else if (const torvane::HostsOwn* own = request.hosts_own(row.name)) {
      answer_own(row.name, own->record, *host.get(row.name).as_object()->as_args());
    }
  }
}

}  // namespace flashpy
