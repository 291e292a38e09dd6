// The chip's boot ROM: plain frames, the download of the agent (header, then
// body), the download-address remap and the extended queries.
#include "sim/codes.h"
#include "sim/dld_server.h"
#include "support/frame_check.h"
#include "support/pytext.h"

namespace sim {
namespace {

using support::Bytes;
using support::py::fmt;
using namespace rom;

// Appends the low byte first: 0x1234 becomes 34 12. put32 relies on this and adds the low half
// first.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The download commands belong to DldServer, which calls back to learn which image to ask for and
// to deliver a finished block; the other commands are answered here. header_done_ steers the
// order: header image first, then body.
class BootRom : public ChipState {
 public:
  // The callbacks capture this, so the object must stay where it was built; make_bootrom puts it
  // on the heap, and only the pointer moves.
  explicit BootRom(Device& dev)
      : dld_(
            DldServer::Side::BootRom, dev.opts().rom_version, dev.opts().piece_size,
            [this] { return header_done_ ? OBMIDENTIFIER : TIMIDENTIFIER; },
            [this, &dev](uint32_t id, const Bytes& block) { on_block(dev, id, block); }) {}

  const char* name() const override { return "bootrom"; }
  Form form() const override { return Form::Plain; }
  uint32_t preamble_word() const override { return BromPreambleWord; }

  void on_frame(Device& dev, const Request& req) override {
    // A disconnect restarts the download at the header. The command still goes on to the server
    // afterwards.
    if (req.cmd == DisconnectCmd) header_done_ = false;
    if (dld_.handle(dev, req)) return;
    // Taken only after the server has declined the command, so that one it handles uses up no
    // count here.
    const Fault* f = dev.take_fault(fmt("0x%02x", req.cmd));
    switch (req.cmd) {
      case DldAssMemAddrCmd:
        // Kept for the writes that follow; data shorter than 4 bytes sets the address to 0.
        mem_addr_ = req.data.size() >= 4 ? support::load_u32(req.data.data()) : 0;
        dev.event(fmt("remap addr=0x%08x", mem_addr_));
        return dev.reply(req.cmd, req.seq, 0, {}, f);
      case DldWriteMemCmd: {
        uint32_t v = req.data.size() >= 4 ? support::load_u32(req.data.data()) : 0;
        dev.event(fmt("remap write addr=0x%08x value=0x%08x", mem_addr_, v));
        std::string line = fmt("addr=0x%08x value=0x%08x\n", mem_addr_, v);
        // Appended, so the file lists the writes in the order they came.
        dev.store("remap.txt", Bytes(line.begin(), line.end()), true);
        return dev.reply(req.cmd, req.seq, 0, {}, f);
      }
      // Reads give four zero bytes whatever was written before, as writes are only logged.
      case DldReadMemCmd: return dev.reply(req.cmd, req.seq, 0, Bytes(4, 0), f);
      case BRExtQICmd: return ext_query(dev, req, f);
      default: return dev.nack(req, result::ParameterError, f);
    }
  }

 private:
  void on_block(Device& dev, uint32_t id, const Bytes& block) {
    if (id == TIMIDENTIFIER) {
      dev.store("agent_header.bin", block, false);
      header_done_ = true;
    } else if (id == OBMIDENTIFIER) {
      dev.store("agent_body.bin", block, false);
      dev.transcript().record("agent", {{"size", Transcript::hex(static_cast<int64_t>(block.size()))}});
      // Cleared so that another download would start with the header. Device::run changes the
      // state only after on_frame has returned, so the current request is still answered as the
      // boot ROM.
      header_done_ = false;
      dev.switch_to_agent();
    }
  }

  void ext_query(Device& dev, const Request& req, const Fault* f) {
    if (!dev.opts().ext_query || req.data.size() != 4) return dev.nack(req, result::ParameterError, f);
    // Two 16-bit numbers, low byte first: 01 00 02 00 is command 1 with parameter 2, the fuse
    // information.
    const uint32_t cmd = req.data[0] | (req.data[1] << 8), para = req.data[2] | (req.data[3] << 8);
    dev.event(fmt("extq cmd=%d para=0x%x", cmd, para));
    const bool badsum = f && f->kind == "badsum";
    Bytes el;
    if (cmd == EQIGetDataInfoCmd && para == EQI_SUPPORT_LIST_IEI) {
      const auto& list = dev.opts().support_list;
      put16(el, EQI_SUPPORT_LIST_IEI);
      put16(el, static_cast<uint32_t>(list.size()));
      for (int64_t iei : list) put16(el, static_cast<uint32_t>(iei));
    } else if (cmd == EQIGetDataInfoCmd && para == EQI_SEC_FUSE_INFO_IEI) {
      put16(el, EQI_SEC_FUSE_INFO_IEI);
      put16(el, 72);
      el.push_back(dev.opts().secure_boot);
      el.push_back(dev.opts().secure_dld);
      el.push_back(dev.opts().pubkey_stat);
      el.push_back(0);
      el.insert(el.end(), dev.opts().pubkey.begin(), dev.opts().pubkey.end());
    } else if (cmd == EQITestSetInfoCmd && para == EQI_TEST_DUMP_TRIM_IEI) {
      dev.event("trimdump");
      // This query is answered without data, and so without the checksum that ends the other
      // elements.
      return dev.reply(req.cmd, req.seq, 0, {}, f);
    } else {
      return dev.nack(req, result::ParameterError, f);
    }
    // The sum covers the element's identifier, length and value. A badsum fault is used up here by
    // adding 1, so it is not passed on to reply.
    put32(el, support::sum32(el) + (badsum ? 1 : 0));
    dev.reply(req.cmd, req.seq, 0, el, badsum ? nullptr : f);
  }

  DldServer dld_;
  bool header_done_ = false;
  uint32_t mem_addr_ = 0;
};

}  // namespace

std::unique_ptr<ChipState> make_bootrom(Device& dev) { return std::make_unique<BootRom>(dev); }

}  // namespace sim
