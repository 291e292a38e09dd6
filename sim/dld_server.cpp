#include "sim/dld_server.h"

#include "sim/codes.h"
#include "support/pytext.h"

namespace sim {

using support::Bytes;
using namespace rom;

bool DldServer::done_spoiled(const std::string& kind) const {
  // The boot ROM's host refuses the loader protocol's pair on every answer.
  return spoils_answer(kind) || (kind == "lpcpair" && side_ == Side::BootRom);
}

bool DldServer::handle(Device& dev, const Request& req) {
  const std::string key = support::py::fmt("0x%02x", req.cmd);
  switch (req.cmd) {
    case GetVersionCmd:
    case SelImageCmd:
    case VerifyImageCmd:
    case DataHeadCmd:
    case DownloadDataCmd:
    case DoneCmd:
    case DisconnectCmd: break;
    default: return false;
  }
  if (req.cmd != DisconnectCmd) last_disconnect_ = false;
  if (req.cmd != DoneCmd) finished_ = false;
  const Fault* f = dev.take_fault(key);
  const std::string kind = f ? f->kind : "";
  const uint8_t seq = reply_sequence(req);
  switch (req.cmd) {
    case GetVersionCmd: dev.reply(req.cmd, seq, 0, version_, f); break;
    case SelImageCmd:
      image_id_ = kind == "wrongimage" ? OBSIDENTIFIER : select_();
      block_.clear();
      next_seq_ = 0;
      dev.reply(req.cmd, seq, 0, support::le32(image_id_), kind == "wrongimage" ? nullptr : f);
      break;
    case VerifyImageCmd: dev.reply(req.cmd, seq, 0, {}, f); break;
    case DataHeadCmd: {
      uint32_t piece = kind == "piece0" ? 0 : piece_size_;
      dev.reply(req.cmd, seq, 0, support::le32(piece), kind == "piece0" ? nullptr : f);
      break;
    }
    case DownloadDataCmd:
      if (req.seq == static_cast<uint8_t>(next_seq_)) {
        block_.insert(block_.end(), req.data.begin(), req.data.end());
        next_seq_ = (next_seq_ + 1) & 0xFF;
      } else if (req.seq != static_cast<uint8_t>(next_seq_ - 1)) {
        // Neither the next frame nor a repeat of the last one.
        dev.nack(req, static_cast<uint32_t>(result::SequenceCheckError), f);
        break;
      }
      dev.reply(req.cmd, seq, 0, {}, f);
      break;
    case DoneCmd:
      // The image is finished unless its answer is refused or lost: then the
      // host's repeated Done finishes it (in the boot ROM, before the agent
      // starts). A Done after the finished one only answers again.
      if (!done_spoiled(kind) && !finished_) {
        done_(image_id_, block_);
        block_.clear();
        finished_ = true;
      }
      if (!f && done_lpc_pair_) {
        static const Fault lpc = [] {
          Fault x;
          x.kind = "lpcpair";
          return x;
        }();
        f = &lpc;
      }
      dev.reply(req.cmd, seq, 0, {}, f);
      break;
    case DisconnectCmd:
      // The host writes each disconnect twice before it reads: the second
      // copy is answered, so both are logged before the answer leaves.
      if (!last_disconnect_) {
        last_disconnect_ = true;
        break;
      }
      last_disconnect_ = false;
      dev.event("disconnect");
      block_.clear();
      dev.reply(req.cmd, seq, 0, {}, f);
      break;
  }
  return true;
}

}  // namespace sim
