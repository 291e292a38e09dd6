// Torvane share: the line's agent-only entries and its secure-download
// control.
#include <pybind11/stl.h>

#include "flash/burn/flash_operation.h"
#include "python/common/parts.h"
#include "python/Torvane/host_ops.h"

namespace py = pybind11;

namespace {

using torvane::FlashOperation;
using args::Args;

py::bytes pyb(const support::Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

support::Bytes cb(const py::bytes& b) {
  std::string s = b;
  return support::Bytes(s.begin(), s.end());
}

// A line operation on the parameter record, run without the GIL.
template <class F>
auto released(F f) {
  return [f](FlashOperation& op, Args& args) { return flashpy::in_line_call(op, [&] { return (op.*f)(args); }); };
}

void bind_entries(py::class_<FlashOperation, std::shared_ptr<FlashOperation>>& c) {
  c.def("BurnAg", released(&FlashOperation::BurnAg), py::arg("args"))
      .def("IdleSyncDetect", released(&FlashOperation::IdleSyncDetect), py::arg("args"))
      .def("DoRst2DldBootProc", released(&FlashOperation::DoRst2DldBootProc), py::arg("args"));
}

void bind_secure_control(py::class_<FlashOperation, std::shared_ptr<FlashOperation>>& c) {
  using Key = const py::bytes&;
  c.def("ResetCliSecCtlStat", &FlashOperation::ResetCliSecCtlStat)
      .def("SetCliSecCtlLoadStat", &FlashOperation::SetCliSecCtlLoadStat)
      .def("GetCliSecCtlLoadStat", &FlashOperation::GetCliSecCtlLoadStat)
      .def("SetCliSecCtlProcStat", &FlashOperation::SetCliSecCtlProcStat)
      .def("LoadGetCliSecCtlNeed", released(&FlashOperation::LoadGetCliSecCtlNeed), py::arg("args"))
      .def("TryCliAgNewDldSecCtl", released(&FlashOperation::TryCliAgNewDldSecCtl), py::arg("args"))
      .def("PreErsBurnSecCtl", released(&FlashOperation::PreErsBurnSecCtl), py::arg("args"))
      .def(
          "SecCltGetPubKFrBLImg",
          [](FlashOperation& op, Args& args, int64_t is224) -> py::tuple {
            const std::pair<int64_t, support::Bytes> r =
                flashpy::in_line_call(op, [&] { return op.SecCltGetPubKFrBLImg(args, is224); });
            if (r.first != 0) return py::make_tuple(r.first, py::none());
            return py::make_tuple(r.first, pyb(r.second));
          },
          py::arg("args"), py::arg("is224"))
      .def("SecCtlAssPubKeyStubTest", [](FlashOperation& op) { return pyb(op.SecCtlAssPubKeyStubTest()); });
  auto hash = [](int64_t (FlashOperation::*f)(Args&, int64_t)) {
    return [f](FlashOperation& op, Args& args, int64_t is224) {
      return flashpy::in_line_call(op, [&] { return (op.*f)(args, is224); });
    };
  };
  auto sign = [](int64_t (FlashOperation::*f)(Args&, int64_t, std::span<const uint8_t>)) {
    return [f](FlashOperation& op, Args& args, int64_t is224, Key key) {
      const support::Bytes k = cb(key);
      return flashpy::in_line_call(op, [&] { return (op.*f)(args, is224, k); });
    };
  };
  c.def("SecCtlVerifyAgImgHash", hash(&FlashOperation::SecCtlVerifyAgImgHash), py::arg("args"), py::arg("is224"))
      .def("SecCtlVerifyBLImgHash", hash(&FlashOperation::SecCtlVerifyBLImgHash), py::arg("args"), py::arg("is224"))
      .def("SecCtlVerifyAPCPImgHash", hash(&FlashOperation::SecCtlVerifyAPCPImgHash), py::arg("args"), py::arg("is224"))
      .def("SecCtlVerifyAgImgSign", sign(&FlashOperation::SecCtlVerifyAgImgSign), py::arg("args"), py::arg("is224"),
           py::arg("pubkey_bytes"))
      .def("SecCtlVerifyBLImgSign", sign(&FlashOperation::SecCtlVerifyBLImgSign), py::arg("args"), py::arg("is224"),
           py::arg("pubkey_bytes"))
      .def("SecCtlVerifyAPCPImgSign", sign(&FlashOperation::SecCtlVerifyAPCPImgSign), py::arg("args"),
           py::arg("is224"), py::arg("pubkey_bytes"))
      .def(
          "SecCtlVerifyOnePkgflxImg",
          [](FlashOperation& op, Args& args, int64_t is224, image::ImageInfo& info, Key key) {
            const support::Bytes k = cb(key);
            return flashpy::in_line_call(op, [&] { return op.SecCtlVerifyOnePkgflxImg(args, is224, info, k); });
          },
          py::arg("args"), py::arg("is224"), py::arg("pkgflx_imginfo"), py::arg("pubkey_bytes"))
      .def(
          "SecCtlVerifyPkgflxSecImg",
          [](FlashOperation& op, Args& args, int64_t is224, const std::string& prefix, Key key) {
            const support::Bytes k = cb(key);
            return flashpy::in_line_call(op, [&] { return op.SecCtlVerifyPkgflxSecImg(args, is224, prefix, k); });
          },
          py::arg("args"), py::arg("is224"), py::arg("cur_pkgflxsec_bindtp_prefix"), py::arg("pubkey_bytes"));
}

void bind_diverse(py::class_<FlashOperation, std::shared_ptr<FlashOperation>>& c) {
  c.def("WrapCallDiverseProcMgr", released(&FlashOperation::WrapCallDiverseProcMgr), py::arg("args"))
      .def("WCDvsChipInfoProc",
           [](FlashOperation& op, Args& args, args::WrapClDvsChipInfoCtx& ctx) {
             return flashpy::in_line_call(op, [&] { return op.WCDvsChipInfoProc(args, ctx); });
           },
           py::arg("args"), py::arg("tWCDvsChipInfoCtx"))
      .def("WCDvsPreSecDldEnVerifyProc",
           [](FlashOperation& op, Args& args, const args::WrapClDvsPreSecDldEnVerifyCtx& ctx) {
             return flashpy::in_line_call(op, [&] { return op.WCDvsPreSecDldEnVerifyProc(args, ctx); });
           },
           py::arg("args"), py::arg("tWCDvsSecAgVerifyCtx"));
}

}  // namespace

FLASHPY_PART(Torvane, 40, secure) {
  auto c = py::reinterpret_borrow<py::class_<FlashOperation, std::shared_ptr<FlashOperation>>>(m.attr("FlashOperation"));
  bind_entries(c);
  bind_secure_control(c);
  bind_diverse(c);
}
