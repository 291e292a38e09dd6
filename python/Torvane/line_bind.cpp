// Torvane: the line object, line control, boot detection, ports and their
// filters, the log wrapper.
#include <pybind11/stl.h>

#include "flash/burn/flash_operation.h"
#include "flash/lines/line_control.h"
#include "flash/lines/line_log.h"
#include "flash/connect/port_filter.h"
#include "platform/port_list.h"
#include "support/errors.h"
#include "support/member_list.h"
#include "python/common/bind_members.h"
#include "python/common/py_bytes.h"
#include "python/common/host_calls.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"
#include "python/common/host_methods.h"
#include "python/common/module_attrs.h"

namespace py = pybind11;
using namespace torvane;

namespace {

// The host may keep the id list's records whatever the list does later.
class ComFilterInfoClass {
 public:
  // Together with the explicit port list, the two numbers decide the flags; the hardware id list
  // has no part in them.
  int64_t filter_embedusb = 0;
  int64_t filter_externcom = 0;
  args::SharedRecords<USBHwidClass> embedusb_hwid_list;
  std::vector<std::string> filter_explicitcom_list;

  // Assigning a fresh object clears the fields without naming them, so a field added later is
  // reset too.
  void reset() { *this = ComFilterInfoClass(); }
  // Worked out from the current fields at each call; no flag value is stored that could go stale.
  int64_t GetComFilterFlags() const { return ComFilterFlags(filter_embedusb, filter_externcom, filter_explicitcom_list); }
};

// The pointer argument is never read. It only selects this overload for the type, so the list can
// be had without an object.
constexpr auto RecordMembers(const ComFilterInfoClass*) {
  using C = ComFilterInfoClass;
  return support::Members{RECORD_MEMBER(C, filter_embedusb), RECORD_MEMBER(C, filter_externcom),
                          RECORD_MEMBER(C, embedusb_hwid_list), RECORD_MEMBER(C, filter_explicitcom_list)};
}
// Stops the build when a field is added to the class but not to the list above.
static_assert(support::ListsEveryMember<ComFilterInfoClass>());

// Only the id list needs this step: the numbers and the vector of strings are already separate in
// a plain copy, while the list holds shared records.
void own_parts(ComFilterInfoClass& r) { r.embedusb_hwid_list = flashpy::own_records(r.embedusb_hwid_list); }

// A host list of hardware ids (any objects with usb_vid and usb_pid).
std::vector<USBHwidClass> hwids_of(const flashpy::Value& list) {
  // Copies the two texts out of each item, so the result no longer depends on the host's list. An
  // empty list gives an empty vector, and one unfit item raises and ends the whole call without a
  // partial result.
  std::vector<USBHwidClass> out;
  for (const flashpy::Value& item : flashpy::host_items(list)) {
    // Both tests are needed: an item may be no object at all, or an object value that holds a null
    // pointer. Either way `rec` is null and the error below is raised.
    auto rec = item.is_object() && item.as_object() ? item.as_object()->as_args() : nullptr;
    // Worded like Python's own missing-attribute error, though it is raised before the attribute
    // is looked up.
    if (!rec) throw support::AttributeError("'" + item.type_name() + "' object has no attribute 'usb_vid'");
    out.push_back(USBHwidClass(rec->get("usb_vid").as_text(), rec->get("usb_pid").as_text()));
  }
  return out;
}

// Any host object with the two getters, read as the two lists.
int64_t chk_com_cust_filtered(const std::string& hwid, int64_t flags, py::object info) {
  // The lists come from calling the getters and not from reading fields, so a host class that
  // overrides a getter is respected. GetEmbUsbHwidList is called first, and its items are checked
  // before the second getter runs.
  const flashpy::PyHostArgs host(info);
  const auto hwid_list = hwids_of(host.call("GetEmbUsbHwidList"));
  std::vector<std::string> explicit_list;
  for (const flashpy::Value& item : flashpy::host_items(host.call("GetFilterExplictComList")))
    explicit_list.push_back(item.as_text());
  // The explicit port list goes before the hardware ids here, the reverse of the order in which
  // they were read.
  return ChkComCustFilteredLists(hwid, flags, explicit_list, hwid_list);
}

void bind_ports(flashpy::module_& m) {
  // The two list getters are the very names chk_com_cust_filtered calls on its argument, so
  // renaming one here would make this record unfit for that check.
  flashpy::record<ComFilterInfoClass, std::shared_ptr<ComFilterInfoClass>>(m, "ComFilterInfoClass")
      .def("reset", &ComFilterInfoClass::reset)
      .def("GetEmbUsbHwidList", flashpy::member_get(&ComFilterInfoClass::embedusb_hwid_list))
      .def("GetFilterExplictComList", flashpy::member_get(&ComFilterInfoClass::filter_explicitcom_list))
      .def("GetComFilterFlags", &ComFilterInfoClass::GetComFilterFlags);
  m.def("list_com", flashpy::released(&list_com));
  flashpy::def_host_call(m, "FindCom", flashpy::FieldsOf("FindCom"), &FindCom, py::arg("args"));
  m.def("IsEmbedCom", &IsEmbedCom, py::arg("hwid"));
  m.def("IsExternCom", &IsExternCom, py::arg("hwid"));
  m.def("IsExplicitCom", &IsExplicitCom, py::arg("hwid"), py::arg("filter_explicitcom_list"));
  // Shares its name with the method of ComFilterInfoClass, but works from the fields of a
  // parameter record.
  flashpy::def_host_call(m, "GetComFilterFlags", flashpy::FieldsOf("GetComFilterFlags"), &GetComFilterFlags,
                         py::arg("args"));
  // The very list the host set, or a new empty one.
  m.def("GetComFilterExpltList", [](py::object args) -> py::object {
    // Handing back the same object means that a caller's change to the list shows in `args`. The
    // empty list made otherwise is not stored there, so each such call gets another one.
    if (py::hasattr(args, "filter_explicitcom_list")) return args.attr("filter_explicitcom_list");
    return py::list();
  }, py::arg("args"));
  m.def("CheckComFiltered", &CheckComFiltered, py::arg("hwid"), py::arg("filter_flags"),
        py::arg("filter_explicitcom_list"));
  // The host's items are turned into USBHwidClass values first, so any object with the two id
  // attributes will do.
  m.def("CheckEmbHwidListFiltered",
        [](const std::string& hwid, py::object list) {
          return CheckEmbHwidListFiltered(hwid, hwids_of(flashpy::from_py(list)));
        },
        py::arg("hwid"), py::arg("HwidList"));
  // The declared_types part later replaces this function by a forwarder that lists the same three
  // parameter names in the same order.
  m.def("ChkComCustFiltered", &chk_com_cust_filtered, py::arg("hwid"), py::arg("filter_flags"),
        py::arg("tFilterInfoClass"));
  // Only the device and the hardware id of each port are kept. The lambda builds plain C++ values;
  // pybind11 turns them into a list of tuples after it has returned.
  m.def("ListPorts", flashpy::released([] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : platform::ListPorts()) out.emplace_back(e.device, e.hwid);
    return out;
  }));
  m.def("SetSysfsRoot", &platform::SetSysfsRoot, py::arg("root"));
}

void bind_log(flashpy::module_& m) {
  // The order of the constructors follows pybind11's overload search: an integer id fits the
  // first, while a text id such as "3" fails there and is taken by the second.
  flashpy::def_members(flashpy::class_<TopThreadMsg, std::shared_ptr<TopThreadMsg>>(m, "TopThreadMsg"))
      .def(py::init<std::string, int64_t>(), py::arg("ModName"), py::arg("id"))
      .def(py::init<std::string, const std::string&>(), py::arg("ModName"), py::arg("id"))
      .def("log", flashpy::released(&TopThreadMsg::log), py::arg("msg"))
      .def("logError", flashpy::released(&TopThreadMsg::logError), py::arg("msg"))
      .def("logDebug", flashpy::released(&TopThreadMsg::logDebug), py::arg("msg"))
      .def("logWarn", flashpy::released(&TopThreadMsg::logWarn), py::arg("msg"));
}

// A line control operation in its line's runtime scope, which starts from
// the record's copy of the runtime and answers it into the record.
template <class R, class Rec, class... A>
auto with_runtime(R (torvane::LineControl::*f)(Rec, A...)) {
  // The extra parameters are deduced from the operation, so the binding keeps their real types.
  // The record is taken as a writable Args& even when the operation wants it const, because the
  // scope needs its address.
  return [f](torvane::LineControl& lc, args::Args& a, A... x) -> R {
    // Has to be a named local: it opens before the operation and closes after the result is made,
    // also when the operation throws.
    const torvane::LineRuntimeScope scope(lc.Line(), &a);
    return (lc.*f)(a, std::forward<A>(x)...);
  };
}

// The record's port as the operation leaves it (ConfigAgentBaud makes a new one).
constexpr const char* kPortWrites[] = {"ser"};

// The port operations read the host's record for its signal logic, reset
// settings and port; the others its signal logic.
constexpr flashpy::HostCall kPortOp{.reads = kLineControlPortReads, .writes = kPortWrites, .port = true};
// No field is listed for writing, so these operations are not declared to change the host's
// record.
constexpr flashpy::HostCall kReads{.reads = kLineControlReads};
// Reads the same fields as kReads; only the port flag differs.
constexpr flashpy::HostCall kPortReads{.reads = kLineControlReads, .port = true};

// Operations on the record go through `ctl`, which adds the runtime scope. ReCfgSndAssPortByCli
// does not: its lambda runs without that scope and takes the port from the record's snd_ass_ser,
// so the host passes `args` alone. The board status calls take no record and are bound directly.
void bind_line_control(flashpy::module_& m) {
  // The name is written twice in each entry, once for def and once here, and the two must agree.
  auto ctl = [](const char* name, const flashpy::HostCall& p, auto f) {
    return flashpy::host_call(name, p, with_runtime(f));
  };
  using C = LineControl;
  // The line object's (or any object's) ModName names the channel.
  flashpy::class_<C>(m, "LineControl")
      .def(flashpy::parent_init<C>(), py::arg("parent"))
      .def("DtrConditionAssign", ctl("DtrConditionAssign", kReads, &C::DtrConditionAssign), py::arg("args"), py::arg("ser"), py::arg("val"))
      .def("RtsConditionAssign", ctl("RtsConditionAssign", kReads, &C::RtsConditionAssign), py::arg("args"), py::arg("ser"), py::arg("val"))
      .def("SetDTRSignal", ctl("SetDTRSignal", kReads, &C::SetDTRSignal), py::arg("args"), py::arg("ser"), py::arg("val"))
      .def("SetRTSSignal", ctl("SetRTSSignal", kReads, &C::SetRTSSignal), py::arg("args"), py::arg("ser"), py::arg("val"))
      .def("SetRstPinLow", ctl("SetRstPinLow", kReads, &C::SetRstPinLow), py::arg("args"), py::arg("ser"))
      .def("SetRstPinHigh", ctl("SetRstPinHigh", kReads, &C::SetRstPinHigh), py::arg("args"), py::arg("ser"))
      .def("SetBootPinLow", ctl("SetBootPinLow", kReads, &C::SetBootPinLow), py::arg("args"), py::arg("ser"))
      .def("SetBootPinHigh", ctl("SetBootPinHigh", kReads, &C::SetBootPinHigh), py::arg("args"), py::arg("ser"))
      .def("ResetBoardForce", ctl("ResetBoardForce", kPortReads, &C::ResetBoardForce), py::arg("args"), py::arg("ser"))
      .def("ResetBoardExcuteNormalMod", ctl("ResetBoardExcuteNormalMod", kPortReads, &C::ResetBoardExcuteNormalMod), py::arg("args"), py::arg("ser"))
      .def("ResetBoardExcuteDetectMod", ctl("ResetBoardExcuteDetectMod", kPortReads, &C::ResetBoardExcuteDetectMod), py::arg("args"), py::arg("ser"))
      .def("ResetBoardExtern", ctl("ResetBoardExtern", kPortReads, &C::ResetBoardExtern), py::arg("args"), py::arg("ser"), py::arg("way"))
      .def("LogSerOpen", ctl("LogSerOpen", kReads, &C::LogSerOpen), py::arg("args"), py::arg("msgstr"))
      .def("LogSerClose", ctl("LogSerClose", kReads, &C::LogSerClose), py::arg("args"), py::arg("msgstr"))
      .def_readwrite("BoardStatusVar", &C::BoardStatusVar)
      .def_readonly("ModName", &C::ModName)
      .def("GetBoardStatus", &C::GetBoardStatus)
      .def("SetBoardStatus", &C::SetBoardStatus, py::arg("stat"))
      .def("ResetBoard", ctl("ResetBoard", kPortOp, &C::ResetBoard), py::arg("args"), py::arg("ser"), py::arg("way"))
      .def("OpenSer", ctl("OpenSer", kPortOp, &C::OpenSer), py::arg("args"))
      .def("CloseSer", ctl("CloseSer", {}, &C::CloseSer), py::arg("args"))
      .def("ConfigAgentBaud", ctl("ConfigAgentBaud", kPortOp, &C::ConfigAgentBaud), py::arg("args"))
      .def("ReCfgPortByCli", ctl("ReCfgPortByCli", {}, &C::ReCfgPortByCli), py::arg("args"))
      .def("ReCfgSndAssPortByCli",
           flashpy::host_call("ReCfgSndAssPortByCli", {},
                              [](C& lc, args::Args& a) { lc.ReCfgSndAssPortByCli(a, a.snd_ass_ser.get()); }),
           py::arg("args"))
      .def("UpdateRomVComFlag", ctl("UpdateRomVComFlag", {}, &C::UpdateRomVComFlag), py::arg("args"), py::arg("ser"));
  // No constructor is bound, so the host cannot create one itself. The two stat members can be
  // read but not assigned.
  flashpy::class_<platform::HarlockMgr>(m, "HarlockMgr")
      .def("BootDetClearStat", &platform::HarlockMgr::BootDetClearStat)
      .def("BootDetMarkStat", &platform::HarlockMgr::BootDetMarkStat, py::arg("stat"))
      .def("BootDetGetStat", &platform::HarlockMgr::BootDetGetStat)
      .def_readonly("tDetSuccessStat", &platform::HarlockMgr::tDetSuccessStat)
      .def_readonly("tDetFailStat", &platform::HarlockMgr::tDetFailStat);
}

// Binds the class with its state and status calls; the burn part adds the line's operations to the
// same class afterwards.
void bind_flash_operation(flashpy::module_& m) {
  using F = FlashOperation;
  // The burn part reopens this class by its attribute name and with the same shared_ptr holder, so
  // name and holder must change in both places together. Members bound as read-only cannot be
  // replaced by the host, though methods of tLineControl can still be called through it; the
  // download status is changed through its setter.
  flashpy::class_<F, std::shared_ptr<F>>(m, "FlashOperation")
      .def(py::init<std::string>(), py::arg("ModName"))
      .def_readonly("ModName", &F::ModName)
      .def_readonly("AgDownloadStatusVar", &F::AgDownloadStatusVar)
      .def_readonly("CliSecCtlStat", &F::CliSecCtlStat)
      .def_readonly("tLineControl", &F::tLineControl)
      .def_readonly("tBootDetMgr", &F::tBootDetMgr)
      .def_property_readonly("ATResetRspStr", [](const F& f) { return flashpy::opt_pybytes(f.GetATResetRspStr()); })
      .def_property_readonly("AssSndPortCmdRspStr", [](const F& f) { return flashpy::opt_pybytes(f.GetAssSndPortCmdRspStr()); })
      .def("GetAgDownloadStatus", &F::GetAgDownloadStatus)
      .def("SetAgDownloadStatus", &F::SetAgDownloadStatus, py::arg("stat"))
      .def("GetCurAgNewDldSucAndRV", &F::GetCurAgNewDldSucAndRV)
      .def("GetLPCTryRecover", flashpy::host_call<F>("GetLPCTryRecover", {.record = flashpy::HostCall::kLineSet}, &F::GetLPCTryRecover), py::arg("args"))
      .def("ResetDldStat", flashpy::released<F>(&F::ResetDldStat));
}

}  // namespace

// Must run before the burn part, which extends FlashOperation, and before declared_types, which
// fetches ComFilterInfoClass and ChkComCustFiltered.
FLASHPY_PART(Torvane, 10, line) {
  flashpy::def_numbers(m, {FLASHPY_NUMBER(AgNotDownloadStatus), FLASHPY_NUMBER(AgDownloadStatus),
                          FLASHPY_NUMBER(EmbedUsbVid), FLASHPY_NUMBER(EmbedUsbPid)});
  bind_ports(m);
  bind_log(m);
  // LineControl is registered ahead of FlashOperation, which exposes one as tLineControl, so the
  // type is known to pybind11 by then.
  bind_line_control(m);
  bind_flash_operation(m);
}
