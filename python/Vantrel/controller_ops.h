#pragma once
// How the Vantrel shares call the controller: on a copy of the host's
// parameter record, without the GIL and one call at a time.
#include <functional>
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

// A controller operation on the host's record, or on the configuration it
// holds.
class ArgsOp {
 public:
  template <class R>
  ArgsOp(int64_t (CVantrel::*op)(const R&)) : call_([op](CVantrel& v, const Args& x) { return (v.*op)(x); }) {}
  template <class R>
  ArgsOp(int64_t (CVantrel::*op)(const R&) const) : call_([op](CVantrel& v, const Args& x) { return (v.*op)(x); }) {}
  int64_t operator()(CVantrel& v, const Args& x) const { return call_(v, x); }

 private:
  std::function<int64_t(CVantrel&, const Args&)> call_;
};

// The same with the host's other arguments after the record.
template <class Ret, class R, class... A>
auto args_op(const char* name, Ret (CVantrel::*op)(const R&, A...)) {
  return [name, op](CVantrel& v, py::object a, A... x) {
    return on_args(name, v, a, [&](const Args& r) { return (v.*op)(r, x...); });
  };
}

inline void def_args_op(flashpy::class_<CVantrel, std::shared_ptr<CVantrel>>& c, const char* name, ArgsOp op) {
  c.def(name,
        [name, op](CVantrel& v, py::object a) { return on_args(name, v, a, [&](const Args& x) { return op(v, x); }); },
        py::arg("args"));
}

}  // namespace vantrel_py
