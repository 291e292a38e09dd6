#include "python/common/member_values.h"

#include <charconv>
#include <string>
#include <vector>

#include "args/cfg_diff.h"
#include "args/ld_call_para.h"
#include "platform/serial_port.h"
#include "python/common/own_records.h"
#include "product/asso_frames.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/errors.h"
#include "support/ini.h"

namespace flashpy {

using args::Args;
using quillet::ArgsField;
using quillet::FieldRefused;

namespace {

// Each converter refuses a value of another kind (set_member adds the
// field's name); None is absent where a member may be, else refused.

[[noreturn]] void refuse(const std::string& want, const Value& v) {
  throw FieldRefused("expected " + want + ", got " + v.type_name());
}

// A bool is an integer, as is an object with the host's __index__.
int64_t int_of(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_bigint()) throw FieldRefused("int too large");
  if (v.is_object() && v.as_object())
    if (std::optional<int64_t> i = v.as_object()->index()) return *i;
  refuse("int", v);
}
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
// A text, or a path object's path.
std::string text_of(const Value& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_object() && v.as_object())
    if (std::optional<std::string> path = v.as_object()->path()) return *std::move(path);
  refuse("str", v);
}
std::vector<Value> items_of(const Value& v, const std::string& of) {
  if (v.is_list()) return v.as_list();
  if (v.is_object() && v.as_object())
    if (auto items = v.as_object()->items()) return *std::move(items);
  refuse("a list of " + of, v);
}
template <class T>
std::shared_ptr<T> record_or_refuse(const Value& v, const std::string& name) {
  auto rec = flashpy::record_of<T>(v);
  if (!rec) refuse(name, v);
  return rec;
}

void conv(int64_t& m, const Value& v, const ArgsField&) { m = int_of(v); }
void conv(uint64_t& m, const Value& v, const ArgsField&) { m = uint_of(v); }
void conv(std::string& m, const Value& v, const ArgsField&) { m = text_of(v); }
void conv(support::Bytes& m, const Value& v, const ArgsField&) {
  if (!v.is_bytes()) refuse("bytes", v);
  m = v.as_bytes();
}
// Lists and sets of texts: every item a text or a path object.
template <class C>
void set_texts(C& m, const Value& v) {
  C out;
  for (const Value& item : items_of(v, "str")) out.insert(out.end(), text_of(item));
  m = std::move(out);
}
void conv(std::vector<std::string>& m, const Value& v, const ArgsField&) { set_texts(m, v); }
void conv(std::set<std::string>& m, const Value& v, const ArgsField&) { set_texts(m, v); }
void conv(args::LineConfig& m, const Value& v, const ArgsField& f) {
  m = owned_copy(*record_or_refuse<args::LineConfig>(v, f.record()));
}
template <class T>
void conv(std::optional<T>& m, const Value& v, const ArgsField& f) {
  if (v.is_none()) return m.reset();
  T value{};
  conv(value, v, f);
  m = std::move(value);
}
template <class T>
void conv(std::shared_ptr<T>& m, const Value& v, const ArgsField& f) {
  m = v.is_none() ? nullptr : record_or_refuse<T>(v, f.record());
}
// Records copies share: the host's records themselves.
template <class T>
void conv(std::vector<std::shared_ptr<const T>>& m, const Value& v, const ArgsField& f) {
  const std::string name = f.record();
  std::vector<std::shared_ptr<const T>> out;
  for (const Value& item : items_of(v, name)) out.push_back(record_or_refuse<T>(item, name));
  m = std::move(out);
}

using Convert = void (*)(void* member, const Value&, const ArgsField&);

template <auto M>
using member_t = std::remove_reference_t<decltype(std::declval<Args&>().*M)>;

template <auto M>
void set_by_type(void* m, const Value& v, const ArgsField& f) {
  conv(*static_cast<member_t<M>*>(m), v, f);
}
template <auto M, auto Fn>
void set_by_rule(void* m, const Value& v, const ArgsField& f) {
  Fn(*static_cast<member_t<M>*>(m), v, f);
}

// Compared with configured names only (image types, signal logic): a value
// of another kind is its host text, which names none of them.
void set_name_key(std::string& m, const Value& v, const ArgsField&) { m = flashpy::host_str(v); }
// The external reset program: None is the empty text.
void set_reset_program(std::string& m, const Value& v, const ArgsField&) {
  m = v.is_none() ? std::string() : text_of(v);
}
// The system's record of type T, or one `from_bag` makes of any other host
// object; a value that is no object is refused as `want`.
template <class T, class FromBag>
void set_record_or_bag(std::shared_ptr<T>& m, const Value& v, const char* want, FromBag from_bag) {
  if (v.is_none()) {
    m = nullptr;
    return;
  }
  if (auto rec = flashpy::record_of<T>(v)) {
    m = std::move(rec);
    return;
  }
  auto bag = v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
  if (!bag) refuse(want, v);
  m = from_bag(*bag, v.as_object());
}
// Any other host object is read by the two fields the report needs (the
// object itself is kept and answered by the boundary).
void set_burn_ag_info(std::shared_ptr<args::BurnAgInfo>& m, const Value& v, const ArgsField&) {
  set_record_or_bag(m, v, "an object", BurnAgInfoOf);
}
// Any other object by its AutoTerminateList.
void set_trans_para(std::shared_ptr<args::TransParaClass>& m, const Value& v, const ArgsField&) {
  set_record_or_bag(m, v, "TransParaClass", [](const flashpy::HostArgs& bag, const auto&) {
    auto rec = std::make_shared<args::TransParaClass>(halvery::NewTransPara());
    if (bag.has("AutoTerminateList")) rec->AutoTerminateList = text_of(bag.get("AutoTerminateList"));
    return rec;
  });
}

// A member's conversion: its type's, but for the members named below.
template <auto M>
constexpr Convert kConvert = set_by_type<M>;
template <>
constexpr Convert kConvert<&Args::imgtype> = set_by_rule<&Args::imgtype, set_name_key>;
template <>
constexpr Convert kConvert<&Args::dtr_logic> = set_by_rule<&Args::dtr_logic, set_name_key>;
template <>
constexpr Convert kConvert<&Args::rts_logic> = set_by_rule<&Args::rts_logic, set_name_key>;
template <>
constexpr Convert kConvert<&Args::externreset> = set_by_rule<&Args::externreset, set_reset_program>;
template <>
constexpr Convert kConvert<&Args::tBurnAgInfo> = set_by_rule<&Args::tBurnAgInfo, set_burn_ag_info>;
template <>
constexpr Convert kConvert<&Args::tTransPara> = set_by_rule<&Args::tTransPara, set_trans_para>;

#define ARGS_CFG_ROW(atype, aname, adefault, rtype, rname, rdefault, norm, dump) kConvert<&Args::aname>,
#define ARGS_OWN_ROW(type, name, init) kConvert<&Args::name>,
// In the order of quillet::ArgsFields, which the same lists make.
constexpr Convert kConverts[] = {ARGS_EACH_FIELD(ARGS_CFG_ROW) ARGS_EACH_OWN_MEMBER(ARGS_OWN_ROW)};
#undef ARGS_CFG_ROW
#undef ARGS_OWN_ROW

void convert_into(const ArgsField& f, void* m, const Value& v) {
  try {
    if (!f.settable()) throw FieldRefused("the host may only read it");
    kConverts[static_cast<size_t>(&f - quillet::ArgsFields().data())](m, v, f);
  } catch (const FieldRefused& e) {
    f.refuse(e.what());
  }
}

}  // namespace

quillet::TakenValue taken_value(const ArgsField& f, const Value& v) {
  std::shared_ptr<void> value = f.make();
  try {
    convert_into(f, value.get(), v);
  } catch (...) {
    return quillet::TakenValue(f, std::current_exception());
  }
  return quillet::TakenValue(f, std::move(value));
}

void set_member(const ArgsField& f, Args& a, const Value& v) { convert_into(f, f.member(a), v); }

quillet::TakenValue HostFields::taken(const ArgsField& member) const {
  return taken_value(member, host_.get(member.name));
}

Args ArgsFromHost(const flashpy::HostArgs& host, std::span<const quillet::RequestField> fields) {
  return quillet::ArgsFromFields(HostFields(host), fields);
}

std::shared_ptr<args::BurnAgInfo> BurnAgInfoOf(const flashpy::HostArgs& bag,
                                               std::shared_ptr<flashpy::HostObject> host) {
  auto rec = std::make_shared<args::BurnAgInfo>();
  const auto [brk, burnag] = args::kBurnAgInfoFields;
  rec->reportable = bag.has(brk) && bag.has(burnag);
  rec->host = held_by_record(std::move(host));
  return rec;
}

}  // namespace flashpy
