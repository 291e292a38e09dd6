// Ferrit: the run-time control message and the check of its answer.
#include <pybind11/pybind11.h>

#include "common/ferrit.h"
#include "args/args.h"
#include "python/common/bind_members.h"
#include "python/common/host_lists.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/host_calls.h"
#include "python/common/records.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace ferrit;

// Lets a Python host build the run-time control message and check the answer to it.
// PrRunTmCtlParaCls is the outer record and gives access to its chip and board parts, which the
// host edits in place before to_bytes encodes the whole. GetPrRunTmCtlPara fills the same record
// from the run's arguments instead, whether these are the C++ type or a host's own objects. The
// answer goes into PrRunTmCtlResultCls through from_bytes and is then judged by
// VerifyPrRunTmCtlRst.
FLASHPY_MODULE(Ferrit, m) {
  flashpy::init_module(m);
  py::module_::import("Tessary");
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), ferrit::ModName);
  // For getters that return a part of a record: Python gets the part itself, and the owner is kept
  // alive as long as the part is in use. Under the default policy a returned reference would be
  // copied, and a call such as rec.GetChipCtl().SetAPFlhSize(n) would change only the copy.
  constexpr auto internal = py::return_value_policy::reference_internal;

  // to_bytes takes the record by non-const reference, here and in the board and outer records, so
  // encoding may update the record; do not assume it is a pure read.
  flashpy::record<ChipCtlParaCls>(m, "ChipCtlParaCls")
      .def("SetVerifyFlhSzNeed", &ChipCtlParaCls::SetVerifyFlhSzNeed, py::arg("VerifyFlhSzNeed"))
      .def("SetAPFlhSize", &ChipCtlParaCls::SetAPFlhSize, py::arg("ApFlhSz"))
      .def("SetCPFlhSize", &ChipCtlParaCls::SetCPFlhSize, py::arg("CpFlhSz"))
      .def("to_bytes", [](ChipCtlParaCls& c) { return flashpy::to_pybytes(c.to_bytes()); });

  flashpy::record<ExtFlhDldCtlIECls>(m, "ExtFlhDldCtlIECls")
      .def("SetExtFlhDldCtl", &ExtFlhDldCtlIECls::SetExtFlhDldCtl, py::arg("ExtFlhPwrCtlNeed"),
           py::arg("ExtFlhPwrCtlGpio"), py::arg("ExtFlhPCtlGpioLvl"))
      .def("SetExtFlhFreqSeq", &ExtFlhDldCtlIECls::SetExtFlhFreqSeq, py::arg("FreqSeq"))
      .def("to_bytes", [](const ExtFlhDldCtlIECls& c) { return flashpy::to_pybytes(c.to_bytes()); });

  flashpy::record<BoardCtlParaCls>(m, "BoardCtlParaCls")
      .def("GetExfFlhDldCtl", &BoardCtlParaCls::GetExfFlhDldCtl, internal)
      .def("SetPwrIO18Or33", &BoardCtlParaCls::SetPwrIO18Or33, py::arg("PwrIO18_or_33"))
      .def("to_bytes", [](BoardCtlParaCls& c) { return flashpy::to_pybytes(c.to_bytes()); });

  flashpy::record<PrRunTmCtlParaCls, std::shared_ptr<PrRunTmCtlParaCls>>(m, "PrRunTmCtlParaCls")
      .def("SetRunTmCtlEn", &PrRunTmCtlParaCls::SetRunTmCtlEn, py::arg("RunTmCtlEn"))
      .def("GetRunTmCtlEn", &PrRunTmCtlParaCls::GetRunTmCtlEn)
      .def("SetChipCtlParaEn", &PrRunTmCtlParaCls::SetChipCtlParaEn, py::arg("ChipCtlParaEn"))
      .def("SetBoardCtlParaEn", &PrRunTmCtlParaCls::SetBoardCtlParaEn, py::arg("BoardCtlParaEn"))
      .def("GetChipCtl", &PrRunTmCtlParaCls::GetChipCtl, internal)
      .def("GetBoardCtl", &PrRunTmCtlParaCls::GetBoardCtl, internal)
      .def("to_bytes", [](PrRunTmCtlParaCls& c) { return flashpy::to_pybytes(c.to_bytes()); });

  // The data goes through from_py, so as_bytes() decides which host types are accepted, not a
  // py::bytes parameter.
  flashpy::record<PrRunTmCtlResultCls, std::shared_ptr<PrRunTmCtlResultCls>>(m, "PrRunTmCtlResultCls")
      .def(
          "from_bytes",
          [](PrRunTmCtlResultCls& r, py::handle data) { r.from_bytes(flashpy::from_py(data).as_bytes()); },
          py::arg("bytes"))
      .def("VerifyPrRunTmCtlRst", &PrRunTmCtlResultCls::VerifyPrRunTmCtlRst);

  m.def(
      "GetPrRunTmCtlPara",
      flashpy::records([](py::object args, PrRunTmCtlParaCls& rec) -> int64_t {
        // A host's own stand-in for the transfer record answers through its
        // own getters, called under the GIL; their failures reach the host.
        if (!py::isinstance<args::Args>(args) && py::hasattr(args, "tTransPara")) {
          // A tTransPara that is None, is the C++ TransParaClass or has no GetAssoPara falls
          // through to the general path at the end.
          py::object trans = args.attr("tTransPara");
          if (!trans.is_none() && !py::isinstance<args::TransParaClass>(trans) && py::hasattr(trans, "GetAssoPara")) {
            py::object asso = trans.attr("GetAssoPara")();
            return ferrit::FillPrRunTmCtlPara(
                [&](const char* getter) {
                  // The getter's name comes from FillPrRunTmCtlPara and is called on the host's
                  // object. The type is checked before the cast so that the error names the getter
                  // and the type it returned.
                  const py::object v = asso.attr(getter)();
                  if (!py::isinstance<py::int_>(v))
                    throw py::type_error(std::string("GetPrRunTmCtlPara: tTransPara: ") + getter +
                                         "(): expected int, got " + flashpy::from_py(v).type_name());
                  // An int that does not fit into 64 signed bits still raises here, although it
                  // passed the type check.
                  return py::cast<int64_t>(v);
                },
                rec);
          }
        }
        // The general path works on an args::Args, and the record is filled through the captured
        // reference, so the host sees the result in the object it passed.
        return flashpy::on_host_record("GetPrRunTmCtlPara", flashpy::FieldsOf("GetPrRunTmCtlPara"), args,
                                       [&](args::Args& a) { return ferrit::GetPrRunTmCtlPara(a, rec); });
      }),
      py::arg("args"), py::arg("tPrRunTmCtlPara"));
}
