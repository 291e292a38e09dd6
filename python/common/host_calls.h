#pragma once
// The one way a bound operation takes the host's parameter record. A
// HostCall says what the record parameter is and how any other host object
// is read into it; host_call binds an operation by it (def_host_call gives
// the name once), on_host_record runs a binding's own body by it. Either
// way the record is taken under the GIL, every conversion names the
// operation in its refusal, the GIL is released once for the operation, and
// only what the call changed is answered back. None is refused.
//
// Binding an operation is one line, the policy given as a HostCall ({} for a
// command's road) or as one of the policies of the other roads (WholeRecord,
// ReadsHost, LoadsHost); an operation that cannot take its road does not
// compile:
//   flashpy::def_host_call(cls, "Name", {.record = HostCall::kLineSet}, &C::Name, py::arg("args"), ...);
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "common/sallow.h"
#include "config/args_fields.h"
#include "python/common/member_values.h"
#include "flash/dispatch/host_reads.h"
#include "flash/dispatch/word_lock.h"
#include "flash/handoff/param_handoff.h"
#include "python/common/args_caster.h"
#include "python/common/args_rows.h"
#include "python/common/host_gil.h"
#include "python/common/host_parts.h"
#include "python/common/host_request.h"
#include "python/common/pyhost.h"
#include "python/common/records.h"
#include "python/common/taken_records.h"
#include "support/errors.h"

namespace torvane {
class LineSession;
class CommandSetScope;
class LineRuntimeScope;
}  // namespace torvane

namespace flashpy {

struct HostCall {
  // What the record parameter is. A Tessary.Args is copied under the GIL
  // either way.
  enum Record {
    kAnswered,  // what the call changed in its copy is answered back
    kRead,      // only read: nothing is answered back
    kLineSet,   // answered, and the call works from one set taken at it
                // (the installed one for a Tessary.Args, the next command's
                // for another object), in that set's scope on a line
  };
  // How any other host object (a namespace, an object with __getattr__)
  // becomes the call's record.
  enum From {
    kCommand,  // as a command's: the set's parameters (none before the
               // first load) with the object's request fields and open
               // port, then `reads` over them
    kFields,   // a new record holding only `reads`
  };
  Record record = kAnswered;
  From from = kCommand;
  std::span<const quillet::RequestField> reads = {};
  std::span<const char* const> writes = {};  // set back on the object (kCommand, kFields)
  bool port = false;                         // the record's open port is required
  // The operation runs under tGlobalLock, taken before the host's records
  // are copied and let go after they are answered.
  bool global_lock = false;
  // The call's answer for an answer the host's object refused once it ended
  // (none: the host's exception).
  RefusalJudge refused = nullptr;
};

// Every member the host object has is the call's record, what the call
// changed set back.
struct WholeRecord {
  HostCall::Record record = HostCall::kAnswered;
  bool port = false;
};
// No record: the operation reads the host object itself (it takes the
// object's HostArgs&), or works on a Tessary.Args as a record.
struct ReadsHost {
  HostCall::Record record = HostCall::kAnswered;
  bool port = false;
};
// As loadpara reads and answers its request (a torvane::HostLoad), under
// tGlobalLock as HostCall::global_lock takes it.
struct LoadsHost {
  HostCall::Record record = HostCall::kAnswered;
  bool port = false;
};

template <class P>
concept HostCallPolicy = std::is_same_v<P, HostCall> || std::is_same_v<P, WholeRecord> ||
                         std::is_same_v<P, ReadsHost> || std::is_same_v<P, LoadsHost>;

// A function's entry of the host record fields, read into a new record.
inline HostCall FieldsOf(std::string_view function, HostCall::Record record = HostCall::kAnswered) {
  const torvane::HostReads& f = torvane::HostRecordFields(function);
  return {.record = record, .from = HostCall::kFields, .reads = f.reads, .writes = f.writes};
}

// The record of a line operation called with a host object: a command's
// copy of `set` (a new record without one) with the object's request
// fields and its open port.
std::shared_ptr<args::Args> host_call_args(const flashpy::HostArgs& host, const torvane::CommandSet& set);
// The fields of a host object taken into `args`, in order.
void take_fields(args::Args& args, const flashpy::HostArgs& host, std::span<const quillet::RequestField> fields);
// A parameter load called with a host object: a new record read from it as
// loadpara reads its request, loaded under tGlobalLock (held by the caller
// of `load`) on its own copies of the host's records, and after a load of 0
// the answers loadpara sets on its request set on it.
using HostLoad = int64_t (*)(const std::shared_ptr<args::Args>&);
int64_t load_para_to_host(HostRequest& host, HostLoad load);
// The load's call record of a host's request, as taken (none when it has
// none); the transfer record a load hands back set on it (not set when the
// record has none).
std::optional<quillet::TakenValue> ld_call_para(const flashpy::HostArgs& host);
void answer_trans_para(const args::Args& args, HostRequest& host);
// The fields the whole-run download sizes read of a host object, each
// converted; the read of each one it lacks kept for the walk to raise.
torvane::DldInfoFields dld_info_fields(const flashpy::HostArgs& host);

// The scope of `set` on `line` while it lives; without a set, the line's
// runtime alone; nothing without a line. The line's runtime starts from the
// copy `record` carries and is answered into it at the end.
class SetScope {
 public:
  SetScope(const torvane::LineSession* line, const torvane::CommandSet* set, args::Args* record = nullptr);
  ~SetScope();
  SetScope(const SetScope&) = delete;
  SetScope& operator=(const SetScope&) = delete;

 private:
  std::unique_ptr<torvane::CommandSetScope> scope_;
  std::unique_ptr<torvane::LineRuntimeScope> runtime_;
};

// A port operation on a record without its open port fails as the host's
// code does on args.ser.port, before anything runs.
inline void need_port(const args::Args& a) {
  if (!a.ser) throw support::AttributeError("'NoneType' object has no attribute 'port'");
}

namespace host_call_detail {

using RecordPtr = std::shared_ptr<args::Args>;

template <class F>
decltype(auto) apply(F& f, const RecordPtr& rec, const torvane::CommandSet* set) {
  if constexpr (std::is_invocable_v<F&, args::Args&, const torvane::CommandSet&>) {
    if (!set) throw std::logic_error("an operation of the call's set bound without one");
    return f(*rec, *set);
  } else if constexpr (std::is_invocable_v<F&, const RecordPtr&>) {
    return f(rec);
  } else {
    return f(*rec);
  }
}

// f on the call's record, without the GIL: with its own copies of the
// host's records in it, its port checked, in the set's scope on a line.
template <class P>
bool under_global_lock(const P& p) {
  if constexpr (std::is_same_v<P, LoadsHost>)
    return true;
  else if constexpr (std::is_same_v<P, HostCall>)
    return p.global_lock;
  else
    return false;
}

template <class P, class F>
auto run(const P& p, F& f, const RecordPtr& rec, const torvane::CommandSet* set,
         const torvane::LineSession* line) {
  const auto work = [&] {
    if (p.port) need_port(*rec);
    const SetScope scope(line, set, rec.get());
    return apply(f, rec, set);
  };
  if (under_global_lock(p)) return torvane::OnWordLock(torvane::tGlobalLock(), *rec, work);
  return work();
}

// The policy's answer for a refused answer.
template <class P>
RefusalJudge refusal_of(const P& p) {
  if constexpr (std::is_same_v<P, HostCall>)
    return p.refused;
  else
    return nullptr;
}

// f on a copy of `held` (a Tessary.Args, or the whole record read from a
// host object) and of the host's records it holds, taken under the GIL;
// what f changed answered back under it, also when f raises.
template <class P, class F>
auto on_held(const P& p, args::Args& held, F& f, const torvane::LineSession* line) {
  std::optional<args::Args> before;
  if (p.record != HostCall::kRead) before.emplace(snapshot_of(held));
  auto own = std::make_shared<args::Args>(args::OwnCopy(held));
  TakenRecords records;
  records.own(*own);
  struct Answers {
    args::Args& held;
    const std::optional<args::Args>& before;
    args::Args& own;
    TakenRecords& records;
    std::optional<HostRequest::Refused> refused_ = {};
    void answer() {
      records.restore(own);
      if (before) answer_args(held, *before, own);
      // the records a read-only word changed are answered all the same
      std::string field;
      refused_ = kept_refusal(field, [&] { records.answer(&field); });
    }
    std::optional<HostRequest::Refused> refused() { return std::exchange(refused_, std::nullopt); }
  } answers{held, before, *own, records};
  return answered_judged(answers, refusal_of(p), [&] {
    return without_gil([&] {
      std::optional<torvane::CommandSet> set;
      if (p.record == HostCall::kLineSet) set.emplace(torvane::TakeHostRecordSet());
      return run(p, f, own, set ? &*set : nullptr, line);
    });
  });
}

// f on the record made from the host object `host` (kCommand, kFields),
// without the GIL; `writes` answered to the request after f.
template <class F>
auto on_host(const HostCall& p, flashpy::HostArgs& host, HostRequest& request, F& f,
             const torvane::LineSession* line) {
  std::optional<torvane::CommandSet> set;
  if (p.record == HostCall::kLineSet) set.emplace(torvane::TakeSetForCommand());
  RecordPtr rec;
  if (p.from == HostCall::kCommand) {
    rec = host_call_args(host, set ? *set : torvane::TakeSetForCommand());
    quillet::TakenFields own;
    own.take(HostFields(host), p.reads);
    own.apply(*rec);
  } else {
    rec = std::make_shared<args::Args>(ArgsFromHost(host, p.reads));
  }
  if constexpr (std::is_void_v<decltype(run(p, f, rec, nullptr, line))>) {
    run(p, f, rec, set ? &*set : nullptr, line);
    request.answer_members(rec, p.writes);
  } else {
    auto ret = run(p, f, rec, set ? &*set : nullptr, line);
    request.answer_members(rec, p.writes);
    return ret;
  }
}

}  // namespace host_call_detail

// The host object's request as it is read.
struct AsRead {
  flashpy::HostArgs& operator()(flashpy::HostArgs& h) const { return h; }
};

// f on the host's record `obj` by the policy `p`, for the operation `name`.
// f takes the record (Args&, const Args& or shared_ptr<Args>), or the record
// and the call's set (kLineSet); for kAdapter it also takes the host
// object's adapter (HostArgs&), for kLoad it is a torvane::HostLoad. `line`
// is the line whose call it is; `view` shows the call any other host object
// (its request as read, or a view over it).
template <class P = HostCall, class F, class View = AsRead>
  requires HostCallPolicy<P>
auto on_host_record(const char* name, const P& p, py::handle obj, F f, const torvane::LineSession* line = nullptr,
                    View view = {}) {
  using namespace host_call_detail;
  const quillet::RefusingFor refusals(name);
  refuse_none<args::Args>(obj);
  take_host_parts();
  if constexpr (std::is_same_v<P, WholeRecord>) {
    // The whole record (a Tessary.Args as it is); a host object read into
    // it is answered after the call.
    HostArgsReads host;
    std::shared_ptr<args::Args> rec = host.take(obj);
    return answered(host, [&] { return on_held(p, *rec, f, line); });
  } else {
    if (py::isinstance<args::Args>(obj)) return on_held(p, obj.cast<args::Args&>(), f, line);
    // Taken whole, under the GIL; its records and what the call sets on it
    // answered after the call.
    HostRequest host(py::reinterpret_borrow<py::object>(obj), HostRequest::Records::kOwn);
    auto&& viewed = view(host);
    flashpy::HostArgs& h = viewed;
    return replied(host, [&] {
      return without_gil([&] {
        if constexpr (std::is_same_v<P, ReadsHost>) {
          static_assert(std::is_invocable_v<F&, flashpy::HostArgs&>,
                        "an operation reading the host object takes its HostArgs&");
          return f(h);
        } else if constexpr (std::is_same_v<P, LoadsHost>) {
          static_assert(std::is_convertible_v<F, HostLoad>, "a load is a HostLoad");
          return load_para_to_host(host, f);
        } else {
          return on_host(p, h, host, f, line);
        }
      });
    }, refusal_of(p));
  }
}

// A step's parameters after the call's record (args::Args or its
// configuration). A step that reads nothing of the record takes none; the
// host's call passes one all the same.
template <class... A>
struct StepParams : std::type_identity<std::tuple<A...>> {};
template <class Rec, class... A>
  requires std::is_base_of_v<std::remove_cvref_t<Rec>, args::Args>
struct StepParams<Rec, A...> : std::type_identity<std::tuple<A...>> {};

// (obj.*f)(record, a...), or (obj.*f)(a...) for a step without the record.
template <class C, class F, class Rec, class... A>
decltype(auto) call_step(C& obj, F f, Rec& record, A&&... a) {
  if constexpr (std::is_invocable_v<F, C&, Rec&, A...>)
    return (obj.*f)(record, std::forward<A>(a)...);
  else
    return (obj.*f)(std::forward<A>(a)...);
}

namespace host_call_detail {

template <class A>
constexpr bool is_record =
    std::is_same_v<std::remove_cvref_t<A>, args::Args> || std::is_same_v<std::remove_cvref_t<A>, RecordPtr>;

template <class Self>
const torvane::LineSession* line_of(const Self& self) {
  if constexpr (std::is_base_of_v<torvane::LineSession, Self>)
    return &self;
  else
    return nullptr;
}

// The binding of f(record, a...) or self.f(record, a...): the record taken
// as a host object, the rest as pybind11 converts them.
template <class R, class Rec, class... A, class P, class Call>
auto bind_free(const char* name, P p, Call call) {
  return records([name, p, call](py::object args, A... a) -> R {
    return on_host_record(name, p, args, [&](Rec x) -> R { return call(x, std::forward<A>(a)...); });
  });
}
template <class Self, class R, class Rec, class... A, class P, class Call>
auto bind_self(const char* name, P p, Call call) {
  return records([name, p, call](Self& self, py::object args, A... a) -> R {
    return on_host_record(
        name, p, args, [&](Rec x) -> R { return call(self, x, std::forward<A>(a)...); }, line_of(self));
  });
}

template <class F>
struct lambda_of : lambda_of<decltype(&F::operator())> {};
template <class L, class R, class A0, class... A>
struct lambda_of<R (L::*)(A0, A...) const> {
  template <class P, class F>
  static auto bind(const char* name, P p, F f) {
    if constexpr (is_record<A0>) {
      return bind_free<R, A0, A...>(name, p, f);
    } else {
      static_assert(sizeof...(A) > 0 && is_record<std::tuple_element_t<0, std::tuple<A...>>>,
                    "the record is the first parameter, or the second after the bound object");
      return [name, p, f]<class Rec, class... B>(std::type_identity<Rec>, std::type_identity<B>...) {
        return bind_self<std::remove_reference_t<A0>, R, Rec, B...>(name, p, f);
      }(std::type_identity<A>{}...);
    }
  }
};

}  // namespace host_call_detail

// The bound operation `name` taking the host's record by the policy `p`:
// a member function, a function, or a lambda whose first parameter (after
// the bound object, when it takes one) is the record. `Self` is the bound
// class when the member is its base's (the host knows only the bound class).
template <class Self = void, HostCallPolicy P = HostCall, class C, class R, class A0, class... A>
auto host_call(const char* name, P p, R (C::*f)(A0, A...)) {
  using S = std::conditional_t<std::is_void_v<Self>, C, Self>;
  return host_call_detail::bind_self<S, R, A0, A...>(
      name, p, [f](S& self, A0 x, A... a) -> R { return (self.*f)(x, std::forward<A>(a)...); });
}
template <class Self = void, HostCallPolicy P = HostCall, class C, class R, class A0, class... A>
auto host_call(const char* name, P p, R (C::*f)(A0, A...) const) {
  using S = const std::conditional_t<std::is_void_v<Self>, C, Self>;
  return host_call_detail::bind_self<S, R, A0, A...>(
      name, p, [f](S& self, A0 x, A... a) -> R { return (self.*f)(x, std::forward<A>(a)...); });
}
template <HostCallPolicy P = HostCall, class R, class A0, class... A>
auto host_call(const char* name, P p, R (*f)(A0, A...)) {
  if constexpr (sizeof...(A) == 0)  // the function itself, which a load is
    return records([name, p, f](py::object args) -> R { return on_host_record(name, p, args, f); });
  else
    return host_call_detail::bind_free<R, A0, A...>(
      name, p, [f](A0 x, A... a) -> R { return f(x, std::forward<A>(a)...); });
}
template <HostCallPolicy P = HostCall, class F>
  requires std::is_class_v<F>
auto host_call(const char* name, P p, F f) {
  return host_call_detail::lambda_of<F>::bind(name, p, std::move(f));
}

// scope.def(name, host_call(name, p, f), extra...): the name given once.
template <class Self = void, HostCallPolicy P = HostCall, class Scope, class F, class... Extra>
void def_host_call(Scope& scope, const char* name, P p, F f, const Extra&... extra) {
  if constexpr (std::is_void_v<Self>)
    scope.def(name, host_call(name, p, f), extra...);
  else
    scope.def(name, host_call<Self>(name, p, f), extra...);
}

// f() as an operation of `line` the host calls directly, without a record:
// one set taken at the call, without the GIL.
template <class F>
auto in_line_call(const torvane::LineSession& line, F f) {
  return flashpy::without_gil([&] {
    const torvane::CommandSet set = torvane::TakeHostRecordSet();
    const SetScope scope(&line, &set);
    return f();
  });
}

// The line number a host line id names (True and 1.0 name line 1); none
// for a value that is no number, which names no line. Under the GIL.
inline std::optional<int64_t> line_number(py::handle lineid) {
  const int64_t n = flashpy::host_number(from_py(lineid));
  return n == flashpy::kNoNumber ? std::nullopt : std::optional<int64_t>(n);
}
// A poll of the host's line id (any host value): it only reads, so it keeps
// the GIL.
template <class R, class... A>
auto by_line_id(R (*f)(std::optional<int64_t>, A...)) {
  return [f](py::object lineid, A... a) {
    const std::optional<int64_t> id = line_number(lineid);
    return read_keeping_gil([&] { return f(id, a...); });
  };
}
// The same for a query of an object (the product line).
template <class C, class R, class... A>
auto by_line_id(R (C::*f)(std::optional<int64_t>, A...)) {
  return [f](C& self, py::object lineid, A... a) {
    const std::optional<int64_t> id = line_number(lineid);
    return read_keeping_gil([&] { return (self.*f)(id, a...); });
  };
}

// CheckOptStorCpFlashSup as the host calls it, in Sallow and Torvane: on a
// Tessary.Args or on any object by its attribute opt_storage_list, which is
// converted as its member is.
inline constexpr quillet::RequestField kOptStorageReads[] = {{"opt_storage_list", false}};
inline int check_opt_stor_cp_flash_sup(py::handle args) {
  return on_host_record("CheckOptStorCpFlashSup",
                        HostCall{.record = HostCall::kRead, .from = HostCall::kFields, .reads = kOptStorageReads}, args,
                        [](const args::Args& a) { return sallow::CheckOptStorCpFlashSup(a.opt_storage_list); });
}

}  // namespace flashpy
