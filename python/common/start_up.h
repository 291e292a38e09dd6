#pragma once
// Every module's start-up: FLASHPY_MODULE(Name, m) { ... } in place of
// PYBIND11_MODULE, m a flashpy::module_ (call_ends.h).
#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

namespace flashpy {

// The module `module_name` made from `def`, body(m) run on it. A failure is
// the import's ImportError (the host's interruption raised as it is) and
// leaves the types it bound to the next import, which takes them as they are
// (class_), with what only a first run made (an object made once for the
// process) from the module the failed one left.
PyObject* start_module(const char* module_name, pybind11::module_::module_def* def, void (*body)(module_&));

}  // namespace flashpy

#define FLASHPY_MODULE(name, variable)                                                        \
  static void flashpy_init_##name(::flashpy::module_&);                                       \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name() {               \
    static ::pybind11::module_::module_def def;                                                \
    return ::flashpy::start_module(#name, &def, &flashpy_init_##name);                        \
  }                                                                                            \
  void flashpy_init_##name(::flashpy::module_&(variable))
