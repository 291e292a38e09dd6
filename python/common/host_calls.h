#pragma once
// Binding the functions the host calls with its own objects: a parameter
// record that is a Tessary.Args is copied for the call and what the call
// changed written back, any other object goes through the host-object adapter by the
// attributes the function reads.
#include <span>
#include <utility>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "common/sallow.h"
#include "config/args_fields.h"
#include "python/common/host_gil.h"
#include "python/common/pyhost.h"

namespace flashpy {

// f(own) on the call's own copy of the host's Tessary.Args `held`, without
// the GIL; the copy is taken under it, and what f changed in it is written
// back under it (also when f raises): no thread touches the host's record
// while the GIL is released, and what another thread set meanwhile stays.
template <class F>
auto on_own_args(args::Args& held, F f) {
  const args::Args before = held;
  args::Args own = held;
  struct Answer {
    args::Args& held;
    const args::Args& before;
    const args::Args& own;
    ~Answer() { args::AnswerChanged(held, before, own); }
  } answer{held, before, own};
  NoGil nogil;
  return f(own);
}

// f bound for a Tessary.Args the host passes first: the call's own copy of
// it, without the GIL, what it changed written back; a record f only reads
// is read from a copy taken under the GIL.
template <class R, class... A>
auto own_record(R (*f)(args::Args&, A...)) {
  return [f](args::Args& held, A... a) -> R {
    return on_own_args(held, [&](args::Args& own) { return f(own, std::forward<A>(a)...); });
  };
}
template <class R, class... A>
auto own_record(R (*f)(const args::Args&, A...)) {
  return [f](const args::Args& held, A... a) -> R {
    const args::Args own = held;
    NoGil nogil;
    return f(own, std::forward<A>(a)...);
  };
}
template <class C, class R, class... A>
auto own_record(R (C::*f)(const args::Args&, A...) const) {
  return [f](const C& self, const args::Args& held, A... a) -> R {
    const args::Args own = held;
    NoGil nogil;
    return (self.*f)(own, std::forward<A>(a)...);
  };
}
template <class C, class R, class... A>
auto own_record(R (C::*f)(const args::Args&, A...)) {
  return [f](C& self, const args::Args& held, A... a) -> R {
    const args::Args own = held;
    NoGil nogil;
    return (self.*f)(own, std::forward<A>(a)...);
  };
}

// The member f run without the GIL; bound as records(without_gil(f)), the
// copies of the host's working records are taken before it releases.
template <class C, class R, class... A>
auto without_gil(R (C::*f)(A...)) {
  return [f](C& self, A... a) -> R {
    NoGil nogil;
    return (self.*f)(std::forward<A>(a)...);
  };
}

// f() with a refused field of the host's record named with the operation
// `op` ("FlashOpResetBoard: reset: expected int, got str").
template <class F>
decltype(auto) naming_refusals(const char* op, F&& f) {
  const quillet::RefusingFor refusals(op);
  return f();
}

// Calls on_args(Args&) on a Tessary.Args (the call's own copy of it), else
// on_host(HostArgs&) on the host-object adapter over `obj`; either without
// the GIL.
template <class OnArgs, class OnHost>
auto call_on_record(py::handle obj, OnArgs on_args, OnHost on_host) {
  if (py::isinstance<args::Args>(obj)) return on_own_args(obj.cast<args::Args&>(), on_args);
  PyHostArgs host(py::reinterpret_borrow<py::object>(obj));
  NoGil nogil;
  return on_host(static_cast<support::HostArgs&>(host));
}

// Calls f(Args&) without the GIL on the host's record `obj`: a Tessary.Args
// directly; any other object read by `reads` (a missing required attribute
// raises AttributeError), with `writes` set back on it afterwards.
template <class F>
auto call_with_args(py::handle obj, std::span<const quillet::RequestField> reads,
                    std::span<const char* const> writes, F f) {
  return call_on_record(obj, f, [&](support::HostArgs& host) {
    args::Args args = quillet::ArgsFromHost(host, reads);
    if constexpr (std::is_void_v<decltype(f(args))>) {
      f(args);
      quillet::ArgsToHost(args, host, writes);
    } else {
      auto ret = f(args);
      quillet::ArgsToHost(args, host, writes);
      return ret;
    }
  });
}
// The same with a function's entry of reads and writes.
template <class Fields, class F>
auto call_with_args(py::handle obj, const Fields& fields, F f) {
  return call_with_args(obj, fields.reads, fields.writes, f);
}

// The system's record of type T that the host passed; another type is
// refused with its name.
template <class T>
std::shared_ptr<T> record_arg(py::handle obj, const char* param, const char* want) {
  auto rec = support::record_of<T>(from_py(obj));
  if (!rec)
    throw py::type_error(std::string(param) + ": expected " + want + ", got " +
                         py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>());
  return rec;
}

// A function of the host's line id (any host value), run without the GIL.
template <class R, class... A>
auto by_line_id(R (*f)(const support::Value&, A...)) {
  return [f](py::object lineid, A... a) {
    const support::Value id = from_py(lineid);
    NoGil nogil;
    return f(id, a...);
  };
}
// The same for a query of an object (the product line).
template <class C, class R, class... A>
auto by_line_id(R (C::*f)(const support::Value&, A...)) {
  return [f](C& self, py::object lineid, A... a) {
    const support::Value id = from_py(lineid);
    NoGil nogil;
    return (self.*f)(id, a...);
  };
}

// CheckOptStorCpFlashSup as the host calls it, in Sallow and Torvane: on a
// Tessary.Args or on any object by its attribute opt_storage_list.
inline int check_opt_stor_cp_flash_sup(py::handle args) {
  return call_on_record(
      args, [](args::Args& a) { return sallow::CheckOptStorCpFlashSup(a.opt_storage_list); },
      [](support::HostArgs& host) { return sallow::CheckOptStorCpFlashSup(host); });
}

}  // namespace flashpy
