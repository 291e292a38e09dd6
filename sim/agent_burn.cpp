/*
 * Simulates the agent's burn commands as a state machine: a trigger, a header block, body pieces,
 * then a status query. start() arms a round, select() names the identifier to transfer next,
 * on_block() writes the pieces to the chosen storage, and the query reports the outcome and ends
 * the round. Fuse commands and the external erase act at once and leave the phase alone. An empty
 * answer from handle(), or false from on_block(), leaves the request or block to the caller.
 */
#include "sim/agent_burn.h"

#include "sim/codes.h"
#include "sim/store_file.h"
#include "support/digest.h"
#include "support/frame_check.h"
#include "support/pytext.h"

namespace sim {

using support::Bytes;
using support::py::fmt;
constexpr auto hex = Transcript::hex;

namespace {

// Burn status words the agent reports.
constexpr uint32_t kBurnIncomplete = 0x5;
constexpr uint32_t kBurnOutside = 0x6;
constexpr uint32_t kBurnStoreFailed = 0x7;  // the storage's file could not be written

constexpr int64_t kApBase = 0x800000;
constexpr int kCpFlashId = 0xE1;

BurnAnswer ok(Bytes data = {}) { return BurnAnswer{false, 0, std::move(data)}; }
BurnAnswer refuse(uint32_t code) { return BurnAnswer{true, code, {}}; }

// The result is wider than the word so that -1 can mean "not there" while 0xFFFFFFFF stays a valid
// value.
int64_t u32_at(const Bytes& d, size_t off) { return off + 4 <= d.size() ? int64_t{support::load_u32(d.data() + off)} : -1; }

// The storage name of an element: length byte at 1, 15 name bytes from 2.
std::string element_name(const Bytes& d) {
  if (d.size() < 17) return {};
  // A length byte above 15 is cut to the name field, so the copy never passes byte 17, the size
  // checked above.
  const size_t n = std::min<size_t>(d[1], 15);
  return std::string(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

AgentBurn::AgentBurn(Device& dev, StoreFile& ap, StoreFile& cp)
    : dev_(dev), ap_(ap), cp_(cp), fuses_(dev.opts().dir + "/efuse.bin", static_cast<uint8_t>(dev.opts().plat_bits)) {}

AgentBurn::~AgentBurn() = default;

// Works from any phase, so a trigger in the middle of a transfer abandons it. The caller settles
// `ext_` or `storage_id_` around this call; the target itself is picked when the header arrives.
void AgentBurn::start(Device& dev, uint32_t image_id, const std::string& what) {
  phase_ = Phase::Header;
  image_id_ = image_id;
  received_ = 0;
  status_ = kBurnIncomplete;
  dev.event(fmt("burn trigger %s id=0x%08x", what, image_id));
}

std::optional<uint32_t> AgentBurn::select() const {
  if (phase_ == Phase::Header) return rom::TIMIDENTIFIER;
  // Discard still asks for the body, so that the host's transfer can run although nothing will be
  // written.
  if (phase_ == Phase::Body || phase_ == Phase::Discard) return image_id_;
  return std::nullopt;
}

bool AgentBurn::on_block(Device& dev, uint32_t id, const Bytes& block) {
  if (phase_ == Phase::Header && id == rom::TIMIDENTIFIER) {
    // The body descriptor at header byte 64: identifier, burn address, load address, size.
    const int64_t burn_addr = u32_at(block, 68);
    // A header too short for this word gives -1, which the size test below turns into an outside
    // burn.
    size_ = u32_at(block, 76);
    if (ext_) {
      // Borrowed from `ext_`, which therefore must not be released in the Body phase; the commands
      // that drop or replace it also leave that phase. The header's address is not used here, the
      // offset came with the trigger.
      target_ = ext_.get();
      offset_ = ext_offset_;
    } else if (storage_id_ == kCpFlashId) {
      target_ = &cp_;
      target_name_ = "cp_flash";
      const int64_t cp_base = dev.opts().cp_flash_base;
      offset_ = burn_addr >= cp_base ? burn_addr - cp_base : burn_addr;
    } else {
      target_ = &ap_;
      target_name_ = "ap_flash";
      // The address may be absolute or already relative: 0x810000 becomes offset 0x10000, and a
      // plain 0x10000 is below the base and stays as it is.
      offset_ = burn_addr >= kApBase ? burn_addr - kApBase : burn_addr;
    }
    dev.event(fmt("burn header addr=0x%x size=0x%x offset=0x%x", burn_addr, size_, offset_));
    dev.transcript().record("header", {{"id", hex(u32_at(block, 64))}, {"addr", hex(burn_addr)}, {"size", hex(size_)}});
    // Must precede the check: outside() moves on to Discard, and setting Body afterwards would
    // undo that.
    phase_ = Phase::Body;
    if (size_ <= 0 || !target_->fits(offset_, size_)) outside(dev);
    return true;
  }
  // The status was set by outside(); this block is taken unwritten and ends the round.
  if (phase_ == Phase::Discard && id == image_id_) {
    phase_ = Phase::Done;
    return true;
  }
  if (phase_ == Phase::Body && id == image_id_) {
    const int64_t n = static_cast<int64_t>(block.size());
    // Checked again for each piece, because the body may bring more bytes than the header
    // announced.
    if (!target_->fits(offset_ + received_, n)) {
      outside(dev);
      // Replaces the Discard just set by outside(), since the offending block is already consumed.
      // The status stays kBurnOutside.
      phase_ = Phase::Done;
      return true;
    }
    // Pieces written before a failure stay in the storage. `received_` has not moved yet, so the
    // offset reported is that of the failed piece.
    if (!target_->write(offset_ + received_, block)) {
      phase_ = Phase::Done;
      status_ = kBurnStoreFailed;
      dev.event(fmt("burn store failed at offset 0x%x", offset_ + received_));
      dev.transcript().record("store_failed", {{"id", hex(image_id_)}, {"storage", target_name_},
                                               {"offset", hex(offset_ + received_)}});
      return true;
    }
    received_ += n;
    // With a size of 0x1800, a first piece of 0x1000 leaves the phase at Body and the status
    // incomplete; a second of 0x800 completes it. A last piece that overshoots the size is written
    // whole.
    if (received_ >= size_) {
      phase_ = Phase::Done;
      status_ = 0;
      dev.event(fmt("burn done 0x%x bytes", received_));
      dev.transcript().record("burned", {{"id", hex(image_id_)}, {"storage", target_name_}, {"offset", hex(offset_)},
                                         {"size", hex(received_)}});
    }
    return true;
  }
  return false;
}

void AgentBurn::outside(Device& dev) {
  phase_ = Phase::Discard;
  status_ = kBurnOutside;
  dev.transcript().record("outside", {{"id", hex(image_id_)}, {"storage", target_name_}, {"offset", hex(offset_)},
                                      {"size", hex(size_)}});
}

std::optional<BurnAnswer> AgentBurn::handle(Device& dev, const Request& req) {
  const Bytes& d = req.data;
  switch (req.cmd) {
    case lpc::LpcBurnOne: {
      // Either the identifier alone, or the identifier, a byte that must be 1 and the storage
      // number. The short form means storage 0, which on_block() maps to `ap_`.
      if (d.size() != 4 && !(d.size() == 6 && d[4] == 1)) return refuse(static_cast<uint32_t>(result::CmdParaError));
      ext_.reset();
      storage_id_ = d.size() == 6 ? d[5] : 0;
      start(dev, support::load_u32(d.data()), fmt("storage=0x%x", storage_id_));
      dev.transcript().record("trigger", {{"kind", d.size() == 6 ? "storage" : "plain"},
                                          {"id", hex(image_id_)}, {"storage", hex(storage_id_)}});
      return ok();
    }
    case lpc::LpcGetBurnStatus: {
      uint32_t word = phase_ == Phase::Done ? status_ : kBurnIncomplete;
      // Configured words replace the real outcome: first the general one, then one listed for this
      // image, which wins.
      if (dev.opts().burn_status) word = static_cast<uint32_t>(*dev.opts().burn_status);
      for (const auto& [id, w] : dev.opts().burn_status_for)
        if (id == image_id_) word = static_cast<uint32_t>(w);
      // Asking before the body is complete gives the round up; blocks that still arrive are no
      // longer taken by on_block().
      if (phase_ != Phase::Done) phase_ = Phase::Idle;  // a repeated query after a lost answer gets the same word
      ext_.reset();
      dev.event(fmt("burn status 0x%x", word));
      dev.transcript().record("status", {{"id", hex(image_id_)}, {"word", hex(word)}});
      return ok(support::le32(word));
    }
    case lpc::LpcEFuseRead:
      if (d.size() != 4) return refuse(static_cast<uint32_t>(result::CmdParaError));
      dev.transcript().record("efuse_read");
      return ok(fuses_.image());
    case lpc::LpcEFuseBurn: {
      const uint32_t code = fuses_.burn_image(d);
      dev.event(fmt("efuse burn 0x%x", code));
      dev.transcript().record("efuse_burn", {{"code", hex(code)}});
      // The failure code itself goes out in the refusal, after the attempt has been recorded.
      if (code) return refuse(code);
      return ok();
    }
    case lpc::LpcEFuseRawBitsRead: {
      const int64_t pos = u32_at(d, 0), len = u32_at(d, 4);
      // The request's data area is always 128 bytes; the bits read go back
      // after position and length in one reply, whose length field is a byte.
      const int64_t most = (0xFF - 8) * 8;
      // The limit comes to 247 bytes, or 1976 bits. Position and length must both be whole bytes.
      if (d.size() != 136 || len <= 0 || len > most || pos % 8 || len % 8)
        return refuse(static_cast<uint32_t>(result::CmdParaError));
      Bytes r = Bytes(d.begin(), d.begin() + 8);
      const Bytes bits = fuses_.read_bits(pos, len);
      dev.transcript().record("raw_read", {{"pos", hex(pos)}, {"len", hex(len)}});
      r.insert(r.end(), bits.begin(), bits.end());
      return ok(r);
    }
    case lpc::LpcEFuseRawBitsBurn: {
      const int64_t pos = u32_at(d, 0), len = u32_at(d, 4);
      // Negative only when the request is too short to hold the length word.
      if (len < 0) return refuse(static_cast<uint32_t>(result::CmdParaError));
      // Rounds up to whole bytes: 12 bits take 2.
      const size_t n = static_cast<size_t>((len + 7) / 8);
      // The current form carries the bits and a CRC-32; the older one a
      // fixed 128-byte area and no check value.
      const bool current = d.size() == n + 12 &&
                           support::crc32(std::span<const uint8_t>(d.data(), 8 + n)) == support::load_u32(d.data() + 8 + n);
      // At n = 124 both forms are 136 bytes long, and the CRC decides which one applies.
      const bool older = !current && d.size() == 136 && n <= 128;
      if (!current && !older) return refuse(static_cast<uint32_t>(result::CmdParaError));
      // Up to 8 bits may start anywhere; longer runs must be byte-aligned. Position 13 with length
      // 3 passes, position 16 with length 32 passes, position 13 with length 16 is refused.
      const bool bit_mode = len <= 8 && n == 1;
      const bool byte_mode = pos % 8 == 0 && len % 8 == 0;
      if (!bit_mode && !byte_mode) return refuse(static_cast<uint32_t>(result::CmdParaError));
      const uint32_t code = fuses_.burn_bits(pos, len, Bytes(d.begin() + 8, d.begin() + 8 + static_cast<std::ptrdiff_t>(n)));
      dev.event(fmt("efuse raw burn pos=%d len=%d code=0x%x", pos, len, code));
      dev.transcript().record("raw_burn", {{"pos", hex(pos)}, {"len", hex(len)}, {"code", hex(code)}});
      if (code) return refuse(code);
      return ok();
    }
    case lpc::LpcTransExtendCmd:
      return extended(dev, req);
    default:
      return std::nullopt;
  }
}

std::optional<BurnAnswer> AgentBurn::extended(Device& dev, const Request& req) {
  const Bytes& d = req.data;
  const int64_t cmd = u32_at(d, 0), len = u32_at(d, 4);
  // A missing length word reads as -1 and is refused first, so the element copied below starts
  // inside the data and has exactly `len` bytes.
  if (len < 0 || d.size() != static_cast<size_t>(len) + 8) return refuse(static_cast<uint32_t>(result::CmdParaError));
  const Bytes el(d.begin() + 8, d.end());
  const Options& o = dev.opts();
  auto ext_store = [&](const std::string& name) -> std::unique_ptr<StoreFile> {
    for (const auto& [n, size] : o.ext_storages)
      if (n == name) return std::make_unique<StoreFile>(o.dir + "/ext_" + n + ".bin", size);
    return nullptr;
  };
  switch (cmd) {
    case lpc::LpcETCSwtRstToPwDn:
      if (el.size() != 2 || el[0] != 1) return refuse(static_cast<uint32_t>(result::CmdParaError));
      dev.event(fmt("terminal mode %d", el[1]));
      dev.transcript().record("termode", {{"mode", hex(el[1])}});
      return ok();
    case lpc::LpcETCBurnExtImg: {
      // The exact size keeps the fixed fields in range: name from 1, identifier at 17, base at 21,
      // offset at 25, size at 29. Base and size are only recorded; the header's size governs the
      // burn.
      if (el.size() != 33 || el[0] != 0x10) return refuse(static_cast<uint32_t>(result::CmdParaError));
      auto store = ext_store(element_name(el));
      if (!store) return refuse(static_cast<uint32_t>(result::UnknownExtStorError));
      const int64_t base = u32_at(el, 21), offst = u32_at(el, 25);
      // State changes only after the checks, so a refused request leaves a running round as it
      // was.
      ext_ = std::move(store);
      ext_offset_ = offst;  // the element carries the offset within the storage beside its base
      storage_id_ = 0;
      // on_block() names just the two built-in storages, so an external one gets its name here.
      target_name_ = element_name(el);
      start(dev, support::load_u32(el.data() + 17), "ext " + element_name(el));
      dev.transcript().record("trigger", {{"kind", "ext"}, {"id", hex(image_id_)}, {"storage", target_name_},
                                          {"base", hex(base)}, {"offset", hex(offst)}, {"size", hex(u32_at(el, 29))}});
      return ok();
    }
    case lpc::LpcETCErsExtFlh: {
      if (el.size() != 29 || el[0] != 0x12) return refuse(static_cast<uint32_t>(result::CmdParaError));
      auto store = ext_store(element_name(el));
      if (!store) return refuse(static_cast<uint32_t>(result::UnknownExtStorError));
      const int64_t off = u32_at(el, 21), size = u32_at(el, 25);
      // Comes before the write because the fill buffer is as long as the requested size, which may
      // be anything up to 32 bits.
      if (!store->fits(off, size)) return refuse(static_cast<uint32_t>(result::CmdParaError));
      if (!store->write(off, Bytes(static_cast<size_t>(size), 0xFF)))
        return refuse(static_cast<uint32_t>(result::StoreWriteError));
      dev.event(fmt("ext erase %s 0x%x 0x%x", element_name(el), off, size));
      dev.transcript().record("ext_erase", {{"storage", element_name(el)}, {"offset", hex(off)}, {"size", hex(size)}});
      return ok();
    }
    case lpc::LpcETCRunTmCfg:
      dev.event(fmt("runtime config %s", support::to_hex(el)));
      dev.transcript().record("runtm", {{"data", support::to_hex(el)}});
      // The command succeeds in any case; the configured result travels as the answer's data.
      return ok(support::le32(static_cast<uint32_t>(o.runtm_result)));
    case lpc::LpcETCTurnSecDld:
      if (el.size() != 32) return refuse(static_cast<uint32_t>(result::CmdParaError));
      // Refused unless the simulated fuses have security enabled.
      if (!fuses_.security_enabled()) return refuse(static_cast<uint32_t>(result::LPCTurnSecDldEFuseChkError));
      dev.event(fmt("turn sec dld %02x %02x %02x %02x", el[0], el[1], el[2], el[3]));
      dev.transcript().record("turn_secdld", {{"cfg", hex(el[0])}});
      return ok();
    default:
      return std::nullopt;
  }
}

}  // namespace sim
