#pragma once
// A fill of the host's download-size record: the fill writes a private
// record that notes each size it finds, and the answer, under the GIL, hands
// each size to the host's record through the record's own UpdImgDldSize (a
// host subclass's override too), in the order found.
#include <exception>
#include <memory>
#include <utility>
#include <string>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "args/host_records.h"
#include "python/common/host_calls.h"
#include "support/host_args.h"

namespace flashpy {

namespace py = pybind11;

using DldRecord = std::shared_ptr<args::DldInfoClass>;

// Whether `rec` takes sizes as the download-size record does: the system's
// record, or any object of the host's with an UpdImgDldSize (a record is
// taken by what it has, not by its type).
inline bool takes_dld_sizes(py::handle rec) { return !rec.is_none() && py::hasattr(rec, "UpdImgDldSize"); }
// The same for a parameter `param`: an object that takes none is refused.
inline void dld_record_arg(py::handle rec, const char* param) {
  if (!takes_dld_sizes(rec))
    throw py::type_error(std::string(param) + ": expected DldInfoClass, got " + _PyType_Name(Py_TYPE(rec.ptr())));
}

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
// as tdldinfo; run(nullptr), the record left as it is, when that takes no
// sizes.
template <class Run>
auto answer_dld_record(py::handle rec, Run run) {
  if (!takes_dld_sizes(rec)) return run(DldRecord());
  return answer_dld_sizes(rec, run);
}
template <class Run>
auto answer_dld_record_of(py::handle args, Run run) {
  return answer_dld_record(py::getattr(args, "tdldinfo", py::none()), run);
}

// The host's request whose download-size record is the private record a
// fill writes, `own` (the request as it is without one).
class WithDldRecord : public support::HostArgs {
 public:
  WithDldRecord(support::HostArgs& host, DldRecord own) : host_(host), own_(std::move(own)) {}
  support::Value get(const std::string& name) const override {
    return own_ && name == "tdldinfo" ? support::record_value(own_) : host_.get(name);
  }
  bool has(const std::string& name) const override { return host_.has(name); }
  void set(const std::string& name, const support::Value& value) override { host_.set(name, value); }
  support::Value call(const std::string& name) const override { return host_.call(name); }
  void append_items(const std::string& name, const support::ValueList& items) override {
    host_.append_items(name, items);
  }

 private:
  support::HostArgs& host_;
  DldRecord own_;
};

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

// f on the host's parameter record `args` (on_host_record's road for the
// operation `name`) with `own` as its tdldinfo, whatever object the host's
// request holds there.
template <class P, class F>
auto on_dld_record(const char* name, const P& p, py::handle args, const DldRecord& own, F f,
                   const torvane::LineSession* line = nullptr) {
  return on_host_record(name, p, args, with_dld_record(own, std::move(f)), line,
                        [&own](support::HostArgs& h) { return WithDldRecord(h, own); });
}

}  // namespace flashpy
