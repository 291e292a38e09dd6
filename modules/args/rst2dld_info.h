#pragma once
// The host's reset-to-download result record: what the board answered on
// the assist second port. The host makes it and reads it back.
#include <mutex>
#include <utility>

#include "support/process_lock.h"
#include "support/value.h"

namespace args {

class Rst2DldInfoClass {
 public:
  // The empty text until an answer is stored; then the raw bytes.
  support::Value GetAssSndPortCmdRspStr() const {
    std::lock_guard lock(mutex_);
    return AssSndPortCmdRspStr;
  }
  // The value replaced is dropped after the lock is released (it may be a
  // host object, whose release takes the interpreter lock).
  void SetAssSndPortCmdRspStr(support::Value v) {
    {
      std::lock_guard lock(mutex_);
      std::swap(AssSndPortCmdRspStr, v);
    }
  }

 private:
  mutable support::ProcessMutex mutex_;
  support::Value AssSndPortCmdRspStr{std::string()};
};

}  // namespace args
