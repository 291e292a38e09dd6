/*
 * Converts package headers, parameters, image records and partition tables to and from fixed-width
 * bytes. Encoders append fields in stored order and decoders read them back at absolute offsets,
 * so a change of width or order must be made on both sides. Decoders check neither length nor
 * magic: the caller passes a pointer to a full record and judges the values.
 */
#include "packer/pkg_byte_records.h"

#include <cstring>

namespace brenko {

using support::ByteWriter;
using support::load_u16;
using support::load_u32;
using support::store_u16;
using support::store_u32;

namespace {
// Clearing the whole field first keeps bytes of a longer old text from surviving. Text of width
// bytes or more is cut and leaves no terminating zero.
void PutText(uint8_t* p, size_t width, const std::string& s) {
  std::memset(p, 0, width);
  std::memcpy(p, s.data(), s.size() < width ? s.size() : width);
}
}  // namespace

Bytes BinPkgHeader::encode() const {
  ByteWriter w(kPkgHeaderSize);
  w.fixed(support::to_bytes(version), 8).u32(magic).u32(time).u32(image_count);
  w.fixed(support::to_bytes(hash_algorithm), 8).u16(param_count).u16(param_size).u32(sec_boot).zeros(16);
  return w.take();
}

BinPkgHeader BinPkgHeader::decode(const uint8_t* p) {
  BinPkgHeader h;
  h.version = FieldText(p, 8);
  h.magic = load_u32(p + 8);
  h.time = load_u32(p + 12);
  h.image_count = load_u32(p + 16);
  h.hash_algorithm = FieldText(p + 20, 8);
  h.param_count = load_u16(p + 28);
  h.param_size = load_u16(p + 30);
  h.sec_boot = load_u32(p + 32);
  return h;
}

uint16_t PkgParamRecord::type() const { return load_u16(raw); }
std::string PkgParamRecord::name() const { return FieldText(raw + 4, 64); }
uint32_t PkgParamRecord::number() const { return load_u32(raw + 68); }
std::string PkgParamRecord::text() const { return FieldText(raw + 68, 72); }
std::string PkgParamRecord::name2() const { return FieldText(raw + 72, 64); }
uint32_t PkgParamRecord::number2() const { return load_u32(raw + 136); }
void PkgParamRecord::set_type(uint16_t t) { store_u16(raw, t); }
void PkgParamRecord::set_name(const std::string& n) { PutText(raw + 4, 64, n); }
void PkgParamRecord::set_number(uint32_t v) { store_u32(raw + 68, v); }
// The value field covers offsets 68 to 139, which number, name2 and number2 share, so setting text
// wipes all three.
void PkgParamRecord::set_text(const std::string& t) { PutText(raw + 68, 72, t); }
void PkgParamRecord::set_name2(const std::string& n) { PutText(raw + 72, 64, n); }
void PkgParamRecord::set_number2(uint32_t v) { store_u32(raw + 136, v); }

Bytes PkgImageRecord::encode() const {
  ByteWriter w(kImageRecordSize);
  w.fixed(support::to_bytes(name), 64).u32(addr).u32(flashsize).u32(offset).u32(size);
  w.fixed(support::to_bytes(hash), 256).fixed(support::to_bytes(type), 16).zeros(12);
  return w.take();
}

PkgImageRecord PkgImageRecord::decode(const uint8_t* p) {
  PkgImageRecord r;
  r.name = FieldText(p, 64);
  r.addr = load_u32(p + 64);
  r.flashsize = load_u32(p + 68);
  r.offset = load_u32(p + 72);
  r.size = load_u32(p + 76);
  r.hash = FieldText(p + 80, 256);
  r.type = FieldText(p + 336, 16);
  return r;
}

// The word at 68 is skipped, and flashsize and offset stay 0. Hash and type start 4 bytes earlier
// than in decode.
PkgImageRecord PkgImageRecord::decode_legacy(const uint8_t* p) {
  PkgImageRecord r;
  r.name = FieldText(p, 64);
  r.addr = load_u32(p + 64);
  r.size = load_u32(p + 72);
  r.hash = FieldText(p + 76, 256);
  r.type = FieldText(p + 332, 20);
  return r;
}

// Writes count as it stands, so it must already equal rows.size() when encode_rows supplies the
// rows.
Bytes PartitionTable::encode_head() const {
  ByteWriter w(kPartitionHeadSize);
  w.u32(magic).u32(loadAddr).u32(loadSize).u32(reserved).u32(count);
  return w.take();
}

Bytes PartitionTable::encode_rows() const {
  ByteWriter w(rows.size() * kPartitionRowSize);
  for (const auto& r : rows) {
    w.u32(r.address).u32(r.length).u8(r.attribute).u8(r.valid).u8(r.reserved[0]).u8(r.reserved[1]);
  }
  return w.take();
}

void PartitionTable::decode_head(const uint8_t* p) {
  magic = load_u32(p);
  loadAddr = load_u32(p + 4);
  loadSize = load_u32(p + 8);
  reserved = load_u32(p + 12);
  count = load_u32(p + 16);
}

PartitionRow PartitionTable::decode_row(const uint8_t* p) {
  PartitionRow r;
  r.address = load_u32(p);
  r.length = load_u32(p + 4);
  r.attribute = p[8];
  r.valid = p[9];
  r.reserved[0] = p[10];
  r.reserved[1] = p[11];
  return r;
}

// The product is taken in 64 bits, so large header values cannot wrap. With 40-byte entries,
// string table index 20 and table offset 4096, the result is 40 * 21 + 4096 = 4936.
uint64_t ElfSectionHeaderEnd(const uint8_t* eh) {
  return static_cast<uint64_t>(load_u16(eh + 46)) * (load_u16(eh + 50) + 1u) + load_u32(eh + 32);
}

// Stops at count or at the last whole record, whichever comes first: count 3 with a 300-byte block
// gives two records, as the third would need 420 bytes.
std::vector<PkgParamRecord> SplitParams(const Bytes& block, uint16_t count) {
  std::vector<PkgParamRecord> out;
  for (size_t i = 0; i < count && (i + 1) * kParamRecordSize <= block.size(); ++i) {
    PkgParamRecord r;
    std::memcpy(r.raw, block.data() + i * kParamRecordSize, kParamRecordSize);
    out.push_back(r);
  }
  return out;
}

}  // namespace brenko
