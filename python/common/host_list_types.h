#pragma once
// The lists of plain values that records hold are bound containers
// (host_lists.h): reading such a member gives the member itself, so the
// host's changes through it are the record's own. Every binding file sees
// them through this header (call_ends.h includes it), so that each takes
// them as the same bound types.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

PYBIND11_MAKE_OPAQUE(std::vector<std::string>)
PYBIND11_MAKE_OPAQUE(std::vector<uint64_t>)
PYBIND11_MAKE_OPAQUE(std::vector<std::pair<std::string, std::string>>)
