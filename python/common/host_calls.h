#pragma once
// A bound operation taking the host's parameter record: taken under the GIL
// (None refused), run without it, what it changed answered after every lock.
//   flashpy::def_host_call(cls, "Name", {.record = HostCall::kLineSet}, &C::Name, py::arg("args"), ...);
#include <functional>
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
#include "flash/lines/line_session.h"
#include "python/common/args_rows.h"
#include "python/common/host_gil.h"
#include "python/common/dld_images.h"
#include "python/common/host_request.h"
#include "python/common/pyhost.h"
#include "python/common/records.h"
#include "python/common/taken_records.h"
#include "support/errors.h"

namespace flashpy {

struct HostCall {
  // What the record is to the call; a Tessary.Args is copied either way.
  enum Record {
    kAnswered,  // what the call changed in its copy is answered back
    kRead,      // only read
    kLineSet,   // answered; the call works from one set taken at it (the
                // installed one for a Tessary.Args, the next command's
                // otherwise), in that set's scope on a line
  };
  // How a host object that is no Tessary.Args becomes the record.
  enum From {
    kCommand,  // a command's: the set's parameters (none before the first
               // load), the object's request fields and port, then `reads`
    kFields,   // a new record holding only `reads`
    kWhole,    // every member the object has, what the call changed set back
    kLoad,     // read and answered as loadpara reads its request (a load)
  };
  Record record = kAnswered;
  From from = kCommand;
  std::span<const quillet::RequestField> reads = {};
  std::span<const char* const> writes = {};  // set back on the object (kCommand, kFields)
  bool port = false;                         // the record's open port is required
  bool global_lock = false;                  // run under tGlobalLock
  RefusalJudge refused = nullptr;  // the answer for a refused answer (none: the host's exception)
};

inline constexpr HostCall kWholeRecord{.from = HostCall::kWhole};
inline constexpr HostCall kWholeRead{.record = HostCall::kRead, .from = HostCall::kWhole};
inline constexpr HostCall kHostLoad{.from = HostCall::kLoad, .global_lock = true};

// A function's entry of the host record fields, read into a new record.
inline HostCall FieldsOf(std::string_view function, HostCall::Record record = HostCall::kAnswered) {
  const torvane::HostReads& f = torvane::HostRecordFields(function);
  return {.record = record, .from = HostCall::kFields, .reads = f.reads, .writes = f.writes};
}

// A command's copy of `set` (a new record without one) with the host
// object's request fields and port.
std::shared_ptr<args::Args> host_call_args(const flashpy::HostArgs& host, const torvane::CommandSet& set);
void take_fields(args::Args& args, const flashpy::HostArgs& host, std::span<const quillet::RequestField> fields);
// A load called with a host object: a new record read as loadpara reads its
// request, loaded under tGlobalLock; after a load of 0 what loadpara sets on
// its request set on it.
using HostLoad = std::function<int64_t(const std::shared_ptr<args::Args>&)>;
int64_t load_para_to_host(HostRequest& host, const HostLoad& load);
// The load's call record of a host's request (none without one); the
// transfer record a load hands back, set on it.
std::optional<quillet::TakenValue> ld_call_para(const flashpy::HostArgs& host);
void answer_trans_para(const args::Args& args, HostRequest& host);
// The fields the whole-run download sizes read; the read of each one the
// object lacks kept for the walk to raise.
torvane::DldInfoFields dld_info_fields(const flashpy::HostArgs& host);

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

// f in the set's scope on a line (without a set, in the line's runtime,
// which starts from the record's and is answered into it); the port checked
// as the host's code fails on args.ser.port.
template <class F>
auto run(const HostCall& p, F& f, const RecordPtr& rec, const torvane::CommandSet* set,
         const torvane::LineSession* line) {
  const auto work = [&] {
    if (p.port && !rec->ser) throw support::AttributeError("'NoneType' object has no attribute 'port'");
    std::optional<torvane::CommandSetScope> scope;
    std::optional<torvane::LineRuntimeScope> runtime;
    if (line && set)
      scope.emplace(*line, *set, rec.get());
    else if (line)
      runtime.emplace(line, rec.get());
    return apply(f, rec, set);
  };
  if (p.global_lock) return torvane::OnWordLock(torvane::tGlobalLock(), *rec, work);
  return work();
}

// f on a copy of `held` and of the host's records it holds; what f changed
// answered back under the GIL, also when f raises.
template <class F>
auto on_held(const HostCall& p, args::Args& held, F& f, const torvane::LineSession* line) {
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
      // the records a read-only call changed are answered all the same
      std::string field;
      refused_ = kept_refusal(field, [&] { records.answer(&field); });
    }
    std::optional<HostRequest::Refused> refused() { return std::exchange(refused_, std::nullopt); }
  } answers{held, before, *own, records};
  return answered_judged(answers, [&] {
    return without_gil([&] {
      std::optional<torvane::CommandSet> set;
      if (p.record == HostCall::kLineSet) set.emplace(torvane::TakeHostRecordSet());
      return run(p, f, own, set ? &*set : nullptr, line);
    });
  }, p.refused);
}

// f on the record made from the host's request (kCommand, kFields);
// `writes` set on the request after f.
template <class F>
auto on_host(const HostCall& p, HostRequest& host, F& f, const torvane::LineSession* line) {
  std::optional<torvane::CommandSet> set;
  if (p.record == HostCall::kLineSet) set.emplace(torvane::TakeSetForCommand());
  const RecordPtr rec = p.from == HostCall::kCommand ? host_call_args(host, set ? *set : torvane::TakeSetForCommand())
                                                     : std::make_shared<args::Args>();
  take_fields(*rec, host, p.reads);
  const auto work = [&] { return run(p, f, rec, set ? &*set : nullptr, line); };
  return call_end::then<decltype(work())>(work, [&] { host.answer_members(rec, p.writes); }, [] {});
}

}  // namespace host_call_detail

// f on the host's record `obj` by `p`, for the operation `name`. f takes the
// record (Args&, const Args&, shared_ptr<Args>), the record and the call's
// set (kLineSet), or the host object (HostArgs&); a load (kLoad) takes
// shared_ptr<Args> and answers a code.
template <class F>
auto on_host_record(const char* name, const HostCall& p, py::handle obj, F f,
                    const torvane::LineSession* line = nullptr) {
  using namespace host_call_detail;
  const quillet::RefusingFor refusals(name);
  if (obj.is_none()) records_detail::refuse<args::Args>();
  take_host_parts();
  if (p.from == HostCall::kWhole || py::isinstance<args::Args>(obj)) {
    HostArgsReads host;
    std::shared_ptr<args::Args> rec = host.take(obj);
    return answered(host, [&] { return on_held(p, *rec, f, line); });
  }
  HostRequest host(py::reinterpret_borrow<py::object>(obj), HostRequest::Records::kOwn);
  return answered_judged(host, [&] {
    return without_gil([&] {
      if constexpr (std::is_invocable_v<F&, flashpy::HostArgs&>) {
        return f(static_cast<flashpy::HostArgs&>(host));
      } else {
        if constexpr (std::is_invocable_r_v<int64_t, F&, const RecordPtr&>)
          if (p.from == HostCall::kLoad) return load_para_to_host(host, f);
        return on_host(p, host, f, line);
      }
    });
  }, p.refused);
}

// A step's parameters after the record (a step may take none of it though
// the host passes it).
template <class... A>
struct StepParams : std::type_identity<std::tuple<A...>> {};
template <class Rec, class... A>
  requires std::is_base_of_v<std::remove_cvref_t<Rec>, args::Args>
struct StepParams<Rec, A...> : std::type_identity<std::tuple<A...>> {};

template <class C, class F, class Rec, class... A>
decltype(auto) call_step(C& obj, F f, Rec& record, A&&... a) {
  if constexpr (std::is_invocable_v<F, C&, Rec&, A...>)
    return (obj.*f)(record, std::forward<A>(a)...);
  else
    return (obj.*f)(std::forward<A>(a)...);
}

namespace host_call_detail {

// The record, or a part of it (its configuration).
template <class A>
constexpr bool is_record =
    std::is_base_of_v<std::remove_cvref_t<A>, args::Args> || std::is_same_v<std::remove_cvref_t<A>, RecordPtr>;

template <class Self>
const torvane::LineSession* line_of(const Self& self) {
  if constexpr (std::is_base_of_v<torvane::LineSession, Self>)
    return &self;
  else
    return nullptr;
}

template <class R, class... P>
struct Sig {};

// g(record, a...) or g(self, record, a...): the record taken as a host
// object, the rest converted by pybind11.
template <class G, class R, class L, class P0, class... P>
auto bind(const char* name, const HostCall& p, G g, R (L::*)(P0, P...) const) {
  if constexpr (is_record<P0>) {
    return records([name, p, g](py::object args, P... a) -> R {
      return on_host_record(name, p, args, [&](P0 x) -> R { return g(x, std::forward<P>(a)...); });
    });
  } else {
    return [&]<class Rec, class... A>(Sig<R, Rec, A...>) {
      static_assert(is_record<Rec>, "the record is the first parameter, or the second after the bound object");
      using Self = std::remove_reference_t<P0>;
      return records([name, p, g](Self& self, py::object args, A... a) -> R {
        return on_host_record(
            name, p, args, [&](Rec x) -> R { return g(self, x, std::forward<A>(a)...); }, line_of(self));
      });
    }(Sig<R, P...>{});
  }
}

}  // namespace host_call_detail

// The bound operation `name` taking the host's record by `p` as its first
// parameter (after the bound object). `Self`: the bound class when the
// member is its base's (the host knows only the bound class).
template <class Self = void, class F>
auto host_call(const char* name, const HostCall& p, F f) {
  auto g = detail::as_callable<Self>(std::move(f));
  return host_call_detail::bind(name, p, std::move(g), &decltype(g)::operator());
}

template <class Self = void, class Scope, class F, class... Extra>
void def_host_call(Scope& scope, const char* name, const HostCall& p, F f, const Extra&... extra) {
  scope.def(name, host_call<Self>(name, p, std::move(f)), extra...);
}

// f() as an operation of `line` without a record, on one set taken at the
// call, without the GIL.
template <class F>
auto in_line_call(const torvane::LineSession& line, F f) {
  return flashpy::without_gil([&] {
    const torvane::CommandSetScope scope(line, torvane::TakeHostRecordSet());
    return f();
  });
}

// The line a host line id names (True and 1.0 name line 1); none for a
// value that is no number. Under the GIL.
inline std::optional<int64_t> line_number(py::handle lineid) {
  const int64_t n = flashpy::host_number(from_py(lineid));
  return n == flashpy::kNoNumber ? std::nullopt : std::optional<int64_t>(n);
}
// A poll by the host's line id (any host value): it only reads, so it
// keeps the GIL.
template <class R, class... A>
auto by_line_id(R (*f)(std::optional<int64_t>, A...)) {
  return [f](py::object lineid, A... a) {
    const std::optional<int64_t> id = line_number(lineid);
    return read_keeping_gil([&] { return f(id, a...); });
  };
}
template <class C, class R, class... A>
auto by_line_id(R (C::*f)(std::optional<int64_t>, A...)) {
  return [f](C& self, py::object lineid, A... a) {
    const std::optional<int64_t> id = line_number(lineid);
    return read_keeping_gil([&] { return (self.*f)(id, a...); });
  };
}

// CheckOptStorCpFlashSup as Sallow and Torvane bind it: any object, by its
// opt_storage_list.
inline constexpr quillet::RequestField kOptStorageReads[] = {{"opt_storage_list", false}};
inline int check_opt_stor_cp_flash_sup(py::handle args) {
  return on_host_record("CheckOptStorCpFlashSup",
                        HostCall{.record = HostCall::kRead, .from = HostCall::kFields, .reads = kOptStorageReads}, args,
                        [](const args::Args& a) { return sallow::CheckOptStorCpFlashSup(a.opt_storage_list); });
}

}  // namespace flashpy
