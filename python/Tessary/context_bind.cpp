// Tessary share: a wrapped call's record and the diverse contexts it carries.
#include <pybind11/stl.h>

#include "args/wrap_call_ctx.h"
#include "python/common/bind_members.h"
#include "python/common/host_gil.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"
#include "python/common/py_bytes.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace args;

namespace {

// Works on an instance or a class, since both are just objects with attributes. A missing ctx_msg
// gives nullopt, while a present one goes through str(): 5 becomes "5", and None becomes the text
// "None", not nullopt.
std::optional<std::string> host_ctx_msg(py::handle h) {
  if (!py::hasattr(h, "ctx_msg")) return std::nullopt;
  return py::str(h.attr("ctx_msg")).cast<std::string>();
}

// A diverse context kind the host may derive from: its tag is the host
// object's ctx_msg, which a derived host kind may declare anew.
template <class T>
class PyDvsCtx : public T {
 public:
  using T::T;
  std::optional<std::string> CtxMsg() const override {
    // Takes the GIL itself, before any host object is touched, so native code can ask for the tag
    // without holding it.
    flashpy::HostGil gil;
    // The lookup goes by the bound type T. With a host object its ctx_msg decides, and lacking one
    // gives nullopt, not the native tag. Without a host object the qualified T::CtxMsg() answers;
    // an unqualified call would come back to this override and recurse.
    py::handle self = flashpy::host_object_of(static_cast<const T*>(this));
    return self ? host_ctx_msg(self) : T::CtxMsg();
  }
};

// The base has to be registered before a class is made from this alias, and both use a shared_ptr
// holder, as pybind11 requires a derived class and its base to agree on the holder kind.
template <class T>
using DvsClass = flashpy::class_<T, WrapCallDiverseCtxBase, PyDvsCtx<T>, std::shared_ptr<T>>;

void bind_diverse_contexts(flashpy::module_& m) {
  flashpy::class_<WrapCallDiverseCtxBase, PyDvsCtx<WrapCallDiverseCtxBase>, std::shared_ptr<WrapCallDiverseCtxBase>>
      base(m, "WrapCallDiverseCtxBase");
  flashpy::def_copies(base).def(py::init<>());
  DvsClass<WrapClDvsChipInfoCtx> chip(m, "WrapClDvsChipInfoCtx");
  // Set on the type itself, so host_ctx_msg finds it on the class as well as on its instances,
  // which GetObjClsMatch relies on. A host subclass that declares its own ctx_msg hides this one.
  chip.attr("ctx_msg") = WrapClDvsChipInfoCtx::ctx_msg;
  flashpy::def_copies(flashpy::def_members(chip))
      .def(py::init<>())
      .def("GetChipName", &WrapClDvsChipInfoCtx::GetChipName)
      .def("SetChipName", &WrapClDvsChipInfoCtx::SetChipName, py::arg("chip_name"));
  DvsClass<WrapClDvsPreSecDldEnVerifyCtx> ver(m, "WrapClDvsPreSecDldEnVerifyCtx");
  ver.attr("ctx_msg") = WrapClDvsPreSecDldEnVerifyCtx::ctx_msg;
  flashpy::def_copies(ver).def(py::init<>());
  py::object base_type = base;
  flashpy::class_<WrClDivrsCtxValidator>(m, "WrClDivrsCtxValidator")
      .def(py::init<>())
      .def_static(
          "GetObjClsMatch",
          [base_type](py::object obj, py::object cls) {
            // Returns -1 with an error set when cls is not a class, for example 5. That has to be
            // raised before further Python calls run with the error pending.
            int sub = PyObject_IsSubclass(cls.ptr(), base_type.ptr());
            if (sub < 0) throw py::error_already_set();
            const bool inst = py::isinstance(obj, cls);
            return WrClDivrsCtxValidator::MatchFacts(sub == 1, inst, host_ctx_msg(obj), host_ctx_msg(cls));
          },
          py::arg("obj"), py::arg("cls"));
}

// Any object is kept; only a diverse context is seen by the handlers.
void set_dvs_ctx(WrapCallCtxClass& w, py::object ctx) {
  // The two fields are set together: the property reads back the host one, and the typed one is
  // filled just for a diverse context. A dict, say, is held for the host and leaves tWrapClDvsCtx
  // null; None clears both.
  w.tWrapClDvsCtxHost = ctx.is_none() ? HostHeld{} : flashpy::hold_host(ctx);
  w.tWrapClDvsCtx = py::isinstance<WrapCallDiverseCtxBase>(ctx) ? ctx.cast<std::shared_ptr<WrapCallDiverseCtxBase>>()
                                                                 : nullptr;
}

void bind_wrap_call(flashpy::module_& m) {
  using flashpy::to_bytes;
  using flashpy::to_pybytes;
  // The host's list operations work on the very list the handlers append to.
  flashpy::bind_container<StepInfoList>(m, "StepInfoList");
  // A copy has its own step list; a deep one its own copy of the host's context too.
  auto copy_ctx = [](const WrapCallCtxClass& w) {
    // The member-wise copy still shares the list pointer, so a step recorded in the copy would
    // also show in the original until the next line replaces it. That line dereferences the list,
    // so it must not be null.
    WrapCallCtxClass c = w;
    c.CallStepInfoRecList = std::make_shared<StepInfoList>(*w.CallStepInfoRecList);
    return c;
  };
  // The host's context wins when both fields are set, and set_dvs_ctx then refreshes the typed
  // field from the copied object. Passing memo on lets copy.deepcopy copy an object once even when
  // it is reached by several paths. A context without a host object is copied natively.
  auto deep_ctx = [copy_ctx](const WrapCallCtxClass& w, py::handle memo) {
    WrapCallCtxClass c = copy_ctx(w);
    if (w.tWrapClDvsCtxHost)
      set_dvs_ctx(c, py::module_::import("copy").attr("deepcopy")(flashpy::held_object(w.tWrapClDvsCtxHost), memo));
    else if (w.tWrapClDvsCtx)
      c.tWrapClDvsCtx = CopyOfDvsCtx(*w.tWrapClDvsCtx);
    return c;
  };
  flashpy::record<WrapCallCtxClass, std::shared_ptr<WrapCallCtxClass>>(m, "WrapCallCtxClass", copy_ctx, deep_ctx)
      .def_property(
          "CallStepInfoRecList", [](const WrapCallCtxClass& w) { return w.CallStepInfoRecList; },
          [](WrapCallCtxClass& w, const StepInfoList& src) {
            // Assignment replaces the contents, not the list object, so references the host
            // already holds see the new steps, and later changes to the source list do not reach
            // this one. Assigning the list to itself is skipped.
            if (&src != w.CallStepInfoRecList.get()) *w.CallStepInfoRecList = src;
          })
      .def_property(
          "tWrapClDvsCtx", [](const WrapCallCtxClass& w) { return flashpy::held_object(w.tWrapClDvsCtxHost); }, &set_dvs_ctx)
      .def("SetCmdStr", &WrapCallCtxClass::SetCmdStr, py::arg("CmdStr"))
      .def("SetCallParaBytes", [](WrapCallCtxClass& w, const py::bytes& b) { w.SetCallParaBytes(to_bytes(b)); },
           py::arg("CallParaBytes"))
      .def("GetCallParaBytes", [](const WrapCallCtxClass& w) { return to_pybytes(w.GetCallParaBytes()); })
      .def("SetCallRspBytes", [](WrapCallCtxClass& w, const py::bytes& b) { w.SetCallRspBytes(to_bytes(b)); },
           py::arg("CallRspBytes"))
      .def("GetCallRspBytes", [](const WrapCallCtxClass& w) { return to_pybytes(w.GetCallRspBytes()); })
      .def("RecToStepInfoList", &WrapCallCtxClass::RecToStepInfoList, py::arg("step_info_str"))
      .def("GetRecStepInfoList", &WrapCallCtxClass::GetRecStepInfoList)
      .def("SetWrapClDvsCtx", &set_dvs_ctx, py::arg("tWrapClDvsCtx"));
}

}  // namespace

FLASHPY_PART(Tessary, 30, contexts) {
  bind_diverse_contexts(m);
  bind_wrap_call(m);
}
