// Vantrel's records, package model and controller: the model, its loading,
// the target synchronisation and the checks.
#include <pybind11/stl.h>

#include "package/vantrel.h"
#include "python/common/bind_members.h"
#include "python/common/py_bytes.h"
#include "python/common/host_json.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"
#include "python/Vantrel/controller_ops.h"
#include "python/common/read_only.h"

namespace py = pybind11;
using namespace vantrel;

using namespace vantrel_py;

namespace {

// copy.deepcopy as the record's own C++ copy.
template <class T>
std::shared_ptr<T> copy_of(const T& s, py::dict) {
  // Bound as __deepcopy__: T's copy constructor does the work and the memo Python passes is
  // ignored, which is enough because copy.deepcopy itself remembers the result for an object it
  // meets twice. A shared_ptr member copied by default would still point at the source's object,
  // so a class that needs its own pointee has its own version, as CPkgCarriedArg does.
  return std::make_shared<T>(s);
}

// A part of a package: made for it, reset, its load and configuration state.
template <class C>
auto package_part(flashpy::module_& m, const char* name) {
  // Returns the class_ so that each caller chains further methods onto the same class. C must have
  // a constructor from a shared CPkgInfo and the methods named here, or the instantiation does not
  // compile.
  return flashpy::def_members(flashpy::class_<C, std::shared_ptr<C>>(m, name))
      .def(py::init<std::shared_ptr<CPkgInfo>>(), py::arg("pkginfo"))
      .def("reset", &C::reset)
      .def("SetLoaded", &C::SetLoaded)
      .def("GetLoaded", &C::GetLoaded)
      .def("SetCfgStat", &C::SetCfgStat, py::arg("val"))
      .def("GetCfgStat", &C::GetCfgStat);
}

// Constructors here name CPkgInfo although bind_pkginfo registers that class only afterwards. This
// works because pybind11 looks up argument types when a call is made, not when it is bound; both
// steps must be done before the host builds a part.
void bind_records(flashpy::module_& m) {
  flashpy::record<CPkgCheckResult, std::shared_ptr<CPkgCheckResult>>(m, "CPkgCheckResult")
      .def("reset_chk_sync_bins_str", &CPkgCheckResult::reset_chk_sync_bins_str)
      .def("reset_chk_loc_tgt_str", &CPkgCheckResult::reset_chk_loc_tgt_str)
      .def("reset", &CPkgCheckResult::reset);

  // The item holds its package by a weak pointer and so does not keep it alive. The property locks
  // that pointer on each read: while the package has an owner the host gets it, and once the last
  // owner is gone lock() gives null, which the host sees as None.
  flashpy::def_members(flashpy::class_<CPkgImageItem, std::shared_ptr<CPkgImageItem>>(m, "CPkgImageItem"))
      .def(py::init<std::shared_ptr<CPkgInfo>>(), py::arg("pkginfo"))
      .def_property_readonly("pkginfo", [](const CPkgImageItem& s) { return s.pkginfo.lock(); })
      .def("reset", &CPkgImageItem::reset)
      .def("GetFileName", &CPkgImageItem::GetFileName)
      .def("GetBindType", &CPkgImageItem::GetBindType)
      .def("GetExtImgFlag", &CPkgImageItem::GetExtImgFlag)
      .def("GetAddr", &CPkgImageItem::GetAddr)
      .def("GetFileMSize", &CPkgImageItem::GetFileMSize)
      .def("GetFullPath", &CPkgImageItem::GetFullPath)
      .def("__deepcopy__", copy_of<CPkgImageItem>, py::arg("memo"));

  package_part<CPkgToolVersion>(m, "CPkgToolVersion")
      .def("GetVerNum", &CPkgToolVersion::GetVerNum)
      .def("SetVerNum", &CPkgToolVersion::SetVerNum, py::arg("vernum"))
      .def("__deepcopy__", copy_of<CPkgToolVersion>, py::arg("memo"));

  // The constructor takes one argument of whatever type, None included, and drops it: the object
  // is default-made, with no link to a package. In LoadKVData the JSON made from the host's value
  // is a temporary that lives until the call has returned, so its view is good for that call and
  // no longer.
  flashpy::def_members(flashpy::class_<CPCArgKVData, std::shared_ptr<CPCArgKVData>>(m, "CPCArgKVData"))
      .def(py::init([](py::object) { return std::make_shared<CPCArgKVData>(); }), py::arg("pkginfo"))
      .def("reset", &CPCArgKVData::reset)
      .def("LoadResImgSet", &CPCArgKVData::LoadResImgSet, py::arg("resimg_set_str"))
      .def("LoadParseKVData", &CPCArgKVData::LoadParseKVData, py::arg("kvdata_str"))
      .def("LoadKVData", [](CPCArgKVData& s, py::handle v) { return s.LoadKVData(flashpy::json_of(v).view()); },
           py::arg("kvdata_str"))
      .def("GetMatchResImgTp", &CPCArgKVData::GetMatchResImgTp, py::arg("img_type"))
      .def("__deepcopy__", copy_of<CPCArgKVData>, py::arg("memo"));

  package_part<CPkgCarriedArg>(m, "CPkgCarriedArg")
      .def("GetProdName", &CPkgCarriedArg::GetProdName)
      .def(
          "__deepcopy__",
          [](const CPkgCarriedArg& s, py::dict) {
            auto c = std::make_shared<CPkgCarriedArg>(s);
            // After the plain copy both objects point at the same key-value data, so the copy is
            // given data of its own; without this, loading values into one would change the other.
            // The source's tKVData must not be null, since it is dereferenced here.
            c->tKVData = std::make_shared<CPCArgKVData>(*s.tKVData);
            return c;
          },
          py::arg("memo"));

  package_part<CPkgExtSyncRec>(m, "CPkgExtSyncRec")
      .def("ChkPkgSyncRec", flashpy::host_call("ChkPkgSyncRec", flashpy::kWholeRecord, &CPkgExtSyncRec::ChkPkgSyncRec), py::arg("args"))
      .def(
          "DumpSyncRecDict",
          [](const CPkgExtSyncRec& s, py::object a) {
            // The result is held as a C++ pair that owns its JSON, because the record is dumped
            // with the GIL released. Only after that is the JSON turned into host objects and
            // paired with the code.
            const std::pair<int64_t, support::Json> r =
                flashpy::on_host_record("DumpSyncRecDict", flashpy::kWholeRecord, a, [&](const Args& x) { return s.DumpSyncRecDict(x); });
            return py::make_tuple(r.first, flashpy::json_to_host(r.second));
          },
          py::arg("args"))
      .def("ChkPkgUpdated", flashpy::host_call("ChkPkgUpdated", flashpy::kWholeRecord, &CPkgExtSyncRec::ChkPkgUpdated), py::arg("args"))
      .def("GetTimFormatStr", &CPkgExtSyncRec::GetTimFormatStr);
}

void bind_pkginfo(flashpy::module_& m) {
  using C = CPkgInfo;
  // Its items are its own: a copy is a deep one.
  auto own_items = [](const C& s, auto&&...) { return s.DeepCopy(); };
  // The trailing auto&&... of own_items swallows whatever else is passed, such as a deepcopy memo,
  // so one callable can be given twice. The three list properties cast the C++ list again on each
  // read and wrap it read-only: the host changes the lists through the init and reset methods and
  // should read the property again afterwards.
  flashpy::listed<C, std::shared_ptr<C>>(m, "CPkgInfo", own_items, own_items)
      .def(py::init(&C::Create))
      .def_property_readonly("apnd_resimg_list", [](const C& s) { return flashpy::read_only_list(py::cast(s.apnd_resimg_list)); })
      .def_property_readonly("pkgflx_img_list", [](const C& s) { return flashpy::read_only_list(py::cast(s.pkgflx_img_list)); })
      .def_property_readonly("xpkgd_img_list", [](const C& s) { return flashpy::read_only_list(py::cast(s.xpkgd_img_list)); })
      .def("apnd_resimgs_init", &C::apnd_resimgs_init)
      .def("apnd_resimgs_reset", &C::apnd_resimgs_reset)
      .def("pkgflx_imgs_init", &C::pkgflx_imgs_init)
      .def("pkgflx_imgs_reset", &C::pkgflx_imgs_reset)
      .def("get_valid_pkgflx_imgs_num", &C::get_valid_pkgflx_imgs_num)
      .def("set_valid_pkgflx_imgs_num", &C::set_valid_pkgflx_imgs_num, py::arg("valid_num"))
      .def("xpkgd_imgs_init", &C::xpkgd_imgs_init)
      .def("xpkgd_imgs_reset", &C::xpkgd_imgs_reset)
      .def("get_valid_xpkgd_imgs_num", &C::get_valid_xpkgd_imgs_num)
      .def("set_valid_xpkgd_imgs_num", &C::set_valid_xpkgd_imgs_num, py::arg("valid_num"))
      .def("prim_load_reset", &C::prim_load_reset)
      .def("reset", &C::reset)
      .def("GetPrimLoaded", &C::GetPrimLoaded)
      .def("SetPrimLoaded", &C::SetPrimLoaded)
      .def("GetPrimXpkLoaded", &C::GetPrimXpkLoaded)
      .def("SetPrimXpkLoaded", &C::SetPrimXpkLoaded)
      .def("GetPToolVerLoaded", &C::GetPToolVerLoaded)
      .def("SetPToolVerLoaded", &C::SetPToolVerLoaded)
      .def("GetPToolVerCfgStat", &C::GetPToolVerCfgStat)
      .def("ChkPToolVerOldOrNewFmt", &C::ChkPToolVerOldOrNewFmt)
      .def("GetPToolVerNumber", &C::GetPToolVerNumber)
      .def("SetPToolVerNumber", &C::SetPToolVerNumber, py::arg("vernum"))
      .def("SetPToolVerCfgStat", &C::SetPToolVerCfgStat, py::arg("val"))
      .def("GetCargLoaded", &C::GetCargLoaded)
      .def("SetCargLoaded", &C::SetCargLoaded)
      .def("GetCargCfgStat", &C::GetCargCfgStat)
      .def("SetCargCfgStat", &C::SetCargCfgStat, py::arg("val"))
      .def("GetCargSyncMode", &C::GetCargSyncMode)
      .def("SetCargSyncMode", &C::SetCargSyncMode, py::arg("val"))
      .def("GetExtSyncRecLoaded", &C::GetExtSyncRecLoaded)
      .def("SetExtSyncRecLoaded", &C::SetExtSyncRecLoaded)
      .def("GetExtSyncRecCfgStat", &C::GetExtSyncRecCfgStat)
      .def("SetExtSyncRecCfgStat", &C::SetExtSyncRecCfgStat, py::arg("val"))
      .def("GetExtSyncRecImgDir", &C::GetExtSyncRecImgDir);
}

// Methods bound by plain member pointers take no parameter record and run with the GIL held. The
// four storage calls at the end need the host's record, so they go through def_host_call, with the
// record as first argument.
void bind_controller_state(Controller& c) {
  using V = CVantrel;
  flashpy::def_members(c)
      .def(py::init<>())
      .def("ResetExtUpdated", &V::ResetExtUpdated)
      .def("ResetRgMdExtTgtChked", &V::ResetRgMdExtTgtChked)
      .def("SetExtUpdated", &V::SetExtUpdated, py::arg("val"))
      .def("GetExtUpdated", &V::GetExtUpdated)
      .def("SetRgMdExtTgtChked", &V::SetRgMdExtTgtChked, py::arg("val"))
      .def("GetRgMdExtTgtChked", &V::GetRgMdExtTgtChked)
      .def("SetChkRstNeed", &V::SetChkRstNeed, py::arg("val"))
      .def("ResetChkRstSyncBins", &V::ResetChkRstSyncBins)
      .def("AppendChkRstSyncBins", &V::AppendChkRstSyncBins, py::arg("sync_str"))
      .def("LogChkRstSyncBins", &V::LogChkRstSyncBins)
      .def("AppendChkRstTgtBins", &V::AppendChkRstTgtBins, py::arg("chk_target_str"))
      .def("LogChkRstTgtBins", &V::LogChkRstTgtBins)
      .def("SetChkRstInfoPath", &V::SetChkRstInfoPath, py::arg("chk_info_path"))
      .def("SetChkRstLstSynTm", &V::SetChkRstLstSynTm)
      .def("GetLastTmFStr", &V::GetLastTmFStr)
      .def(
          "HashStrToByte",
          [](const V& v, const std::string& s) {
            // Converted explicitly so that the host gets a bytes object: pybind11's own casters
            // would decode a std::string as UTF-8 into a str, and turn a byte vector into a list
            // of integers.
            return flashpy::to_pybytes(v.HashStrToByte(s));
          },
          py::arg("strval"))
      .def("ConvPrimBindToEFIdOnly", &V::ConvPrimBindToEFIdOnly, py::arg("prim_bindtype"));
  // An annotation holds just a keyword name, so one object can serve several bindings. Names
  // attach to parameters by position: args, then stor_type, then what each call adds.
  const py::arg args("args"), stor("stor_type");
  using flashpy::kWholeRecord;
  flashpy::def_host_call(c, "ChkStorTypeForExtStor", kWholeRecord, &V::ChkStorTypeForExtStor, args, stor);
  flashpy::def_host_call(c, "ChkExtStorImgAreaLegal", kWholeRecord, &V::ChkExtStorImgAreaLegal, args, stor,
                         py::arg("lna_addr"), py::arg("maxsz"));
  flashpy::def_host_call(c, "GetExtStorImgOffstFrLNA", kWholeRecord, &V::GetExtStorImgOffstFrLNA, args, stor,
                         py::arg("lna_addr"));
  flashpy::def_host_call(c, "GetExtStorImgLNAFrOffst", kWholeRecord, &V::GetExtStorImgLNAFrOffst, args, stor,
                         py::arg("offst"));
}

// The loading calls here run under host_mutex, by on_args or by locked, so two host threads cannot
// fill one controller's package model at once. The two resets at the end are plain calls.
void bind_controller_loading(Controller& c) {
  using V = CVantrel;
  using ItemOp = int64_t (V::*)(const args::Configuration&, support::JsonView);
  // The loaders share one signature, so a single binding body serves them. ItemOp fixes which
  // overload each name means, and the first pair spells out the type that the other braces take.
  for (auto [name, op] : {std::pair<const char*, ItemOp>{"LoadXPKGDItem", &V::LoadXPKGDItem},
                          {"LoadApndResImgItem", &V::LoadApndResImgItem},
                          {"LoadImgPkgFlxItem", &V::LoadImgPkgFlxItem},
                          {"LoadImageItem", &V::LoadImageItem}}) {
    // The init-captures copy name and op into the lambda, which outlives the loop; the names are
    // string literals, so keeping the bare pointer is fine.
    c.def(
        name,
        [name = name, op = op](V& v, py::object a, py::handle item) {
          // Reading a host object needs the GIL, which on_args gives up, so the item becomes JSON
          // first. For LoadImageItem(args, item) the order is: item to JSON, args copied, GIL
          // released, host_mutex taken, then the member called with the copy and a view of j,
          // which outlives the call.
          const support::Json j = flashpy::json_of(item);
          return on_args(name, v, a, [&](const Args& x) { return (v.*op)(x, j.view()); });
        },
        py::arg("args"), py::arg("item_n"));
  }
  c.def(
      "LoadCarriedArg",
      [](V& v, py::handle data) {
        const support::Json j = flashpy::json_of(data);
        // With no parameter record to copy, locked stands in for on_args. It lets the GIL go
        // before waiting for host_mutex; waiting with the GIL held would stop the other Python
        // threads, and would deadlock if the call holding the mutex needed the GIL.
        return locked(v, [&] { return v.LoadCarriedArg(j.view()); });
      },
      py::arg("pkgcarg_data"));
  // def_op deduces the record type and any further parameters from the member pointer. These
  // members take the record alone, so no keyword beyond args is given.
  def_op(c, "PkgLoadExtSyncRec", &V::PkgLoadExtSyncRec);
  def_op(c, "PkgLoadCargInfo", &V::PkgLoadCargInfo);
  def_op(c, "PkgLoadToolVerInfo", &V::PkgLoadToolVerInfo);
  def_op(c, "PkgLoadPrimXPKGOnly", &V::PkgLoadPrimXPKGOnly);
  def_op(c, "PkgLoadPrimInfo", &V::PkgLoadPrimInfo);
  def_op(c, "DumpExtSyncRec", &V::DumpExtSyncRec);
  c.def("PkgInfoReset", &V::PkgInfoReset);
  c.def("PkgChkRstReset", &V::PkgChkRstReset);
}

void bind_controller_sync(Controller& c) {
  using V = CVantrel;
  c.def("PkgTgtSyncRecFileReset", &V::PkgTgtSyncRecFileReset);
  // def_op supplies the args annotation itself, and pybind11 wants either no annotations or one
  // for each argument, so a parameter after the record must be named here, as target_file is.
  def_op(c, "PkgTgtSyncRecFileStart", &V::PkgTgtSyncRecFileStart, py::arg("target_file"));
  // The order must follow the members' parameters. Swapped names would still compile, but a host
  // calling by keyword would have its source and target files exchanged.
  const py::arg src("src_file"), target("target_file");
  def_op(c, "PkgGenTgtSyncRecFile", &V::PkgGenTgtSyncRecFile, src, target);
  def_op(c, "PkgSyncOneBin", &V::PkgSyncOneBin, src, target);
  flashpy::def_host_call(c, "PkgGetExtImgPath", flashpy::kWholeRecord, &V::PkgGetExtImgPath, py::arg("args"),
                         py::arg("img"));
  c.def("GetTgtImgAbsFile", &V::GetTgtImgAbsFile, py::arg("regen_full_tgtdir"), py::arg("fname"));
  def_op(c, "PkgSyncBurnResImgRgMd", &V::PkgSyncBurnResImgRgMd);
  def_op(c, "PkgSyncBurnPkgFlxsRgMd", &V::PkgSyncBurnPkgFlxsRgMd);
  def_op(c, "PkgSyncXPKGDLpCmn", &V::PkgSyncXPKGDLpCmn);
  flashpy::def_host_call(c, "PkgSyncBinsDrMdCoherentChk", flashpy::kWholeRecord, &V::PkgSyncBinsDrMdCoherentChk,
                         py::arg("args"));
  def_op(c, "PkgSyncBurnBinsDrMd", &V::PkgSyncBurnBinsDrMd);
  def_op(c, "PkgSyncBurnBinsRgMd", &V::PkgSyncBurnBinsRgMd);
  def_op(c, "PkgSyncXPGDCmnMd", &V::PkgSyncXPGDCmnMd);
  def_op(c, "PkgPrSelGenExtLoad", &V::PkgPrSelGenExtLoad);
  def_op(c, "PkgPreExtractLoad", &V::PkgPreExtractLoad);
  def_op(c, "PkgPostExtLoad", &V::PkgPostExtLoad);
}

void bind_controller_checks(Controller& c) {
  using V = CVantrel;
  def_op(c, "PkgInICfgRegenNeeded", &V::PkgInICfgRegenNeeded);
  def_op(c, "PkgChkSelProdSup", &V::PkgChkSelProdSup);
  def_op(c, "PkgChkRgMdSelProdChged", &V::PkgChkRgMdSelProdChged);
  def_op(c, "PkgChkDrMdSelProdMisMatch", &V::PkgChkDrMdSelProdMisMatch);
  def_op(c, "PkgChkSelProdNotFinded", &V::PkgChkSelProdNotFinded);
  def_op(c, "PkgChkSelPrStorOvwrSup", &V::PkgChkSelPrStorOvwrSup);
  def_op(c, "PkgChkRgAndDrRollSup", &V::PkgChkRgAndDrRollSup);
  def_op(c, "PkgNeedCmpBnAddrDrMd", &V::PkgNeedCmpBnAddrDrMd);
  def_op(c, "PkgNeedCmpBnSizeDrMd", &V::PkgNeedCmpBnSizeDrMd);
  def_op(c, "PkgChkOnlyDrMdCoherentChk", &V::PkgChkOnlyDrMdCoherentChk);
  def_op(c, "PkgChkExtOnly", &V::PkgChkExtOnly);
  flashpy::def_host_call(c, "PkgGetSelRgFullTgtDir", flashpy::kWholeRecord, &V::PkgGetSelRgFullTgtDir, py::arg("args"),
                         py::arg("selected_product"));
  flashpy::def_host_call(c, "PkgChkRuleOldOrNew", flashpy::kWholeRecord, &V::PkgChkRuleOldOrNew, py::arg("args"),
                         py::arg("log_on"));
  c.def(
      "PkgChkOneTgtBin",
      [](V& v, py::object a, const CPkgImageItem& item, const std::string& target) {
        // item is the host's own object by reference, unlike the record, which is a copy. The
        // caller's arguments keep it alive while the GIL is released, and None for it is refused
        // by pybind11 with a TypeError.
        return on_args("PkgChkOneTgtBin", v, a, [&](const Args& x) { return v.PkgChkOneTgtBin(x, item, target); });
      },
      py::arg("args"), py::arg("imageitem"), py::arg("target_file"));
  def_op(c, "PkgChkTgtResImgRgMd", &V::PkgChkTgtResImgRgMd);
  def_op(c, "PkgChkTgtPkgFlxsRgMd", &V::PkgChkTgtPkgFlxsRgMd);
  def_op(c, "PkgChkTgtXPKAllBins", &V::PkgChkTgtXPKAllBins);
  def_op(c, "PkgChkTgtBinsDrMd", &V::PkgChkTgtBinsDrMd);
  def_op(c, "PkgChkTgtBinsRgMd", &V::PkgChkTgtBinsRgMd);
  def_op(c, "PkgChkTgtBinsXPK", &V::PkgChkTgtBinsXPK);
  def_op(c, "PkgImgTgtDrMdChk", &V::PkgImgTgtDrMdChk);
  def_op(c, "PkgImgTgtRgMdChk", &V::PkgImgTgtRgMdChk);
  def_op(c, "PkgXPKTgtCmnMdChk", &V::PkgXPKTgtCmnMdChk);
  def_op(c, "PkgPrSelGenExtNeeded", &V::PkgPrSelGenExtNeeded);
  def_op(c, "PkgPreExtNeeded", &V::PkgPreExtNeeded);
  def_op(c, "PkgDrMdPostExtNeeded", &V::PkgDrMdPostExtNeeded);
  // The one def_op check with a parameter after the record, hence the extra keyword.
  def_op(c, "PkgRgMdPostExtNeeded", &V::PkgRgMdPostExtNeeded, py::arg("tRgMdSynCtl"));
}

}  // namespace

// Binds the classes that the other shares build on: they fetch CVantrel from the module through
// controller(m) and add their methods to it, so this share has to come before them.
FLASHPY_PART(Vantrel, 10, model) {
  // Declared as py::bytes, so a str is refused with a TypeError instead of being encoded silently.
  m.def("trans", [](const py::bytes& data) { return trans(flashpy::to_bytes(data)); }, py::arg("data"));
  bind_records(m);
  bind_pkginfo(m);
  // Constructing class_ already sets the CVantrel attribute on the module; the calls below then
  // fill that same class. Its holder type must stay the one in the Controller alias, since
  // controller(m) reinterprets the attribute as that type.
  flashpy::class_<CVantrel, std::shared_ptr<CVantrel>> c(m, "CVantrel");
  bind_controller_state(c);
  bind_controller_loading(c);
  bind_controller_sync(c);
  bind_controller_checks(c);
}
