#pragma once
// Image descriptors as the download manager reads them: the Image module's
// own descriptors directly, any other host object through its attributes.
#include <pybind11/pybind11.h>

#include "download/dld_stat.h"
#include "python/common/py_bytes.h"

namespace flashpy {

namespace py = pybind11;

download::DldImagePtr image_of(const py::object& o);
// None: no descriptor.
download::DldImagePtr image_or_none(const py::object& o);
py::object image_object(const download::DldImagePtr& p);
// The host's in-place changes of descriptors' parts (header records, choice
// lists) taken into the descriptors: called under the GIL before a
// descriptor is read or a command takes its set; edited without it.
void take_host_parts();

}  // namespace flashpy
