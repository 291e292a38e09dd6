#pragma once
// A host request read whole in one hold of the GIL, so a host thread
// changing it meanwhile never gives the call a mix of two versions. What the
// call sets and appends is its reply; answer() writes it once every lock is
// let go. A name outside the copy is read when asked.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "args/args.h"
#include "python/common/host_gil.h"
#include "python/common/pyhost.h"
#include "python/common/set_log.h"
#include "python/common/taken_records.h"

namespace flashpy {

class HostRequest : public flashpy::HostArgs {
 public:
  // An interruption (no plain error) reaches the caller. kOwn: the host's
  // records among the names become the call's own copies (a command's).
  enum class Records { kHost, kOwn };
  HostRequest(py::object obj, std::span<const std::string_view> names, Records records = Records::kHost);
  // Every name the system reads: each member of Args, the request's own
  // fields, the object's own attributes.
  explicit HostRequest(py::object obj, Records records = Records::kHost);
  ~HostRequest() override;
  flashpy::Value get(const std::string& name) const override;
  bool has(const std::string& name) const override;
  void set(const std::string& name, const flashpy::Value& value) override;
  void append_items(const std::string& name, const flashpy::ValueList& items) override;
  const py::object& object() const { return live_.object(); }
  // `name` set on the object now (a default the host sees at once).
  void set_at_once(const std::string& name, const flashpy::Value& value);
  // Each of `names`, a member of `record`, set as the host reads it.
  void answer_members(std::shared_ptr<const args::Args> record, std::span<const char* const> names);
  // The records' answers, then the reply, once. An answer the object
  // refuses ends it and is kept for refused(); an interruption is raised.
  void answer();
  struct Refused {
    std::string name;  // the request field
    std::exception_ptr error;
  };
  std::optional<Refused> refused() { return std::exchange(refused_, std::nullopt); }

 private:
  template <class Names>
  void read(const Names& names);
  PyHostArgs live_;
  std::string type_name_;
  // nullopt: the object has no attribute of that name.
  std::map<std::string, std::optional<flashpy::Value>, std::less<>> copy_;
  // The names whose getter raised, with its exception.
  std::map<std::string, py::error_already_set, std::less<>> raised_;
  Records records_;
  TakenRecords taken_;
  SetLog reply_;
  std::optional<Refused> refused_;
};

// f()'s exception, kept (none when it returns); an interruption (no plain
// error) is raised.
template <class F>
std::exception_ptr kept_error(F&& f) {
  try {
    f();
    return nullptr;
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return std::current_exception();
  } catch (const std::exception&) {
    return std::current_exception();
  }
}

// f()'s exception kept as the refusal of the request field `field` names.
template <class F>
std::optional<HostRequest::Refused> kept_refusal(std::string& field, F&& f) {
  if (std::exception_ptr error = kept_error(f)) return HostRequest::Refused{std::move(field), std::move(error)};
  return std::nullopt;
}

// A call's result code for an answer refused once it ended, by the request
// field; none: the host's exception.
using RefusalJudge = std::optional<int64_t> (*)(std::string_view field, const std::exception& e);

// f() with `request`'s answers after it on every way out. A refused answer
// is the call's code by judge(field, exception), run without the GIL, where
// the call answers a code and judge has one; else it is raised.
template <class Request, class F, class Judge = RefusalJudge>
auto answered_judged(Request& request, F&& f, Judge judge = nullptr) -> decltype(f()) {
  using R = decltype(f());
  // The call's result (none for a void call) where no answer was refused.
  const auto judged = [&](auto&&... ret) -> R {
    std::optional<HostRequest::Refused> refused = request.refused();
    if (!refused) return R(std::forward<decltype(ret)>(ret)...);
    if constexpr (std::is_convertible_v<int64_t, R>) {
      try {
        std::rethrow_exception(refused->error);
      } catch (const std::exception& e) {
        if constexpr (std::is_pointer_v<Judge>)
          if (!judge) throw;
        if (std::optional<int64_t> own = without_gil([&] { return judge(std::string_view(refused->name), e); }))
          return static_cast<R>(*own);
      }
    }
    std::rethrow_exception(refused->error);
  };
  if constexpr (std::is_void_v<R>) {
    answered(request, f);
    judged();
  } else {
    return judged(answered(request, f));
  }
}

}  // namespace flashpy
