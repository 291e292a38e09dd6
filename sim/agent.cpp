// The loaded agent: frames in the CRC form, the download commands for the
// images it receives (header, then the body in pieces).
#include "sim/codes.h"
#include "sim/agent_burn.h"
#include "sim/agent_lpc.h"
#include "sim/dld_server.h"
#include "support/pytext.h"

namespace sim {
namespace {

using support::Bytes;
using support::py::fmt;
using namespace rom;

class Agent : public ChipState {
 public:
  explicit Agent(Device& dev)
      : dld_(
            DldServer::Side::Agent, dev.opts().agent_version, dev.opts().agent_piece_size,
            [this, &dev] {
              if (auto id = lpc_.burn().select()) return *id;
              return expect_header_ ? TIMIDENTIFIER : dev.opts().agent_body_id;
            },
            [this, &dev](uint32_t id, const Bytes& block) {
              if (!lpc_.burn().on_block(dev, id, block)) on_block(dev, id, block);
            },
            dev.opts().agent_done_lpc_pair),
        lpc_(dev) {}

  const char* name() const override { return "agent"; }
  Form form() const override { return Form::Crc; }
  uint32_t preamble_word() const override { return AgentPreambleWord; }

  // Frames with the download protocol's pair go to the download commands,
  // loader commands to the loader; anything else is refused.
  void on_frame(Device& dev, const Request& req) override {
    if (req.cid == CIDV && req.ncid == NCIDV && dld_.handle(dev, req)) return;
    if (lpc_.handle(dev, req)) return;
    dev.nack(req, static_cast<uint32_t>(result::CommandMissMatchErr), dev.take_fault(fmt("0x%02x", req.cmd)));
  }

 private:
  void on_block(Device& dev, uint32_t id, const Bytes& block) {
    if (id == TIMIDENTIFIER) {
      ++image_no_;
      dev.store(fmt("img%d_header.bin", image_no_), block, false);
      expect_header_ = false;
    } else {
      dev.store(fmt("img%d_body.bin", image_no_), block, true);
    }
  }

  void on_bad_frame(Device& dev, const Request& req) override {
    if (!lpc_.refuse(dev, req)) ChipState::on_bad_frame(dev, req);
  }

  DldServer dld_;
  LpcAgent lpc_;
  // The next image transfer selects a header; cleared once a header arrived.
  bool expect_header_ = true;
  int image_no_ = 0;
};

}  // namespace

std::unique_ptr<ChipState> make_agent(Device& dev) { return std::make_unique<Agent>(dev); }

}  // namespace sim
