#pragma once
// The host's records a command carries in its parameter record (the result
// and step records the host made and reads back): the command works on its
// own copies, read from the host's records once, under the host's lock, and
// writes its answers back once, under it, at its end. The only C++ lock held
// meanwhile is the one that serialises the word (OnOwnRecordsHeld): the
// host's lock is taken after it, as the host's own hold of it does, and
// nothing waits for it with the host's lock held.
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "args/args.h"
#include "support/console.h"
#include "support/record_members.h"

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
  // Puts the host's records back into `args` where it still holds the
  // command's copies (a record the command replaced stays replaced).
  void restore(args::Args& args);

 private:
  // The command's own copy of a record with a member list, answered by it.
  template <support::ListedRecord T>
  void own(std::shared_ptr<T>& rec);
  template <support::ListedRecord T>
  void listed(std::shared_ptr<T> args::Args::*field, args::Args& a);
  template <class T>
  void swapped(std::shared_ptr<T> args::Args::*field, const std::shared_ptr<T>& held, const std::shared_ptr<T>& own);
  std::vector<std::function<void()>> answers_;
  std::vector<std::function<void(args::Args&)>> restores_;
};

// f() with the command's own records in `records` (a parameter record, or a
// record passed on its own), answered on every way out (a failure is
// answered, then passed on); a parameter record gets the host's records
// back first, so that an answer the host can no longer take leaves them in
// place too.
template <class Records, class F>
auto OnOwnRecords(Records& records, F&& f) -> decltype(f()) {
  OwnRecords own(records);
  auto done = [&] {
    if constexpr (std::is_same_v<Records, args::Args>) own.restore(records);
    own.answer();
  };
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done();
    } else {
      auto ret = f();
      done();
      return ret;
    }
  } catch (const std::exception&) {
    done();
    throw;
  }
}

// OnOwnRecords inside one hold of `lock`, the lock that serialises the
// word: the copies are taken once the word holds it and answered before it
// lets go, so the next word it lets in starts from those answers.
template <class Records, class F>
auto OnOwnRecordsHeld(support::DeferringMutex& lock, Records& records, F&& f) -> decltype(f()) {
  std::lock_guard hold(lock);
  return OnOwnRecords(records, std::forward<F>(f));
}

}  // namespace torvane
