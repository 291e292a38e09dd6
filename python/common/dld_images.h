#pragma once
// Image descriptors as the download manager reads them: the Image module's
// own descriptors directly, any other host object through its attributes.
#include <pybind11/pybind11.h>

#include "download/dld_stat.h"
#include "python/common/py_bytes.h"

namespace flashpy {

namespace py = pybind11;

// The download manager's view of the host's descriptor `o`.
download::DldImagePtr image_of(const py::object& o);
// image_of for an argument that may be None (no descriptor).
download::DldImagePtr image_or_none(const py::object& o);
// The host object a view stands for; None for a view of no host object.
py::object image_object(const download::DldImagePtr& p);
// The host's in-place changes of descriptors' parts (header records, choice
// lists) taken into the descriptors: called under the GIL before a
// descriptor is read or a command takes its set; edited without it.
void take_host_parts();

}  // namespace flashpy
