// Torvane: the installed set's image list slots and lookups.
#include <pybind11/stl.h>

#include "flash/handoff/published_lists.h"
#include "python/Torvane/host_lookups.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/records.h"

namespace py = pybind11;

// Publishes the slot numbers and the lookups; the checks on the host's key are in by_host_idx and
// by_host_type, so both kinds of lookup refuse or ignore odd keys alike.
FLASHPY_PART(Torvane, 25, image_lists) {
  using namespace torvane;
  // Converted to host values once, when the part runs.
  m.attr("imgidx_ag") = imgidx_ag;
  m.attr("imgidx_bl") = imgidx_bl;
  m.attr("imgidx_sys") = imgidx_sys;
  m.attr("imgidx_cp_sys") = imgidx_cp_sys;
  m.attr("imgidx_bl_2") = imgidx_bl_2;
  m.def("GetImgInfoByIdx", [](py::handle i) { return flashpy::by_host_idx(&GetImgInfoByIdx, i); },
        py::arg("idx"));
  // The braced list deduces a single pair type, so each lookup in it must take a const
  // std::string& and return an ImageInfoPtr. The pointer is captured by copy, as the loop variable
  // does not outlive the loop.
  for (auto [name, lookup] : {std::pair{"GetImgInfoByType", &GetImgInfoByType},
                              {"GetApndResImgInfoByType", &GetApndResImgInfoByType},
                              {"GetFlexImgInfoByType", &GetFlexImgInfoByType},
                              {"GetPkgflxImgInfoByType", &GetPkgflxImgInfoByType},
                              {"GetGLImgInfoByType", &GetGLImgInfoByType}})
    m.def(name, [lookup = lookup](py::handle t) { return flashpy::by_host_type(lookup, t); },
          py::arg("imgtype"));
}
