#pragma once
// The download manager's operations as the host is given them, bound once
// for every class that holds a manager: `get` reaches the C++ manager from
// the class's holder. An operation that may wait (a port exchange, the state
// lock, the line parent) runs without the GIL.
#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"
#include <pybind11/stl.h>

#include "download/dld_manage.h"
#include "platform/serial_port.h"
#include "python/common/dld_images.h"
#include "python/common/host_gil.h"
#include "python/common/records.h"

namespace flashpy {

namespace py = pybind11;

// The manager's download records by image type; the records are taken
// under its state lock without the GIL.
inline py::dict dld_stat_dict(download::DLDManage& mgr) {
  std::vector<std::pair<std::string, download::DLDStatPtr>> items;
  items = flashpy::without_gil([&] { return mgr.DLDStatItems(); });
  py::dict d;
  for (auto& [k, v] : items) d[py::str(k)] = v;
  return d;
}

template <class H, class... Opts, class Get>
void bind_dld_manager_ops(flashpy::class_<H, Opts...>& cls, Get get) {
  using namespace download;
  using platform::SerialPort;
  using support::Bytes;
  // An operation on one of the host's image descriptors, without the GIL.
  auto imgop = [get]<class Ret, class Img, class... A>(Ret (DLDManage::*f)(Img&, A...)) {
    return [get, f](H& s, py::object img, A... a) -> Ret {
      auto p = image_of(img);
      return flashpy::without_gil([&] { return (get(s).*f)(*p, a...); });
    };
  };
  cls.def_property_readonly("ModName", [get](H& s) { return get(s).ModName; })
      .def("SetLastError", [get](H& s, int64_t e) { get(s).SetLastError(e); }, py::arg("err"))
      .def("GetLastError", [get](H& s) { return get(s).GetLastError(); })
      .def("SetDLDRemapStat", [get](H& s, int64_t v) { get(s).SetDLDRemapStat(v); }, py::arg("stat"))
      .def("GetDLDRemapStat", [get](H& s) { return get(s).GetDLDRemapStat(); })
      .def("UpdateBootVagEstPara", [get](H& s) { return flashpy::without_gil([&] { get(s).UpdateBootVagEstPara(); }); })
      .def("GetBootVagEstPara", [get](H& s) { return get(s).GetBootVagEstPara(); })
      .def("SetStep0BrPreamGlbRstBrk", [get](H& s) { get(s).SetStep0BrPreamGlbRstBrk(); })
      .def("ClrStep0BrPreamGlbRstBrk", [get](H& s) { get(s).ClrStep0BrPreamGlbRstBrk(); })
      .def("GetStep0BrPreamGlbRstBrk", [get](H& s) { return get(s).GetStep0BrPreamGlbRstBrk(); })
      .def("SetStep0FdBackRomVerInt", [get](H& s, uint64_t v) { get(s).SetStep0FdBackRomVerInt(v); }, py::arg("step0_feedback_rom_version_int"))
      .def("ClrStep0FdBackRomVerInt", [get](H& s) { get(s).ClrStep0FdBackRomVerInt(); })
      .def("GetStep0FdBackRomVerInt", [get](H& s) { return get(s).GetStep0FdBackRomVerInt(); })
      .def_static("CompareRomVStrToRomVInt", &DLDManage::CompareRomVStrToRomVInt, py::arg("rom_version_str"), py::arg("rom_version_int"))
      .def_static("ChkIntValInBREQIAsdvChipListApi", &DLDManage::ChkIntValInBREQIAsdvChipListApi, py::arg("Step0FdBkRomVerInt"))
      .def("SetBl1ConnPeerInstType", [get](H& s, int64_t t) { return flashpy::without_gil([&] { get(s).SetBl1ConnPeerInstType(t); }); }, py::arg("ConnPeerInstTp"))
      .def("GetBl1LPCNonNegoCIDV", [get](H& s) { return flashpy::without_gil([&] { return get(s).GetBl1LPCNonNegoCIDV(); }); })
      .def("GetBl1LPCNonNegoNCIDV", [get](H& s) { return flashpy::without_gil([&] { return get(s).GetBl1LPCNonNegoNCIDV(); }); })
      .def("MsgProcess", records([get](H& s, SerialPort& ser, ProtocolCmd& c, ProtocolRsp& rsp, ProtocolInfo& i) {
        return flashpy::without_gil([&] { return get(s).MsgProcess(ser, c, rsp, i); });
      }),
           py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def("DLDIdleProcess", [get](H& s, SerialPort& ser) { return flashpy::without_gil([&] { return get(s).DLDIdleProcess(ser); }); }, py::arg("ser"))
      .def("DLDPreSync", [get](H& s, SerialPort& ser) { return flashpy::without_gil([&] { return get(s).DLDPreSync(ser); }); }, py::arg("ser"))
      .def("DetectTrySync", [get](H& s, SerialPort& ser) { return flashpy::without_gil([&] { return get(s).DetectTrySync(ser); }); }, py::arg("ser"))
      .def("DLDEstRemapProcess", [get](H& s, SerialPort& ser) { return flashpy::without_gil([&] { return get(s).DLDEstRemapProcess(ser); }); }, py::arg("ser"))
      .def("DLDEstBREQIProcess", records([get](H& s, SerialPort& ser, BRExtQICmdDataCls& c) { return flashpy::without_gil([&] { return get(s).DLDEstBREQIProcess(ser, c); }); }),
           py::arg("ser"), py::arg("tEQICmdCell"))
      .def("DLDEstBREQIASDVProc", [get](H& s, SerialPort& ser) { return flashpy::without_gil([&] { return get(s).DLDEstBREQIASDVProc(ser); }); }, py::arg("ser"))
      .def("DLDEstBREQITRMTSTProc", [get](H& s, SerialPort& ser) { return flashpy::without_gil([&] { return get(s).DLDEstBREQITRMTSTProc(ser); }); }, py::arg("ser"))
      .def("UpdBREQIAgSecDldCfg", [get](H& s, SerialPort& ser, py::object img) {
        auto p = image_of(img);
        return flashpy::without_gil([&] { get(s).UpdBREQIAgSecDldCfg(ser, *p); });
      }, py::arg("ser"), py::arg("imginfo"))
      .def("UpdBREQITrimDumpTstMd", [get](H& s, SerialPort& ser, py::object img) {
        auto p = image_of(img);
        return flashpy::without_gil([&] { get(s).UpdBREQITrimDumpTstMd(ser, *p); });
      }, py::arg("ser"), py::arg("imginfo"))
      .def("CompRomVerOrApLst", [get](H& s, const ProtocolInfo& i) { return flashpy::without_gil([&] { return get(s).CompRomVerOrApLst(i); }); }, py::arg("Info"))
      .def("CompRomVerIntSingle", [get](H& s, const ProtocolInfo& i, uint64_t v) { return flashpy::without_gil([&] { return get(s).CompRomVerIntSingle(i, v); }); },
           py::arg("Info"), py::arg("rom_version_int_single"))
      .def("CompBl1RoVerIntSingle", [get](H& s, const ProtocolInfo& i, uint64_t v) { return flashpy::without_gil([&] { return get(s).CompBl1RoVerIntSingle(i, v); }); },
           py::arg("Info"), py::arg("bl1ro_version_int"))
      .def("CompRomVerApLst", [get](H& s, const ProtocolInfo& i) { return flashpy::without_gil([&] { return get(s).CompRomVerApLst(i); }); }, py::arg("Info"))
      .def("CompBl1RomVerApLst", [get](H& s, const ProtocolInfo& i) { return flashpy::without_gil([&] { return get(s).CompBl1RomVerApLst(i); }); }, py::arg("Info"))
      .def("SetBREQIAgSecDldVerifyGoing", [get](H& s) { get(s).SetBREQIAgSecDldVerifyGoing(); })
      .def("SetBREQIAgSecDldVerifyDone", [get](H& s) { get(s).SetBREQIAgSecDldVerifyDone(); })
      .def("GetBREQITrimDumpTstMd", [get](H& s) { return get(s).GetBREQITrimDumpTstMd(); })
      .def("SetBREQITrimDumpTstGoing", [get](H& s) { get(s).SetBREQITrimDumpTstGoing(); })
      .def("SetBREQITrimDumpTstDone", [get](H& s) { get(s).SetBREQITrimDumpTstDone(); })
      .def("ChkBREQIAgSecDldVerifyReady", [get](H& s) { return get(s).ChkBREQIAgSecDldVerifyReady(); })
      .def("ChkBREQITrimDumpTstStart", [get](H& s) { return get(s).ChkBREQITrimDumpTstStart(); })
      .def("GetBREQIAgBodyVerifyHash", [get](H& s) { return to_pybytes(get(s).GetBREQIAgBodyVerifyHash()); })
      .def("GetBREQIAgBodyVerifySign", [get](H& s) { return to_pybytes(get(s).GetBREQIAgBodyVerifySign()); })
      .def("DLDEstablishProcess", [get](H& s, SerialPort& ser, py::bytes data, uint32_t id) {
        Bytes b = to_bytes(data);
        return flashpy::without_gil([&] { return get(s).DLDEstablishProcess(ser, b, id); });
      }, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("DLDEstablishExceptProcess", [get](H& s, SerialPort& ser, py::object, py::object) {
        return flashpy::without_gil([&] { return get(s).DLDEstablishExceptProcess(ser); });
      }, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("Download", [get](H& s, SerialPort& ser, py::bytes data, uint32_t id) {
        Bytes b = to_bytes(data);
        return flashpy::without_gil([&] { return get(s).Download(ser, b, id); });
      }, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("DownloadVagueEst", [get](H& s, SerialPort& ser, py::bytes data, uint32_t id) {
        Bytes b = to_bytes(data);
        return flashpy::without_gil([&] { return get(s).DownloadVagueEst(ser, b, id); });
      }, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("TryDownload", [get](H& s, SerialPort& ser, py::object img, int64_t id) {
        auto p = image_of(img);
        return flashpy::without_gil([&] { return get(s).TryDownload(ser, p, id); });
      }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid") = 0)
      .def("TryDownloadForm", [get](H& s, SerialPort& ser, py::object img, uint32_t id) {
        auto p = image_of(img);
        return flashpy::without_gil([&] { return get(s).TryDownloadForm(ser, p, id); });
      }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid"))
      .def("DLDStatReset", [get](H& s) { return flashpy::without_gil([&] { get(s).DLDStatReset(); }); })
      .def("DLDStatInit", [get](H& s, py::object img) {
        auto p = image_of(img);
        return flashpy::without_gil([&] { get(s).DLDStatInit(p); });
      }, py::arg("imginfo"))
      .def("GetDLDStat", imgop(&DLDManage::GetDLDStat), py::arg("imginfo"))
      .def("SetDLDState", imgop(&DLDManage::SetDLDState), py::arg("imginfo"), py::arg("stat"))
      .def("SetDLDStart", imgop(&DLDManage::SetDLDStart), py::arg("imginfo"))
      .def("SetDLDSuccess", imgop(&DLDManage::SetDLDSuccess), py::arg("imginfo"))
      .def("SetDLDIdle", imgop(&DLDManage::SetDLDIdle), py::arg("imginfo"))
      .def("SetDLDSkip", imgop(&DLDManage::SetDLDSkip), py::arg("imginfo"))
      .def("SetDLDSynDeting", imgop(&DLDManage::SetDLDSynDeting), py::arg("imginfo"))
      .def("SetDLDSynDetSuc", imgop(&DLDManage::SetDLDSynDetSuc), py::arg("imginfo"))
      .def("SetDLDFail", imgop(&DLDManage::SetDLDFail), py::arg("imginfo"), py::arg("err"))
      .def("SetDLDSynDetFail", imgop(&DLDManage::SetDLDSynDetFail), py::arg("imginfo"), py::arg("err"))
      .def("SetDLDProcSize", imgop(&DLDManage::SetDLDProcSize), py::arg("imginfo"), py::arg("processize"))
      .def("SetDLDSynDetStepStart", [get](H& s) { return flashpy::without_gil([&] { get(s).SetDLDSynDetStepStart(); }); })
      .def("SetDLDSynDetStepEnd", [get](H& s) { return flashpy::without_gil([&] { get(s).SetDLDSynDetStepEnd(); }); })
      .def("GetDLDProcSize", [get](H& s) { return flashpy::without_gil([&] { return get(s).GetDLDProcSize(); }); })
      .def("ShowDldImgPer", imgop(&DLDManage::ShowDldImgPer), py::arg("imginfo"), py::arg("RemainLen"))
      .def_property_readonly("DLDStatDict", [get](H& s) { return dld_stat_dict(get(s)); })
      .def_property_readonly("tReSyncInfo", [get](H& s) { return get(s).GetReSyncInfo(); })
      .def_property_readonly("BootVagEst", [get](H& s) { return get(s).BootVagEst; })
      .def_property_readonly("max_preamble_cnt", [get](H& s) { return get(s).max_preamble_cnt; })
      .def_property_readonly("DldRemapFlag", [get](H& s) { return get(s).DldRemapFlag; })
      .def_property_readonly("DldRemapAddr", [get](H& s) { return get(s).DldRemapAddr; })
      .def_property_readonly("DldRemapStat", [get](H& s) { return get(s).DldRemapStat; })
      .def_property_readonly("rom_version_int", [get](H& s) { return get(s).rom_version_int; })
      .def_property_readonly("rom_version_int_append_list", [get](H& s) { return get(s).rom_version_int_append_list; })
      .def_property_readonly("bl1_sec_dld_support", [get](H& s) { return get(s).bl1_sec_dld_support; })
      .def_property_readonly("bl1ro_version_int", [get](H& s) { return get(s).bl1ro_version_int; })
      .def_property_readonly("bl1ro_version_int_append_list", [get](H& s) { return get(s).bl1ro_version_int_append_list; })
      .def_property_readonly("last_err", [get](H& s) { return get(s).last_err.load(); })
      .def_property_readonly("step0_brompream_glbrst_brk", [get](H& s) { return get(s).step0_brompream_glbrst_brk.load(); })
      .def_property_readonly("step0_feedback_rom_version_int", [get](H& s) { return get(s).step0_feedback_rom_version_int.load(); })
      .def_property_readonly("BREQIAgSecDldSup", [get](H& s) { return get(s).BREQIAgSecDldSup; })
      .def_property_readonly("BREQIAgSecDldVerifyStat", [get](H& s) { return get(s).BREQIAgSecDldVerifyStat; })
      .def_property_readonly("BREQITrimDumpTstMd", [get](H& s) { return get(s).BREQITrimDumpTstMd; })
      .def_property_readonly("BREQITrimDumpTstStat", [get](H& s) { return get(s).BREQITrimDumpTstStat; });
}

}  // namespace flashpy
