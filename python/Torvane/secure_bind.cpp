// Torvane: the secure gate's operations whose host types differ from the
// gate's (bytes keys); the others come from the entry table.
#include <pybind11/stl.h>

#include "flash/burn/flash_operation.h"
#include "python/common/py_bytes.h"
#include "python/common/parts.h"
#include "python/common/host_calls.h"
#include "image/image_versions.h"

namespace py = pybind11;

namespace {

using torvane::FlashOperation;
using torvane::SecureGate;
using args::Args;

// A gate operation as the table's entries run: one set taken at the call, without the GIL.
template <class Rec, class R, class... A>
auto gate_op(const char* name, R (SecureGate::*f)(const Rec&, A...)) {
  // name and f are captured by value because the lambda is used after gate_op has returned. The
  // trailing arguments follow the gate method's own parameter types, so a reference parameter
  // stays a reference and its object must outlive the call.
  return [name, f](FlashOperation& op, py::object args, A... a) {
    return flashpy::on_host_record(
        name, {.record = flashpy::HostCall::kLineSet}, args, [&](Args& x) { return op.Run(f, x, a...); }, &op);
  };
}

}  // namespace

// The class is reopened, not registered again, so FlashOperation must already be in the module.
// FlashLineOne, bound at rank 50 with this class as its base, inherits the methods added here.
FLASHPY_PART(Torvane, 40, secure) {
  auto c = py::reinterpret_borrow<flashpy::class_<FlashOperation, std::shared_ptr<FlashOperation>>>(m.attr("FlashOperation"));
  using Key = const py::bytes&;
  using G = SecureGate;
  c.def(
       "SecCltGetPubKFrBLImg",
       [](FlashOperation& op, py::object args, int64_t is224) -> py::tuple {
         const std::pair<int64_t, support::Bytes> r = gate_op("SecCltGetPubKFrBLImg", &G::SecCltGetPubKFrBLImg)(op, args, is224);
         // The key is handed over only with code 0. A code of 5, for example, gives (5, None),
         // while 0 gives (0, key bytes).
         if (r.first != 0) return py::make_tuple(r.first, py::none());
         return py::make_tuple(r.first, flashpy::to_pybytes(r.second));
       },
       py::arg("args"), py::arg("is224"))
      .def("SecCtlAssPubKeyStubTest", [](FlashOperation& op) {
        // This operation takes no args record, so it enters through in_line_call instead of
        // gate_op; its bytes are converted after that call has ended.
        return flashpy::to_pybytes(flashpy::in_line_call(op, [&] { return op.Run(&G::SecCtlAssPubKeyStubTest); }));
      });
  for (auto [name, f] : {std::pair{"SecCtlVerifyAgImgSign", &G::SecCtlVerifyAgImgSign},
                         {"SecCtlVerifyBLImgSign", &G::SecCtlVerifyBLImgSign},
                         {"SecCtlVerifyAPCPImgSign", &G::SecCtlVerifyAPCPImgSign}})
    c.def(name, [name = name, f = f](FlashOperation& op, py::object args, int64_t is224, Key key) {
      // Both values are copied into the lambda because the loop variables end with each pass. The
      // key becomes C++ bytes while the arguments are evaluated, before the gate operation starts.
      return gate_op(name, f)(op, args, is224, flashpy::to_bytes(key));
    }, py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"));
  c.def("SecCtlVerifyOnePkgflxImg",
        [](FlashOperation& op, py::object args, int64_t is224, const std::shared_ptr<image::ImageInfo>& info, Key key) {
          // pybind11 passes None as a null shared_ptr, so it is turned away here, before the
          // descriptor is used.
          if (!info) throw py::type_error("pkgflx_imginfo must be an ImageInfo, not None");
          const support::Bytes k = flashpy::to_bytes(key);
          flashpy::take_host_parts();
          // take_host_parts comes first so that the version is looked up after it. The local now
          // keeps the descriptor alive through the call below, which works on *now.
          const auto now = image::CurrentVersion(info);  // as the host sees it
          return gate_op("SecCtlVerifyOnePkgflxImg", &G::SecCtlVerifyOnePkgflxImg)(op, args, is224, *now, k);
        },
        py::arg("args"), py::arg("is224"), py::arg("pkgflx_imginfo"), py::arg("pubkey_bytes"))
      .def("SecCtlVerifyPkgflxSecImg",
           [](FlashOperation& op, py::object args, int64_t is224, const std::string& prefix, Key key) {
             // The order after args must match the gate method: is224, then the prefix, then the
             // key.
             return gate_op("SecCtlVerifyPkgflxSecImg", &G::SecCtlVerifyPkgflxSecImg)(op, args, is224, prefix,
                                                                                      flashpy::to_bytes(key));
           },
           py::arg("args"), py::arg("is224"), py::arg("cur_pkgflxsec_bindtp_prefix"), py::arg("pubkey_bytes"));
}
