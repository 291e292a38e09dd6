#pragma once
// The host's reset-to-download result record: what the board answered on
// the assist second port. The host makes it and reads it back.
#include <mutex>
#include <utility>
#include <variant>

#include "args/host_held.h"
#include "support/bytes.h"
#include "support/member_list.h"
#include "support/process_lock.h"

namespace args {

// The answer: the empty text until one is stored (none), the board's raw
// bytes, or what the host stored itself.
using CmdRspAnswer = std::variant<std::monostate, support::Bytes, HostHeld>;

class Rst2DldInfoClass {
 public:
  Rst2DldInfoClass() = default;
  // A copy holds the answer as it stands, under a lock of its own.
  Rst2DldInfoClass(const Rst2DldInfoClass& other) : AssSndPortCmdRspStr(other.GetAssSndPortCmdRspStr()) {}
  Rst2DldInfoClass& operator=(const Rst2DldInfoClass&) = delete;
  friend constexpr auto RecordMembers(const Rst2DldInfoClass*);

  CmdRspAnswer GetAssSndPortCmdRspStr() const {
    std::lock_guard lock(mutex_);
    return AssSndPortCmdRspStr;
  }
  // The value replaced is dropped after the lock is released (it may be a
  // host object, whose release takes the interpreter lock).
  void SetAssSndPortCmdRspStr(CmdRspAnswer v) {
    {
      std::lock_guard lock(mutex_);
      std::swap(AssSndPortCmdRspStr, v);
    }
  }

 private:
  mutable support::ProcessMutex mutex_;
  CmdRspAnswer AssSndPortCmdRspStr;
};

// The answer through its accessors, under the record's lock; the lock is the
// record's own.
constexpr auto RecordMembers(const Rst2DldInfoClass*) {
  using R = Rst2DldInfoClass;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(R, mutex_, support::host_side, support::unbound),
                          RECORD_ACCESSED("AssSndPortCmdRspStr", &R::GetAssSndPortCmdRspStr,
                                          &R::SetAssSndPortCmdRspStr, CmdRspAnswer)};
}
static_assert(support::ListsEveryMember<Rst2DldInfoClass>());

}  // namespace args
