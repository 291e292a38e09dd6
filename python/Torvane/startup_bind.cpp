// Torvane: the module's start-up, its module values and the polling functions.
#include <pybind11/stl.h>

#include "flash/lines/chip_ctx.h"
#include "flash/lines/line_control.h"
#include "flash/handoff/module_helpers.h"
#include "flash/lines/line_log.h"
#include "flash/productline/polling.h"
#include "flash/productline/product_line.h"
#include "flash/connect/port_filter.h"
#include "flash/dispatch/startup.h"
#include "platform/welkin.h"
#include "python/common/py_bytes.h"
#include "python/common/host_calls.h"
#include "python/common/log_binding.h"
#include "python/common/module_attrs.h"
#include "python/common/parts.h"
#include "python/common/host_gil.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace torvane;

namespace {

// The companions in import order; Ferrit's public names become the module's own.
void import_companions(flashpy::module_& m) {
  for (const char* name : {"Image", "Download", "Kerrow"}) py::module_::import(name);
  flashpy::import_public_names(m, "Ferrit");
  for (const char* name : {"Osmund", "Quillet", "Tessary"}) py::module_::import(name);
  py::module_::import("Vantrel");
  py::module_::import("Halvery");
  m.attr("serial") = py::module_::import("serial");
  for (const auto& [name, value] : welkin::PublicNames()) m.attr(name.c_str()) = value;
}

// The published lists as host objects: the same ones at every read until a load publishes a new set.
constexpr std::pair<const char*, std::vector<ImageInfoPtr> ImageLists::*> kLists[] = {
    {"imglist", &ImageLists::imglist},
    {"appended_resimg_list", &ImageLists::appended_resimg_list},
    {"fleximglist", &ImageLists::fleximglist},
    {"pkgflximglist", &ImageLists::pkgflximglist}};
struct ListsView {
  std::shared_ptr<const ImageLists> set;
  py::object lists[std::size(kLists)];
  py::object type;  // PublishedImageList
};

// A published list is replaced whole by a load, never changed an element at a time.
py::object published_list_type() {
  py::object list = py::module_::import("builtins").attr("list");
  py::object type = py::module_::import("builtins").attr("type")("PublishedImageList", py::make_tuple(list),
                                                                         py::dict(py::arg("__module__") = "Torvane"));
  auto method = [&](const char* name, auto f) {
    type.attr(name) = flashpy::function(f, py::name(name), py::is_method(type));
  };
  for (const char* name : {"__setitem__", "__delitem__", "__iadd__", "__imul__", "append", "extend", "insert", "pop",
                           "remove", "clear", "sort", "reverse"})
    method(name, [](py::handle self, py::args, py::kwargs) -> py::object {
      throw py::type_error("Torvane." + py::str(self.attr("published_as")).cast<std::string>() +
                           " is the published image set, replaced whole by a load (\"loadpara\"): change a "
                           "descriptor's fields, or copy the list into one of your own");
    });
  // Copies are plain lists.
  method("__copy__", [list](py::handle self) { return list(self); });
  method("__deepcopy__", [list](py::handle self, py::handle memo) {
    return py::module_::import("copy").attr("deepcopy")(list(self), memo);
  });
  method("__reduce__", [list](py::handle self) { return py::make_tuple(list, py::make_tuple(list(self))); });
  return type;
}

py::object published_list(ListsView& view, size_t i) {
  auto lists = PublishedImageLists();
  if (lists != view.set) {
    view.set = lists;
    for (size_t j = 0; j < std::size(kLists); ++j) {
      view.lists[j] = view.type(py::cast((*lists).*kLists[j].second));
      view.lists[j].attr("published_as") = kLists[j].first;
    }
  }
  return view.lists[i];
}

void bind_values(flashpy::module_& m) {
  m.attr("__version__") = __version__;
  m.attr("PYTHON2") = false;
  m.attr("DEFAULT_BAUD") = DEFAULT_BAUD;
  m.attr("DEFAULT_PORT") = DEFAULT_PORT;
  m.attr("TopCfgFile") = py::none();
  flashpy::set_module_logger(m, tLogMgr(), ModName);
  m.attr("agimginfo") = py::none();
  m.attr("BoardStatusNotReset") = BoardStatusNotReset;
  m.attr("BoardStatusReset") = BoardStatusReset;
  flashpy::class_<ChipIdEnumValues> chip(m, "ChipIdEnumCls");
  chip.attr("ChipId_305M2_V0") = ChipId_305M2_V0;
  chip.attr("ChipId_305M2_V1") = ChipId_305M2_V1;
  chip.attr("ChipId_305M2_V2") = ChipId_305M2_V2;
  flashpy::class_<TestArgValues>(m, "TestArgClass").def(py::init<>());
  // Module globals read at each access, listed by dir() and `from Torvane import *`.
  auto view = std::make_shared<ListsView>();
  view->type = published_list_type();
  for (size_t i = 0; i < std::size(kLists); ++i)
    flashpy::def_module_property(m, kLists[i].first, flashpy::function([view, i] { return published_list(*view, i); }));
  flashpy::def_module_property(m, "pkgflag", flashpy::function(&pkgflag));
  flashpy::def_module_property(m, "arg_pkg_path_val", flashpy::function(&arg_pkg_path_val));
}

// A line id is whatever the host passes.
void bind_polling(flashpy::module_& m) {
  using flashpy::by_line_id;
  m.def("GetLineATResetRsp", [](py::object lineid) -> py::object {
    const std::optional<int64_t> id = flashpy::line_number(lineid);
    return flashpy::opt_pybytes(flashpy::without_gil([&] { return GetLineATResetRsp(id); }));
  }, py::arg("lineid"));
  m.def("GetLineDetStat", by_line_id(&GetLineDetStat), py::arg("lineid"));
  // An index no 64-bit integer holds (a float, 2**70) names no image: None.
  auto by_index = [](std::optional<int64_t> (*f)(std::optional<int64_t>, int64_t)) {
    return [f](py::object lineid, py::object idx) -> std::optional<int64_t> {
      const std::optional<int64_t> id = flashpy::line_number(lineid);
      const flashpy::Value at = flashpy::from_py(idx);
      if (!at.is_int() && !at.is_bool()) return std::nullopt;
      return flashpy::read_keeping_gil([&] { return f(id, at.as_int()); });
    };
  };
  m.def("GetLineDldStat", by_index(&GetLineDldStat), py::arg("lineid"), py::arg("idx"));
  m.def("GetLineDldErrV", by_index(&GetLineDldErrV), py::arg("lineid"), py::arg("idx"));
  m.def("GetDLDProcSize", by_line_id(&GetDLDProcSize), py::arg("lineid"));
  m.def("GetDLDTotalSize", by_line_id(&GetDLDTotalSize), py::arg("lineid"));
  m.def("GetBatchDLDTotalSize", by_line_id(&GetBatchDLDTotalSize), py::arg("lineid"));
  m.def("GetProductLine", flashpy::released(&GetProductLine));
}

}  // namespace

FLASHPY_PART(Torvane, 1, imports) { import_companions(m); }

FLASHPY_PART(Torvane, 60, values) {
  bind_values(m);
  bind_polling(m);
}

// Run again by an import that follows a failed one. Not stopped half-way: an
// interruption is raised once it is done.
FLASHPY_PART(Torvane, 60, startup) {
  // The ports present at load time: the snapshot that list_com lists.
  py::list plist;
  for (const auto& p : StartPortList()) plist.append(py::make_tuple(p.device, p.hwid));
  m.attr("plist") = plist;
  flashpy::running_through(StartUp);
  // The product line StartUp obtained (obtaining it again would initialise it again).
  m.attr("tProductLine") = ProductLine::Instance();
}
