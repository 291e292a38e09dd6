// Image: the image header records and the image descriptor ImageInfo.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "config/flex_file.h"
#include "image/choice_flx.h"
#include "image/image_head.h"
#include "image/image_info.h"
#include "image/image_util.h"
#include "python/common/pyhost.h"

PYBIND11_MAKE_OPAQUE(quillet::FlxChoiceItemList)

namespace pybind11::detail {

// Byte strings cross as the host's bytes (bytes or bytearray accepted).
template <>
struct type_caster<support::Bytes> {
  PYBIND11_TYPE_CASTER(support::Bytes, const_name("bytes"));
  bool load(handle src, bool) {
    if (PyBytes_Check(src.ptr())) {
      const char* p = PyBytes_AS_STRING(src.ptr());
      value.assign(p, p + PyBytes_GET_SIZE(src.ptr()));
      return true;
    }
    if (PyByteArray_Check(src.ptr())) {
      const char* p = PyByteArray_AS_STRING(src.ptr());
      value.assign(p, p + PyByteArray_GET_SIZE(src.ptr()));
      return true;
    }
    return false;
  }
  static handle cast(const support::Bytes& b, return_value_policy, handle) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
  }
};

}  // namespace pybind11::detail

namespace py = pybind11;
using support::Bytes;

namespace {

using namespace image;
using Args = quillet::Args;
using release = py::call_guard<py::gil_scoped_release>;

void bind_records(py::module_& m) {
  py::class_<CtlInfo>(m, "CtlInfo")
      .def(py::init<>())
      .def_readwrite("hashtype", &CtlInfo::hashtype)
      .def_readwrite("loadtype", &CtlInfo::loadtype)
      .def_readwrite("baudratectrl", &CtlInfo::baudratectrl)
      .def("to_bytes", &CtlInfo::to_bytes)
      .def("from_bytes", [](CtlInfo& c, const Bytes& data) { c.from_bytes(data); }, py::arg("data"));

  py::class_<ReservedArea>(m, "ReservedArea")
      .def(py::init<>())
      .def_readwrite("ReservedAreaId", &ReservedArea::ReservedAreaId)
      .def_readwrite("ReservedAreaSize", &ReservedArea::ReservedAreaSize)
      .def_readwrite("Reserved0_1", &ReservedArea::Reserved0_1)
      .def("to_bytes", &ReservedArea::to_bytes)
      .def("from_bytes", [](ReservedArea& r, const Bytes& data) { r.from_bytes(data); }, py::arg("data"))
      .def("lenth", &ReservedArea::lenth);

  py::class_<VersionInfo>(m, "VersionInfo")
      .def(py::init<>())
      .def_readwrite("version", &VersionInfo::version)
      .def_readwrite("identifier", &VersionInfo::identifier)
      .def_readwrite("date", &VersionInfo::date)
      .def_readwrite("oemreserve", &VersionInfo::oemreserve)
      .def("to_bytes", &VersionInfo::to_bytes)
      .def("from_bytes", [](VersionInfo& v, const Bytes& data) { v.from_bytes(data); }, py::arg("data"))
      .def("lenth", &VersionInfo::lenth);

  using R0 = ImageHeadReserve0;
  py::class_<R0>(m, "ImageHeadReserve0")
      .def(py::init<>())
      .def_readwrite("byte0_bit0_pullup_qspi", &R0::byte0_bit0_pullup_qspi)
      .def_readwrite("byte0_bit1_dribble_dld_en", &R0::byte0_bit1_dribble_dld_en)
      .def_readwrite("byte0_bit1_dribble_cur_valid", &R0::byte0_bit1_dribble_cur_valid)
      .def_readwrite("byte0_bit6_3", &R0::byte0_bit6_3)
      .def_readwrite("byte0_bit7_is_sha224", &R0::byte0_bit7_is_sha224)
      .def_readwrite("byte1", &R0::byte1)
      .def_readwrite("byte2", &R0::byte2)
      .def_readwrite("byte3", &R0::byte3)
      .def_property_readonly("byte0", &R0::byte0)
      .def_property_readonly("reserved0", &R0::reserved0)
      .def("to_bytes", &R0::to_bytes)
      .def("from_bytes", [](R0& r, const Bytes& data) { r.from_bytes(data); }, py::arg("data"))
      .def("set_pullup_qspi", &R0::set_pullup_qspi, py::arg("val"))
      .def("update_dribble_cfg", &R0::update_dribble_cfg, py::arg("dribble_dld_en"), py::arg("dribble_dld_valid"))
      .def("set_is_sha224", &R0::set_is_sha224, py::arg("is224"))
      .def("get_is_sha224", &R0::get_is_sha224);

  py::class_<BRDldUpgCtrl, std::shared_ptr<BRDldUpgCtrl>>(m, "BRDldUpgCtrl")
      .def(py::init<>())
      .def_readwrite("CtrlMagic", &BRDldUpgCtrl::CtrlMagic)
      .def_readwrite("TailBaud", &BRDldUpgCtrl::TailBaud)
      .def_readwrite("ConnWait100MsCnt", &BRDldUpgCtrl::ConnWait100MsCnt)
      .def_readwrite("HostCtrlWait100MsCnt", &BRDldUpgCtrl::HostCtrlWait100MsCnt)
      .def_readwrite("ChkSum", &BRDldUpgCtrl::ChkSum)
      .def("SetWait100msCnt", &BRDldUpgCtrl::SetWait100msCnt, py::arg("ConnWait100msCnt"),
           py::arg("HostCtrlWait100MsCnt"))
      .def("to_bytes", &BRDldUpgCtrl::to_bytes)
      .def("clear", &BRDldUpgCtrl::clear);

  py::class_<AgDldUpgCtrl, std::shared_ptr<AgDldUpgCtrl>>(m, "AgDldUpgCtrl")
      .def(py::init<>())
      .def_readonly_static("CPFlashNoSpaceVal", &AgDldUpgCtrl::CPFlashNoSpaceVal)
      .def_readwrite("CtrlMagic", &AgDldUpgCtrl::CtrlMagic)
      .def_readwrite("CPFlashSizeMB", &AgDldUpgCtrl::CPFlashSizeMB)
      .def_readwrite("APFlashSizeMB", &AgDldUpgCtrl::APFlashSizeMB)
      .def_readwrite("RsvByte", &AgDldUpgCtrl::RsvByte)
      .def_property_readonly("ChkSum", &AgDldUpgCtrl::ChkSum)
      .def("SetAPFlhSize", &AgDldUpgCtrl::SetAPFlhSize, py::arg("APFlashSizeBytes"))
      .def("SetCPFlhSize", &AgDldUpgCtrl::SetCPFlhSize, py::arg("CPFlashSizeBytes"))
      .def("to_bytes", &AgDldUpgCtrl::to_bytes)
      .def("clear", &AgDldUpgCtrl::clear);

  using B = ImagebodyInfo;
  py::class_<B>(m, "ImagebodyInfo")
      .def(py::init<>())
      .def_readwrite("imageid", &B::imageid)
      .def_readwrite("burnaddr", &B::burnaddr)
      .def_readwrite("loadaddr", &B::loadaddr)
      .def_readwrite("imagesize", &B::imagesize)
      .def_readwrite("reserve0", &B::reserve0)
      .def_readwrite("reserve1_3", &B::reserve1_3)
      .def_readwrite("hashv", &B::hashv)
      .def_readwrite("ecdsasign", &B::ecdsasign)
      .def_readwrite("pubkey", &B::pubkey)
      .def_readwrite("tBRDldUpgCtrl", &B::tBRDldUpgCtrl)
      .def_readwrite("bBRDldUpgCtrlSetFlag", &B::bBRDldUpgCtrlSetFlag)
      .def_readwrite("tAgDldUpgCtrl", &B::tAgDldUpgCtrl)
      .def_readwrite("bAgDldUpgCtrlSetFlag", &B::bAgDldUpgCtrlSetFlag)
      .def("to_bytes", &B::to_bytes)
      .def("from_bytes", [](B& b, const Bytes& data) { b.from_bytes(data); }, py::arg("data"))
      .def("lenth", &B::lenth)
      .def("SetHashValue", &B::SetHashValue, py::arg("hashv"))
      .def("SetSign", &B::SetSign, py::arg("sign"))
      .def("GetEcdsaSign", &B::GetEcdsaSign)
      .def("SetPubkey", &B::SetPubkey, py::arg("pubkey"))
      .def("GetPubkey", &B::GetPubkey)
      .def_static("PubKeyBytesOverWrite", &B::PubKeyBytesOverWrite, py::arg("pubkey_bytes"),
                  py::arg("curve256_or_224"))
      .def("SetIdentifier", &B::SetIdentifier, py::arg("id"))
      .def("GetIdentifier", &B::GetIdentifier)
      .def("SetBurnAddr", &B::SetBurnAddr, py::arg("addr"))
      .def("GetBurnAddr", &B::GetBurnAddr)
      .def("SetBRDldUpgCtrl", &B::SetBRDldUpgCtrl, py::arg("tBRDldUpgCtrl"), py::arg("SetFlag"))
      .def("SetAgDldUpgCtrl", &B::SetAgDldUpgCtrl, py::arg("tAgDldUpgCtrl"), py::arg("SetFlag"))
      .def("SetAgUpgCtrl", [](B&, py::object, py::object) {}, py::arg("tAgUpgCtrl"), py::arg("SetFlag"));

  using H = ImageHead;
  py::class_<H, std::shared_ptr<H>>(m, "ImageHead")
      .def(py::init<>())
      .def_readwrite("uctlpos", &H::uctlpos)
      .def_readwrite("verinfo", &H::verinfo)
      .def_readwrite("imgnum", &H::imgnum)
      .def_readwrite("ctlinfo", &H::ctlinfo)
      .def_readwrite("reserved0", &H::reserved0)
      .def_readwrite("reserved1", &H::reserved1)
      .def_readwrite("hashih", &H::hashih)
      .def_readwrite("imgbody", &H::imgbody)
      .def_readwrite("reservearea", &H::reservearea)
      .def_readwrite("gpppkg", &H::gpppkg)
      .def("to_bytes", &H::to_bytes)
      .def("from_bytes", [](H& h, const Bytes& data) { h.from_bytes(data); }, py::arg("data"))
      .def("lenth", &H::lenth)
      .def("GetEcdsaSign", &H::GetEcdsaSign)
      .def("SetNornamlBl2RamHdFlgToRsv1", &H::SetNornamlBl2RamHdFlgToRsv1)
      .def("GetSecBl2BnHdAdFrRsv1", &H::GetSecBl2BnHdAdFrRsv1)
      .def_static("ChkSecBl2BnHdAdValidFrRsv1", &H::ChkSecBl2BnHdAdValidFrRsv1, py::arg("burn_headaddr"))
      .def("SetBaud", &H::SetBaud, py::arg("agbaud"))
      .def("GetBaud", &H::GetBaud)
      .def("UpdateGpp", &H::UpdateGpp)
      .def_static("ShaBytesOverWrite", &H::ShaBytesOverWrite, py::arg("sha_bytes"), py::arg("is224"))
      .def("UpdateRsv0DribbleCfg", &H::UpdateRsv0DribbleCfg, py::arg("dld_dribble_en"))
      .def("UpdateHashIH", &H::UpdateHashIH, py::arg("hashtype"), py::arg("is224"))
      .def("UpdSignAgHashIHStubTest", &H::UpdSignAgHashIHStubTest, py::arg("hashtype"), py::arg("is224"));
}

// The flex-file record belongs to the configuration; registered here unless
// a module loaded earlier already did.
void bind_flex_file(py::module_& m) {
  if (!py::detail::get_type_info(typeid(quillet::FlxChoiceItemList)))
    py::bind_vector<quillet::FlxChoiceItemList, std::shared_ptr<quillet::FlxChoiceItemList>>(m, "FlxChoiceItemList");
  if (!py::detail::get_type_info(typeid(quillet::FlexFile))) {
    using F = quillet::FlexFile;
    py::class_<F, std::shared_ptr<F>>(m, "FlexFile")
        .def(py::init<>())
        .def_readwrite("choose_path_by_chipid", &F::choose_path_by_chipid)
        .def_readwrite("flexname", &F::flexname)
        .def_readwrite("flx_choice_item_list", &F::flx_choice_item_list)
        .def_readwrite("bindtype", &F::bindtype)
        .def_readwrite("burnaddr", &F::burnaddr)
        .def_readwrite("opt_storage_type_str", &F::opt_storage_type_str)
        .def_readwrite("flxchoc_allow_getattr_dbg", &F::flxchoc_allow_getattr_dbg)
        .def_readwrite("choice_universal_data_size", &F::choice_universal_data_size);
  }
}

void bind_choice(py::module_& m) {
  using C = ChoiceFlxFileInfo;
  py::class_<C, std::shared_ptr<C>>(m, "ChoiceFlxFileInfo")
      .def(py::init<>())
      .def_readwrite("choose_path_by_chipid", &C::choose_path_by_chipid)
      .def_readwrite("imgtype", &C::imgtype)
      .def_readwrite("flx_choice_item_list", &C::flx_choice_item_list)
      .def_readwrite("bindtype", &C::bindtype)
      .def_readwrite("burnaddr", &C::burnaddr)
      .def_readwrite("opt_storage_type_str", &C::opt_storage_type_str)
      .def_readwrite("flxchoc_allow_getattr_dbg", &C::flxchoc_allow_getattr_dbg)
      .def_readwrite("choice_universal_data_size", &C::choice_universal_data_size)
      .def("SyncInfoFrFlexFile", &C::SyncInfoFrFlexFile, py::arg("flexfile"));

  m.def(
      "DbgGetAttrForFlxChocImg",
      [](py::object self, const std::string& item) -> py::object {
        const ImageInfo& info = self.cast<const ImageInfo&>();
        DbgGetAttrForFlxChocImg(info, item);
        if (item == "imghd") return py::cast(info.imghd_raw());
        return self.attr(item.c_str());
      },
      py::arg("self"), py::arg("item"));
}

void bind_image_info(py::module_& m) {
  using I = ImageInfo;
  py::class_<I, std::shared_ptr<I>> c(m, "ImageInfo");
  c.attr("dldidle") = I::dldidle;
  c.attr("dldstart") = I::dldstart;
  c.attr("dldsuccess") = I::dldsuccess;
  c.attr("dldfail") = I::dldfail;
  c.attr("dldskip") = I::dldskip;
  c.def(py::init<>())
      .def("__deepcopy__", [](const I& self, py::dict) { return self.DeepCopy(); }, py::arg("memo"))
      // fields
      .def_readwrite("imgid", &I::imgid)
      .def_property("imghd", &I::imghd, &I::set_imghd)
      .def_property("totalsize", &I::totalsize, &I::set_totalsize)
      .def_property("processize", &I::processize, &I::set_processize)
      .def_property("size", &I::size, &I::set_size)
      .def_property("bodypath", &I::bodypath, &I::set_bodypath)
      .def_property("headpath", &I::headpath, &I::set_headpath)
      .def_readwrite("sign_rawhd", &I::sign_rawhd)
      .def_readwrite("headcfgsrc", &I::headcfgsrc)
      .def_property("dldstate", &I::dldstate, &I::SetDLDState)
      .def_property("dlderrval", &I::dlderrval, &I::set_dlderrval)
      .def_readwrite("imgtype", &I::imgtype)
      .def_readwrite("alias_imgtype", &I::alias_imgtype)
      .def_readwrite("bindtype", &I::bindtype)
      .def_readwrite("burnaddr", &I::burnaddr)
      .def_property("loadimgflag", &I::GetLoadImgFlag, &I::SetLoadImgFlag)
      .def_property("genimghdflag", &I::GetGenImgHdFlag, &I::SetGenImgHdFlag)
      .def_readwrite("opt_storage_type_str", &I::opt_storage_type_str)
      .def_readwrite("bl2_headaddr_check_flag", &I::bl2_headaddr_check_flag)
      .def_property_readonly("data",
                             [](const I& self) -> py::object {
                               auto d = self.data();
                               if (!d) throw py::attribute_error("'ImageInfo' object has no attribute 'data'");
                               return py::bytes(reinterpret_cast<const char*>(d->data()), d->size());
                             })
      .def_readwrite("DbgGetAttrForFlxChocStat", &I::DbgGetAttrForFlxChocStat)
      .def_readwrite("flxchoc_allow_getattr_dbg", &I::flxchoc_allow_getattr_dbg)
      .def_readwrite("flx_choice_info_stat", &I::flx_choice_info_stat)
      .def_readwrite("choice_universal_data_size", &I::choice_universal_data_size)
      .def_readwrite("flx_choice_item_list", &I::flx_choice_item_list)
      .def_readwrite("flx_choice_bind_cid_succ", &I::flx_choice_bind_cid_succ)
      .def_readwrite("flx_choice_binded_chipid", &I::flx_choice_binded_chipid)
      // descriptor
      .def("InitInfo", &I::InitInfo, py::arg("args"), py::arg("imgtype"))
      .def("UpdateID", &I::UpdateID, py::arg("imgtype"))
      .def("SetAliasApndResImgType", &I::SetAliasApndResImgType, py::arg("imgtype"))
      .def("SetOptStorTypeStr", &I::SetOptStorTypeStr, py::arg("tOptStorTypeStr"))
      .def("GetOptStorTypeStr", &I::GetOptStorTypeStr)
      .def("IsOptStorTypeForCP", &I::IsOptStorTypeForCP)
      .def("IsOptStorTypeForAP", &I::IsOptStorTypeForAP)
      .def("SetBindType", &I::SetBindType, py::arg("bindtype"))
      .def("SetBurnAddr", &I::SetBurnAddr, py::arg("addr"))
      .def("SetBl2HdAddrChkFlag", &I::SetBl2HdAddrChkFlag, py::arg("flag"))
      .def("ChkImgTypeAg", &I::ChkImgTypeAg)
      .def("GetImgHdCfgSrc", &I::GetImgHdCfgSrc)
      .def("GetAgImgBodyHash", &I::GetAgImgBodyHash)
      .def("GetImgBodyHash", &I::GetImgBodyHash)
      .def("GetEcdsaSign", &I::GetEcdsaSign)
      .def("GetPubkExtHd", &I::GetPubkExtHd)
      .def("ChkAgHdForSecVerifyCond", &I::ChkAgHdForSecVerifyCond)
      .def("GetImgBodyDldDribLen", &I::GetImgBodyDldDribLen)
      .def("SetDLDState", &I::SetDLDState, py::arg("stat"))
      .def("SetDLDStart", &I::SetDLDStart)
      .def("SetDLDSuccess", &I::SetDLDSuccess)
      .def("SetDLDFail", &I::SetDLDFail, py::arg("err"))
      .def("SetDLDIdle", &I::SetDLDIdle)
      .def("SetDLDSkip", &I::SetDLDSkip)
      .def("ResetDLD", &I::ResetDLD)
      .def_static("getint32", [](const Bytes& data) { return getint32(data); }, py::arg("data"))
      .def_static("ShaBytesOverWrite", &I::ShaBytesOverWrite, py::arg("sha_bytes"), py::arg("is224"))
      .def("LoadImghd", &I::LoadImghd, release())
      // chip-id choice state
      .def("ClrFlxAllChoiceInfo", &I::ClrFlxAllChoiceInfo)
      .def("ClrFlxChoiceInfoStat", &I::ClrFlxChoiceInfoStat)
      .def("SetFlxChoiceInfoStatOn", &I::SetFlxChoiceInfoStatOn)
      .def("ChkFlxChocInfoOnNoRaise", &I::ChkFlxChocInfoOnNoRaise)
      .def("ChkFlxChoiceInfoOn", &I::ChkFlxChoiceInfoOn)
      .def("ClrFlxChoiceBindCid", &I::ClrFlxChoiceBindCid)
      .def("SetFlxChoiceBindCid", &I::SetFlxChoiceBindCid, py::arg("bind_chipid"))
      .def("ChkFlxChoiceBindCidSuc", &I::ChkFlxChoiceBindCidSuc)
      .def("ChkRaiseFlxChocOnNoBind", &I::ChkRaiseFlxChocOnNoBind)
      .def("ChkDbgFlxChocOnNoBind", &I::ChkDbgFlxChocOnNoBind)
      .def("ClrDbgGetAttrForFlxChocCfg", &I::ClrDbgGetAttrForFlxChocCfg)
      .def("ChkDbgGetAttrForFlxChocCfg", &I::ChkDbgGetAttrForFlxChocCfg)
      .def("GetFlxChocUniDataSz", &I::GetFlxChocUniDataSz)
      // loading and sizes
      .def("SetLoadImgFlag", &I::SetLoadImgFlag, py::arg("loadimgflag"))
      .def("GetLoadImgFlag", &I::GetLoadImgFlag)
      .def("SetGenImgHdFlag", &I::SetGenImgHdFlag, py::arg("genimghdflag"))
      .def("GetGenImgHdFlag", &I::GetGenImgHdFlag)
      .def("GetTotalSize", &I::GetTotalSize, release())
      .def("LoadImage", &I::LoadImage, py::arg("args"), release())
      .def("LoadImageFile", &I::LoadImageFile, py::arg("args"), release())
      .def("ReCfgBodyPath", &I::ReCfgBodyPath, py::arg("bodypath"), release())
      // header files and key presence
      .def("GenHeadBin", &I::GenHeadBin, py::arg("imghd"), release())
      .def("GenHeadBinSkip", &I::GenHeadBinSkip, py::arg("imghd"))
      .def("IsBlKeyExist", &I::IsBlKeyExist, py::arg("args"), release())
      .def("IsSysKeyExist", &I::IsSysKeyExist, py::arg("args"), release())
      // header generation
      .def("GenImgHdBuf", &I::GenImgHdBuf, py::arg("args"), release())
      .def("GenImgHdBufFRSign", &I::GenImgHdBufFRSign, py::arg("args"), release())
      .def("GenAgImghd", &I::GenAgImghd, py::arg("args"), release())
      .def("GenAgImgHdBuf", &I::GenAgImgHdBuf, py::arg("args"), release())
      .def("GenExtAgHdFileStub", &I::GenExtAgHdFileStub, py::arg("args"))
      .def("GenImghd", &I::GenImghd, py::arg("args"), release())
      .def("GenImghdForce", &I::GenImghdForce, py::arg("args"), release())
      // verification
      .def("VerifyImage", &I::VerifyImage, py::arg("args"), release())
      .def("VerifyAgHdHashExtHd", &I::VerifyAgHdHashExtHd, py::arg("args"), py::arg("is224"), release())
      .def("VerifyImgHdHashExtHd", &I::VerifyImgHdHashExtHd, py::arg("args"), py::arg("is224"), release())
      .def("VerifyImgBodyHashExtHd", &I::VerifyImgBodyHashExtHd, py::arg("args"), py::arg("is224"), release())
      .def("GetImgBodyDataRetPair", &I::GetImgBodyDataRetPair, release())
      .def(
          "VerifyImgBodyJoinHashExtHd",
          [](const I& self, const Args& args, int64_t is224, const Bytes& extra) {
            return self.VerifyImgBodyJoinHashExtHd(args, is224, extra);
          },
          py::arg("args"), py::arg("is224"), py::arg("additional_join_data"), release())
      .def(
          "VerifyImgSignExtHdEPubk",
          [](const I& self, const Args& args, int64_t is224, const Bytes& key) {
            return self.VerifyImgSignExtHdEPubk(args, is224, key);
          },
          py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"), release())
      .def(
          "VerifySignUseExtPubkProc",
          [](const I& self, const Args& args, int64_t is224, const Bytes& key) {
            return self.VerifySignUseExtPubkProc(args, is224, key);
          },
          py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"), release())
      .def_static("ExtHdAssPubKeyStubTest", &I::ExtHdAssPubKeyStubTest)
      .def(
          "VerifyPflxImgHdBodyMergeTp",
          [](const I& self, const Args& args, int64_t is224, const Bytes& key) {
            return self.VerifyPflxImgHdBodyMergeTp(args, is224, key);
          },
          py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"), release())
      // flexible images chosen by chip id
      .def("SetDbgGetAttrForFlxChocCfg", &I::SetDbgGetAttrForFlxChocCfg)
      .def("InitFlxInfoByChoice", &I::InitFlxInfoByChoice, py::arg("tFlxChoiceInfo"))
      .def("BindPathFrFlxChoiceByCid", &I::BindPathFrFlxChoiceByCid, py::arg("args"), py::arg("chipid_hex_str"),
           release());
}

}  // namespace

PYBIND11_MODULE(Image, m) {
  flashpy::init_module(m);
  // Neighbours first: Args comes from Tessary.
  py::module_::import("Kerrow");
  py::module_::import("Tessary");
  py::module_::import("Sallow");

  m.attr("ModName") = ModName;
  m.attr("TIMIDENTIFIER") = TIMIDENTIFIER;
  m.attr("OBMIDENTIFIER") = OBMIDENTIFIER;
  m.attr("OBSIDENTIFIER") = OBSIDENTIFIER;
  m.attr("DKBIDENTIFIER") = DKBIDENTIFIER;
  m.attr("CPBIDENTIFIER") = CPBIDENTIFIER;
  m.attr("OPTHRESERVEDAREAID") = OPTHRESERVEDAREAID;
  m.attr("FLEXIDENTIFIER") = FLEXIDENTIFIER;
  m.attr("PKGFLXIDENTIFIER") = PKGFLXIDENTIFIER;
  m.attr("alias_apnd_resimg_prefix") = alias_apnd_resimg_prefix;

  m.def("trans", [](const Bytes& s) { return trans(s); }, py::arg("s"));
  m.def(
      "getint",
      [](const Bytes& data) {
        std::string hex = getint_hex(data);
        return py::reinterpret_steal<py::int_>(PyLong_FromString(hex.c_str(), nullptr, 16));
      },
      py::arg("data"));
  m.def("getint32", [](const Bytes& data) { return getint32(data); }, py::arg("data"));
  m.def("getint64", [](const Bytes& data) { return getint64(data); }, py::arg("data"));
  m.def("GetImgName", [](const std::string& p) { return GetImgName(p); }, py::arg("biname"));
  m.def("GetImgPath", [](const std::string& p) { return GetImgPath(p); }, py::arg("imgname"));

  bind_records(m);
  bind_flex_file(m);
  bind_choice(m);
  bind_image_info(m);
}
