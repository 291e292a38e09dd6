#pragma once
// The device side of the download commands, which the boot ROM and the
// agent answer alike: version, image selection and check, data head, data
// frames with their sequence, done, disconnect.
#include <cstdint>
#include <functional>
#include <string>

#include "sim/device.h"

namespace sim {

class DldServer {
 public:
  // `select` gives the image id to offer; `done` receives a finished block.
  using SelectFn = std::function<uint32_t()>;
  using DoneFn = std::function<void(uint32_t image_id, const support::Bytes& block)>;

  // Who answers: the boot ROM, or the agent, whose Done answer the host
  // takes in the loader protocol's identifier pair too.
  enum class Side { BootRom, Agent };
  // `done_lpc_pair` (the agent's only): answer Done with the loader
  // protocol's identifier pair.
  DldServer(Side side, const support::Bytes& version, uint32_t piece_size, SelectFn select, DoneFn done,
            bool done_lpc_pair = false)
      : side_(side),
        version_(version),
        piece_size_(piece_size),
        select_(std::move(select)),
        done_(std::move(done)),
        done_lpc_pair_(done_lpc_pair) {}

  // True when `req` is a download command and has been answered.
  bool handle(Device& dev, const Request& req);

 private:
  // Whether a Done answer of `kind` leaves the host without the answer it takes.
  bool done_spoiled(const std::string& kind) const;

  Side side_;
  support::Bytes version_;
  uint32_t piece_size_;
  SelectFn select_;
  DoneFn done_;
  uint32_t image_id_ = 0;
  support::Bytes block_;
  int next_seq_ = 0;
  bool last_disconnect_ = false;
  bool finished_ = false;  // the last request was the Done that finished a block
  bool done_lpc_pair_ = false;
};

}  // namespace sim
