/*
 * Plays the loader side of the agent: a frame is claimed by its identifier pair, dispatched on its
 * command byte and answered with a frame that ends in a CRC. handle passes a claimed frame to
 * on_command, which works on the flash files and the options or hands the command to AgentBurn.
 * Each answer is built once in compose, where a scripted fault is taken and applied, and leaves
 * through Device::emit. The pair learnt in the secure negotiation is kept, and later frames are
 * judged by it.
 */
#include "sim/agent_lpc.h"

#include "sim/agent_burn.h"
#include "sim/store_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "sim/codes.h"
#include "support/files.h"
#include "support/frame_check.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace sim {

using support::Bytes;
using support::py::fmt;
constexpr auto hex = Transcript::hex;

namespace {

constexpr int64_t kApBase = 0x800000;
constexpr int64_t kChipInfoAddr = 0xE0000000;

// A resolved flash range. The store is borrowed from the agent, and the offset counts from the
// start of its file.
struct Window {
  StoreFile* store;
  int64_t offset;
};

}  // namespace

LpcAgent::LpcAgent(Device& dev) : dev_(dev) {}

// The flash files are made on first use, not when the agent starts.
void LpcAgent::open_stores() {
  // ap_ stands for all three members, which are created together here.
  if (ap_) return;
  const Options& o = dev_.opts();
  ap_ = std::make_unique<StoreFile>(o.dir + "/ap_flash.bin", o.ap_flash_size);
  cp_ = std::make_unique<StoreFile>(o.dir + "/cp_flash.bin", o.cp_flash_size);
  // AgentBurn keeps references to both stores, so it is built after them; being declared after
  // them, it is also destroyed first.
  burn_ = std::make_unique<AgentBurn>(dev_, *ap_, *cp_);
}

AgentBurn& LpcAgent::burn() {
  open_stores();
  return *burn_;
}

// Defined here because the unique_ptr members need the complete StoreFile and AgentBurn types to
// delete them.
LpcAgent::~LpcAgent() = default;

bool LpcAgent::lpc_pair(const Request& req) const {
  // The plain pair matches on a secure link too, so that handle can refuse it with a code instead
  // of leaving the frame unclaimed.
  if (req.cid == lpc::LPC_ORG_CIDV && req.ncid == lpc::LPC_ORG_NCIDV) return true;
  return secure_ && req.cid == sec_cid_ && req.ncid == sec_ncid_;
}

void LpcAgent::answer(Device& dev, const Request& req, uint8_t status, const Bytes& data, bool block) {
  send(dev, req, status, data, block);
}

LpcAgent::Outgoing LpcAgent::compose(Device& dev, const Request& req, uint8_t status, const Bytes& data_in, bool block) {
  // Taking a fault advances its counters, so compose must run exactly once for each answer.
  const Fault* f = dev.take_fault(fmt("0x%02x", req.cmd));
  const std::string kind = f ? f->kind : "";
  AnswerFields a{req.cmd, req.seq, req.cid, req.ncid, status, data_in};
  if (f) apply_field_fault(*f, a);
  // With these kinds the length byte comes from the data, low eight bits only: 4 for a refusal
  // code, 0 for half of a 0x10000-byte block.
  if (kind == "nack" || kind == "badlen") block = false;
  // The fuse image's digest no longer matches its fields.
  if (kind == "badsum" && req.cmd == lpc::LpcEFuseRead && !a.data.empty()) a.data.back() ^= 0x01;
  // Tests the status after the fault was applied, so real refusals and scripted ones are both
  // recorded.
  if (a.status == lpc::NACK && a.data.size() >= 4)
    dev.transcript().record("nack", {{"cmd", hex(req.cmd)}, {"code", hex(support::load_u32(a.data.data()))}});
  // A block answer holds 0x10000 bytes, which one length byte cannot express, so the marker 0xFA
  // stands for it. A refused block read shows its real size.
  const uint8_t len = block && a.status == 0 ? lpc::FlhBlkRdRspFakeLen : static_cast<uint8_t>(a.data.size());
  const uint8_t head[] = {a.cmd, a.seq, a.cid, a.ncid, a.status, len};
  Bytes out(sizeof head + a.data.size());
  std::copy(std::begin(head), std::end(head), out.begin());
  std::copy(a.data.begin(), a.data.end(), out.begin() + sizeof head);
  uint32_t crc = support::crc32(out);
  if (kind == "corrupt") crc ^= 1;
  const Bytes c = support::le32(crc);
  out.insert(out.end(), c.begin(), c.end());
  // A setbyte fault is not a spoiling kind: its changed data is returned, and the caller sees what
  // the host will receive.
  if (spoils_answer(kind) || a.status != 0) return {std::move(out), std::nullopt, f};
  return {std::move(out), std::move(a.data), f};
}

std::optional<Bytes> LpcAgent::send(Device& dev, const Request& req, uint8_t status, const Bytes& data, bool block) {
  Outgoing o = compose(dev, req, status, data, block);
  // The fault travels on with the frame because kinds such as silence, late and split act only
  // while it is being written.
  dev.emit(std::move(o.frame), o.fault);
  return o.data;
}

void LpcAgent::nack(Device& dev, const Request& req, uint32_t code) {
  dev.event(fmt("lpc nack 0x%x", code));
  answer(dev, req, lpc::NACK, support::le32(code));
}

bool LpcAgent::refuse(Device& dev, const Request& req) {
  // A spoiled pair byte still names the loader when the other byte does.
  const bool lpc = lpc_pair(req) || (req.cid == 0xFF && (req.ncid == lpc::LPC_ORG_NCIDV || req.ncid == sec_ncid_));
  if (!lpc) return false;
  nack(dev, req, static_cast<uint32_t>(req.error));
  return true;
}

bool LpcAgent::handle(Device& dev, const Request& req) {
  if (!lpc_pair(req)) return false;
  // After a secure answer only the negotiated pair is accepted (the negotiation
  // itself always travels on the plain pair).
  const bool plain = req.cid == lpc::LPC_ORG_CIDV && req.ncid == lpc::LPC_ORG_NCIDV;
  if (secure_ && plain && req.cmd != lpc::LpcBl1SecDldCtxNego) {
    nack(dev, req, static_cast<uint32_t>(result::CommandIDError));
    return true;
  }
  on_command(dev, req);
  return true;
}

void LpcAgent::on_command(Device& dev, const Request& req) {
  const Options& o = dev.opts();
  open_stores();
  StoreFile* ap = ap_.get();
  StoreFile* cp = cp_.get();
  // Maps an address range to a flash file, or to nothing when neither holds all of it. The AP
  // flash is tried first and wins where both would match: 0x801000 gives AP offset 0x1000.
  auto window = [&](int64_t addr, int64_t len) -> std::optional<Window> {
    if (addr >= kApBase && ap->fits(addr - kApBase, len)) return Window{ap, addr - kApBase};
    const int64_t cp_base = o.cp_flash_base;
    if (addr >= cp_base && cp->fits(addr - cp_base, len)) return Window{cp, addr - cp_base};
    return std::nullopt;
  };
  // Opens a configured external storage by name, for the length of one command; the caller owns
  // it. An unknown name gives null.
  auto ext_store = [&](const std::string& name) -> std::unique_ptr<StoreFile> {
    for (const auto& [n, size] : o.ext_storages)
      if (n == name) return std::make_unique<StoreFile>(o.dir + "/ext_" + n + ".bin", size);
    return nullptr;
  };
  const Bytes& d = req.data;
  // Reads a field least significant byte first. Data too short gives -1, which the 64-bit result
  // keeps apart from a real 0xFFFFFFFF.
  auto u32 = [&d](size_t off) { return off + 4 <= d.size() ? int64_t{support::load_u32(d.data() + off)} : -1; };

  switch (req.cmd) {
    case lpc::LpcFlashErase: {
      const int64_t len = u32(0), addr = u32(4);
      auto w = window(addr, len);
      if (!w) return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      // Erased flash reads as 0xFF, so erasing is a write of that value over the range.
      if (!w->store->write(w->offset, Bytes(static_cast<size_t>(len), 0xFF)))
        return nack(dev, req, static_cast<uint32_t>(result::StoreWriteError));
      dev.event(fmt("erase 0x%x 0x%x", addr, len));
      dev.transcript().record("erase", {{"addr", hex(addr)}, {"len", hex(len)}});
      return answer(dev, req, 0, {});
    }
    case lpc::LpcMemWrite: {
      const int64_t len = u32(0), addr = u32(4);
      // Length and address take the first 8 bytes, so a length of 4 needs 12 bytes of data. The
      // check also keeps begin() + 8 within the data.
      if (len < 0 || d.size() != static_cast<size_t>(len) + 8) return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      Bytes payload(d.begin() + 8, d.end());
      dev.transcript().record("mem_write", {{"addr", hex(addr)}, {"len", hex(len)}});
      // Flash ranges go to their store. Otherwise an address with top byte 0xFF, or a range ending
      // at or below 0x800000, is kept in a file named after the address, which a later write there
      // replaces; the rest is refused.
      if (auto w = window(addr, len)) {
        if (!w->store->write(w->offset, payload)) return nack(dev, req, static_cast<uint32_t>(result::StoreWriteError));
      } else if ((addr & 0xFF000000) == 0xFF000000 || addr + len <= kApBase) dev.store(fmt("mem_%x.bin", addr), payload, false);
      else return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      return answer(dev, req, 0, {});
    }
    case lpc::LpcMemRead: {
      const int64_t len = u32(0), addr = u32(4);
      // The answer has a one-byte length, hence the limit of 255. A missing length field is -1 and
      // is refused here as well.
      if (len < 0 || len > 0xFF) return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      dev.transcript().record("mem_read", {{"addr", hex(addr)}, {"len", hex(len)}});
      // Only this address with a length of exactly 32 yields the record: a name at offset 0, the
      // variant number at 16, zeros elsewhere.
      if (addr == kChipInfoAddr && len == 32) {
        Bytes rec(32, 0);
        std::copy_n("qv305m2", 7, rec.begin());
        support::store_u32(rec.data() + 16, static_cast<uint32_t>(o.chip_variant));
        return answer(dev, req, 0, rec);
      }
      if (auto w = window(addr, len)) return answer(dev, req, 0, w->store->read(w->offset, len));
      // Addresses outside the flash read as their own low byte, so the data shows where it came
      // from: 4 bytes at 0x1FE give FE FF 00 01.
      Bytes pattern(static_cast<size_t>(len));
      for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>((addr + static_cast<int64_t>(i)) & 0xFF);
      return answer(dev, req, 0, pattern);
    }
    case lpc::LpcFlhBlkRead: {
      const int64_t off = u32(4);
      // Without a storage element the id stays 0, which selects no store and is refused below.
      const int stor = d.size() >= 10 && d[8] == 1 ? d[9] : 0;
      std::unique_ptr<StoreFile> ext;
      StoreFile* s = stor == 0xE0 ? ap : stor == 0xE1 ? cp : nullptr;
      if (stor == 0xEF) {
        if (d.size() < 30 || d[10] != 2) return nack(dev, req, static_cast<uint32_t>(result::UnknownExtStorError));
        // The name starts at byte 15 and is capped at 15 characters, so it ends at byte 30 at
        // most, the size checked above.
        const size_t n = std::min<size_t>(d[14], 15);
        ext = ext_store(std::string(d.begin() + 15, d.begin() + 15 + static_cast<std::ptrdiff_t>(n)));
        if (!ext) return nack(dev, req, static_cast<uint32_t>(result::UnknownExtStorError));
        s = ext.get();
      }
      if (!s || off < 0 || off >= s->size()) return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      dev.transcript().record("block_read", {{"storage", hex(stor)}, {"offset", hex(off)}});
      // The host expects a full block whatever is left in the store. With 0x8000 bytes left, those
      // are read and 0x8000 bytes of 0xFF are added.
      Bytes block = s->read(off, std::min<int64_t>(lpc::MaxRspFlhBlkRdDataLen, s->size() - off));
      block.resize(lpc::MaxRspFlhBlkRdDataLen, 0xFF);
      return answer(dev, req, 0, block, true);
    }
    case lpc::LPCFlhUUIDRd:
      if (d.size() != 2 || d[0] != 1) return nack(dev, req, static_cast<uint32_t>(result::StorRDIDError));
      dev.transcript().record("uuid");
      return answer(dev, req, 0, o.uuid);
    case lpc::LPCMiscFetch: {
      dev.transcript().record("fetch", {{"inst", hex(u32(0))}});
      switch (u32(0)) {
        case lpc::MiscFetchChipIDInst:
          return answer(dev, req, 0, o.chip_id);
        case lpc::MiscFetchFbDevVerInst:
          return answer(dev, req, 0, o.dev_ver);
        case lpc::MiscFetchPlatBitsInst:
          return answer(dev, req, 0, Bytes{1, burn_->plat_bits()});
        case lpc::MiscFetchPubKInfoInst: {
          Bytes r{0, 56};
          // Each key is preceded by its length. The plain form has 2 + 56 = 58 bytes; the other
          // has 2 + 33 for the compressed key and 1 + 64 for the whole one, 100 in all.
          if (o.pubkey_form == 100) {
            // The parity byte follows y, least significant byte first.
            r = Bytes{0, 33, static_cast<uint8_t>(0x02 | (o.pubkey[32] & 1))};
            r.insert(r.end(), o.pubkey.begin(), o.pubkey.begin() + 32);
            r.push_back(64);
            r.insert(r.end(), o.pubkey.begin(), o.pubkey.end());
          } else {
            r.insert(r.end(), o.pubkey.begin(), o.pubkey.begin() + 56);
          }
          return answer(dev, req, 0, r);
        }
        default:
          return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      }
    }
    case lpc::LpcBl1SecDldCtxNego: {
      if (d.size() != 80) return nack(dev, req, static_cast<uint32_t>(result::CmdParaError));
      dev.transcript().record("nego", {{"mode", hex(o.nego_mode)}});
      Bytes r(22, 0);
      // Bytes 68 and 69 of the request are the proposed pair; the answer repeats them, and they
      // become the link's pair on success.
      r[7] = d[68];
      r[8] = d[69];
      r[6] = o.nego_suc == 1 ? 1 : 0;
      support::store_u32(r.data() + 16, o.nego_suc == 1 ? 0 : 0x5);
      r[20] = static_cast<uint8_t>(o.nego_suc);
      r[21] = static_cast<uint8_t>(o.nego_mode);
      // The link turns secure only on a whole success answer that says so;
      // the pair is logged before that answer leaves.
      const Outgoing out = compose(dev, req, 0, r, false);
      const auto& sent = out.data;
      // Judged on the data as sent: a setbyte fault with arg 5120 (offset 20, value 0) leaves the
      // link on the plain pair.
      if (sent && sent->size() >= r.size() && (*sent)[20] == 1 && (*sent)[21] == 1) {
        secure_ = true;
        sec_cid_ = d[68];
        sec_ncid_ = d[69];
        dev.event(fmt("secure pair %02x %02x", sec_cid_, sec_ncid_));
      }
      // The frame is already composed; going through answer would take a second fault and build
      // another frame.
      dev.emit(out.frame, out.fault);
      return;
    }
    case lpc::LpcSysReset: {
      Bytes ack(8);
      support::store_u32(ack.data(), lpc::LpcResetAckWord);
      support::store_u32(ack.data() + 4, lpc::LpcResetAckWord);
      dev.transcript().record("reset");
      dev.switch_to_bootrom();  // logged before the answer; the boot ROM answers from the next frame
      return answer(dev, req, 0, ack);
    }
    default:
      // Commands without a case above are offered to the burn side; an empty result means it does
      // not know them either.
      if (auto a = burn_->handle(dev, req)) return a->refused ? nack(dev, req, a->code) : answer(dev, req, 0, a->data);
      return nack(dev, req, static_cast<uint32_t>(result::CommandMissMatchErr));
  }
}

}  // namespace sim
