// Torvane: the installed set's image list slots and lookups.
#include <pybind11/stl.h>

#include "flash/handoff/published_lists.h"
#include "python/common/parts.h"
#include "python/common/records.h"

namespace py = pybind11;

FLASHPY_PART(Torvane, 25, image_lists) {
  using namespace torvane;
  m.attr("imgidx_ag") = imgidx_ag;
  m.attr("imgidx_bl") = imgidx_bl;
  m.attr("imgidx_sys") = imgidx_sys;
  m.attr("imgidx_cp_sys") = imgidx_cp_sys;
  m.attr("imgidx_bl_2") = imgidx_bl_2;
  m.def("GetImgInfoByIdx", &GetImgInfoByIdx, py::arg("idx"));
  m.def("GetImgInfoByType", &GetImgInfoByType, py::arg("imgtype"));
  m.def("GetApndResImgInfoByType", &GetApndResImgInfoByType, py::arg("imgtype"));
  m.def("GetFlexImgInfoByType", &GetFlexImgInfoByType, py::arg("imgtype"));
  m.def("GetPkgflxImgInfoByType", &GetPkgflxImgInfoByType, py::arg("imgtype"));
  m.def("GetGLImgInfoByType", &GetGLImgInfoByType, py::arg("imgtype"));
}
