#pragma once
// A host request taken whole: the names the call reads from a request read
// in one hold of the GIL, so that a host thread changing the object during
// the call never gives the call a mix of two versions. Each name is read
// through the object's own attribute lookup (a property, a slot, its
// __getattr__ alike). For a command, the host's records among them are
// the call's own copies (TakenRecords), answered by answer() once the call
// let every lock go. What the call sets goes to the host object and into the
// copy (or, once the request keeps its sets, into the call's reply, which
// answer() writes after the records); a name outside the copy is read from
// the object when asked.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/common/host_gil.h"
#include "python/common/pyhost.h"
#include "python/common/taken_records.h"

namespace flashpy {

class HostRequest : public support::HostArgs {
 public:
  // Takes the GIL for the whole read. A host exception that is no plain
  // error (an interruption) reaches the caller; the exception of the host's
  // own getter is raised again when the call asks for that name; a value
  // that fails to convert is read again, from the object, when asked.
  // `names`: the names the call reads.
  // `records`: whether the host's records among them are the call's own
  // copies (a command's request), or the host's objects (a copy into a
  // record of the host's).
  enum class Records { kHost, kOwn };
  HostRequest(py::object obj, std::span<const std::string_view> names, Records records = Records::kHost);
  // Every name the system reads from a request (each member of Args, the
  // request's own fields, the object's own attributes).
  explicit HostRequest(py::object obj, Records records = Records::kHost);
  ~HostRequest() override;
  support::Value get(const std::string& name) const override;
  bool has(const std::string& name) const override;
  void set(const std::string& name, const support::Value& value) override;
  support::Value call(const std::string& name) const override;
  void append_items(const std::string& name, const support::ValueList& items) override;
  const py::object& object() const { return live_.object(); }
  // The host's own value of `name` as read (not the call's copy of a record).
  support::Value held(const std::string& name) const;
  // From here what the call sets is its reply: the call reads it back from
  // the copy, and answer() writes it into the host's object in the order set.
  void keep_sets() { keeps_ = true; }
  // The answers into the host's records, then the reply (takes the GIL),
  // once. Where the request keeps its sets, an answer the host's object
  // refuses (a record's, or a set of the reply) ends the answer and is kept
  // for refused(); otherwise, and for an interruption, it is raised.
  void answer();
  struct Refused {
    std::string name;  // the request field
    std::exception_ptr error;
  };
  // The answer the host's object refused, taken once.
  std::optional<Refused> refused() { return std::exchange(refused_, std::nullopt); }
  // The host's own exception for that answer, where the call has no answer
  // of its own for it.
  void raise_refused();

 private:
  template <class Names>
  void read(const Names& names);
  PyHostArgs live_;
  std::string type_name_;
  // nullopt: the object has no attribute of that name.
  std::map<std::string, std::optional<support::Value>, std::less<>> copy_;
  // The names whose getter raised, with its exception.
  std::map<std::string, py::error_already_set, std::less<>> raised_;
  // The host's values of the names whose copy is the call's own record.
  std::map<std::string, support::Value, std::less<>> held_;
  Records records_;
  TakenRecords taken_;
  bool keeps_ = false;
  std::vector<std::pair<std::string, support::Value>> reply_;
  std::optional<Refused> refused_;
};

// The call's answer for the answer the host's object refused, by
// judge(field, exception) (run without the GIL; none: the call has none of
// its own, and the host's exception is raised); none when nothing was
// refused.
template <class Judge>
std::optional<int64_t> judged_refusal(HostRequest& request, Judge judge) {
  std::optional<HostRequest::Refused> refused = request.refused();
  if (!refused) return std::nullopt;
  try {
    std::rethrow_exception(refused->error);
  } catch (const std::exception& e) {
    NoGil nogil;
    if (std::optional<int64_t> answer = judge(std::string_view(refused->name), e)) return answer;
  }
  std::rethrow_exception(refused->error);
}

// f() (which lets the GIL go for the call) with what it sets on `request`
// kept as its reply, answered after it on every way out (answered); an
// answer the host's object refused raised as the host's exception.
template <class F>
auto replied(HostRequest& request, F&& f) -> decltype(f()) {
  request.keep_sets();
  if constexpr (std::is_void_v<decltype(f())>) {
    answered(request, f);
    request.raise_refused();
  } else {
    auto ret = answered(request, f);
    request.raise_refused();
    return ret;
  }
}

}  // namespace flashpy
