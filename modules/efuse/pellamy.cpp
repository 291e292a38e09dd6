/*
 * Turns name and value pairs into a map of fuse bytes to burn, guided by a JSON description of the
 * chip's fuses. Loading comes first: it sorts the described items into single fields, repeated
 * fields and clusters, and then ties each repeated field to one owning cluster. A put then finds
 * the item by name, checks it, converts the text and merges the bits or bytes into the burn
 * target, which refuses to set the same bit twice. A cluster writes one value to all its members
 * or to none. Expected failures are logged and returned as codes, while some wrong types and
 * unknown names throw.
 */
#include "efuse/pellamy.h"

#include <numeric>

#include "common/tessary.h"
#include "platform/ventry.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/fit.h"
#include "support/hex.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace pellamy {
namespace {

using support::py::fmt;
namespace pp = support::pypath;

std::shared_ptr<ventry::Channel> channel() {
  // Built once on first use. The manager is gone when the lambda ends; the shared pointer returned
  // by ModLog is what the module keeps.
  static const std::shared_ptr<ventry::Channel> ch = [] {
    ventry::LogMgr mgr;
    mgr.AddMod(ModName);
    return mgr.ModLog(ModName);
  }();
  return ch;
}

const std::string kClusterSuffix = "_CLUSTER";
const std::string kRptMark = "_RPT";

// Keys count characters (code points), not bytes.
std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (char32_t cp : support::py::decode_utf8(s)) out.push_back(support::py::utf8_of(cp));
  return out;
}

// Joins the half-open range from..to. An end beyond the text is clamped and an empty range gives
// an empty string, so callers need no bounds test for the end.
std::string join_chars(const std::vector<std::string>& c, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < c.size(); ++i) out += c[i];
  return out;
}

// The repeat-suffix digit: ASCII only.
bool is_digit_char(const std::string& c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

// A chip name names one file: no separator, no drive colon, not "." or "..".
bool safe_file_component(const std::string& name) {
  if (name == "." || name == "..") return false;
  // A zero character is refused too, because system calls taking C strings would end the name
  // there.
  return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

// The host's int(text) of a decimal text held in a JSON string, as a whole
// number whose sums and products cannot wrap.
support::CheckedInt decimal_of(support::JsonView v) { return support::parse_checked(v.as_string(), 10); }

// The byte positions a field covers must lie in the raw fuse image.
bool field_in_image(support::CheckedInt byte_loc, support::CheckedInt bit_in_byte, support::CheckedInt bit_len) {
  // Negative values go first, since a negative length could otherwise satisfy the upper limit.
  // bit_in_byte is not tested here; the caller has already limited it to 0 to 7.
  if (byte_loc < 0 || bit_len < 0) return false;
  // Counted in bits, with the end exclusive, so a field that ends exactly on the image's last bit
  // still fits. Byte 10, bit 3, length 5 ends at 88.
  return (byte_loc * 8 + bit_in_byte + bit_len) <= FuseRawByteLen * 8;
}

// A value's text for log lines, as the host's %s shows it.
std::string shown_of(const FuseArg& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* other = std::get_if<OtherType>(&v)) return "<" + other->name + ">";
  return "None";
}

// The value argument of the field routes: a text, or none (refused later by
// the conversion); any other type is the caller's error.
std::optional<std::string> value_text(const FuseArg& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  // A null pointer here means that the value holds the one remaining alternative, the integer.
  const auto* other = std::get_if<OtherType>(&v);
  throw support::TypeError("fuse value must be str, not " + (other ? other->name : std::string("int")));
}

}  // namespace

std::string GetPyExeScriptDir() { return support::tool_dir(); }

std::string GetDefaultChipSetsDir() { return pp::join(GetPyExeScriptDir(), "chip_sets"); }

KeyCheck ChkConvClusterBaseKey(const std::string& cluster_name) {
  auto c = chars_of(cluster_name);
  size_t n = chars_of(kClusterSuffix).size();
  // A name shorter than the suffix is compared whole and fails. For "KEY_CLUSTER", 11 characters
  // less 8 leaves the cut at 3 and the base "KEY". The bare suffix passes with an empty base.
  size_t cut_at = c.size() > n ? c.size() - n : 0;
  std::string cut = join_chars(c, cut_at, c.size());
  if (cut != kClusterSuffix) {
    channel()->logError(fmt("ChkConvClusterBaseKey(%s)  fail, cur_cut_posffix %s not match \"_CLUSTER\".", cluster_name, cut));
    return {tessary::ParameterError, ""};
  }
  return {0, join_chars(c, 0, cut_at)};
}

// Decides by the end of the key whether it is one of a repeated set: "_RPT" and exactly one digit.
// "KEY_RPT3" is repeated, while "KEY_RPT" and "KEY_RPT12" are normal. An empty key gives an empty
// string, which LoadFieldItem then refuses.
std::string GetKeyNormOrRptTp(const std::string& key) {
  auto c = chars_of(key);
  if (c.empty()) {
    channel()->logError(fmt("GetKeyNormOrRptTp(%s)  , len 0, illegal.", key));
    return "";
  }
  if (c.size() < 5) {
    channel()->logDebug(fmt("GetKeyNormOrRptTp(%s)  , len <5, norm tp.", key));
    return CONST_FIELD_TP_NORM_STR;
  }
  // The length test above keeps size minus 5 from wrapping below zero.
  if (join_chars(c, c.size() - 5, c.size() - 1) != kRptMark) {
    channel()->logDebug(fmt("GetKeyNormOrRptTp(%s) , postfix _RPT not exist, norm tp.", key));
    return CONST_FIELD_TP_NORM_STR;
  }
  if (!is_digit_char(c.back())) {
    channel()->logDebug(fmt("GetKeyNormOrRptTp(%s) ,  last_char =%s is not digit, norm tp.", key, c.back()));
    return CONST_FIELD_TP_NORM_STR;
  }
  channel()->logDebug(fmt("GetKeyNormOrRptTp(%s) ,  rpt tp.", key));
  return CONST_FIELD_TP_REPEAT_STR;
}

// Applies the same ending rule as GetKeyNormOrRptTp, but a mismatch is an error here instead of a
// normal field. On success the five characters are dropped, so "KEY_RPT3" gives "KEY".
KeyCheck ChkConvRptTpKey(const std::string& key) {
  auto c = chars_of(key);
  if (c.size() < 5) {
    channel()->logError(fmt("ChkConvRptTpKey(%s)  fail, len %d too short.", key, c.size()));
    return {tessary::ParameterError, ""};
  }
  if (join_chars(c, c.size() - 5, c.size() - 1) != kRptMark) {
    channel()->logError(fmt("ChkConvRptTpKey(%s)  fail, postfix _RPT check fail.", key));
    return {tessary::ParameterError, ""};
  }
  if (!is_digit_char(c.back())) {
    channel()->logError(fmt("ChkConvRptTpKey(%s)  fail, last_char=%s is not digit.", key, c.back()));
    return {tessary::ParameterError, ""};
  }
  return {0, join_chars(c, 0, c.size() - 5)};
}

// ---- FuseField

int64_t FuseField::ChkFieldTpFuseNmMatch(const std::string& name) const {
  // A normal field must stand alone: no owning cluster, and a stored name equal to the one asked
  // for.
  if (field_type_str == CONST_FIELD_TP_NORM_STR) {
    if (!cluster_owner_name.empty()) {
      channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, cluster_owner_name %s exist.", name, cluster_owner_name));
      return tessary::ParameterError;
    }
    if (name != field_efuse_name) {
      channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, field_efuse_name %s not match.", name, field_efuse_name));
      return tessary::ParameterError;
    }
    channel()->log(fmt("ChkFieldTpFuseNmMatch(%s)  pass.", name));
    return 0;
  }
  if (field_type_str != CONST_FIELD_TP_REPEAT_STR) {
    channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, field_type_str \"%s\" invalid.", name, field_type_str));
    return tessary::ParameterError;
  }
  // A repeated field is checked through its owner, and `name` merely labels the log lines. The
  // owner "KEY_CLUSTER" gives the base "KEY" and the expected start "KEY_RPT", which the stored
  // field name must carry. Binding at load time does not compare these names, so a field listed
  // under a foreign cluster is caught at this point.
  auto [code, base] = ChkConvClusterBaseKey(cluster_owner_name);
  if (code != 0) {
    channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, ChkConvClusterBaseKey(%s) fail.", name, cluster_owner_name));
    return tessary::ParameterError;
  }
  channel()->log(fmt("ChkFieldTpFuseNmMatch(%s) , cur_convert_base_key(%s) .", name, base));
  std::string expect = base + kRptMark;
  auto c = chars_of(field_efuse_name);
  size_t n = chars_of(expect).size();
  std::string real = join_chars(c, 0, n);
  if (real != expect) {
    channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, efuse_base_name expect/real:%s/%s not match.", name, expect, real));
    return tessary::ParameterError;
  }
  std::string postfix = join_chars(c, n, c.size());
  // Exactly one character may follow the expected start, and it must be a digit. With "KEY_RPT" as
  // the start, "KEY_RPT3" passes and "KEY_RPT12" is refused, so a cluster can own ten distinct
  // names at most.
  if (c.size() != n + 1) {
    channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, real_efuse_postfix_name %s len not  1, unlegal.", name, postfix));
    return tessary::ParameterError;
  }
  if (!is_digit_char(postfix)) {
    channel()->logError(fmt("ChkFieldTpFuseNmMatch(%s)  fail, real_efuse_postfix_name %s not digital.", name, postfix));
    return tessary::ParameterError;
  }
  return 0;
}

std::pair<int64_t, std::optional<FuseValue>> FuseField::ChkConvertValArg(const std::optional<std::string>& val) const {
  std::string shown = val ? *val : "None";
  try {
    // Thrown inside the try on purpose, so that a missing value takes the same logged path as an
    // unreadable text.
    if (!val) throw support::TypeError("a fuse value must be a text, not None");
    // Parses a decimal number without limiting it to 0 or 1; "7" passes here and is refused later
    // by AddBurnBit. The converted value may be dereferenced only if the returned code is 0.
    if (val_type == "bool") return {0, FuseValue(support::py::parse_int(*val, 10))};
    if (val_type == "bytes") return {0, FuseValue(support::from_hex_text(*val))};
    channel()->logError(fmt("ChkConvertValArg type %s unlegal, efuse_val_str %s.", val_type, shown));
    return {tessary::ParameterError, std::nullopt};
  } catch (const std::exception& e) {
    channel()->logError(fmt("ChkConvertValArg, type %s, efuse_val_str %s, except.", val_type, shown));
    support::print_trace(e);
    return {tessary::ParameterError, std::nullopt};
  }
}

// ---- FuseTgtBurningInfo

int64_t FuseTgtBurningInfo::AddBurnBit(int64_t pos, std::optional<int64_t> v) {
  if (!v) {
    channel()->logError("AddBurnBit type not match.");
    return tessary::ParameterError;
  }
  int64_t bit_val = *v;
  if (bit_val != 0 && bit_val != 1) {
    channel()->logError(fmt("AddBurnBit(%d,%d) bit_val not 0 or 1, unlegal.", pos, bit_val));
    return tessary::ParameterError;
  }
  // Splits the absolute position into a byte and a bit: 148 becomes byte 18, bit 4. A negative
  // position gives a negative byte, which the range test below refuses.
  int64_t byte_loc = pos >> 3, bit_in_byte = pos & 7;
  channel()->logError(fmt("AddBurnBit(%d,%d), byte_loc=0x%x,  bit_in_byte=%d.", pos, bit_val, byte_loc, bit_in_byte));
  if (byte_loc < 0 || byte_loc >= FuseRawByteLen) {
    channel()->logError(fmt("AddBurnBit(%d,%d) byte_loc %d out of fuse image.", pos, bit_val, byte_loc));
    return tessary::ParameterError;
  }
  const int64_t* old = burning_dict.find(byte_loc);
  int64_t old_val = old ? *old : 0;
  // Only a 1 on top of a 1 counts as adding twice. For a value of 0 the mask is 0, so it can be
  // added repeatedly and never clears a bit already set.
  if (old_val & (bit_val << bit_in_byte)) {
    channel()->logError(fmt("old_val [%d]=0x%x, bit %d exist, not allowed to add twice.", byte_loc, old_val, bit_in_byte));
    return tessary::ParameterError;
  }
  // Presence and old value are taken before put, because `old` points into the map that put
  // changes.
  bool existed = old != nullptr;
  // Merges into what the byte already holds, including a byte placed by AddBurnBytes. Even a 0
  // leaves an entry for the byte, and that entry makes a later AddBurnBytes over it fail.
  int64_t new_val = old_val | (bit_val << bit_in_byte);
  burning_dict.put(byte_loc, new_val);
  if (existed)
    channel()->log(fmt("AddBurnBit old_val [%d]=0x%x, new_val[%d]=0x%x.", byte_loc, old_val, byte_loc, new_val));
  else
    channel()->log(fmt("AddBurnBit 1st add, new_val[%d]=0x%x.", byte_loc, new_val));
  return 0;
}

int64_t FuseTgtBurningInfo::AddBurnBytes(int64_t pos, int64_t bit_len, const std::optional<Bytes>& v) {
  if (!v) {
    channel()->logError("AddBurnBytes type not match.");
    return tessary::ParameterError;
  }
  // Byte values replace whole bytes, so both start and length must be multiples of 8. The loader
  // does not demand this of "bytes" fields, which makes this the place where an unaligned one is
  // turned away.
  if (pos % 8 != 0) {
    channel()->logError(fmt("AddBurnBytes( bit_abs_pos %d) not aligned to 8.", pos));
    return tessary::ParameterError;
  }
  if (bit_len % 8 != 0) {
    channel()->logError(fmt("AddBurnBytes( bit_len %d) not aligned to 8.", bit_len));
    return tessary::ParameterError;
  }
  const Bytes& bytes = *v;
  int64_t expect = bit_len >> 3;
  // The value must fill the field exactly; it is neither padded nor cut. A 16-bit field takes two
  // bytes, and one or three are refused.
  if (static_cast<int64_t>(bytes.size()) != expect) {
    channel()->log(fmt("AddBurnBytes  bit_abs_pos %d, bit_len %d.", pos, bit_len));
    channel()->logError(fmt("AddBurnBytes  cur_val_bytes_len %d, expect_byte_len %d not match.", bytes.size(), expect));
    return tessary::ParameterError;
  }
  int64_t start = pos >> 3;
  // The end is exclusive, so a field may finish on the last byte of the image.
  if (start < 0 || start + expect > FuseRawByteLen) {
    channel()->logError(fmt("AddBurnBytes  start_byte_loc %d, len %d out of fuse image.", start, expect));
    return tessary::ParameterError;
  }
  // Tests the whole range before the second loop writes anything, so a refusal leaves the map
  // unchanged. Any entry blocks the write, even one whose value is 0 or equal to the new byte.
  for (int64_t i = 0; i < expect; ++i) {
    if (const int64_t* old = burning_dict.find(start + i)) {
      channel()->logError(fmt("AddBurnBytes old_val [%d]=0x%x, exist,  new_val=0x%x not allowed.", start + i, *old, bytes[i]));
      return tessary::ParameterError;
    }
  }
  for (int64_t i = 0; i < expect; ++i) {
    burning_dict.put(start + i, bytes[i]);
    channel()->log(fmt("AddBurnBytes  add, new_val[%d]=0x%x.", start + i, bytes[i]));
  }
  channel()->log(fmt("AddBurnBytes  start_byte_loc %d, len %d finish.", start, expect));
  return 0;
}

// Reports what has been collected for burning, not what the chip holds. A byte without an entry
// counts as 0. Position 148 looks at byte 18 with mask 0x10.
int64_t FuseTgtBurningInfo::GetBitNeedBurn(int64_t pos) const {
  const int64_t* cur = burning_dict.find(pos >> 3);
  return cur && (*cur & (int64_t{1} << (pos & 7))) ? 1 : 0;
}

// ---- ChipFuseMod: model and queries

namespace {
std::set<int64_t> pub_key_set(const std::string& chip_name) {
  std::set<int64_t> s;
  // Both ends are included, which makes 33 numbers. Other chips get an empty set, so
  // TstDisJointPubKSet answers 1 for them whatever it is asked.
  if (chip_name == "305m2v2")
    for (int64_t i = 64; i <= 96; ++i) s.insert(i);
  return s;
}
}  // namespace

// The set is built from the member chip_name, as the parameter has been moved from by then. This
// relies on chip_name being declared before tPubKeySet.
ChipFuseMod::ChipFuseMod(std::string name) : chip_name(std::move(name)), tPubKeySet(pub_key_set(chip_name)) {}

// Returns 1 when nothing overlaps, an empty test set included, and 0 at the first number found in
// both.
int64_t ChipFuseMod::TstDisJointPubKSet(const std::vector<int64_t>& test_set) const {
  for (int64_t v : test_set)
    if (tPubKeySet.count(v)) return 0;
  return 1;
}

int64_t ChipFuseMod::GetSecDldEnNeedBurn() const {
  if (chip_name != "305m2v2") return 0;
  // The conditional covers the whole "or", so either bit being in the burn target is enough. The
  // positions are bit 4 of byte 18 and bit 4 of byte 19.
  return tBurningTgt.GetBitNeedBurn(148) || tBurningTgt.GetBitNeedBurn(156) ? 1 : 0;
}

// ---- item loaders

int64_t ChipFuseMod::LoadClusterItem(const std::string& name, support::JsonView body) {
  // A repeated name is refused rather than overwritten, so the first definition stays.
  if (cluster_efuse_def_dict.contains(name)) {
    channel()->logError(fmt("LoadClusterItem failed, cur_cluster_name %s already exist in cluster_efuse_def_dict.", name));
    return tessary::ParameterError;
  }
  if (!body.is_object()) throw support::TypeError("cluster item body is not an object");
  // Logs the absent key and supplies the error code, which lets each lookup end in a single
  // return.
  auto missing = [&](const char* key) {
    channel()->logError(fmt("LoadClusterItem %s failed, %s not exist.", name, key));
    return tessary::ParameterError;
  };
  support::JsonView tp = body.get("CLUSTER_FIELD_TYPE");
  if (!tp) return missing("CLUSTER_FIELD_TYPE");
  support::JsonView cnt_v = body.get("CLUSTER_FIELD_CNT");
  if (!cnt_v) return missing("CLUSTER_FIELD_CNT");
  int64_t cnt = decimal_of(cnt_v).value();
  support::JsonView list_v = body.get("CLUSTER_FIELD_LIST");
  if (!list_v) return missing("CLUSTER_FIELD_LIST");
  if (!tp.is_string() || tp.as_string() != "RPT") {
    std::string shown = tp.is_string() ? tp.as_string() : support::Json::copy_of(tp).print(false);
    channel()->logError(fmt("LoadClusterItem %s failed, cluster_field_tp_val %s invalid.", name, shown));
    return tessary::ParameterError;
  }
  if (!list_v.is_array()) throw support::TypeError("CLUSTER_FIELD_LIST is not a list");
  std::vector<std::string> list;
  // Member names are stripped just as LoadItems strips the item keys; without that,
  // BindClusterRptField would not find a name with blanks around it.
  for (const auto& e : list_v.items()) list.push_back(support::py::strip(e.as_string()));
  auto item = std::make_shared<ClusterItem>();
  item->SetClusterName(name);
  item->SetClusterFieldTpRepeat();
  // Stored as given, without comparing it to the list. PutClusterRptTpNVPair makes that comparison
  // before it writes a value.
  item->SetClusterFieldCnt(cnt);
  item->SetClusterFieldList(std::move(list));
  // Stored last, after all the tests, so a refused cluster leaves no half-filled entry.
  cluster_efuse_def_dict.put(name, item);
  channel()->logDebug(fmt("LoadClusterItem add cluster %s .", name));
  return 0;
}

int64_t ChipFuseMod::LoadFieldItemCmn(const std::string& kname, support::JsonView body, FieldPtr& out) const {
  // Cleared first and set again only at the very end, so the caller gets a null pointer on every
  // failure.
  out.reset();
  try {
    channel()->logDebug(fmt("LoadFieldItemCmn %s.", kname));
    if (!body.is_object()) throw support::TypeError("field item body is not an object");
    auto refuse = [](const std::string& line) {
      channel()->logError(line);
      return tessary::ParameterError;
    };
    support::JsonView v = body.get("byte_loc");
    if (!v) return refuse("LoadFieldItemCmn failed, key byte_loc not exist.");
    // Kept as a checked integer until all tests are done, so the position arithmetic below cannot
    // wrap on huge numbers from the file.
    const support::CheckedInt byte_loc = decimal_of(v);
    if (!(v = body.get("bit_in_byte"))) return refuse("LoadFieldItemCmn failed, key bit_in_byte not exist.");
    const support::CheckedInt bit_in_byte = decimal_of(v);
    if (bit_in_byte < 0 || bit_in_byte > 7)
      return refuse(fmt("LoadFieldItemCmn  failed, bit_in_byte_val %d not in (0-7).", bit_in_byte.value()));
    if (!(v = body.get("bit_len"))) return refuse("LoadFieldItemCmn  failed, key bit_len not exist.");
    const support::CheckedInt bit_len = decimal_of(v);
    if (!(v = body.get("bit_abs_pos"))) return refuse("LoadFieldItemCmn failed, key bit_abs_pos not exist.");
    const support::CheckedInt bit_abs_pos = decimal_of(v);
    if (!(v = body.get("val_type"))) return refuse("LoadFieldItemCmn failed, key val_type not exist.");
    std::string val_type = support::py::strip(v.as_string());
    if (val_type != "bool" && val_type != "bytes")
      return refuse(fmt("LoadFieldItemCmn failed, support only boot or bytes, val_type %s  not match.", val_type));
    // A "bool" field is exactly one bit, because AddBurnBit receives its position but no length.
    if (val_type == "bool" && bit_len != 1)
      return refuse(fmt("LoadFieldItemCmn failed, boot type, bit_len_val %d  not 1.", bit_len.value()));
    support::JsonView desc = body.get("desc");
    if (!desc) return refuse("LoadFieldItemCmn failed, key desc not exist.");
    // The file states the position twice and both must agree: byte_loc 18 with bit_in_byte 4 needs
    // bit_abs_pos 148. Later writes use the absolute one.
    const support::CheckedInt calc = byte_loc * 8 + bit_in_byte;
    if (calc != bit_abs_pos)
      return refuse(fmt("LoadFieldItemCmn failed, calc_bit_abs_pos(%d) != bit_abs_pos_val(%d).", calc.value(),
                        bit_abs_pos.value()));
    if (!field_in_image(byte_loc, bit_in_byte, bit_len))
      return refuse(fmt("LoadFieldItemCmn failed, byte_loc %d, bit_len %d out of the %d-byte fuse image.", byte_loc.value(),
                        bit_len.value(), FuseRawByteLen));
    auto f = std::make_shared<FuseField>();
    f->byte_loc = byte_loc.value();
    f->bit_in_byte = bit_in_byte.value();
    f->bit_len = bit_len.value();
    f->bit_abs_pos = bit_abs_pos.value();
    f->val_type = val_type;
    // A description of any JSON type is accepted; what is not a string is kept as its printed
    // JSON.
    f->desc = desc.is_string() ? desc.as_string() : support::Json::copy_of(desc).print(false);
    out = std::move(f);
    return 0;
  } catch (const std::exception& e) {
    // Unreadable numbers and wrong types end here with a code of their own. load_field_into tests
    // merely for non-zero and reports ParameterError in both cases.
    channel()->logCritical(fmt("LoadFieldItemCmn:[A exception error occurred: %s]", e.what()));
    return tessary::UnknownExceptError;
  }
}

namespace {
// Tells the shared loader which case it serves: two names for the log lines, and the flag that
// selects the field type.
struct FieldVariant {
  const char* op;
  const char* map_name;
  bool repeat;
};
}  // namespace

// One loader for both kinds of field, differing in the target map and the type it sets. A
// duplicate is refused within that map; a name shared with a cluster shows up later, in
// PutOneFuseNVPair.
static int64_t load_field_into(const ChipFuseMod& mod, FieldMap& map, const FieldVariant& var, const std::string& kname,
                               support::JsonView body) {
  if (map.contains(kname)) {
    channel()->logError(fmt("%s failed, kname %s already exist in %s.", var.op, kname, var.map_name));
    return tessary::ParameterError;
  }
  FieldPtr rec;
  if (mod.LoadFieldItemCmn(kname, body, rec) != 0) {
    channel()->logError(fmt("%s %s, LoadFieldItemCmn failed.", var.op, kname));
    return tessary::ParameterError;
  }
  if (var.repeat) rec->SetFieldTpRepeat();
  else rec->SetFieldTpNorm();
  rec->SetFiledFuseName(kname);
  // The map holds a shared record, and BindClusterRptField later sets the owner through it.
  map.put(kname, rec);
  channel()->logDebug(var.repeat ? fmt("LoadRptTpFieldItem add %s.", kname) : fmt("LoadNormTpFieldItem add %s .", kname));
  return 0;
}

int64_t ChipFuseMod::LoadRptTpFieldItem(const std::string& kname, support::JsonView body) {
  return load_field_into(*this, repeat_efuse_def_dict, {"LoadRptTpFieldItem", "repeat_efuse_def_dict", true}, kname, body);
}

int64_t ChipFuseMod::LoadNormTpFieldItem(const std::string& kname, support::JsonView body) {
  return load_field_into(*this, norm_efuse_def_dict, {"LoadNormTpFieldItem", "norm_efuse_def_dict", false}, kname, body);
}

// The ending of the name alone picks the map; nothing in the JSON body can override it. The empty
// type returned for an empty name falls through to the error.
int64_t ChipFuseMod::LoadFieldItem(const std::string& kname, support::JsonView body) {
  std::string kind = GetKeyNormOrRptTp(kname);
  if (kind == CONST_FIELD_TP_NORM_STR) return LoadNormTpFieldItem(kname, body);
  if (kind == CONST_FIELD_TP_REPEAT_STR) return LoadRptTpFieldItem(kname, body);
  channel()->logError(fmt("LoadFieldItem %s failed, kname type not valid.", kname));
  return tessary::ParameterError;
}

// ---- file loader

int64_t ChipFuseMod::BindClusterRptField() {
  // First pass: go from each cluster to its listed fields and set the owner. A failure may leave
  // some owners set, which is harmless to the caller because LoadFuseEqpmt then drops the new
  // records.
  for (const auto& [key, cluster] : cluster_efuse_def_dict.items()) {
    channel()->logDebug(fmt("BindClusterRptField cur_cluster_key %s.", key));
    for (const std::string& name : cluster->GetClusterFieldList()) {
      FieldPtr* f = repeat_efuse_def_dict.find(name);
      if (!f) {
        channel()->logError(fmt("BindClusterRptField failed, item %s not exist.", name));
        return tessary::ParameterError;
      }
      // Catches a field listed in two clusters as well as one listed twice in the same cluster.
      if (!(*f)->GetClusterOwnerNm().empty()) {
        channel()->logError(fmt("BindClusterRptField failed, item %s binded to owner %s already.", name, (*f)->GetClusterOwnerNm()));
        return tessary::ParameterError;
      }
      (*f)->SetClusterOwnerNm(key);
      channel()->logDebug(fmt("BindClusterRptField, item %s binded to owner %s.", name, key));
    }
  }
  // Second pass, in the other direction: a repeated field that no cluster listed fails the load.
  // After success each of them has exactly one owner, which ChkFieldTpFuseNmMatch depends on.
  for (const auto& [key, f] : repeat_efuse_def_dict.items()) {
    if (f->GetClusterOwnerNm().empty()) {
      channel()->logError(fmt("BindClusterRptField failed, item %s not binded to any owner.", key));
      return tessary::ParameterError;
    }
  }
  return 0;
}

int64_t ChipFuseMod::LoadItems(support::JsonView efuse) {
  if (!efuse.is_object()) throw support::TypeError("EFUSE is not an object");
  for (const auto& member : efuse.items()) {
    std::string key = support::py::strip(member.key());
    support::JsonView body = efuse.get(key);
    if (!body) throw support::KeyError(support::py::repr_str(key));
    // The length is tested first, since the subtraction would wrap for a shorter key. Bytes can be
    // compared here because the suffix is plain ASCII.
    bool cluster = key.size() >= kClusterSuffix.size() &&
                   key.compare(key.size() - kClusterSuffix.size(), kClusterSuffix.size(), kClusterSuffix) == 0;
    const char* op = cluster ? "LoadClusterItem" : "LoadFieldItem";
    int64_t ret = cluster ? LoadClusterItem(key, body) : LoadFieldItem(key, body);
    // The first bad item ends the load; items before it are already in the maps and are removed by
    // the caller's restore.
    if (ret != 0) {
      channel()->logError(fmt("LoadFuseEqpmt,  cur_efuse_item_kname %s, %s fail.", key, op));
      return tessary::ParameterError;
    }
    channel()->logDebug(fmt("LoadFuseEqpmt,  cur_efuse_item_kname %s, %s success.", key, op));
  }
  return 0;
}

int64_t ChipFuseMod::LoadDocument(const std::string& path) {
  support::Json doc = support::Json::parse(support::read_text_file(path, support::kMaxJsonFileSize));
  if (!doc.view().is_object()) throw support::TypeError("the fuse map is not a JSON object");
  support::JsonView type = doc.get("CHIP_TYPE");
  if (!type) throw support::KeyError("'CHIP_TYPE'");
  // Tested before any item is read, so the description of another chip does not reach the maps.
  if (!type.is_string() || type.as_string() != chip_name) {
    std::string shown = type.is_string() ? type.as_string() : support::Json::copy_of(type).print(false);
    channel()->logError(fmt("LoadFuseEqpmt fail,  chip_type %s, not match %s.", shown, chip_name));
    return tessary::ParameterError;
  }
  support::JsonView efuse = doc.get("EFUSE");
  if (!efuse) throw support::KeyError("'EFUSE'");
  if (LoadItems(efuse) != 0) return tessary::ParameterError;
  // Binding has to wait until all items are in, because a cluster may stand in the file before the
  // fields it lists.
  if (BindClusterRptField() != 0) {
    channel()->logError("LoadFuseEqpmt,  BindClusterRptField fail.");
    return tessary::ParameterError;
  }
  return 0;
}

int64_t ChipFuseMod::LoadFuseEqpmt() {
  if (chip_name.empty()) {
    channel()->logError("LoadFuseEqpmt failed, chip_name inited empty.");
    return tessary::ParameterError;
  }
  // The name becomes part of a path below, so it must be checked before the path is built.
  if (!safe_file_component(chip_name)) {
    channel()->logError(fmt("LoadFuseEqpmt failed, chip_name %s is not a file name.", chip_name));
    return tessary::ParameterError;
  }
  std::string dir = pp::join(GetDefaultChipSetsDir(), "fuse_eqpmt");
  if (!support::path_exists(dir)) {
    channel()->logError(fmt("LoadFuseEqpmt failed, fuse_equipment_dir %s not exist.", dir));
    return tessary::ParameterError;
  }
  std::string fname = chip_name + "_efuse.json";
  channel()->logDebug(fmt("LoadFuseEqpmt path %s.", fname));
  std::string path = pp::join(dir, fname);
  if (!support::path_exists(path)) {
    channel()->logError(fmt("LoadFuseEqpmt failed, fuse_file_fullpath %s not exist.", path));
    return tessary::ParameterError;
  }
  // A failed load keeps the maps as they were. The records of a failed load
  // are new; owners are set only on records of this load.
  FieldMap norm = norm_efuse_def_dict, rpt = repeat_efuse_def_dict;
  ClusterMap clusters = cluster_efuse_def_dict;
  int64_t ret;
  try {
    // The items are added to what is already there. Loading the same description again therefore
    // stops at its first item as a duplicate, and the earlier maps come back.
    ret = LoadDocument(path);
  } catch (const std::exception& e) {
    channel()->logError(fmt("LoadFuseEqpmt except, path %s ", path));
    channel()->logCritical(fmt("\n A fatal error occurred: %s", e.what()));
    support::print_trace(e);
    // An exception joins the ordinary failure path, so the restore below serves both.
    ret = tessary::UnknownExceptError;
  }
  if (ret != 0) {
    norm_efuse_def_dict = std::move(norm);
    repeat_efuse_def_dict = std::move(rpt);
    cluster_efuse_def_dict = std::move(clusters);
    return ret;
  }
  channel()->logError("LoadFuseEqpmt success.");
  return 0;
}

// ---- name/value pairs

int64_t ChipFuseMod::PutFieldNV2BurnTgt(const FuseField& field, const std::string& name, const FuseArg& value) {
  // Comes first because it throws TypeError for integers and other types; such a call changes
  // nothing in the burn target. A missing value passes and is refused by ChkConvertValArg.
  std::optional<std::string> val = value_text(value);
  std::string shown = shown_of(value);
  if (field.ChkFieldTpFuseNmMatch(name) != 0) {
    channel()->logError(fmt("PutFieldNV2BurnTgt(%s, %s) , ChkFieldTpFuseNmMatch failed.", name, shown));
    return tessary::ParameterError;
  }
  auto [ret, converted] = field.ChkConvertValArg(val);
  if (ret != 0) {
    channel()->logError(fmt("PutFieldNV2BurnTgt(%s, %s) , ChkValArg failed.", name, shown));
    return tessary::ParameterError;
  }
  if (field.GetValMatchBoolType()) {
    // std::get relies on GetValMatchBoolType agreeing with the val_type used in the conversion:
    // "bool" yields an integer and "bytes" a byte string. If they ever differed, std::get would
    // throw.
    if (tBurningTgt.AddBurnBit(field.GetAbsBitPos(), std::get<int64_t>(*converted)) != 0) {
      channel()->logError(fmt("PutFieldNV2BurnTgt(%s, %s) , AddBurnBit failed.", name, shown));
      return tessary::ParameterError;
    }
    return 0;
  }
  if (tBurningTgt.AddBurnBytes(field.GetAbsBitPos(), field.GetBitsLen(), std::get<Bytes>(*converted)) != 0) {
    channel()->logError(fmt("PutFieldNV2BurnTgt(%s, %s) , AddBurnBytes failed.", name, shown));
    return tessary::ParameterError;
  }
  return 0;
}

const FuseTgtBurningInfo::Dict& ChipFuseMod::GetBurnTgtDict() const {
  const auto& dict = tBurningTgt.GetBurningDict();
  // Builds the text in the style of a Python dict with decimal numbers: byte 18 holding 0x10 shows
  // as {18: 16}.
  std::string text = "{";
  for (size_t i = 0; i < dict.items().size(); ++i) {
    if (i) text += ", ";
    text += fmt("%d: %d", dict.items()[i].first, dict.items()[i].second);
  }
  channel()->log("efuseburn GetBurningDict " + text + "}");
  return dict;
}

int64_t ChipFuseMod::PutNormNVPair(const std::string& name, const FuseArg& val) {
  // The result is dropped; the call is there for its TypeError, so that a wrong value type is
  // reported before an unknown name.
  value_text(val);
  const FieldPtr* f = norm_efuse_def_dict.find(name);
  // An unknown name throws here, whereas PutRptNVPair logs it and returns a code. PutOneFuseNVPair
  // avoids both by looking the name up beforehand.
  if (!f) throw support::KeyError(support::py::repr_str(name));
  return PutFieldNV2BurnTgt(**f, name, val);
}

int64_t ChipFuseMod::PutRptNVPair(const std::string& name, const FuseArg& val) {
  value_text(val);
  const FieldPtr* f = repeat_efuse_def_dict.find(name);
  if (!f) {
    // Lists the known repeated fields in the log so that a mistyped name can be compared with
    // them.
    std::string keys;
    for (const auto& [k, rec] : repeat_efuse_def_dict.items())
      keys += (keys.empty() ? "" : ", ") + support::py::repr_str(k) + ": FuseField(" + rec->field_type_str + ")";
    channel()->log("PutRptNVPair repeat_efuse_def_dict {" + keys + "}.");
    channel()->logError(fmt("PutRptNVPair efuse_name_rpt %s, no exist.", name));
    return tessary::ParameterError;
  }
  return PutFieldNV2BurnTgt(**f, name, val);
}

int64_t ChipFuseMod::PutClusterRptTpNVPair(const std::string& cname, const FuseArg& val) {
  std::string shown = shown_of(val);
  // A copy taken before the first write makes the cluster all or nothing: if the third member
  // fails, the bits of the first two are taken back. Entries from earlier puts are part of the
  // copy and survive.
  FuseTgtBurningInfo::Dict before = tBurningTgt.burning_dict;
  try {
    const ClusterPtr* c = cluster_efuse_def_dict.find(cname);
    if (!c) throw support::KeyError(support::py::repr_str(cname));
    const auto& list = (*c)->cluster_field_list;
    // The count stated in the file must match the list, and an empty cluster is refused, as it
    // would report success without writing anything.
    if ((*c)->cluster_field_cnt != static_cast<int64_t>(list.size()) || list.empty()) {
      channel()->logError(fmt("PutClusterRptTpNVPair cluster_field_cnt %d /cluster_field_list len%d.", (*c)->cluster_field_cnt,
                              list.size()));
      channel()->logError(fmt("PutClusterRptTpNVPair %s, len no match.", cname));
      return tessary::ParameterError;
    }
    for (const std::string& member : std::vector<std::string>(list)) {
      // All members get the same value, each at its own position. The first failure ends the loop
      // and its code is passed on.
      int64_t ret = PutRptNVPair(member, val);
      if (ret != 0) {
        channel()->logError(fmt("PutClusterRptTpNVPair(%s, %s) failed, ret 0x%x.", member, shown, ret));
        tBurningTgt.burning_dict = std::move(before);
        return ret;
      }
      channel()->logError(fmt("PutClusterRptTpNVPair PutRptNVPair(%s, %s) success.", member, shown));
    }
    return 0;
  } catch (const std::exception& e) {
    // Covers what the member puts throw, such as the TypeError for an integer value, and an
    // unknown cluster name. The target is restored here as well.
    channel()->logError(fmt("PutClusterRptTpNVPair(%s, %s) except.", cname, shown));
    support::print_trace(e);
    tBurningTgt.burning_dict = std::move(before);
    return tessary::UnknownExceptError;
  }
}

int64_t ChipFuseMod::PutClusterNVPair(const std::string& cname, const FuseArg& val) {
  std::string shown = shown_of(val);
  try {
    const ClusterPtr* c = cluster_efuse_def_dict.find(cname);
    if (!c) throw support::KeyError(support::py::repr_str(cname));
    std::string tp = (*c)->GetClusterFieldTp();
    // The loader sets the repeat type on the clusters it builds, so this stops those that got
    // another type elsewhere.
    if (tp != CONST_FIELD_TP_REPEAT_STR) {
      channel()->logError(fmt("PutClusterNVPair(%s, %s) fail, cur_cluster_fieldtp %s invalid.", cname, shown, tp));
      return tessary::ParameterError;
    }
    int64_t ret = PutClusterRptTpNVPair(cname, val);
    if (ret != 0) channel()->logError(fmt("PutClusterNVPair(%s, %s) PutClusterRptTpNVPair fail.", cname, shown));
    else channel()->log(fmt("PutClusterNVPair(%s, %s) PutClusterRptTpNVPair success.", cname, shown));
    return ret;
  } catch (const std::exception& e) {
    channel()->logError(fmt("PutClusterNVPair(%s, %s) except.", cname, shown));
    support::print_trace(e);
    return tessary::UnknownExceptError;
  }
}

int64_t ChipFuseMod::PutOneFuseNVPair(const std::string& name, const FuseArg& val) {
  std::string shown = shown_of(val);
  // Callers pass the base name: "KEY" looks for "KEY_CLUSTER". Blanks are stripped for this lookup
  // alone; the two field lookups below use the name as given.
  std::string cname = support::py::strip(name) + kClusterSuffix;
  int cluster = cluster_efuse_def_dict.contains(cname) ? 1 : 0;
  int norm = norm_efuse_def_dict.contains(name) ? 1 : 0;
  int rpt = repeat_efuse_def_dict.contains(name) ? 1 : 0;
  if (cluster + norm + rpt == 0) {
    channel()->logError(fmt("PutOneFuseNVPair efuse_name %s, not match norm/cluster/repeat item.", name));
    return tessary::ParameterError;
  }
  // The name must lead to exactly one item. If the file defines both a normal field "KEY" and a
  // cluster "KEY_CLUSTER", the sum is 2 and the put is refused rather than choosing one.
  if (cluster + norm + rpt != 1) {
    channel()->logError(fmt("PutOneFuseNVPair efuse_name %s.", name));
    channel()->logError(fmt("PutOneFuseNVPair  match item norm[%d]/cluster[%d]/repeat[%d] , conflict.", norm, cluster, rpt));
    return tessary::ParameterError;
  }
  if (cluster) {
    channel()->logError(fmt("PutOneFuseNVPair, PutClusterNVPair(%s,%s).", cname, shown));
    return PutClusterNVPair(cname, val);
  }
  if (norm) {
    channel()->logError(fmt("PutOneFuseNVPair, PutNormNVPair(%s,%s).", name, shown));
    return PutNormNVPair(name, val);
  }
  // A repeated field can also be written on its own by its full name, such as "KEY_RPT3", leaving
  // the other members of its cluster alone.
  return PutRptNVPair(name, val);
}

}  // namespace pellamy
