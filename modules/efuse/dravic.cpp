/*
 * Converts the fuse image and the raw fuse-bit cells between bytes and named fields, and writes
 * them to the log. Decoding cuts the image at fixed offsets into field records and byte arrays;
 * encoding writes the same parts back in the same order and appends the stored digest. The digest
 * covers the 116 bytes before it, so it has to be renewed after the last field change and before
 * encoding. Lookups by name and reads beyond the data throw exceptions modelled on Python's, while
 * unset values are reported in the log when dumped.
 */
#include "efuse/dravic.h"

#include <stdexcept>

#include "common/tessary.h"
#include "support/hex.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/fit.h"
#include "support/pytext.h"

namespace dravic {

using support::py::fmt;

const std::string& ModuleModName() {
  static const std::string name;
  return name;
}

// The lambda registers the module's channel on the first call, so the manager is complete before
// anyone gets a reference to it.
ventry::LogMgr& tLogMgr() {
  static ventry::LogMgr mgr = [] {
    ventry::LogMgr m;
    m.AddMod(ModuleModName());
    return m;
  }();
  return mgr;
}

namespace {

void log_line(const std::string& mod, const std::string& text) { tLogMgr().ModLog(mod)->log(text); }

// Depth 2 gives eight spaces. The test comes before the cast because a negative depth would turn
// into a huge size_t.
std::string indent_of(int depth) { return depth > 0 ? std::string(static_cast<size_t>(depth) * 4, ' ') : ""; }

// Python's slice data[begin:begin+n] on a span.
std::span<const uint8_t> slice(std::span<const uint8_t> data, size_t begin, size_t n) {
  // A start at or beyond the end gives an empty span; subspan itself would be undefined there.
  // With 120 bytes of data, slice(data, 116, 32) yields the last 4.
  if (begin >= data.size()) return {};
  return data.subspan(begin, std::min(n, data.size() - begin));
}

// Turns a read past the end into an IndexError; this is where too short images and data areas
// stop.
uint8_t byte_at(std::span<const uint8_t> data, size_t i) {
  if (i >= data.size()) throw support::IndexError("index out of range");
  return data[i];
}

}  // namespace

std::string trans(std::span<const uint8_t> s) { return support::escaped_bytes_text(s); }

void PrintObjVar(const std::string& mod_name, const std::string& indent, const std::string& name,
                 const std::optional<FieldValue>& value) {
  if (!value) {
    log_line(mod_name, fmt("PrintObjVar %s failed", name));
    return;
  }
  const std::string prefix = indent + "    ";
  // The variant has two alternatives, so what is not Bytes must be the integer and the std::get
  // below cannot throw.
  if (const auto* b = std::get_if<Bytes>(&*value)) {
    log_line(mod_name, fmt("%s%s=%s", prefix, name, trans(*b)));
  } else {
    log_line(mod_name, fmt("%s%s=0x%x", prefix, name, std::get<int64_t>(*value)));
  }
}

// ---- fuse field records ----

FuseRecord::FuseRecord(std::string class_name, std::vector<std::string> names, Kind kind, std::string mod_name)
    : ModName(std::move(mod_name)),
      class_name_(std::move(class_name)),
      names_(std::move(names)),
      kind_(kind),
      values_(names_.size(), 0) {}

// Linear search in declared order. Get and Set both go through it, so neither can create a field:
// an unknown name throws.
size_t FuseRecord::index_of(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return i;
  throw support::AttributeError("'" + class_name_ + "' object has no attribute '" + name + "'");
}

int64_t FuseRecord::Get(const std::string& name) const { return values_[index_of(name)]; }
void FuseRecord::Set(const std::string& name, int64_t v) { values_[index_of(name)] = v; }

size_t FuseRecord::ByteLen() const { return kind_ == Kind::Bits ? 1 : names_.size(); }

void FuseRecord::Reset() { std::fill(values_.begin(), values_.end(), 0); }

Bytes FuseRecord::to_bytes() const {
  Bytes out;
  // In a Bits record field i becomes bit i, lowest first, and just the low bit of its value
  // counts: testflag and dcxoflag set to 1 give 0x05. Bytes fields are cut to their low eight
  // bits, so 0x1FF becomes 0xFF. Flags are not masked; each goes through fit_u8 together with its
  // field name.
  switch (kind_) {
    case Kind::Bits: {
      uint8_t v = 0;
      for (size_t i = 0; i < values_.size(); ++i) v |= static_cast<uint8_t>((values_[i] & 1) << i);
      out.push_back(v);
      break;
    }
    case Kind::Bytes:
      for (int64_t v : values_) out.push_back(static_cast<uint8_t>(v & 0xFF));
      break;
    case Kind::Flags:
      for (size_t i = 0; i < values_.size(); ++i) out.push_back(support::fit_u8(values_[i], names_[i].c_str()));
      break;
  }
  return out;
}

// Reverses the packing for Bits: 0x05 sets fields 0 and 2 and clears the others. For the other
// kinds it fills the first field alone, which is enough for the one-byte HwDCXOClass.
void FuseRecord::from_value(int64_t v) {
  if (kind_ == Kind::Bits) {
    for (size_t i = 0; i < values_.size(); ++i) values_[i] = (v >> i) & 1;
  } else {
    values_.at(0) = v & 0xFF;
  }
}

// Takes one byte per field whatever the kind. If data runs out, the fields before the missing byte
// already hold their new values when IndexError is thrown.
void FuseRecord::from_bytes(std::span<const uint8_t> data) {
  for (size_t i = 0; i < values_.size(); ++i) {
    const uint8_t b = byte_at(data, i);
    values_[i] = b;
  }
}

// Indent is derived from the depth; change the depth through this method so that both stay in
// step.
void FuseRecord::UpdateIndent(int depth) {
  IndDepth = depth;
  Indent = indent_of(depth);
}

void FuseRecord::PrintObjVar(const std::string& name) const {
  // The namespace is spelled out because the member function of the same name hides the free one.
  dravic::PrintObjVar(ModName, Indent, name, FieldValue{Get(name)});
}

void FuseRecord::DumpValue() const {
  log_line(ModName, fmt("%s%s:", Indent, class_name_));
  for (const auto& n : names_) PrintObjVar(n);
}

// The place of a name in the list is its bit number, testflag being bit 0 and the last rsv1 bit 7,
// so reordering names changes the encoded image.
CtrlFlagsClass::CtrlFlagsClass(const std::string& m)
    : FuseRecord("CtrlFlagsClass",
                 {"testflag", "trimflag", "dcxoflag", "platflag", "aesflag", "appflag", "rsv0", "rsv1"}, Kind::Bits,
                 m) {}
CtrlBurnDisClass::CtrlBurnDisClass(const std::string& m)
    : FuseRecord("CtrlBurnDisClass", {"alldis", "trimdis", "dcxodis", "platdis", "aesdis", "appdis", "rsv0", "rsv1"},
                 Kind::Bits, m) {}
// Fifteen names, one byte each, matching the 15 bytes that the image decoder cuts out at offset 2.
HwTrimClass::HwTrimClass(const std::string& m)
    : FuseRecord("HwTrimClass",
                 {"trim_ldo_io33", "trim_dcdc_lv15", "trim_ldo_dig11", "trim_dcdc_hv20", "trim_ldo_flash",
                  "trim_ldo_tcxo", "trim_ldo_rf18", "trim_aptadc_scale", "trim_dcdc_pa", "trim_ldo_fem", "trim_rf_bg",
                  "trim_auxadc_dcofst", "trim_auxadc_ratio", "trim_tsensor", "trim_ldo_sim"},
                 Kind::Bytes, m) {}
HwDCXOClass::HwDCXOClass(const std::string& m) : FuseRecord("HwDCXOClass", {"trim_dcxo"}, Kind::Bytes, m) {}
HwPlatBitsClass::HwPlatBitsClass(const std::string& m)
    : FuseRecord("HwPlatBitsClass",
                 {"jtag_disable", "security_booten", "uartdbg_disable", "download_disable", "rom_resetflash",
                  "download_bootpin_dis", "rsv1", "rsv2"},
                 Kind::Bits, m) {}
// Twelve names for the twelve bytes at offset 104, the last ones covered by the digest.
EFuseBurnExist::EFuseBurnExist(const std::string& m)
    : FuseRecord("EFuseBurnExist",
                 {"bCtrlFlagBits", "bCtrlDisBits", "bHwTrimBytes", "bDCXO", "bHWPlatBits", "bHWPlatSpare", "bAES",
                  "bSwAppSpare", "bECDSAPubkey", "rsv0", "rsv1", "rsv2"},
                 Kind::Flags, m) {}

// ---- fuse image ----

Bytes LPCEFuseReadCell::to_bytes() const {
  support::ByteWriter w;
  w.u32(support::fit_u32(Reserved, "Reserved"));
  return w.take();
}

// ModName is declared before the records, so it is ready when they are built from it. The initial
// HashValue is 32 zero bytes, not the digest of the empty fields; UpdateHash has to run first if a
// matching one is needed.
LPCEFuseRWCell::LPCEFuseRWCell(const std::string& parent_mod_name)
    : ModName(parent_mod_name),
      tCtrlFlagBits(ModName),
      tCtrlDisBits(ModName),
      tHwTrim(ModName),
      tDCXO(ModName),
      tHWPlatBits(ModName),
      aHWPlatSpare(HwPlatSpareByteMaxSize, 0),
      aSwAppSpare(SwAppSpareByteMaxSize, 0),
      aECDSAPubkey(SwEcdsaByteMaxSize, 0),
      tEFuseBurnExist(ModName),
      HashValue(32, 0) {}

Bytes LPCEFuseRWCell::raw_bytes() const {
  support::ByteWriter w;
  // Cuts an array that is too long but does not pad a short one. The arrays must therefore hold
  // their full size: a 4-byte aHWPlatSpare would move everything behind it forward by one byte.
  auto head = [&w](const Bytes& b, size_t n) { w.bytes(std::span<const uint8_t>(b).first(std::min(n, b.size()))); };
  w.bytes(tCtrlFlagBits.to_bytes());
  w.bytes(tCtrlDisBits.to_bytes());
  w.bytes(tHwTrim.to_bytes());
  w.bytes(tDCXO.to_bytes());
  w.bytes(tHWPlatBits.to_bytes());
  head(aHWPlatSpare, HwPlatSpareByteMaxSize);
  head(aSwAppSpare, SwAppSpareByteMaxSize);
  head(aECDSAPubkey, SwEcdsaByteMaxSize);
  w.bytes(tEFuseBurnExist.to_bytes());
  return w.take();
}

Bytes LPCEFuseRWCell::to_bytes() const {
  Bytes out = raw_bytes();
  // Appends the digest as stored, without computing it; call UpdateHash after the last change to a
  // field.
  out.insert(out.end(), HashValue.begin(), HashValue.end());
  return out;
}

// raw_bytes leaves HashValue out, so repeating the call on unchanged fields gives the same digest.
void LPCEFuseRWCell::UpdateHash() { HashValue = support::sha256(raw_bytes()); }

void LPCEFuseRWCell::from_bytes(std::span<const uint8_t> data) {
  // Logging does not end the decoding. From 116 bytes on it completes, with HashValue holding
  // whatever follows; below that a later byte_at throws after earlier fields have been replaced.
  // Bytes beyond 148 are ignored.
  if (data.size() < static_cast<size_t>(EFuseReadRspCellLen)) {
    tLogMgr().ModLog(ModName)->logError(fmt("efuse data len %d, too short.", data.size()));
  }
  tCtrlFlagBits.from_value(byte_at(data, 0));
  tCtrlDisBits.from_value(byte_at(data, 1));
  tHwTrim.from_bytes(slice(data, 2, 15));
  tDCXO.from_value(byte_at(data, 17));
  tHWPlatBits.from_value(byte_at(data, 18));
  // Copies into owned storage, since the span belongs to the caller and may not outlive this call.
  auto take = [&data](size_t begin, size_t n) {
    auto s = slice(data, begin, n);
    return Bytes(s.begin(), s.end());
  };
  aHWPlatSpare = take(19, 5);
  aSwAppSpare = take(24, 16);
  aECDSAPubkey = take(40, 64);
  tEFuseBurnExist.from_bytes(slice(data, 104, 12));
  HashValue = take(116, 32);
}

void LPCEFuseRWCell::UpdateIndent(int depth) {
  IndDepth = depth;
  Indent = indent_of(depth);
}

void LPCEFuseRWCell::PrintObjVar(const std::string& name) const {
  const Bytes* b = nullptr;
  if (name == "aHWPlatSpare") b = &aHWPlatSpare;
  else if (name == "aSwAppSpare") b = &aSwAppSpare;
  else if (name == "aECDSAPubkey") b = &aECDSAPubkey;
  else if (name == "HashValue") b = &HashValue;
  // Just the four byte arrays and the depth can be printed by name here; the nested records print
  // themselves, and their names end in the AttributeError below.
  if (b) {
    dravic::PrintObjVar(ModName, Indent, name, FieldValue{*b});
  } else if (name == "IndDepth") {
    dravic::PrintObjVar(ModName, Indent, name, FieldValue{int64_t{IndDepth}});
  } else {
    throw support::AttributeError("'LPCEFuseRWCell' object has no attribute '" + name + "'");
  }
}

void LPCEFuseRWCell::DumpValue() {
  log_line(ModName, fmt("%s%s:", Indent, "LPCEFuseRWCell"));
  UpdateIndent(0);
  // Base pointers let five different record types share one loop. They print one level below depth
  // 0, whatever depth was set before, and the arrays and burn flags follow in image order.
  for (FuseRecord* r : std::initializer_list<FuseRecord*>{&tCtrlFlagBits, &tCtrlDisBits, &tHwTrim, &tDCXO,
                                                          &tHWPlatBits}) {
    r->UpdateIndent(IndDepth + 1);
    r->DumpValue();
  }
  PrintObjVar("aHWPlatSpare");
  PrintObjVar("aSwAppSpare");
  PrintObjVar("aECDSAPubkey");
  tEFuseBurnExist.UpdateIndent(IndDepth + 1);
  tEFuseBurnExist.DumpValue();
  PrintObjVar("HashValue");
}

int CheckEFuseReadRspCell(const std::string& mod_name, std::span<const uint8_t> data) {
  LPCEFuseRWCell cell(mod_name);
  cell.from_bytes(data);
  // Hashes the fields encoded again rather than the incoming bytes. The two agree because eight
  // named bits or whole bytes survive decoding and encoding unchanged. A cut-off digest differs in
  // length and so gives CmdParaError; data under 116 bytes throws in from_bytes instead.
  return cell.HashValue == support::sha256(cell.raw_bytes()) ? 0 : tessary::CmdParaError;
}

// ---- raw fuse-bit cells ----

RawFuseBitsCell::RawFuseBitsCell(std::string class_name, std::string mod_name)
    : ModName(std::move(mod_name)), class_name_(std::move(class_name)) {}

void RawFuseBitsCell::put_head(support::ByteWriter& w) const {
  // Also tests the data, which is not written here, so that callers may dereference
  // RawFuseBitsData once this has returned.
  if (!BitPos || !BitLen || !RawFuseBitsData) throw support::ValueError(class_name_ + ": field not set");
  w.u32(support::fit_u32(*BitPos, "BitPos"));
  w.u32(support::fit_u32(*BitLen, "BitLen"));
}

Bytes RawFuseBitsCell::fixed_area_bytes() const {
  support::ByteWriter w;
  put_head(w);
  w.fixed(*RawFuseBitsData, 128);
  return w.take();
}

void RawFuseBitsCell::from_bytes(std::span<const uint8_t> data) {
  // Little-endian, with absent bytes counting as zero: the two bytes 10 01 alone read as 0x110, or
  // 272. Each byte is widened before the shift, so a top byte of 0x80 or more does not turn the
  // value negative.
  auto le = [&data](size_t begin) {
    int64_t v = 0;
    auto s = slice(data, begin, 4);
    for (size_t i = 0; i < s.size(); ++i) v |= int64_t{s[i]} << (8 * i);
    return v;
  };
  BitPos = le(0);
  BitLen = le(4);
  // subspan(8) would be undefined on shorter data. In that case the data area ends up set but
  // empty, and its size is not compared with BitLen.
  auto rest = data.size() > 8 ? data.subspan(8) : std::span<const uint8_t>{};
  RawFuseBitsData = Bytes(rest.begin(), rest.end());
}

void RawFuseBitsCell::UpdateIndent(int depth) {
  IndDepth = depth;
  Indent = indent_of(depth);
}

// An unset field comes back as nullopt and is logged as failed, whereas an unknown name throws. It
// is virtual so that a derived cell can add names that PrintObjVar then finds.
std::optional<FieldValue> RawFuseBitsCell::field(const std::string& name) const {
  if (name == "BitPos") return BitPos ? std::optional<FieldValue>(*BitPos) : std::nullopt;
  if (name == "BitLen") return BitLen ? std::optional<FieldValue>(*BitLen) : std::nullopt;
  if (name == "RawFuseBitsData")
    return RawFuseBitsData ? std::optional<FieldValue>(*RawFuseBitsData) : std::nullopt;
  if (name == "IndDepth") return FieldValue{int64_t{IndDepth}};
  throw support::AttributeError("'" + class_name_ + "' object has no attribute '" + name + "'");
}

void RawFuseBitsCell::PrintObjVar(const std::string& name) const {
  dravic::PrintObjVar(ModName, Indent, name, field(name));
}

void RawFuseBitsCell::DumpValue() {
  log_line(ModName, fmt("%s:", class_name_));
  UpdateIndent(IndDepth + 1);
  PrintObjVar("BitPos");
  PrintObjVar("BitLen");
  if (!BitPos || !BitLen) throw support::TypeError("unsupported operand type(s) for %: 'NoneType' and 'int'");
  // Whole bytes are listed one per line: BitLen 24 gives indexes 0 to 2, counted from the start of
  // the data and not from BitPos. Anything unaligned is printed as one byte string.
  if (*BitPos % 8 == 0 && *BitLen % 8 == 0) {
    const int64_t byte_len = *BitLen >> 3;
    for (int64_t idx = 0; idx < byte_len; ++idx) {
      // Tested inside the loop, so a BitLen of 0 with no data prints nothing and does not throw.
      if (!RawFuseBitsData) throw support::TypeError("'NoneType' object is not subscriptable");
      log_line(ModName, fmt("%s[%d]: %.2x", Indent, idx, byte_at(*RawFuseBitsData, static_cast<size_t>(idx))));
    }
  } else {
    PrintObjVar("RawFuseBitsData");
  }
}

LPCRawFuseBitsCell_v0_deprecated::LPCRawFuseBitsCell_v0_deprecated(const std::string& m)
    : RawFuseBitsCell("LPCRawFuseBitsCell_v0_deprecated", m) {}
void LPCRawFuseBitsCell_v0_deprecated::Assign(int64_t p, int64_t l, Bytes d) {
  BitPos = p;
  BitLen = l;
  RawFuseBitsData = std::move(d);
}

LPCRawFuseBitsRdCell::LPCRawFuseBitsRdCell(const std::string& m) : RawFuseBitsCell("LPCRawFuseBitsRdCell", m) {}
void LPCRawFuseBitsRdCell::Assign(int64_t p, int64_t l, Bytes d) {
  BitPos = p;
  BitLen = l;
  RawFuseBitsData = std::move(d);
}

LPCRawFuseBitsWrCell::LPCRawFuseBitsWrCell(const std::string& m) : RawFuseBitsCell("LPCRawFuseBitsWrCell", m) {}
void LPCRawFuseBitsWrCell::Assign(int64_t p, int64_t l, Bytes d, int64_t crc) {
  BitPos = p;
  BitLen = l;
  RawFuseBitsData = std::move(d);
  Crc = crc;
}

Bytes LPCRawFuseBitsWrCell::to_bytes() const {
  support::ByteWriter w;
  put_head(w);
  if (!Crc) throw support::ValueError("LPCRawFuseBitsWrCell: Crc not set");
  // The data goes out at its own length, without the 128-byte area of the other two cells, and the
  // Crc follows directly behind it. The Crc is the value given to Assign; nothing here computes
  // it.
  w.bytes(*RawFuseBitsData);
  w.u32(support::fit_u32(*Crc, "Crc"));
  return w.take();
}

std::optional<FieldValue> LPCRawFuseBitsWrCell::field(const std::string& name) const {
  if (name == "Crc") return Crc ? std::optional<FieldValue>(*Crc) : std::nullopt;
  return RawFuseBitsCell::field(name);
}

}  // namespace dravic
