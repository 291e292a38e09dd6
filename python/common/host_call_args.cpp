#include "python/common/host_calls.h"

#include "flash/lines/line_session.h"

namespace flashpy {

namespace {
// What a line operation reads of a host object beside a command's request
// fields: its open port, when it carries one.
constexpr quillet::RequestField kHostPortReads[] = {{"ser", false}};
}  // namespace

std::shared_ptr<args::Args> host_call_args(const support::HostArgs& host, const torvane::CommandSet& set) {
  auto args = torvane::HostCallArgs(host, set);
  quillet::TakenFields port;
  port.take(host, kHostPortReads);
  port.apply(*args);
  return args;
}

SetScope::SetScope(const torvane::LineSession* line, const torvane::CommandSet* set) {
  if (line && set) scope_ = std::make_unique<torvane::CommandSetScope>(*line, *set);
}
SetScope::~SetScope() = default;

namespace host_call_detail {

void refuse_unreadable() {
  if (PyErr_Occurred()) throw py::error_already_set();
  throw support::TypeError("args: the object cannot be read as a parameter record");
}

}  // namespace host_call_detail

}  // namespace flashpy
