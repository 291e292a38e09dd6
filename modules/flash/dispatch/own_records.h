#pragma once
// The host's records a command carries in its parameter record (the result
// and step records the host made and reads back): the command works on its
// own copies, read from the host's records once, under the host's lock, and
// writes its answers back once, under it, at its end. Neither happens with a
// C++ lock held.
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "args/args.h"

namespace torvane {

class OwnRecords {
 public:
  // Swaps every host record of `args` for the command's own copy.
  explicit OwnRecords(args::Args& args);
  // Swaps a record the host passes on its own for the command's own copy.
  explicit OwnRecords(std::shared_ptr<args::QueryAgDldClass>& rec);
  OwnRecords(const OwnRecords&) = delete;
  OwnRecords& operator=(const OwnRecords&) = delete;
  // Writes what the command changed into the host's records; once.
  void answer();

 private:
  void own(std::shared_ptr<args::QueryAgDldClass>& rec);
  std::vector<std::function<void()>> answers_;
};

// f() with the command's own records in `records` (a parameter record, or a
// record passed on its own), answered on every way out (a failure is
// answered, then passed on).
template <class Records, class F>
auto OnOwnRecords(Records& records, F&& f) -> decltype(f()) {
  OwnRecords own(records);
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      own.answer();
    } else {
      auto ret = f();
      own.answer();
      return ret;
    }
  } catch (const std::exception&) {
    own.answer();
    throw;
  }
}

}  // namespace torvane
