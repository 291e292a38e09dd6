#include "python/common/host_ops.h"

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

}  // namespace flashpy
