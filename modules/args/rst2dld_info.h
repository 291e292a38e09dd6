#pragma once
// The host's reset-to-download result record: what the board answered on
// the assist second port. The host makes it and reads it back.
#include <mutex>

#include "support/value.h"

namespace args {

class Rst2DldInfoClass {
 public:
  // The empty text until an answer is stored; then the raw bytes.
  support::Value GetAssSndPortCmdRspStr() const {
    std::lock_guard lock(mutex_);
    return AssSndPortCmdRspStr;
  }
  void SetAssSndPortCmdRspStr(support::Value v) {
    std::lock_guard lock(mutex_);
    AssSndPortCmdRspStr = std::move(v);
  }

 private:
  mutable std::mutex mutex_;
  support::Value AssSndPortCmdRspStr{std::string()};
};

}  // namespace args
