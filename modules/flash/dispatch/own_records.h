#pragma once
// The host's records a command carries in its parameter record (the result
// and step records the host made and reads back): the command works on its
// own copies, read from the host's records once, under the host's lock, and
// writes its answers back once, under it, at its end. The only C++ lock held
// meanwhile is the one that serialises the word (OnOwnRecordsHeld): the
// host's lock is taken after it, as the host's own hold of it does, and
// nothing waits for it with the host's lock held. A record that is the
// host's own object runs the host's code when read: it is read before that
// lock and answered after it.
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

// The host's burn-agent record (an object of its own, read by attribute):
// the command works on its own bag of the fields the line code reads, read
// before any lock of the system is taken and answered after every one is
// let go, since reading or setting them runs the host's code.
class OwnHostBag {
 public:
  explicit OwnHostBag(args::Args& args);
  OwnHostBag(const OwnHostBag&) = delete;
  OwnHostBag& operator=(const OwnHostBag&) = delete;
  void answer();
  void restore(args::Args& args);

 private:
  std::shared_ptr<support::HostArgs> held_;
  std::shared_ptr<support::HostArgs> own_;
};

namespace own_records_detail {

// f() with what `own` holds answered on every way out (a failure is
// answered, then passed on); a parameter record gets the host's records
// back first, so that an answer the host can no longer take leaves them in
// place too.
template <class Own, class Records, class F>
auto Answered(Own& own, Records& records, F&& f) -> decltype(f()) {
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

// The records with a member list, under whatever lock the caller holds.
template <class Records, class F>
auto OnListed(Records& records, F& f) -> decltype(f()) {
  OwnRecords own(records);
  return Answered(own, records, f);
}

// f() with the host's burn-agent bag taken before it and answered after it.
template <class Records, class F>
auto OnHostBag(Records& records, F&& f) -> decltype(f()) {
  if constexpr (std::is_same_v<Records, args::Args>) {
    OwnHostBag bag(records);
    return Answered(bag, records, f);
  } else {
    return f();
  }
}

}  // namespace own_records_detail

// f() with the command's own records in `records` (a parameter record, or a
// record passed on its own), each answered on every way out.
template <class Records, class F>
auto OnOwnRecords(Records& records, F&& f) -> decltype(f()) {
  return own_records_detail::OnHostBag(records, [&] { return own_records_detail::OnListed(records, f); });
}

// OnOwnRecords inside one hold of `lock`, the lock that serialises the
// word: the copies of the records with a member list are taken once the
// word holds it and answered before it lets go, so the next word it lets in
// starts from those answers; the host's bag is read before it is taken and
// answered after it is let go.
template <class Records, class F>
auto OnOwnRecordsHeld(support::DeferringMutex& lock, Records& records, F&& f) -> decltype(f()) {
  return own_records_detail::OnHostBag(records, [&] {
    std::lock_guard hold(lock);
    return own_records_detail::OnListed(records, f);
  });
}

}  // namespace torvane
