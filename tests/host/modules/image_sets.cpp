// A test-only module: installs a set with image lists a test built itself,
// as a load installs its own (the set's parameters and the flash windows
// stay those installed).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/published_lists.h"

namespace py = pybind11;
using torvane::ImageInfoPtr;

namespace {

std::vector<ImageInfoPtr> checked(std::vector<ImageInfoPtr> list, const char* name) {
  for (const ImageInfoPtr& info : list)
    if (!info) throw py::type_error(std::string(name) + ": None is no image descriptor");
  return list;
}

void install(std::vector<ImageInfoPtr> imglist, std::vector<ImageInfoPtr> appended, std::vector<ImageInfoPtr> flex,
             std::vector<ImageInfoPtr> pkgflx) {
  auto lists = std::make_shared<torvane::ImageLists>();
  lists->imglist = checked(std::move(imglist), "imglist");
  lists->appended_resimg_list = checked(std::move(appended), "appended_resimg_list");
  lists->fleximglist = checked(std::move(flex), "fleximglist");
  lists->pkgflximglist = checked(std::move(pkgflx), "pkgflximglist");
  // The installed parameters with the flash windows in force, which the
  // installation leaves as they are.
  py::gil_scoped_release nogil;
  std::shared_ptr<args::Args> args = torvane::CopyOfInstalledArgs();
  if (!args) args = std::make_shared<args::Args>();
  const tessary::FlashWindowCfg windows = tessary::PublishedFlashWindows();
  args->ap_flash_size = windows.ap_flash_size;
  args->cp_flash_size = windows.cp_flash_size;
  args->cp_flash_base_addr = windows.cp_flash_base_addr;
  torvane::InstallSet(*args, std::move(lists));
}

}  // namespace

PYBIND11_MODULE(ImageSets, m) {
  py::module_::import("Image");
  m.def("InstallImageLists", &install, py::arg("imglist"), py::arg("appended_resimg_list") = std::vector<ImageInfoPtr>{},
        py::arg("fleximglist") = std::vector<ImageInfoPtr>{}, py::arg("pkgflximglist") = std::vector<ImageInfoPtr>{});
}
