// Torvane: the top module. Its shares are bound from python/Torvane/*.cpp.
#include "python/common/start_up.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"

namespace py = pybind11;

FLASHPY_MODULE(Torvane, m) {
  flashpy::init_module(m);
  flashpy::bind_parts("Torvane", m);
}
