#pragma once
// The agent's burn side: burn trigger and status (the body arrives over the
// download commands and lands in the storage at its burn address), the
// extended commands (terminal mode, external burn
// and erase, run-time configuration, secure-download switch) and the fuses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/device.h"
#include "sim/efuse_model.h"

namespace sim {

class StoreFile;

// What the agent answers: data with status 0, or a refusal with its code.
struct BurnAnswer {
  bool refused = false;
  uint32_t code = 0;
  support::Bytes data;
};

class AgentBurn {
 public:
  AgentBurn(Device& dev, StoreFile& ap, StoreFile& cp);
  ~AgentBurn();

  // The answer to a loader command of this side; none for any other command.
  std::optional<BurnAnswer> handle(Device& dev, const Request& req);
  // The image to offer for the next download while a burn waits for it.
  std::optional<uint32_t> select() const;
  // True when the finished block belonged to a pending burn.
  bool on_block(Device& dev, uint32_t id, const support::Bytes& block);
  uint8_t plat_bits() const { return fuses_.plat_bits(); }

 private:
  // Discard: the image does not fit its storage; its body is taken and dropped.
  enum class Phase { Idle, Header, Body, Discard, Done };
  void start(Device& dev, uint32_t image_id, const std::string& what);
  void outside(Device& dev);
  std::optional<BurnAnswer> extended(Device& dev, const Request& req);

  Device& dev_;
  StoreFile& ap_;
  StoreFile& cp_;
  EFuseModel fuses_;
  Phase phase_ = Phase::Idle;
  uint32_t image_id_ = 0;
  int storage_id_ = 0;
  // External burn: the storage and the place the element names.
  std::unique_ptr<StoreFile> ext_;
  int64_t ext_offset_ = 0;
  StoreFile* target_ = nullptr;
  std::string target_name_;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  int64_t received_ = 0;
  uint32_t status_ = 0;
};

}  // namespace sim
