// Torvane share: the line's agent-only entries and its secure-download
// control.
#include <pybind11/stl.h>

#include "flash/burn/flash_operation.h"
#include "python/common/parts.h"
#include "python/Torvane/host_ops.h"

namespace py = pybind11;

namespace {

using torvane::FlashOperation;
using torvane::SecureGate;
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

// A gate operation on the parameter record, as a line method: the gate of
// one set taken at the call, without the GIL.
template <class R, class... A>
auto gate_op(R (SecureGate::*f)(Args&, A...)) {
  return [f](FlashOperation& op, Args& args, A... a) {
    return flashpy::in_line_call(op, [&] {
      SecureGate gate = op.Gate();
      return (gate.*f)(args, a...);
    });
  };
}

// A gate operation without the record, as a line method, the same way.
template <class F>
auto on_gate(F f) {
  return [f](FlashOperation& op) {
    return flashpy::in_line_call(op, [&] {
      SecureGate gate = op.Gate();
      return (gate.*f)();
    });
  };
}

void bind_entries(py::class_<FlashOperation, std::shared_ptr<FlashOperation>>& c) {
  c.def("BurnAg", gate_op(&SecureGate::BurnAg), py::arg("args"))
      .def("IdleSyncDetect", released(&FlashOperation::IdleSyncDetect), py::arg("args"))
      .def("DoRst2DldBootProc", released(&FlashOperation::DoRst2DldBootProc), py::arg("args"));
}

void bind_secure_control(py::class_<FlashOperation, std::shared_ptr<FlashOperation>>& c) {
  using Key = const py::bytes&;
  using G = SecureGate;
  c.def("ResetCliSecCtlStat", on_gate(&G::ResetCliSecCtlStat))
      .def("SetCliSecCtlLoadStat", on_gate(&G::SetCliSecCtlLoadStat))
      .def("GetCliSecCtlLoadStat", on_gate(&G::GetCliSecCtlLoadStat))
      .def("SetCliSecCtlProcStat", on_gate(&G::SetCliSecCtlProcStat))
      .def("LoadGetCliSecCtlNeed", gate_op(&G::LoadGetCliSecCtlNeed), py::arg("args"))
      .def("TryCliAgNewDldSecCtl", gate_op(&G::TryCliAgNewDldSecCtl), py::arg("args"))
      .def("PreErsBurnSecCtl", gate_op(&G::PreErsBurnSecCtl), py::arg("args"))
      .def(
          "SecCltGetPubKFrBLImg",
          [](FlashOperation& op, Args& args, int64_t is224) -> py::tuple {
            const std::pair<int64_t, support::Bytes> r = gate_op(&G::SecCltGetPubKFrBLImg)(op, args, is224);
            if (r.first != 0) return py::make_tuple(r.first, py::none());
            return py::make_tuple(r.first, pyb(r.second));
          },
          py::arg("args"), py::arg("is224"))
      .def("SecCtlAssPubKeyStubTest", [](FlashOperation& op) { return pyb(on_gate(&G::SecCtlAssPubKeyStubTest)(op)); });
  auto sign = [](int64_t (G::*f)(Args&, int64_t, std::span<const uint8_t>)) {
    return [f](FlashOperation& op, Args& args, int64_t is224, Key key) {
      const support::Bytes k = cb(key);
      return gate_op(f)(op, args, is224, k);
    };
  };
  c.def("SecCtlVerifyAgImgHash", gate_op(&G::SecCtlVerifyAgImgHash), py::arg("args"), py::arg("is224"))
      .def("SecCtlVerifyBLImgHash", gate_op(&G::SecCtlVerifyBLImgHash), py::arg("args"), py::arg("is224"))
      .def("SecCtlVerifyAPCPImgHash", gate_op(&G::SecCtlVerifyAPCPImgHash), py::arg("args"), py::arg("is224"))
      .def("SecCtlVerifyAgImgSign", sign(&G::SecCtlVerifyAgImgSign), py::arg("args"), py::arg("is224"),
           py::arg("pubkey_bytes"))
      .def("SecCtlVerifyBLImgSign", sign(&G::SecCtlVerifyBLImgSign), py::arg("args"), py::arg("is224"),
           py::arg("pubkey_bytes"))
      .def("SecCtlVerifyAPCPImgSign", sign(&G::SecCtlVerifyAPCPImgSign), py::arg("args"), py::arg("is224"),
           py::arg("pubkey_bytes"))
      .def(
          "SecCtlVerifyOnePkgflxImg",
          [](FlashOperation& op, Args& args, int64_t is224, image::ImageInfo& info, Key key) {
            const support::Bytes k = cb(key);
            return gate_op(&G::SecCtlVerifyOnePkgflxImg)(op, args, is224, info, k);
          },
          py::arg("args"), py::arg("is224"), py::arg("pkgflx_imginfo"), py::arg("pubkey_bytes"))
      .def(
          "SecCtlVerifyPkgflxSecImg",
          [](FlashOperation& op, Args& args, int64_t is224, const std::string& prefix, Key key) {
            const support::Bytes k = cb(key);
            return gate_op(&G::SecCtlVerifyPkgflxSecImg)(op, args, is224, prefix, k);
          },
          py::arg("args"), py::arg("is224"), py::arg("cur_pkgflxsec_bindtp_prefix"), py::arg("pubkey_bytes"));
}

void bind_diverse(py::class_<FlashOperation, std::shared_ptr<FlashOperation>>& c) {
  using G = SecureGate;
  c.def("WrapCallDiverseProcMgr", gate_op(&G::WrapCallDiverseProcMgr), py::arg("args"))
      .def("WCDvsChipInfoProc", gate_op(&G::WCDvsChipInfoProc), py::arg("args"), py::arg("tWCDvsChipInfoCtx"))
      .def("WCDvsPreSecDldEnVerifyProc", gate_op(&G::WCDvsPreSecDldEnVerifyProc), py::arg("args"),
           py::arg("tWCDvsSecAgVerifyCtx"));
}

}  // namespace

FLASHPY_PART(Torvane, 40, secure) {
  auto c = py::reinterpret_borrow<py::class_<FlashOperation, std::shared_ptr<FlashOperation>>>(m.attr("FlashOperation"));
  bind_entries(c);
  bind_secure_control(c);
  bind_diverse(c);
}
