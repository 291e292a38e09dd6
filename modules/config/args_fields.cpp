#include "config/args_fields.h"

#include <array>
#include <stdexcept>
#include <string>

#include "args/ld_call_para.h"
#include "platform/serial_port.h"
#include "product/asso_frames.h"
#include "product/corrand.h"
#include "support/errors.h"

namespace quillet {

using support::Value;

namespace {

// ---- converters, one per kind of member: each refuses a value of another
// kind (the field's name is added by ArgsField::set); None is the absent
// state of a member that may be absent, and refused by the others.

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

[[noreturn]] void refuse(const char* want, const Value& v) {
  throw FieldRefused(std::string("expected ") + want + ", got " + v.type_name());
}

// An integer (a bool is one, as the host compares it).
int64_t int_of(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_bigint()) throw FieldRefused("int too large");
  refuse("int", v);
}
// A text, or the path of a path object.
std::string text_of(const Value& v) {
  if (auto text = support::host_path(v)) return *std::move(text);
  refuse("str", v);
}

template <auto M, class Read>
void set_member(Args& a, const Value& v, Read read) {
  using T = std::remove_reference_t<decltype(a.*M)>;
  if constexpr (is_optional<T>::value) {
    if (v.is_none()) {
      a.*M = std::nullopt;
      return;
    }
  }
  a.*M = read(v);
}
template <auto M>
void set_int(Args& a, const Value& v) {
  set_member<M>(a, v, int_of);
}
template <auto M>
void set_text(Args& a, const Value& v) {
  set_member<M>(a, v, text_of);
}
// Compared with configured names only (image types, signal logic): a value
// of another kind is its host text, which names none of them.
template <auto M>
void set_name_key(Args& a, const Value& v) {
  a.*M = v.is_text() ? v.as_text() : support::host_str(v);
}
// The external reset program: None is none (the empty text).
void set_reset_program(Args& a, const Value& v) { a.externreset = v.is_none() ? std::string() : text_of(v); }
void set_wrdata(Args& a, const Value& v) {
  if (!v.is_none() && !v.is_bytes()) refuse("bytes", v);
  a.wrdata = support::opt_bytes(v);
}

[[noreturn]] void wrong_record(const char* want, const Value& v) { refuse(want, v); }

// A host record shared by reference: None is none; another type is refused
// with its name.
template <class T, std::shared_ptr<T> Args::*M>
struct Record {
  static void set(Args& a, const Value& v, const char* want) {
    if (v.is_none()) {
      a.*M = nullptr;
      return;
    }
    auto rec = support::record_of<T>(v);
    if (!rec) wrong_record(want, v);
    a.*M = std::move(rec);
  }
};
#define RECORD_FIELD(name, T, want)                                                  \
  ArgsField {                                                                        \
    #name, [](Args& a, const Value& v) { Record<T, &Args::name>::set(a, v, want); }, \
        nullptr                                                                      \
  }

void set_burn_ag_info(Args& a, const Value& v) {
  if (v.is_none()) {
    a.tBurnAgInfo = nullptr;
    return;
  }
  auto bag = v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
  if (!bag) wrong_record("an object", v);
  a.tBurnAgInfo = std::move(bag);
}

// The system's record, or any object by its AutoTerminateList.
void set_trans_para(Args& a, const Value& v) {
  if (v.is_none()) {
    a.tTransPara = nullptr;
    return;
  }
  if (auto rec = support::record_of<TransParaClass>(v)) {
    a.tTransPara = std::move(rec);
    return;
  }
  auto bag = v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
  if (!bag) wrong_record("TransParaClass", v);
  auto rec = std::make_shared<TransParaClass>(halvery::NewTransPara());
  if (bag->has("AutoTerminateList")) rec->AutoTerminateList = text_of(bag->get("AutoTerminateList"));
  a.tTransPara = std::move(rec);
}

void set_explicit_list(Args& a, const Value& v) {
  support::TextList out;
  for (const Value& item : support::host_items(v)) out.push_back(text_of(item));
  a.filter_explicitcom_list = std::move(out);
}
void set_loadskip_set(Args& a, const Value& v) {
  support::TextSet out;
  for (const Value& item : support::host_items(v)) out.insert(text_of(item));
  a.apndresimg_loadskip_set = std::move(out);
}

template <auto M>
Value get_int(const Args& a) {
  return Value(a.*M);
}

const std::array kFields{
    // the request fields every command copies
    ArgsField{"reset", set_int<&Args::reset>, nullptr},
    ArgsField{"cli_port", set_text<&Args::cli_port>, nullptr},
    ArgsField{"snd_ass_cli_port", set_text<&Args::snd_ass_cli_port>, nullptr},
    ArgsField{"cli_flag", set_int<&Args::cli_flag>, nullptr},
    ArgsField{"skipconnect", set_int<&Args::skipconnect>, nullptr},
    ArgsField{"erasetype", set_int<&Args::erasetype>, nullptr},
    ArgsField{"mului_norecovery", set_int<&Args::mului_norecovery>, nullptr},
    ArgsField{"tBurnAgInfo", set_burn_ag_info, nullptr},
    RECORD_FIELD(tRgMdSynCtl, corrand::PkgRgMdSynCtl, "PkgRgMdSynCtl"),
    RECORD_FIELD(tQueryAgDld, QueryAgDldClass, "QueryAgDldClass"),
    RECORD_FIELD(tRst2DldInfo, Rst2DldInfoClass, "Rst2DldInfoClass"),
    RECORD_FIELD(tdldinfo, DldInfoClass, "DldInfoClass"),
    RECORD_FIELD(tWrapCallCtx, WrapCallCtxClass, "WrapCallCtxClass"),
    RECORD_FIELD(tLdCallPara, args::LdCallParaClass, "LdCallParaClass"),
    ArgsField{"tTransPara", set_trans_para, nullptr},
    // the words' own fields
    ArgsField{"imgtype", set_name_key<&Args::imgtype>, nullptr},
    ArgsField{"imgid", set_int<&Args::imgid>, get_int<&Args::imgid>},
    ArgsField{"termode_v", set_int<&Args::termode_v>, nullptr},
    ArgsField{"memaddr", set_int<&Args::memaddr>, nullptr},
    ArgsField{"memlen", set_int<&Args::memlen>, nullptr},
    ArgsField{"memrbf", set_text<&Args::memrbf>, nullptr},
    ArgsField{"memwrf", set_text<&Args::memwrf>, nullptr},
    ArgsField{"wrdata", set_wrdata, nullptr},
    ArgsField{"flhstep64k", set_int<&Args::flhstep64k>, nullptr},
    ArgsField{"ext_stor_name", set_text<&Args::ext_stor_name>, nullptr},
    ArgsField{"uuidrbf", set_text<&Args::uuidrbf>, nullptr},
    ArgsField{"efuserbf", set_text<&Args::efuserbf>, nullptr},
    ArgsField{"efusebin", set_text<&Args::efusebin>, nullptr},
    ArgsField{"xsdfile", set_text<&Args::xsdfile>, nullptr},
    ArgsField{"xmlfile", set_text<&Args::xmlfile>, nullptr},
    ArgsField{"outfile", set_text<&Args::outfile>, nullptr},
    ArgsField{"turn_blsecdld_cfg_or_test", set_int<&Args::turn_blsecdld_cfg_or_test>, nullptr},
    ArgsField{"turn_blsecdld_limit_incult", set_int<&Args::turn_blsecdld_limit_incult>, nullptr},
    ArgsField{"test_bl_secdld_type", set_int<&Args::test_bl_secdld_type>, nullptr},
    ArgsField{"test_bl_secdld_delay", set_int<&Args::test_bl_secdld_delay>, nullptr},
    // what the host's own functions read of a record
    ArgsField{"port", set_text<&Args::port>, nullptr},
    ArgsField{"ser", [](Args& a, const Value& v) { Record<platform::SerialPort, &Args::ser>::set(a, v, "SerialPort"); },
              [](const Args& a) { return a.ser ? support::record_value(a.ser) : Value(); }},
    // the line control's signal logic and reset settings
    ArgsField{"dtr_logic", set_name_key<&Args::dtr_logic>, nullptr},
    ArgsField{"rts_logic", set_name_key<&Args::rts_logic>, nullptr},
    ArgsField{"externreset", set_reset_program, nullptr},
    ArgsField{"detect", set_int<&Args::detect>, nullptr},
    ArgsField{"reset_detect_mod_stay_opened", set_int<&Args::reset_detect_mod_stay_opened>, nullptr},
    ArgsField{"filter_embedusb", set_int<&Args::filter_embedusb>, nullptr},
    ArgsField{"filter_externcom", set_int<&Args::filter_externcom>, nullptr},
    ArgsField{"filter_explicitcom_list", set_explicit_list, nullptr},
    ArgsField{"bootloader2_support", set_int<&Args::bootloader2_support>, nullptr},
    ArgsField{"bl2skip", set_int<&Args::bl2skip>, nullptr},
    ArgsField{"cpsys_support", set_int<&Args::cpsys_support>, nullptr},
    ArgsField{"cp_sysskip", set_int<&Args::cp_sysskip>, nullptr},
    ArgsField{"apndresimg_loadskip_set", set_loadskip_set, nullptr},
    ArgsField{"opt_storage_list", set_text<&Args::opt_storage_list>, nullptr},
    ArgsField{"use_key_union", set_int<&Args::use_key_union>, nullptr},
    ArgsField{"gkeyfile", set_text<&Args::gkeyfile>, nullptr},
    ArgsField{"gprivkeyfile", set_text<&Args::gprivkeyfile>, nullptr},
    ArgsField{"gpubkeyfile", set_text<&Args::gpubkeyfile>, nullptr},
    ArgsField{"curve_type", set_text<&Args::curve_type>, nullptr},
    ArgsField{"pemfiletype_str", set_text<&Args::pemfiletype_str>, nullptr},
    ArgsField{"input", set_text<&Args::input>, nullptr},
    ArgsField{"output", set_text<&Args::output>, nullptr},
    ArgsField{"keyfile", set_text<&Args::keyfile>, nullptr},
    ArgsField{"pubkeyfile", set_text<&Args::pubkeyfile>, nullptr},
    ArgsField{"privkeyfile", set_text<&Args::privkeyfile>, nullptr},
    ArgsField{"keyfilebl", set_text<&Args::keyfilebl>, nullptr},
    ArgsField{"privkeyfilebl", set_text<&Args::privkeyfilebl>, nullptr},
    ArgsField{"pubkeyfilebl", set_text<&Args::pubkeyfilebl>, nullptr},
    ArgsField{"extern_sec_head_used", set_int<&Args::extern_sec_head_used>, nullptr},
    ArgsField{"secure_pubkey_policy", set_int<&Args::secure_pubkey_policy>, nullptr},
};

}  // namespace

namespace {
thread_local const std::string* t_operation = nullptr;
}  // namespace

RefusingFor::RefusingFor(std::string op) : op_(std::move(op)), outer_(t_operation) { t_operation = &op_; }
RefusingFor::~RefusingFor() { t_operation = outer_; }

void ArgsField::set(Args& a, const support::Value& v) const {
  try {
    convert(a, v);
  } catch (const FieldRefused& e) {
    const std::string field = std::string(name) + ": " + e.what();
    throw support::TypeError(t_operation ? *t_operation + ": " + field : field);
  }
}

std::span<const ArgsField> ArgsFields() { return kFields; }

const ArgsField& FindArgsField(std::string_view name) {
  for (const ArgsField& f : kFields)
    if (name == f.name) return f;
  throw std::logic_error("no Args field " + std::string(name));
}

bool TakenFields::taken(std::string_view name) const {
  for (const auto& [field, value] : values_)
    if (name == field->name) return true;
  return false;
}

void TakenFields::take(const support::HostArgs& host, std::span<const RequestField> fields) {
  for (const RequestField& f : fields) {
    const ArgsField& member = FindArgsField(f.name);
    if (f.only_with && !taken(f.only_with)) continue;
    if (!f.required && !host.has(f.name)) continue;
    values_.emplace_back(&member, host.get(f.name));
  }
}

void TakenFields::apply(Args& args) const {
  for (const auto& [field, value] : values_) field->set(args, value);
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
