#include "config/args_fields.h"

#include <algorithm>
#include <charconv>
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
#include "support/host_boundary.h"
#include "support/ini.h"

namespace quillet {

using support::Value;

namespace {

// ---- converters, one per kind of member: each refuses a value of another
// kind (the field's name is added by ArgsField::set); None is the absent
// state of a member that may be absent, and refused by the others.

[[noreturn]] void refuse(const std::string& want, const Value& v) {
  throw FieldRefused("expected " + want + ", got " + v.type_name());
}

// An integer: a bool is one, as is an object with the host's __index__.
int64_t int_of(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_bigint()) throw FieldRefused("int too large");
  if (v.is_object() && v.as_object())
    if (std::optional<int64_t> i = v.as_object()->index()) return *i;
  refuse("int", v);
}
// A non-negative integer of up to 64 bits.
uint64_t uint_of(const Value& v) {
  if (v.is_bigint()) {
    const std::string& text = v.as_bigint().text;
    if (v.as_bigint().negative()) throw FieldRefused("negative int");
    uint64_t n = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (err != std::errc() || end != text.data() + text.size()) throw FieldRefused("int too large");
    return n;
  }
  const int64_t n = int_of(v);
  if (n < 0) throw FieldRefused("negative int");
  return static_cast<uint64_t>(n);
}
// A text, or the path of a path object.
std::string text_of(const Value& v) {
  if (auto text = support::host_path(v)) return *std::move(text);
  refuse("str", v);
}
// The items of a list, tuple, set or other iterable host value.
std::vector<Value> items_of(const Value& v, const std::string& of) {
  if (v.is_list()) return v.as_list();
  if (v.is_object() && v.as_object())
    if (auto items = v.as_object()->items()) return *std::move(items);
  refuse("a list of " + of, v);
}
template <class T>
std::shared_ptr<T> record_or_refuse(const Value& v, const std::string& name) {
  auto rec = support::record_of<T>(v);
  if (!rec) refuse(name, v);
  return rec;
}

// The conversion and host value of a member by its type.
template <class T>
struct Conv;

template <>
struct Conv<int64_t> {
  static void set(int64_t& m, const Value& v, const ArgsField&) { m = int_of(v); }
  static Value get(const int64_t& m) { return Value(m); }
};
template <>
struct Conv<std::string> {
  static void set(std::string& m, const Value& v, const ArgsField&) { m = text_of(v); }
  static Value get(const std::string& m) { return Value(m); }
};
template <>
struct Conv<uint64_t> {
  static void set(uint64_t& m, const Value& v, const ArgsField&) { m = uint_of(v); }
  static Value get(const uint64_t& m) {
    if (m <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(m));
    return Value(support::BigInt{std::to_string(m)});
  }
};
template <>
struct Conv<support::Bytes> {
  static void set(support::Bytes& m, const Value& v, const ArgsField&) {
    if (!v.is_bytes()) refuse("bytes", v);
    m = v.as_bytes();
  }
  static Value get(const support::Bytes& m) { return Value(m); }
};
template <class T>
struct Conv<std::optional<T>> {
  static void set(std::optional<T>& m, const Value& v, const ArgsField& f) {
    if (v.is_none()) {
      m.reset();
      return;
    }
    T value{};
    Conv<T>::set(value, v, f);
    m = std::move(value);
  }
  static Value get(const std::optional<T>& m) { return m ? Conv<T>::get(*m) : Value(); }
};
// Lists and sets of texts: every item a text or a path object.
template <class C>
void set_texts(C& m, const Value& v) {
  C out;
  for (const Value& item : items_of(v, "str")) out.insert(out.end(), text_of(item));
  m = std::move(out);
}
template <>
struct Conv<std::vector<std::string>> {
  static void set(std::vector<std::string>& m, const Value& v, const ArgsField&) { set_texts(m, v); }
};
template <>
struct Conv<std::set<std::string>> {
  static void set(std::set<std::string>& m, const Value& v, const ArgsField&) { set_texts(m, v); }
};
// A host record shared by reference: None is none.
template <class T>
struct Conv<std::shared_ptr<T>> {
  static void set(std::shared_ptr<T>& m, const Value& v, const ArgsField& f) {
    m = v.is_none() ? nullptr : record_or_refuse<T>(v, f.record());
  }
  static Value get(const std::shared_ptr<T>& m) { return m ? support::record_value(m) : Value(); }
};
// A record owned by the member (copies are deep): the host's record is shared.
template <class T>
struct Conv<support::Held<T>> {
  static void set(support::Held<T>& m, const Value& v, const ArgsField& f) {
    m.share(v.is_none() ? nullptr : record_or_refuse<T>(v, f.record()));
  }
};
// A list of shared records: the host's records themselves, as a host list holds them.
template <class T>
struct Conv<support::RecordList<T>> {
  static void set(support::RecordList<T>& m, const Value& v, const ArgsField& f) {
    const std::string name = f.record();
    typename support::RecordList<T>::Store out;
    for (const Value& item : items_of(v, name)) out.push_back(record_or_refuse<T>(item, name));
    m.items() = std::move(out);
  }
};
// The production lines: a copy of the host's record.
template <>
struct Conv<LineConfig> {
  static void set(LineConfig& m, const Value& v, const ArgsField& f) { m = *record_or_refuse<LineConfig>(v, f.record()); }
};

template <auto M>
using member_t = std::remove_reference_t<decltype(std::declval<Args&>().*M)>;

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
template <class T>
void assign_value(support::Held<T>& m, const support::Held<T>& v) {
  m.share(v.shared());
}
template <class T>
void assign_value(support::RecordList<T>& m, const support::RecordList<T>& v) {
  m.items() = v.items();
}
template <auto M>
void assign_member(Args& a, const void* v) {
  assign_value(a.*M, *static_cast<const member_t<M>*>(v));
}
template <auto M>
void set_by_type(void* m, const Value& v, const ArgsField& f) {
  Conv<member_t<M>>::set(*static_cast<member_t<M>*>(m), v, f);
}
template <auto M>
Value get_by_type(const Args& a) {
  return Conv<member_t<M>>::get(a.*M);
}
template <auto M>
constexpr ArgsField row(const char* name, const char* type) {
  ArgsField f{name, type, set_by_type<M>, nullptr, member_of<M>, make_member<M>, assign_member<M>};
  if constexpr (requires { Conv<member_t<M>>::get(std::declval<const member_t<M>&>()); }) f.get = get_by_type<M>;
  return f;
}

// ---- the members whose rule is not their type's

// Compared with configured names only (image types, signal logic): a value
// of another kind is its host text, which names none of them.
void set_name_key(std::string& m, const Value& v, const ArgsField&) { m = support::host_str(v); }
// The external reset program: None is none (the empty text).
void set_reset_program(std::string& m, const Value& v, const ArgsField&) {
  m = v.is_none() ? std::string() : text_of(v);
}
// The call's own record of the host's object, shared; any other host object
// is read by the two fields the report needs (the object itself is kept for
// the host and answered by the boundary).
void set_burn_ag_info(std::shared_ptr<args::BurnAgInfo>& m, const Value& v, const ArgsField&) {
  if (v.is_none()) {
    m = nullptr;
    return;
  }
  if (auto rec = support::record_of<args::BurnAgInfo>(v)) {
    m = std::move(rec);
    return;
  }
  auto bag = v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
  if (!bag) refuse("an object", v);
  m = BurnAgInfoOf(*bag, v.as_object());
}
// The system's record, or any object by its AutoTerminateList.
void set_trans_para(std::shared_ptr<TransParaClass>& m, const Value& v, const ArgsField&) {
  if (v.is_none()) {
    m = nullptr;
    return;
  }
  if (auto rec = support::record_of<TransParaClass>(v)) {
    m = std::move(rec);
    return;
  }
  auto bag = v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
  if (!bag) refuse("TransParaClass", v);
  auto rec = std::make_shared<TransParaClass>(halvery::NewTransPara());
  if (bag->has("AutoTerminateList")) rec->AutoTerminateList = text_of(bag->get("AutoTerminateList"));
  m = std::move(rec);
}

template <auto M, auto Fn>
void set_by_rule(void* m, const Value& v, const ArgsField& f) {
  Fn(*static_cast<member_t<M>*>(m), v, f);
}

struct Override {
  const char* name;
  ArgsField::Convert convert;  // null: the host only reads it
};
const Override kOverrides[] = {
    {"imgtype", set_by_rule<&Args::imgtype, set_name_key>},
    {"dtr_logic", set_by_rule<&Args::dtr_logic, set_name_key>},
    {"rts_logic", set_by_rule<&Args::rts_logic, set_name_key>},
    {"externreset", set_by_rule<&Args::externreset, set_reset_program>},
    {"tBurnAgInfo", set_by_rule<&Args::tBurnAgInfo, set_burn_ag_info>},
    {"tTransPara", set_by_rule<&Args::tTransPara, set_trans_para>},
    {"curdigest", nullptr},
};

#define ARGS_CFG_ROW(atype, aname, adefault, rtype, rname, rdefault, norm, dump) row<&Args::aname>(#aname, #atype),
#define ARGS_OWN_ROW(type, name, init) row<&Args::name>(#name, #type),

std::vector<ArgsField> make_fields() {
  std::vector<ArgsField> out{ARGS_EACH_FIELD(ARGS_CFG_ROW) ARGS_EACH_OWN_MEMBER(ARGS_OWN_ROW)};
  for (const Override& o : kOverrides) {
    auto it = std::find_if(out.begin(), out.end(), [&](const ArgsField& f) { return std::string_view(f.name) == o.name; });
    if (it == out.end()) throw std::logic_error(std::string("no Args member ") + o.name);
    it->convert = o.convert;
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

namespace {
// The host thread's operation: the binding names it on the host's thread,
// its work (which refuses) may run on the stand-in.
using Operation = support::PerHostThread<const std::string*, struct OperationTag>;
}  // namespace

RefusingFor::RefusingFor(std::string op) : op_(std::move(op)), outer_(Operation::get()) { Operation::get() = &op_; }
RefusingFor::~RefusingFor() { Operation::get() = outer_; }

std::shared_ptr<args::BurnAgInfo> BurnAgInfoOf(const support::HostArgs& bag,
                                               std::shared_ptr<support::HostObject> host) {
  auto rec = std::make_shared<args::BurnAgInfo>();
  const auto [brk, burnag] = args::kBurnAgInfoFields;
  rec->reportable = bag.has(brk) && bag.has(burnag);
  rec->host = std::move(host);
  return rec;
}

std::string ArgsField::record() const {
  std::string_view t(type);
  if (auto open = t.rfind('<'); open != t.npos) t = t.substr(open + 1, t.find('>') - open - 1);
  if (auto colons = t.rfind("::"); colons != t.npos) t = t.substr(colons + 2);
  return std::string(t);
}

void ArgsField::set(Args& a, const support::Value& v) const { set_alone(member(a), v); }

void ArgsField::set_alone(void* m, const support::Value& v) const {
  try {
    if (!convert) throw FieldRefused("the host may only read it");
    convert(m, v, *this);
  } catch (const FieldRefused& e) {
    refuse(e.what());
  }
}

TakenValue::TakenValue(const ArgsField& f, const support::Value& v) : field_(&f), value_(f.make()) {
  try {
    f.set_alone(value_.get(), v);
  } catch (...) {
    refused_ = std::current_exception();
  }
}

void TakenValue::assign(Args& a) const {
  if (refused_) std::rethrow_exception(refused_);
  field_->assign(a, value_.get());
}

void ArgsField::refuse(const std::string& why) const {
  const std::string field = std::string(name) + ": " + why;
  const std::string* op = Operation::get();
  throw support::TypeError(op ? *op + ": " + field : field);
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

void TakenFields::take_converted(const ConvertedFields& request, std::span<const RequestField> fields) {
  for (const RequestField& f : fields) {
    if (f.only_with && !taken(f.only_with)) continue;
    if (!f.required && !request.has(f.name)) continue;
    const ArgsField& member = FindArgsField(f.name);
    try {
      values_.push_back(request.taken(member));
    } catch (const FieldRefused& e) {  // a value the host object cannot hand over
      member.refuse(e.what());
    }
  }
}

namespace {

// A host object's fields, each converted when it is taken.
class HostFields : public ConvertedFields {
 public:
  explicit HostFields(const support::HostArgs& host) : host_(host) {}
  bool has(const std::string& name) const override { return host_.has(name); }
  TakenValue taken(const ArgsField& member) const override { return TakenValue(member, host_.get(member.name)); }

 private:
  const support::HostArgs& host_;
};

}  // namespace

void TakenFields::take(const support::HostArgs& host, std::span<const RequestField> fields) {
  // A request converted when it was read gives its converted fields.
  if (const auto* converted = dynamic_cast<const ConvertedFields*>(&host)) return take_converted(*converted, fields);
  take_converted(HostFields(host), fields);
}

void TakenFields::apply(Args& args) const {
  for (const TakenValue& value : values_) value.assign(args);
}

Args ArgsFromHost(const support::HostArgs& host, std::span<const RequestField> fields) {
  TakenFields taken;
  taken.take(host, fields);
  Args args;
  taken.apply(args);
  return args;
}

void ArgsToHost(const Args& args, support::HostArgs& host, std::span<const char* const> names) {
  for (const char* name : names) {
    const ArgsField& f = FindArgsField(name);
    if (!f.get) throw std::logic_error(std::string("Args field ") + name + " is not written back");
    host.set(name, f.get(args));
  }
}

}  // namespace quillet
