#pragma once
// The agent's side of the loader command protocol: sync is the device's
// preamble echo; here are the commands on memory, AP/CP flash, external
// storages, UUID, miscellaneous fetch and the secure-download negotiation.
// Flash and external storages are files in the simulator's folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/device.h"

namespace sim {

class StoreFile;
class AgentBurn;

class LpcAgent {
 public:
  explicit LpcAgent(Device& dev);
  ~LpcAgent();
  // True when `req` is a loader frame and has been answered.
  bool handle(Device& dev, const Request& req);
  // True when a frame that failed its checks was a loader frame and has been refused.
  bool refuse(Device& dev, const Request& req);
  AgentBurn& burn();

 private:
  bool lpc_pair(const Request& req) const;
  void answer(Device& dev, const Request& req, uint8_t status, const support::Bytes& data, bool block = false);
  // An answer with the changes of its fault to its fields: the frame, its
  // data when it goes out whole with status 0, and the fault that still acts
  // as it leaves.
  struct Outgoing {
    support::Bytes frame;
    std::optional<support::Bytes> data;
    const Fault* fault = nullptr;
  };
  Outgoing compose(Device& dev, const Request& req, uint8_t status, const support::Bytes& data, bool block);
  // Sends an answer (a fault may change or drop it); the data of the answer
  // as sent when it went out whole with status 0.
  std::optional<support::Bytes> send(Device& dev, const Request& req, uint8_t status, const support::Bytes& data, bool block);
  void nack(Device& dev, const Request& req, uint32_t code);
  void on_command(Device& dev, const Request& req);

  Device& dev_;
  bool secure_ = false;  // the link runs on the negotiated pair
  uint8_t sec_cid_ = 0, sec_ncid_ = 0;
  void open_stores();
  std::unique_ptr<StoreFile> ap_, cp_;
  std::unique_ptr<AgentBurn> burn_;
};

}  // namespace sim
