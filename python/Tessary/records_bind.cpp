// Tessary share: the records the parameter record holds, their lists, and
// the host's result records.
#include <pybind11/stl.h>

#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/rst2dld_info.h"
#include "args/section_records.h"
#include "args/shared_records.h"
#include "args/trans_para.h"
#include "product/asso_frames.h"
#include "python/common/bind_members.h"
#include "python/common/host_frames.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"
#include "python/common/py_bytes.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace flashpy;

namespace {

// A getter of a member: the member itself, a std container through its Live view.
template <class Cls, class Owner, class M, class Getter>
void bind_member_getter(Cls& cls, const char* name, M Owner::*member, Getter getter) {
  // The choice is made at compile time from the member's type. For a container the getter argument
  // is ignored and the host gets a view of the member. Otherwise reference_internal makes a
  // returned record refer into its owner and keeps that owner alive; plain numbers and text are
  // converted to new host values, so the policy does not affect them.
  if constexpr (is_host_container<M>)
    cls.def(name, member_get(member));
  else
    cls.def(name, getter, py::return_value_policy::reference_internal);
}

void bind_lists(flashpy::module_& m) {
  using args::SharedRecords;
  // Registration goes by C++ type, not by member, so all members that are a vector of strings
  // appear to the host as TextList. A member of a new container type needs its own line here
  // before the host can read it through a Live view.
  bind_container<Live<std::vector<std::string>>>(m, "TextList");
  bind_container<Live<std::vector<uint64_t>>>(m, "UIntList");
  bind_container<Live<std::vector<std::pair<std::string, std::string>>>>(m, "TextPairList");
  // As a std::set it drops duplicates and iterates in sorted order, not in the order of insertion.
  bind_container<Live<std::set<std::string>>>(m, "TextSet");
  bind_container<Live<SharedRecords<args::USBHwidClass>>>(m, "USBHwidList");
  bind_container<Live<SharedRecords<args::LinePara>>>(m, "LineParaList");
  bind_container<Live<SharedRecords<args::TResidentImg>>>(m, "TResidentImgList");
  bind_container<Live<SharedRecords<args::TFleximg>>>(m, "TFleximgList");
  bind_container<Live<SharedRecords<args::TPkgFlximg>>>(m, "TPkgFlximgList");
  bind_container<Live<args::SharedRecordMap<args::StorResClass>>>(m, "StorResDict");
}

void bind_trans_para(flashpy::module_& m) {
  using namespace args;
  // TransAssoLdRslt below hands out a reference to this record, so the type has to be registered:
  // pybind11 raises TypeError when a call returns an unregistered one.
  record<FlxFLNotExistErrInfo>(m, "FlxFLNotExistErrInfo")
      .def("reset", &FlxFLNotExistErrInfo::reset)
      .def("GetErrVal", &FlxFLNotExistErrInfo::GetErrVal);

  using Rec = TrAssoParaClass;
  auto cls = listed<Rec>(m, "TrAssoParaClass");
  // A new record comes from halvery::NewAssoPara, not from the type's bare constructor, and the
  // reset bound below likewise goes through halvery::ResetAssoPara and then own_parts. Binding the
  // type's own constructor instead would bypass the halvery step.
  cls.def(py::init([] { return owned_copy(halvery::NewAssoPara()); }));
// For a row with field f and getter GetF this expands to bind_member_getter(cls, "GetF", &Rec::f,
// &Rec::GetF), so the host name is the getter's own spelling.
#define BIND_GETTER(type, name, getter) bind_member_getter(cls, #getter, &Rec::name, &Rec::getter);
#define BIND_ASSO_GETTER(type, name, adefault, rdefault, decl, getter) ASSO_IF_GETTER(getter, BIND_GETTER, type, name)
  // The getters come from the field table, so a row added there with a getter is bound without an
  // edit here. Both macros must still be defined at this point, which is why the undefs follow it.
  ASSO_EACH_FIELD(BIND_ASSO_GETTER)
#undef BIND_ASSO_GETTER
#undef BIND_GETTER
  cls.def("GetHalvery", frame_get(&Rec::tHalvery))
      .def("GetXPKPRFrm", frame_get(&Rec::tXPKPRFrm))
      .def("GetBREQIAsdvSup", &halvery::ReadBREQIAsdvSup)
      .def("reset", [](Rec& r) { halvery::ResetAssoPara(r); own_parts(r); })
      .def("GetPrSelStorOvwrSup", &Rec::GetPrSelStorOvwrSup)
      .def("ChkStorFrIniCfgSuc", &Rec::ChkStorFrIniCfgSuc)
      .def("ChkStorFrPrCfgSuc", &Rec::ChkStorFrPrCfgSuc)
      .def("GetExtStorByType", [](const Rec& r, const std::string& name) { return item_to_host(r.GetExtStorByType(name)); },
           py::arg("stor_type_str"));

  record<TransSubAParaClass>(m, "TransSubAParaClass")
      .def("reset", &TransSubAParaClass::reset)
      .def("GetEmbUsbHwidList", member_get(&TransSubAParaClass::embedusb_hwid_list))
      .def("GetFilterExplictComList", member_get(&TransSubAParaClass::filter_explicitcom_list))
      .def("GetAssSndPortCmd", &TransSubAParaClass::GetAssSndPortCmd);
  record<TransAssoLdRslt>(m, "TransAssoLdRslt")
      .def("reset", &TransAssoLdRslt::reset)
      .def("GetFlxFLNotExistErrInfo", &TransAssoLdRslt::GetFlxFLNotExistErrInfo, py::return_value_policy::reference_internal);

  // The three parts live inside the TransParaClass. Under pybind11's default policy a returned
  // lvalue reference is copied, and a host write would be lost in that copy; this policy gives
  // access to the part itself and keeps the whole record alive while the host holds it.
  const auto inner = py::return_value_policy::reference_internal;
  // overload_cast with no argument types and no const tag selects the non-const overloads, which
  // give the host parts it may change.
  listed<TransParaClass, std::shared_ptr<TransParaClass>>(m, "TransParaClass")
      .def(py::init([] { return own_trans_para(halvery::NewTransPara()); }))
      .def("GetAssoPara", py::overload_cast<>(&TransParaClass::GetAssoPara), inner)
      .def("GetTrSubAPara", py::overload_cast<>(&TransParaClass::GetTrSubAPara), inner)
      .def("GetAssoLdRslt", py::overload_cast<>(&TransParaClass::GetAssoLdRslt), inner);
}

void bind_sections(flashpy::module_& m) {
  using namespace args;
  record<Tconfig>(m, "Tconfig");
  // Held by shared_ptr because LineParaList is a list of shared records: a line the host took from
  // the list stays valid after the list drops it.
  record<LinePara, std::shared_ptr<LinePara>>(m, "LinePara");
  // Reset is capitalised here, while the other records in this function spell it reset. Host code
  // calls these names as they are, so evening them out would break it.
  record<LineConfig>(m, "LineConfig")
      .def("Reset", &LineConfig::Reset)
      .def("AddLine", &LineConfig::AddLine, py::arg("tLinePara"))
      .def("IsPortExist", &LineConfig::IsPortExist, py::arg("portname"))
      .def("IsSndAssPortExist", &LineConfig::IsSndAssPortExist, py::arg("portname"));
  record<SubSelInfo>(m, "SubSelInfo").def("reset", &SubSelInfo::reset);
  record<PackageInfo>(m, "PackageInfo")
      .def("reset", &PackageInfo::reset)
      .def("load_default", &PackageInfo::load_default)
      .def("StoreAndTestRegenedV", &PackageInfo::StoreAndTestRegenedV, py::arg("regened_state"))
      .def("valid_exe", &PackageInfo::valid_exe)
      .def("valid_pkg", &PackageInfo::valid_pkg);
  record<TSecurity>(m, "TSecurity");
  record<TAgimg>(m, "TAgimg");
  record<TBlimg>(m, "TBlimg");
  record<TBl2img>(m, "TBl2img").def("reset", &TBl2img::reset);
  record<TSysimg>(m, "TSysimg");
  record<TCPSysimg>(m, "TCPSysimg");
  record<StorageCfg>(m, "StorageCfg").def("reset", &StorageCfg::reset);
  record<TControl>(m, "TControl");
  record<TPreLoadPara>(m, "TPreLoadPara");
  // This record, TFleximg and TPkgFlximg use the shared_ptr holder to match the shared-record
  // lists bound for them in bind_lists. An image the host keeps therefore outlives the list it
  // came from.
  record<TResidentImg, std::shared_ptr<TResidentImg>>(m, "TResidentImg").def("valid", &TResidentImg::valid);
  record<TFleximg, std::shared_ptr<TFleximg>>(m, "TFleximg")
      .def("ChkLostButForceValid", &TFleximg::ChkLostButForceValid)
      .def("ChkFlxChocLostButFrcValid", &TFleximg::ChkFlxChocLostButFrcValid)
      .def("SetFlxChocLostButFrcValid", &TFleximg::SetFlxChocLostButFrcValid)
      .def("ChkFlxChoosePathByCidOn", &TFleximg::ChkFlxChoosePathByCidOn)
      .def("IsOptStorTypeForCP", &TFleximg::IsOptStorTypeForCP)
      .def("IsOptStorTypeForAP", &TFleximg::IsOptStorTypeForAP)
      .def("chk_valid_for_flxchoc", &TFleximg::chk_valid_for_flxchoc)
      .def("valid", &TFleximg::valid)
      .def("SetLostButForceValid", &TFleximg::SetLostButForceValid)
      .def("ClrAllChoiceInfo", &TFleximg::ClrAllChoiceInfo);
  record<TPkgFlximg, std::shared_ptr<TPkgFlximg>>(m, "TPkgFlximg").def("valid", &TPkgFlximg::valid);
}

void bind_load_call(flashpy::module_& m) {
  using L = args::LdCallParaClass;
  // The constants are readable on the class without making a record, and an attempt to assign one
  // raises AttributeError. The double underscores of __reset__ give it no special role in Python:
  // it runs when the host calls it by that name.
  record<L, std::shared_ptr<L>>(m, "LdCallParaClass")
      .def_readonly_static("invalid_para", &L::invalid_para)
      .def_readonly_static("internal_empty_ass_para", &L::internal_empty_ass_para)
      .def_readonly_static("pkg2img_calling_ass_para", &L::pkg2img_calling_ass_para)
      .def_readonly_static("update_real_chipinfo_ass_para", &L::update_real_chipinfo_ass_para)
      .def_readonly_static("p2iload_invalid_step", &L::p2iload_invalid_step)
      .def_readonly_static("p2iload_prepare_step", &L::p2iload_prepare_step)
      .def_readonly_static("p2iload_prsel_gen_step", &L::p2iload_prsel_gen_step)
      .def_readonly_static("p2iload_pkgregen_step", &L::p2iload_pkgregen_step)
      .def("__reset__", &L::__reset__)
      .def("ChkParaAssValid", &L::ChkParaAssValid)
      .def("TestAndSetP2ILdStat", &L::TestAndSetP2ILdStat)
      .def("SetP2ICallAssPara", &L::SetP2ICallAssPara)
      .def("SetInterEmptyAssPara", &L::SetInterEmptyAssPara)
      .def("SetP2IPrepLdStep", &L::SetP2IPrepLdStep)
      .def("SetP2IPrSelGenLdStep", &L::SetP2IPrSelGenLdStep)
      .def("SetP2IPkgRgLdStep", &L::SetP2IPkgRgLdStep)
      .def("ChkP2IPrepLdStep", &L::ChkP2IPrepLdStep)
      .def("ChkP2IPrSelGenLdStep", &L::ChkP2IPrSelGenLdStep)
      .def("ChkP2IPkgRgLdStep", &L::ChkP2IPkgRgLdStep)
      .def("SetP2ILdPrepLogPend", &L::SetP2ILdPrepLogPend)
      .def("ClrP2ILdPrepLogPend", &L::ClrP2ILdPrepLogPend)
      .def("ChkP2ILdPrepLogPend", &L::ChkP2ILdPrepLogPend)
      .def("SetP2IPrSelLoadChged", &L::SetP2IPrSelLoadChged)
      .def("ClrP2IPrSelLoadChged", &L::ClrP2IPrSelLoadChged)
      .def("ChkP2IPrSelLoadChged", &L::ChkP2IPrSelLoadChged);
}

// The reset record's answer as the host reads it: the empty text, the
// board's bytes, or the host's own value.
py::object answer_to_host(const args::CmdRspAnswer& a) {
  // get_if yields null unless the variant holds that alternative, so the last return covers what
  // remains. Board bytes are turned into a new bytes object at each read, while a value the host
  // stored comes back as the same object.
  if (const auto* b = std::get_if<support::Bytes>(&a)) return to_pybytes(*b);
  if (const auto* held = std::get_if<args::HostHeld>(&a)) return held_object(*held);
  return py::str("");
}
// What the host stores is kept as its own object.
args::CmdRspAnswer answer_from_host(py::object v) { return hold_host(std::move(v)); }

void bind_results(flashpy::module_& m) {
  using namespace args;
  // The type is taken from the member by decltype, so a change of the map's type carries over to
  // this binding by itself. With as_dict the host sees the view as a dict, not a list.
  bind_container<Live<decltype(DldInfoClass::dld_size_dict), as_dict>>(m, "DldSizeDict");
  record<DldInfoClass, std::shared_ptr<DldInfoClass>>(m, "DldInfoClass")
      .def("reset", &DldInfoClass::reset)
      .def("UpdImgDldSize", &DldInfoClass::UpdImgDldSize, py::arg("imgtype"), py::arg("size"))
      .def("GetImgDldSizeSelected", &DldInfoClass::GetImgDldSizeSelected, py::arg("selected_imgtype_list"));
  record<QueryAgDldClass, std::shared_ptr<QueryAgDldClass>>(m, "QueryAgDldClass")
      .def("reset", &QueryAgDldClass::reset)
      .def("GetAgDldValid", &QueryAgDldClass::GetAgDldValid);
  // One reader serves both the property and GetAssSndPortCmdRspStr, so the two cannot drift apart.
  auto rsp = [](const Rst2DldInfoClass& r) { return answer_to_host(r.GetAssSndPortCmdRspStr()); };
  // A deep copy also copies the host's value of the answer.
  record<Rst2DldInfoClass, std::shared_ptr<Rst2DldInfoClass>>(
      m, "Rst2DldInfoClass", [](const Rst2DldInfoClass& r) { return std::make_shared<Rst2DldInfoClass>(r); },
      [](const Rst2DldInfoClass& r, py::handle memo) {
        // The deep copy starts from a new record and carries over just the answer, so any further
        // state given to the record must be copied here too. The answer passes through its host
        // form: board bytes b"OK" are read as bytes, deep-copied and stored as a held host object,
        // which still reads back as b"OK".
        auto copy = std::make_shared<Rst2DldInfoClass>();
        copy->SetAssSndPortCmdRspStr(answer_from_host(
            py::module_::import("copy").attr("deepcopy")(answer_to_host(r.GetAssSndPortCmdRspStr()), memo)));
        return copy;
      })
      .def_property("AssSndPortCmdRspStr", rsp,
                    [](Rst2DldInfoClass& r, py::object v) { r.SetAssSndPortCmdRspStr(answer_from_host(std::move(v))); })
      .def("GetAssSndPortCmdRspStr", rsp);
}

}  // namespace

// The container types come first because the records bound after them have members and getters
// that return those views.
FLASHPY_PART(Tessary, 10, records) {
  bind_lists(m);
  // Both constructor arguments are text, so a swapped pair is accepted without complaint: the vid
  // text goes first, the pid text second.
  listed<args::USBHwidClass, std::shared_ptr<args::USBHwidClass>>(m, "USBHwidClass")
      .def(py::init<std::string, std::string>(), py::arg("vid_str"), py::arg("pid_str"))
      .def("GetVIDInt", &args::USBHwidClass::GetVIDInt);
  bind_trans_para(m);
  bind_sections(m);
  bind_load_call(m);
  bind_results(m);
}
