// Torvane share: the parameter hand-off and the image-list model.
#include <pybind11/stl.h>

#include "flash/handoff/param_handoff.h"
#include "flash/handoff/image_build.h"
#include "flash/dispatch/tools.h"
#include "flash/productline/product_line.h"
#include "flash/productline/product_loads.h"
#include "flash/dispatch/host_reads.h"
#include "python/common/bind_member.h"
#include "python/common/host_calls.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/Torvane/dld_answer.h"
#include "python/common/host_ops.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using namespace torvane;
using args::Args;
using release = py::call_guard<flashpy::NoGil>;

namespace {

// A function of the host's parameter record (a Tessary.Args or any object).
template <class F>
auto with_record(py::handle args, const char* function, F f) {
  return flashpy::call_with_args(args, HostRecordFields(function), f);
}

void bind_handoff(py::module_& m) {
  m.def("SetTopCfgFile", &torvane::SetTopCfgFile, py::arg("cfgfile"), release());
  m.def("IsLoadedParaChange", flashpy::own_record(&IsLoadedParaChange), py::arg("args"));
  // The loads into the product line, over its lines' state.
  using Check = int64_t (*)(const Args&);
  const Check forbid = [](const Args& a) { return ChkConfParaChgForbid(*ProductLine::Instance(), a); };
  m.def("ChkConfParaChgForbid", flashpy::own_record(forbid), py::arg("args"));
  using Load = int64_t (*)(const std::shared_ptr<Args>&);
  const Load async_load = [](const std::shared_ptr<Args>& a) {
    return LoadParaToArgs_MuluiAsynLoad(*ProductLine::Instance(), a);
  };
  const Load load = [](const std::shared_ptr<Args>& a) { return torvane::LoadParaToArgs(*ProductLine::Instance(), a); };
  m.def("LoadParaToArgs_MuluiAsynLoad", flashpy::host_load(async_load), py::arg("args"));
  m.def("LoadParaToArgs", flashpy::host_load(load), py::arg("args"));
  m.def("PreLoadConstPara", [](py::object cmd) {
    // The request itself: what the service sets on it the host sees.
    flashpy::PyHostArgs host(cmd);
    flashpy::NoGil nogil;
    return torvane::PreLoadConstPara(static_cast<support::HostArgs&>(host));
  }, py::arg("args"));
  m.def("GetCopyFromPLArgs", &GetCopyFromPLArgs, release());
  m.def("GetCopyFromLdCallArgs",
        [](Args& args, py::object cmd) { GetCopyFromLdCallArgs(args, flashpy::PyHostArgs(cmd)); }, py::arg("args"),
        py::arg("cmdargs"));
  m.def("GetCopyFromCmdArgs", [](Args& args, py::object cmd) { GetCopyFromCmdArgs(args, flashpy::PyHostArgs(cmd)); },
        py::arg("args"), py::arg("cmdargs"));
  m.def("ChkTermMdSupFrCmdArg",
        [](py::object args, int64_t mode) {
          return with_record(args, "ChkTermMdSupFrCmdArg", [&](Args& a) { return ChkTermMdSupFrCmdArg(a, mode); });
        },
        py::arg("args"), py::arg("TermMdNum"));
  m.def("GetCopyFrTermMdCmdArgs",
        [](Args& args, py::object cmd) { GetCopyFrTermMdCmdArgs(args, flashpy::PyHostArgs(cmd)); }, py::arg("args"),
        py::arg("cmdargs"));
  m.def("GetCopyToLoadParaCmdArgs",
        [](const Args& args, py::object cmd) {
          flashpy::PyHostArgs host(cmd);
          GetCopyToLoadParaCmdArgs(args, host);
        },
        py::arg("args"), py::arg("cmdargs"));
  m.def("CheckOptStorCpFlashSup", &flashpy::check_opt_stor_cp_flash_sup, py::arg("args"));
  m.def("GetOptStorSup",
        [](py::object args, py::object cmd) {
          flashpy::PyHostArgs host(cmd);
          return with_record(args, "GetOptStorSup", [&](Args& a) { return GetOptStorSup(a, host); });
        },
        py::arg("args"), py::arg("cmdargs"));
}

void bind_image_lists(py::module_& m) {
  py::class_<InitLoadDataClass, std::shared_ptr<InitLoadDataClass>> data(m, "InitLoadDataClass");
  for (auto [name, member] : {std::pair{"imglist", &InitLoadDataClass::imglist},
                              {"appended_resimg_list", &InitLoadDataClass::appended_resimg_list},
                              {"fleximglist", &InitLoadDataClass::fleximglist},
                              {"pkgflximglist", &InitLoadDataClass::pkgflximglist}})
    flashpy::bind_member(data, name, member);
  data.def(py::init<>())
      .def_readwrite("imgidx_ag", &InitLoadDataClass::imgidx_ag)
      .def_readwrite("imgidx_bl", &InitLoadDataClass::imgidx_bl)
      .def_readwrite("imgidx_sys", &InitLoadDataClass::imgidx_sys)
      .def_readwrite("imgidx_cp_sys", &InitLoadDataClass::imgidx_cp_sys)
      .def_readwrite("imgidx_bl_2", &InitLoadDataClass::imgidx_bl_2)
      .def("CmpImgIdx", &InitLoadDataClass::CmpImgIdx);
  m.def("InitLdAPSpecImgInfo", &InitLdAPSpecImgInfo, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitLdCPSpecImgInfo", &InitLdCPSpecImgInfo, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitLdFlhSpecImgInfo", &InitLdFlhSpecImgInfo, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitPkgInfoForImg", &InitPkgInfoForImg, py::arg("args"));
  m.def("InitLdMUIAsynCompare", &InitLdMUIAsynCompare, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitLdMuluiAsynCmp", &InitLdMuluiAsynCmp, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitLdOnceImgProc", &InitLdOnceImgProc, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitLdOnceImgInfo", &InitLdOnceImgInfo, py::arg("args"), py::arg("tInitLoadData"));
  m.def("InitLoadImgInfo",
        [](py::object args) {
          ProductLine& lines = *ProductLine::Instance();
          return flashpy::on_args_ptr(
              args, [&](const std::shared_ptr<Args>& a) { return InitLoadImgInfo(lines, a); },
              [&](support::HostArgs& host) { return InitLoadImgInfo(lines, HostCallArgs(host)); });
        },
        py::arg("args"));
  m.def("GetFlexImgInfoByIdx", &GetFlexImgInfoByIdx, py::arg("idx"));
  m.def("GetPkgflxImgInfoByIdx", &GetPkgflxImgInfoByIdx, py::arg("idx"));
  m.def("GetIdxByImgInfo", &GetIdxByImgInfo, py::arg("imginfo"));
  m.def("GetFlexIdxByImgInfo", &GetFlexIdxByImgInfo, py::arg("imginfo"));
  m.def("GetGlobalImgDldInfo",
        [](py::object args, py::object tdldinfo) {
          flashpy::record_arg<args::DldInfoClass>(tdldinfo, "tdldinfo", "DldInfoClass");
          return flashpy::answer_dld_sizes(tdldinfo, [&](const flashpy::DldRecord& own) {
            // Each field read when the walk needs it.
            return flashpy::call_on_record(
                args, [&](const Args& a) { return GetGlobalImgDldInfo(a, *own); },
                [&](const support::HostArgs& h) { return GetGlobalImgDldInfo(h, *own); });
          });
        },
        py::arg("args"), py::arg("tdldinfo"));
}

template <auto F>
void tool(py::module_& m, const char* name) {
  m.def(name, [name](py::object args) { return with_record(args, name, [](Args& a) { return F(a); }); },
        py::arg("args"));
}

void bind_tools(py::module_& m) {
  tool<&genkey>(m, "genkey");
  tool<&genkeycsrc>(m, "genkeycsrc");
  tool<&genimghd>(m, "genimghd");
  tool<&efusegen>(m, "efusegen");
  tool<&cfgtoxml>(m, "cfgtoxml");
}

}  // namespace

FLASHPY_PART(Torvane, 10, handoff) {
  bind_handoff(m);
  bind_image_lists(m);
  bind_tools(m);
}
