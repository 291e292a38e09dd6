// The module start-up against another version of the binding library: the
// build must refuse it.
#include <pybind11/detail/common.h>
#undef PYBIND11_VERSION_MINOR
#define PYBIND11_VERSION_MINOR 11
#include "python/common/start_up.h"
