#pragma once
#include <memory>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "python/common/args_rows.h"
#include "python/common/pyhost.h"

namespace flashpy {

// A record copy handed to the host, made its own: the burn agent's host
// object it carries deep-copied with `memo` (under the GIL, no system lock).
inline std::shared_ptr<args::Args> host_owned(std::shared_ptr<args::Args> copy,
                                              pybind11::handle memo = pybind11::none()) {
  if (!copy) return copy;
  own_shared(*copy);
  if (copy->tBurnAgInfo && copy->tBurnAgInfo->host)
    copy->tBurnAgInfo->host =
        hold_host(pybind11::module_::import("copy").attr("deepcopy")(held_object(copy->tBurnAgInfo->host), memo));
  return copy;
}

}  // namespace flashpy
