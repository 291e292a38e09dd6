#pragma once
// How the Vantrel shares call the controller: on a copy of the host's
// parameter record, without the GIL and one call at a time.
#include <mutex>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

#include "package/vantrel.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"

namespace vantrel_py {

using vantrel::Args;
using vantrel::CVantrel;
namespace py = pybind11;
using Controller = flashpy::class_<CVantrel, std::shared_ptr<CVantrel>>;

// The controller's class, bound by the model share.
inline Controller controller(flashpy::module_& m) { return py::reinterpret_borrow<Controller>(m.attr("CVantrel")); }

template <typename F>
auto on_args(const char* name, CVantrel& v, py::handle a, F f) {
  return flashpy::on_host_record(name, flashpy::kWholeRecord, a, [&](const Args& x) {
    std::lock_guard lock(v.host_mutex());
    return f(x);
  });
}

template <typename F>
auto locked(CVantrel& v, F f) {
  return flashpy::without_gil([&] {
    std::lock_guard lock(v.host_mutex());
    return f();
  });
}

// c.name(args, a...) calling `call(v, record, a...)` by on_args.
template <class... A, class Call, class... Extra>
void def_record_call(Controller& c, const char* name, Call call, const Extra&... extra) {
  c.def(
      name,
      [name, call](CVantrel& v, py::object a, A... x) {
        return on_args(name, v, a, [&](const Args& r) { return call(v, r, x...); });
      },
      py::arg("args"), extra...);
}

// A controller operation on the host's record (or the configuration it
// holds) and the host's other arguments after it.
template <class Ret, class R, class... A, class... Extra>
void def_op(Controller& c, const char* name, Ret (CVantrel::*op)(const R&, A...), const Extra&... extra) {
  def_record_call<A...>(c, name, [op](CVantrel& v, const Args& r, A... x) { return (v.*op)(r, x...); }, extra...);
}
template <class Ret, class R, class... A, class... Extra>
void def_op(Controller& c, const char* name, Ret (CVantrel::*op)(const R&, A...) const, const Extra&... extra) {
  def_record_call<A...>(c, name, [op](CVantrel& v, const Args& r, A... x) { return (v.*op)(r, x...); }, extra...);
}

}  // namespace vantrel_py
