#pragma once
// Every binding function of a module ends through end_host_call, and every
// bound type's drop through end_host_drop (host_gil.h): the binding
// library's one dispatcher and its instances' dealloc are put behind ours at
// the module's start-up, and what a call made (a function, a type, a type
// registered on first use) when it returns.
#include <string>

#include <pybind11/pybind11.h>

namespace flashpy {

// The functions and types reachable from `m` (its submodules too, those of
// other modules aside) and every registered type. With the GIL.
void end_calls_through_ours(const std::string& module_name, pybind11::module_& m);

}  // namespace flashpy
