#pragma once
// A fill of the host's download-size record: the fill writes a private
// record that notes each size it finds, and the answer, under the GIL, hands
// each size to the host's record through the record's own UpdImgDldSize (a
// host subclass's override too), in the order found.
#include <exception>
#include <memory>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "args/host_records.h"

namespace flashpy {

namespace py = pybind11;

using DldRecord = std::shared_ptr<args::DldInfoClass>;

// run(private record) for the host's record `rec`, answered into `rec`, also
// when run raises.
template <class Run>
auto answer_dld_sizes(py::handle rec, Run run) {
  auto own = std::make_shared<args::DldInfoClass>();
  own->noted.emplace();
  const auto answer = [&] {
    for (const auto& [imgtype, size] : *own->noted) rec.attr("UpdImgDldSize")(imgtype, size);
  };
  decltype(run(own)) ret;
  try {
    ret = run(own);
  } catch (const std::exception&) {
    answer();
    throw;
  }
  answer();
  return ret;
}

// run(private record) for the record a host's parameter record `args` carries
// as tdldinfo; run(nullptr), the record left as it is, when that is none.
template <class Run>
auto answer_dld_record(py::handle rec, Run run) {
  if (!py::isinstance<args::DldInfoClass>(rec)) return run(DldRecord());
  return answer_dld_sizes(rec, run);
}
template <class Run>
auto answer_dld_record_of(py::handle args, Run run) {
  return answer_dld_record(py::getattr(args, "tdldinfo", py::none()), run);
}

// f(parameter record) with `own` as its tdldinfo (a copy), or as it is when
// there is no `own`.
template <class F>
auto with_dld_record(const DldRecord& own, F f) {
  return [own, f](const args::Args& a) {
    if (!own) return f(a);
    args::Args x = a;
    x.tdldinfo = own;
    return f(x);
  };
}

}  // namespace flashpy
