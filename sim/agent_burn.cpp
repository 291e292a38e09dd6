#include "sim/agent_burn.h"

#include "download/download_const.h"
#include "loader/lpc_cells.h"
#include "sim/store_file.h"
#include "support/digest.h"
#include "support/frame_check.h"
#include "support/pytext.h"

namespace sim {

using support::Bytes;
using support::py::fmt;

namespace {

// Result codes and status words the agent reports.
constexpr uint32_t kUnknownExtStorError = 0x3F;
constexpr uint32_t kCmdParaError = 0x82;
constexpr uint32_t kTurnSecDldEFuseChkError = 0x303;
constexpr uint32_t kBurnIncomplete = 0x5;
constexpr uint32_t kBurnOutside = 0x6;

constexpr int64_t kApBase = 0x800000;
constexpr int64_t kCpBase = 0x8800000;
constexpr int kCpFlashId = 0xE1;

Bytes le32(uint32_t v) {
  Bytes b(4);
  support::store_u32(b.data(), v);
  return b;
}

BurnAnswer ok(Bytes data = {}) { return BurnAnswer{false, 0, std::move(data)}; }
BurnAnswer refuse(uint32_t code) { return BurnAnswer{true, code, {}}; }

int64_t u32_at(const Bytes& d, size_t off) { return off + 4 <= d.size() ? int64_t{support::load_u32(d.data() + off)} : -1; }

// The storage name of an element: length byte at 1, 15 name bytes from 2.
std::string element_name(const Bytes& d) {
  if (d.size() < 17) return {};
  const size_t n = std::min<size_t>(d[1], 15);
  return std::string(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

AgentBurn::AgentBurn(Device& dev, StoreFile& ap, StoreFile& cp)
    : dev_(dev), ap_(ap), cp_(cp), fuses_(dev.opts().dir + "/efuse.bin", static_cast<uint8_t>(dev.opts().plat_bits)) {}

AgentBurn::~AgentBurn() = default;

void AgentBurn::start(Device& dev, uint32_t image_id, const std::string& what) {
  phase_ = Phase::Header;
  image_id_ = image_id;
  received_ = 0;
  status_ = kBurnIncomplete;
  dev.event(fmt("burn trigger %s id=0x%08x", what, image_id));
}

std::optional<uint32_t> AgentBurn::select() const {
  if (phase_ == Phase::Header) return download::TIMIDENTIFIER;
  if (phase_ == Phase::Body) return image_id_;
  return std::nullopt;
}

bool AgentBurn::on_block(Device& dev, uint32_t id, const Bytes& block) {
  if (phase_ == Phase::Header && id == download::TIMIDENTIFIER) {
    // The body descriptor at header byte 64: identifier, burn address, load address, size.
    const int64_t burn_addr = u32_at(block, 68);
    size_ = u32_at(block, 76);
    if (ext_) {
      target_ = ext_.get();
      offset_ = ext_offset_;
    } else if (storage_id_ == kCpFlashId) {
      target_ = &cp_;
      offset_ = burn_addr >= kCpBase ? burn_addr - kCpBase : burn_addr;
    } else {
      target_ = &ap_;
      offset_ = burn_addr >= kApBase ? burn_addr - kApBase : burn_addr;
    }
    dev.event(fmt("burn header addr=0x%x size=0x%x offset=0x%x", burn_addr, size_, offset_));
    phase_ = size_ > 0 && target_->fits(offset_, size_) ? Phase::Body : Phase::Done;
    if (phase_ == Phase::Done) status_ = kBurnOutside;
    return true;
  }
  if (phase_ == Phase::Body && id == image_id_) {
    const int64_t n = static_cast<int64_t>(block.size());
    if (!target_->fits(offset_ + received_, n)) {
      phase_ = Phase::Done;
      status_ = kBurnOutside;
      return true;
    }
    target_->write(offset_ + received_, block);
    received_ += n;
    if (received_ >= size_) {
      phase_ = Phase::Done;
      status_ = 0;
      dev.event(fmt("burn done 0x%x bytes", received_));
    }
    return true;
  }
  return false;
}

std::optional<BurnAnswer> AgentBurn::handle(Device& dev, const Request& req) {
  const Bytes& d = req.data;
  switch (req.cmd) {
    case osmund::LpcBurnOne: {
      if (d.size() != 4 && !(d.size() == 6 && d[4] == 1)) return refuse(kCmdParaError);
      ext_.reset();
      storage_id_ = d.size() == 6 ? d[5] : 0;
      start(dev, support::load_u32(d.data()), fmt("storage=0x%x", storage_id_));
      return ok();
    }
    case osmund::LpcGetBurnStatus: {
      uint32_t word = phase_ == Phase::Done ? status_ : kBurnIncomplete;
      if (dev.opts().burn_status) word = static_cast<uint32_t>(*dev.opts().burn_status);
      phase_ = Phase::Idle;
      ext_.reset();
      dev.event(fmt("burn status 0x%x", word));
      return ok(le32(word));
    }
    case osmund::LpcEFuseRead:
      if (d.size() != 4) return refuse(kCmdParaError);
      return ok(fuses_.image());
    case osmund::LpcEFuseBurn: {
      const uint32_t code = fuses_.burn_image(d);
      dev.event(fmt("efuse burn 0x%x", code));
      if (code) return refuse(code);
      return ok();
    }
    case osmund::LpcEFuseRawBitsRead: {
      const int64_t pos = u32_at(d, 0), len = u32_at(d, 4);
      if (d.size() != 136 || len <= 0 || len > 1024 || pos % 8 || len % 8) return refuse(kCmdParaError);
      Bytes r = Bytes(d.begin(), d.begin() + 8);
      const Bytes bits = fuses_.read_bits(pos, len);
      r.insert(r.end(), bits.begin(), bits.end());
      return ok(r);
    }
    case osmund::LpcEFuseRawBitsBurn: {
      const int64_t pos = u32_at(d, 0), len = u32_at(d, 4);
      if (len < 0) return refuse(kCmdParaError);
      const size_t n = static_cast<size_t>((len + 7) / 8);
      // The current form carries the bits and a CRC-32; the older one a
      // fixed 128-byte area and no check value.
      const bool current = d.size() == n + 12 &&
                           support::crc32(std::span<const uint8_t>(d.data(), 8 + n)) == support::load_u32(d.data() + 8 + n);
      const bool older = !current && d.size() == 136 && n <= 128;
      if (!current && !older) return refuse(kCmdParaError);
      const bool bit_mode = len <= 8 && n == 1;
      const bool byte_mode = pos % 8 == 0 && len % 8 == 0;
      if (!bit_mode && !byte_mode) return refuse(kCmdParaError);
      fuses_.burn_bits(pos, len, Bytes(d.begin() + 8, d.begin() + 8 + static_cast<std::ptrdiff_t>(n)));
      dev.event(fmt("efuse raw burn pos=%d len=%d", pos, len));
      return ok();
    }
    case osmund::LpcTransExtendCmd:
      return extended(dev, req);
    default:
      return std::nullopt;
  }
}

std::optional<BurnAnswer> AgentBurn::extended(Device& dev, const Request& req) {
  const Bytes& d = req.data;
  const int64_t cmd = u32_at(d, 0), len = u32_at(d, 4);
  if (len < 0 || d.size() != static_cast<size_t>(len) + 8) return refuse(kCmdParaError);
  const Bytes el(d.begin() + 8, d.end());
  const Options& o = dev.opts();
  auto ext_store = [&](const std::string& name) -> std::unique_ptr<StoreFile> {
    for (const auto& [n, size] : o.ext_storages)
      if (n == name) return std::make_unique<StoreFile>(o.dir + "/ext_" + n + ".bin", size);
    return nullptr;
  };
  switch (cmd) {
    case osmund::LpcETCSwtRstToPwDn:
      if (el.size() != 2 || el[0] != 1) return refuse(kCmdParaError);
      dev.event(fmt("terminal mode %d", el[1]));
      return ok();
    case osmund::LpcETCBurnExtImg: {
      if (el.size() != 33 || el[0] != 0x10) return refuse(kCmdParaError);
      auto store = ext_store(element_name(el));
      if (!store) return refuse(kUnknownExtStorError);
      const int64_t base = u32_at(el, 21), offst = u32_at(el, 25);
      ext_ = std::move(store);
      ext_offset_ = offst >= base ? offst - base : offst;
      storage_id_ = 0;
      start(dev, support::load_u32(el.data() + 17), "ext " + element_name(el));
      return ok();
    }
    case osmund::LpcETCErsExtFlh: {
      if (el.size() != 29 || el[0] != 0x12) return refuse(kCmdParaError);
      auto store = ext_store(element_name(el));
      if (!store) return refuse(kUnknownExtStorError);
      const int64_t off = u32_at(el, 21), size = u32_at(el, 25);
      if (!store->fits(off, size)) return refuse(kCmdParaError);
      store->write(off, Bytes(static_cast<size_t>(size), 0xFF));
      dev.event(fmt("ext erase %s 0x%x 0x%x", element_name(el), off, size));
      return ok();
    }
    case osmund::LpcETCRunTmCfg:
      dev.event(fmt("runtime config %s", support::to_hex(el)));
      return ok(le32(static_cast<uint32_t>(o.runtm_result)));
    case osmund::LpcETCTurnSecDld:
      if (el.size() != 32) return refuse(kCmdParaError);
      if (!fuses_.security_enabled()) return refuse(kTurnSecDldEFuseChkError);
      dev.event(fmt("turn sec dld %02x %02x %02x %02x", el[0], el[1], el[2], el[3]));
      return ok();
    default:
      return std::nullopt;
  }
}

}  // namespace sim
