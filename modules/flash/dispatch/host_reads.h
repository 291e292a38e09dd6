#pragma once
// What each module function the host calls with a parameter record reads of
// that record when it is not an Args (any host object, read by attribute),
// and what it writes back into it.
#include <span>
#include <string_view>

#include <memory>

#include "args/args.h"
#include "config/args_fields.h"
#include "flash/handoff/param_handoff.h"
#include "support/host_args.h"

namespace torvane {

struct HostReads {
  std::span<const quillet::RequestField> reads;
  std::span<const char* const> writes;
};
// The entry of `function`; an unknown name is a programming error.
const HostReads& HostRecordFields(std::string_view function);

// The parameter record of a line operation called with a host object, made
// as a command makes it: a copy of the installed parameters with the request
// fields of the object.
std::shared_ptr<args::Args> HostCallArgs(const support::HostArgs& host);
// The same from the set the call took.
std::shared_ptr<args::Args> HostCallArgs(const support::HostArgs& host, const CommandSet& set);
// A parameter load called with a host object: a new record read from it as
// loadpara reads its request, loaded under tGlobalLock (held by the caller
// of `load`) on its own copies of the host's records, and after a load of 0
// the answers loadpara sets on its request set on it.
using HostLoad = int64_t (*)(const std::shared_ptr<args::Args>&);
int64_t LoadParaToHost(support::HostArgs& host, HostLoad load);

}  // namespace torvane
