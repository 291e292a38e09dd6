#include "python/common/host_calls.h"

#include "flash/lines/line_session.h"

namespace flashpy {

namespace {

// What a line operation reads of a host object over the command's copy of
// the set: every member of the record it carries (its open port, its line
// number, the operation's own fields), as a Tessary.Args of those fields.
std::span<const quillet::RequestField> record_reads() {
  static const auto* reads = new std::vector<quillet::RequestField>([] {
    std::vector<quillet::RequestField> out;
    for (const quillet::ArgsField& f : quillet::ArgsFields())
      if (f.convert) out.push_back({f.name, false});
    return out;
  }());
  return *reads;
}

}  // namespace

std::shared_ptr<args::Args> host_call_args(const support::HostArgs& host, const torvane::CommandSet& set) {
  auto args = torvane::HostCallArgs(host, set);
  quillet::TakenFields record;
  record.take(host, record_reads());
  record.apply(*args);
  return args;
}

SetScope::SetScope(const torvane::LineSession* line, const torvane::CommandSet* set, args::Args* record) {
  if (line && set)
    scope_ = std::make_unique<torvane::CommandSetScope>(*line, *set, record);
  else if (line)
    runtime_ = std::make_unique<torvane::LineRuntimeScope>(line, record);
}
SetScope::~SetScope() = default;

namespace host_call_detail {

void refuse_unreadable() {
  if (PyErr_Occurred()) throw py::error_already_set();
  throw support::TypeError("args: the object cannot be read as a parameter record");
}

}  // namespace host_call_detail

}  // namespace flashpy
