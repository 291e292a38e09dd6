/*
 * Builds a table with one row for each listed Args member and uses it to move converted request
 * values into a record. Each row carries type-erased functions generated from a member pointer, so
 * code that knows only a field's name can make, reach or assign the member. Taking and assigning
 * are separate steps: take looks up rows and collects values, and apply writes them into a record
 * later. The table and its name index are built on first use, and the index points into the table,
 * so the table must not change afterwards.
 */
#include "config/args_fields.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "args/cfg_diff.h"
#include "args/ld_call_para.h"
#include "platform/serial_port.h"
#include "product/asso_frames.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/errors.h"
#include "support/call_facts.h"

namespace quillet {

namespace {

template <auto M>
using member_t = std::remove_reference_t<decltype(std::declval<Args&>().*M)>;

// The caller gets an untyped address and must cast it back to exactly the member's declared type.
template <auto M>
void* member_of(Args& a) {
  return &(a.*M);
}
template <auto M>
std::shared_ptr<void> make_member() {
  return std::make_shared<member_t<M>>();
}
// A converted value into its member: the host's records it holds stay
// shared, as its conversion shares them.
template <class T>
void assign_value(T& m, const T& v) {
  m = v;
}
// Nothing checks the type behind v: it must point at a value made by the same row's make, or the
// cast is undefined behaviour.
template <auto M>
void assign_member(Args& a, const void* v) {
  assign_value(a.*M, *static_cast<const member_t<M>*>(v));
}
template <auto M>
constexpr ArgsField row(const char* name, const char* type) {
  return ArgsField{name, type, true, member_of<M>, make_member<M>, assign_member<M>};
}

// The members the host may only read.
constexpr std::string_view kReadOnly[] = {"curdigest"};

// Both macros stringize the type as written in the member lists, and that is the text
// ArgsField::record later parses.
#define ARGS_CFG_ROW(atype, aname, adefault, rtype, rname, rdefault, norm, dump) row<&Args::aname>(#aname, #atype),
#define ARGS_OWN_ROW(type, name, init) row<&Args::name>(#name, #type),

std::vector<ArgsField> make_fields() {
  std::vector<ArgsField> out{ARGS_EACH_FIELD(ARGS_CFG_ROW) ARGS_EACH_OWN_MEMBER(ARGS_OWN_ROW)};
  // A name here without a row throws on the first use of the table, so renaming a member cannot
  // silently make it settable.
  for (std::string_view name : kReadOnly) {
    auto it = std::find_if(out.begin(), out.end(), [&](const ArgsField& f) { return name == f.name; });
    if (it == out.end()) throw std::logic_error("no Args member " + std::string(name));
    it->host_sets = false;
  }
  return out;
}
#undef ARGS_CFG_ROW
#undef ARGS_OWN_ROW

const std::vector<ArgsField>& fields() {
  static const std::vector<ArgsField> all = make_fields();
  return all;
}

}  // namespace

// Kept by the thread whose call this is: a conversion of its work, wherever
// that runs, names it.
RefusingFor::RefusingFor(std::string op) : op_(std::move(op)), outer_(support::call_kept().operation) {
  // The kept pointer refers to this object's own op_, which is why the class cannot be copied.
  support::call_kept().operation = &op_;
}
// Putting the outer name back lets these objects nest, provided they end in reverse order on the
// same thread.
RefusingFor::~RefusingFor() { support::call_kept().operation = outer_; }

// Takes the text after the last '<' up to the first '>', then drops the namespaces:
// "std::shared_ptr<support::HostArgs>" gives "HostArgs", and "int64_t" stays whole.
std::string ArgsField::record() const {
  std::string_view t(type);
  if (auto open = t.rfind('<'); open != t.npos) t = t.substr(open + 1, t.find('>') - open - 1);
  if (auto colons = t.rfind("::"); colons != t.npos) t = t.substr(colons + 2);
  return std::string(t);
}

void ArgsField::refuse(const std::string& why) const {
  const std::string field = std::string(name) + ": " + why;
  const std::string* op = support::call_kept().operation;
  throw support::TypeError(op ? *op + ": " + field : field);
}

// A kept refusal is raised before the member is touched, so the record keeps its earlier value for
// that field.
void TakenValue::assign(Args& a) const {
  if (refused_) std::rethrow_exception(refused_);
  field_->assign(a, value_.get());
}

std::span<const ArgsField> ArgsFields() { return fields(); }

const ArgsField* ArgsFieldNamed(std::string_view name) {
  // By name, made once: a command looks up each field it takes.
  static const std::unordered_map<std::string_view, const ArgsField*> by_name = [] {
    std::unordered_map<std::string_view, const ArgsField*> out;
    for (const ArgsField& f : fields()) out.emplace(f.name, &f);
    return out;
  }();
  auto it = by_name.find(name);
  return it != by_name.end() ? it->second : nullptr;
}

const ArgsField& FindArgsField(std::string_view name) {
  if (const ArgsField* f = ArgsFieldNamed(name)) return *f;
  throw std::logic_error("no Args field " + std::string(name));
}

bool TakenFields::taken(std::string_view name) const {
  for (const TakenValue& value : values_)
    if (name == value.field().name) return true;
  return false;
}

void TakenFields::take(const ConvertedFields& request, std::span<const RequestField> fields) {
  for (const RequestField& f : fields) {
    // Since only earlier takes are seen, the field named by only_with must stand before this one
    // in the list. The test also comes first, so even a required field is skipped when its
    // companion was not taken.
    if (f.only_with && !taken(f.only_with)) continue;
    if (!f.required && !request.has(f.name)) continue;
    const ArgsField& member = FindArgsField(f.name);
    try {
      values_.push_back(request.taken(member));
    } catch (const FieldRefused& e) {  // a value the request cannot hand over
      member.refuse(e.what());
    }
  }
}

// A refusal raised midway leaves the values before it already assigned.
void TakenFields::apply(Args& args) const {
  for (const TakenValue& value : values_) value.assign(args);
}

Args ArgsFromFields(const ConvertedFields& request, std::span<const RequestField> fields) {
  TakenFields taken;
  taken.take(request, fields);
  Args args;
  taken.apply(args);
  return args;
}

}  // namespace quillet
