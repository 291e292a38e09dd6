#pragma once
// Line operations as the host calls them: the parameter record a copy of a
// Tessary.Args, what the call changed written back at the end, any other object made into
// one as a command does (the installed parameters with the object's request
// fields); either with its own copies of the host's records in it; run
// without the GIL. The other record parameters refuse None.
#include <type_traits>
#include <utility>

#include "flash/dispatch/host_reads.h"
#include "flash/dispatch/own_records.h"
#include "flash/lines/line_session.h"
#include "python/common/host_calls.h"
#include "python/common/records.h"
#include "support/errors.h"
#include "python/common/host_gil.h"

namespace flashpy {

// The record of a line operation called with a host object: a command's
// copy of `set` with the object's request fields and its open port.
std::shared_ptr<args::Args> host_call_args(const support::HostArgs& host, const torvane::CommandSet& set);

// f(Args&) on the host's record `obj`, without the GIL.
template <class F>
auto on_line_args(py::handle obj, F f) {
  refuse_none<args::Args>(obj);
  return call_on_record(
      obj, [&](args::Args& a) { return torvane::OnOwnRecords(a, [&] { return f(a); }); },
      [&](support::HostArgs& host) {
        auto args = host_call_args(host, torvane::TakeSetForCommand());
        return torvane::OnOwnRecords(*args, [&] { return f(*args); });
      });
}

// on_line_args, with the `fields` the host's own object carries read from
// it over the command's copy (the installed parameters fill the rest), and
// the members named by `writes` set back on it afterwards.
template <class F>
auto on_line_args_reading(py::handle obj, std::span<const quillet::RequestField> fields, F f,
                          std::span<const char* const> writes = {}) {
  refuse_none<args::Args>(obj);
  return call_on_record(obj, f, [&](support::HostArgs& host) {
    auto args = host_call_args(host, torvane::TakeSetForCommand());
    quillet::TakenFields own;
    own.take(host, fields);
    own.apply(*args);
    if constexpr (std::is_void_v<decltype(f(*args))>) {
      torvane::OnOwnRecords(*args, [&] { f(*args); });
      quillet::ArgsToHost(*args, host, writes);
    } else {
      auto ret = torvane::OnOwnRecords(*args, [&] { return f(*args); });
      quillet::ArgsToHost(*args, host, writes);
      return ret;
    }
  });
}

// f(Args&, set) with one set taken at the call, which the whole operation
// works from (a host object's record is copied from it), without the GIL.
// A host object's call waits for a load that runs, as a command does; a
// Tessary.Args call takes the set installed now, with the published flash
// windows (the host's own record).
template <class F>
auto on_set_args(py::handle obj, F f) {
  refuse_none<args::Args>(obj);
  return call_on_record(
      obj,
      [&](args::Args& a) {
        const torvane::CommandSet set = torvane::TakeHostRecordSet();
        return torvane::OnOwnRecords(a, [&] { return f(a, set); });
      },
      [&](support::HostArgs& host) {
        const torvane::CommandSet set = torvane::TakeSetForCommand();
        auto args = host_call_args(host, set);
        return torvane::OnOwnRecords(*args, [&] { return f(*args, set); });
      });
}

// f(Args&) as an operation of `line` the host calls directly, in the scope
// of the set taken at the call (on_set_args).
template <class F>
auto on_line_call(const torvane::LineSession& line, py::handle obj, F f) {
  return on_set_args(obj, [&](args::Args& a, const torvane::CommandSet& set) {
    torvane::CommandSetScope scope(line, set);
    return f(a);
  });
}

// f() as an operation of `line` the host calls directly, with one set taken
// at the call, without the GIL.
template <class F>
auto in_line_call(const torvane::LineSession& line, F f) {
  flashpy::NoGil nogil;
  torvane::CommandSetScope scope(line, torvane::TakeHostRecordSet());
  return f();
}

// f(Args&) on a line or on anything else the host calls with a record.
template <class Self, class F>
auto on_self_args(const Self& self, py::handle obj, F f) {
  if constexpr (std::is_base_of_v<torvane::LineSession, Self>)
    return on_line_call(self, obj, f);
  else
    return on_line_args(obj, f);
}

// on_ptr(shared_ptr<Args>) on the call's own copy of a Tessary.Args (what it
// changed written back), else on_host(HostArgs&) on the host-object adapter; either
// without the GIL. None is refused.
template <class OnPtr, class OnHost>
auto on_args_ptr(py::handle obj, OnPtr on_ptr, OnHost on_host) {
  refuse_none<args::Args>(obj);
  if (py::isinstance<args::Args>(obj))
    return on_own_args(obj.cast<args::Args&>(), [&](args::Args& own) {
      auto copy = std::make_shared<args::Args>(std::move(own));
      struct Back {
        args::Args& own;
        const std::shared_ptr<args::Args>& copy;
        ~Back() { own = *copy; }
      } back{own, copy};
      return on_ptr(copy);
    });
  PyHostArgs host(py::reinterpret_borrow<py::object>(obj));
  NoGil nogil;
  return on_host(static_cast<support::HostArgs&>(host));
}

// A parameter load into the host's record: a Tessary.Args filled itself,
// any other object read and answered as loadpara reads and answers it.
template <class Load>
auto host_load(Load load) {
  return [load](py::object obj) {
    return on_args_ptr(obj, load, [&](support::HostArgs& host) { return torvane::LoadParaToHost(host, load); });
  };
}

// A port operation on a record without its open port fails as the host's
// code does on args.ser.port, before anything runs.
inline void need_port(const args::Args& a) {
  if (!a.ser) throw support::AttributeError("'NoneType' object has no attribute 'port'");
}

template <class A>
constexpr bool is_args_param = std::is_same_v<std::remove_cvref_t<A>, args::Args>;

// `Self` is the bound class when the member is its base's (the host knows
// only the bound class).
template <class C, class Self>
using self_of = std::conditional_t<std::is_void_v<Self>, C, Self>;

template <class Self = void, class C, class R, class A0, class... A>
auto host_op(R (C::*f)(A0, A...)) {
  static_assert(is_args_param<A0>, "the first parameter is the parameter record");
  return records([f](self_of<C, Self>& self, py::object args, A... a) -> R {
    return on_self_args(self, args, [&](args::Args& x) -> R { return (self.*f)(x, std::forward<A>(a)...); });
  });
}
template <class Self = void, class C, class R, class A0, class... A>
auto host_op(R (C::*f)(A0, A...) const) {
  static_assert(is_args_param<A0>, "the first parameter is the parameter record");
  return records([f](const self_of<C, Self>& self, py::object args, A... a) -> R {
    return on_self_args(self, args, [&](args::Args& x) -> R { return (self.*f)(x, std::forward<A>(a)...); });
  });
}
// host_op (refusing a record without its port when `port`) reading `fields` from the host's own
// object, and setting `writes` back on it.
template <bool port = false, class C, class R, class A0, class... A>
auto host_op_reading(std::span<const quillet::RequestField> fields, R (C::*f)(A0, A...),
                     std::span<const char* const> writes = {}) {
  static_assert(is_args_param<A0>, "the first parameter is the parameter record");
  return records([f, fields, writes](C& self, py::object args, A... a) -> R {
    return on_line_args_reading(
        args, fields,
        [&](args::Args& x) -> R {
          if constexpr (port) need_port(x);
          return (self.*f)(x, std::forward<A>(a)...);
        },
        writes);
  });
}
template <class R, class A0, class... A>
auto host_op(R (*f)(A0, A...)) {
  static_assert(is_args_param<A0>, "the first parameter is the parameter record");
  return records([f](py::object args, A... a) -> R {
    return on_line_args(args, [&](args::Args& x) -> R { return f(x, std::forward<A>(a)...); });
  });
}
// host_op reading `fields` from the host's own object.
template <class R, class A0, class... A>
auto host_op_reading(std::span<const quillet::RequestField> fields, R (*f)(A0, A...)) {
  static_assert(is_args_param<A0>, "the first parameter is the parameter record");
  return records([f, fields](py::object args, A... a) -> R {
    return on_line_args_reading(args, fields, [&](args::Args& x) -> R { return f(x, std::forward<A>(a)...); });
  });
}

}  // namespace flashpy
