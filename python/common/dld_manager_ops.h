/*
 * Binds the operations of DLDManage onto a pybind11 class, with get turning the holder into its
 * manager. bind_dld_manager_ops first builds a few small adapters, then runs one chain of
 * definitions in which the adapter chosen for a name decides how its arguments are converted and
 * whether the GIL is dropped. Where the GIL is dropped for an image or for bytes, the host value
 * is converted first, while the GIL is still held, and only then does the manager run. Image
 * operations go through ImageOp, byte transfers through send, and the records by image type
 * through dld_stat_dict.
 */
#pragma once
// The download manager's operations, bound once for every class that holds
// a manager (`get` reaches it from the holder). An operation that may wait
// (a port exchange, the state lock, the line parent) runs without the GIL.
#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"
#include <pybind11/stl.h>

#include "download/dld_manage.h"
#include "platform/serial_port.h"
#include "python/common/dld_images.h"
#include "python/common/host_gil.h"
#include "python/common/manager_ops.h"
#include "python/common/records.h"

namespace flashpy {

namespace py = pybind11;

// The manager's download records by image type, taken under its state lock
// without the GIL.
inline py::dict dld_stat_dict(download::DLDManage& mgr) {
  // Another thread may hold the state lock while it needs the GIL, for instance to read a
  // PyDldImage, so waiting here with the GIL held could deadlock.
  const auto items = flashpy::without_gil([&] { return mgr.DLDStatItems(); });
  // Python objects may only be made with the GIL held, so the dict is filled after the call above
  // has returned. It is new on each call: keys the host adds or removes do not reach the manager.
  py::dict d;
  for (const auto& [k, v] : items) d[py::str(k)] = v;
  return d;
}

// An operation on one of the host's image descriptors, after `Lead` (the
// port, where it takes one), without the GIL.
template <class H, class... Lead>
struct ImageOp {
  // Lead is fixed by the struct so that deduction can split the member's parameters: the one after
  // Lead is the image, the rest are A. For SetDLDFail, Lead is empty, Img is the image and A holds
  // the type of err; for TryDownload, Lead is SerialPort& and A holds the type of imageid. The
  // pointer type is that of a non-const member, so a const one would not match.
  template <class Get, class Ret, class Img, class... A>
  static auto of(Get get, Ret (download::DLDManage::*f)(Lead..., Img, A...)) {
    // The image is taken as a plain py::object, which leaves the choice of wrapper to image_of
    // instead of pybind11's type check. The explicit Ret keeps a reference result from decaying to
    // a copy.
    return [get, f](H& s, Lead... lead, py::object img, A... a) -> Ret {
      // Wrapping reads host objects and so needs the GIL. Because p is declared outside the call
      // below, this reference to the wrapper is also dropped with the GIL held again.
      const download::DldImagePtr p = image_of(img);
      // get(s) is evaluated inside this lambda, without the GIL, so a get passed to the binder
      // must not touch Python objects.
      return flashpy::without_gil([&]() -> Ret {
        // A member taking a DldImagePtr can share ownership of the image beyond the call. The
        // others borrow a reference, which stays valid because p outlives the call.
        if constexpr (std::is_same_v<std::decay_t<Img>, download::DldImagePtr>)
          return (get(s).*f)(lead..., p, a...);
        else
          return (get(s).*f)(lead..., *p, a...);
      });
    };
  }
};

// get is copied into the bound functions, which live as long as the class does, so it must not
// capture references to the caller's locals.
template <class H, class... Opts, class Get>
void bind_dld_manager_ops(flashpy::class_<H, Opts...>& cls, Get get) {
  using namespace download;
  using platform::SerialPort;
  using support::Bytes;
  // with and free differ only in the flag given to manager_op: free drops the GIL, with keeps it.
  // A member that takes the port or may wait on a lock belongs under free; with suits short reads
  // and flag changes.
  auto with = [get](auto f) { return manager_op<false, H>(get, f); };
  auto free = [get](auto f) { return manager_op<true, H>(get, f); };
  auto field = [get](auto p) { return manager_field<H>(get, p); };
  auto imgop = [get](auto f) { return ImageOp<H>::of(get, f); };
  // The port comes before the image in the host's call too: TryDownload is called as (ser,
  // imginfo, imageid), where imageid defaults to 0, while TryDownloadForm requires it.
  auto portimgop = [get](auto f) { return ImageOp<H, SerialPort&>::of(get, f); };
  // A transfer of the host's bytes, without the GIL.
  auto send = [get](int64_t (DLDManage::*f)(SerialPort&, std::span<const uint8_t>, uint32_t)) {
    // pybind11 accepts only a bytes object for data, so a bytearray raises TypeError, as does an
    // id that is negative or does not fit in 32 bits.
    return [get, f](H& s, SerialPort& ser, py::bytes data, uint32_t id) {
      // The manager gets a span over b, a local that lives until the call returns, so the transfer
      // does not touch the Python object once the GIL is released. A member that kept the span
      // after returning would be left with a dangling one.
      Bytes b = to_bytes(data);
      return flashpy::without_gil([&] { return (get(s).*f)(ser, b, id); });
    };
  };
  // The strings are the host's interface: a C++ member can be renamed freely, but changing a
  // method name or a py::arg breaks host callers, who may pass arguments by keyword. The
  // properties are all read-only, so the host changes manager state through the methods.
  cls.def_property_readonly("ModName", field(&DLDManage::ModName))
      .def("SetLastError", with(&DLDManage::SetLastError), py::arg("err"))
      .def("GetLastError", with(&DLDManage::GetLastError))
      .def("SetDLDRemapStat", with(&DLDManage::SetDLDRemapStat), py::arg("stat"))
      .def("GetDLDRemapStat", with(&DLDManage::GetDLDRemapStat))
      .def("UpdateBootVagEstPara", free(&DLDManage::UpdateBootVagEstPara))
      .def("GetBootVagEstPara", with(&DLDManage::GetBootVagEstPara))
      .def("SetStep0BrPreamGlbRstBrk", with(&DLDManage::SetStep0BrPreamGlbRstBrk))
      .def("ClrStep0BrPreamGlbRstBrk", with(&DLDManage::ClrStep0BrPreamGlbRstBrk))
      .def("GetStep0BrPreamGlbRstBrk", with(&DLDManage::GetStep0BrPreamGlbRstBrk))
      .def("SetStep0FdBackRomVerInt", with(&DLDManage::SetStep0FdBackRomVerInt), py::arg("step0_feedback_rom_version_int"))
      .def("ClrStep0FdBackRomVerInt", with(&DLDManage::ClrStep0FdBackRomVerInt))
      .def("GetStep0FdBackRomVerInt", with(&DLDManage::GetStep0FdBackRomVerInt))
      .def_static("CompareRomVStrToRomVInt", &DLDManage::CompareRomVStrToRomVInt, py::arg("rom_version_str"), py::arg("rom_version_int"))
      .def_static("ChkIntValInBREQIAsdvChipListApi", &DLDManage::ChkIntValInBREQIAsdvChipListApi, py::arg("Step0FdBkRomVerInt"))
      .def("SetBl1ConnPeerInstType", free(&DLDManage::SetBl1ConnPeerInstType), py::arg("ConnPeerInstTp"))
      .def("GetBl1LPCNonNegoCIDV", free(&DLDManage::GetBl1LPCNonNegoCIDV))
      .def("GetBl1LPCNonNegoNCIDV", free(&DLDManage::GetBl1LPCNonNegoNCIDV))
      .def("MsgProcess", records(free(&DLDManage::MsgProcess)), py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def("DLDIdleProcess", free(&DLDManage::DLDIdleProcess), py::arg("ser"))
      .def("DLDPreSync", free(&DLDManage::DLDPreSync), py::arg("ser"))
      .def("DetectTrySync", free(&DLDManage::DetectTrySync), py::arg("ser"))
      .def("DLDEstRemapProcess", free(&DLDManage::DLDEstRemapProcess), py::arg("ser"))
      .def("DLDEstBREQIProcess", records(free(&DLDManage::DLDEstBREQIProcess)), py::arg("ser"), py::arg("tEQICmdCell"))
      .def("DLDEstBREQIASDVProc", free(&DLDManage::DLDEstBREQIASDVProc), py::arg("ser"))
      .def("DLDEstBREQITRMTSTProc", free(&DLDManage::DLDEstBREQITRMTSTProc), py::arg("ser"))
      .def("UpdBREQIAgSecDldCfg", portimgop(&DLDManage::UpdBREQIAgSecDldCfg), py::arg("ser"), py::arg("imginfo"))
      .def("UpdBREQITrimDumpTstMd", portimgop(&DLDManage::UpdBREQITrimDumpTstMd), py::arg("ser"), py::arg("imginfo"))
      .def("CompRomVerOrApLst", free(&DLDManage::CompRomVerOrApLst), py::arg("Info"))
      .def("CompRomVerIntSingle", free(&DLDManage::CompRomVerIntSingle), py::arg("Info"), py::arg("rom_version_int_single"))
      .def("CompBl1RoVerIntSingle", free(&DLDManage::CompBl1RoVerIntSingle), py::arg("Info"), py::arg("bl1ro_version_int"))
      .def("CompRomVerApLst", free(&DLDManage::CompRomVerApLst), py::arg("Info"))
      .def("CompBl1RomVerApLst", free(&DLDManage::CompBl1RomVerApLst), py::arg("Info"))
      .def("SetBREQIAgSecDldVerifyGoing", with(&DLDManage::SetBREQIAgSecDldVerifyGoing))
      .def("SetBREQIAgSecDldVerifyDone", with(&DLDManage::SetBREQIAgSecDldVerifyDone))
      .def("GetBREQITrimDumpTstMd", with(&DLDManage::GetBREQITrimDumpTstMd))
      .def("SetBREQITrimDumpTstGoing", with(&DLDManage::SetBREQITrimDumpTstGoing))
      .def("SetBREQITrimDumpTstDone", with(&DLDManage::SetBREQITrimDumpTstDone))
      .def("ChkBREQIAgSecDldVerifyReady", with(&DLDManage::ChkBREQIAgSecDldVerifyReady))
      .def("ChkBREQITrimDumpTstStart", with(&DLDManage::ChkBREQITrimDumpTstStart))
      .def("GetBREQIAgBodyVerifyHash", [get](H& s) { return to_pybytes(get(s).GetBREQIAgBodyVerifyHash()); })
      .def("GetBREQIAgBodyVerifySign", [get](H& s) { return to_pybytes(get(s).GetBREQIAgBodyVerifySign()); })
      .def("DLDEstablishProcess", send(&DLDManage::DLDEstablishProcess), py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("DLDEstablishExceptProcess", [get](H& s, SerialPort& ser, py::object, py::object) {
        // The member needs only the port. The other two arguments are taken as plain objects and
        // ignored, so the host can pass the same arguments as to DLDEstablishProcess, and values
        // of other types, None included, are accepted.
        return flashpy::without_gil([&] { return get(s).DLDEstablishExceptProcess(ser); });
      }, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("Download", send(&DLDManage::Download), py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("DownloadVagueEst", send(&DLDManage::DownloadVagueEst), py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
      .def("TryDownload", portimgop(&DLDManage::TryDownload), py::arg("ser"), py::arg("imginfo"), py::arg("imageid") = 0)
      .def("TryDownloadForm", portimgop(&DLDManage::TryDownloadForm), py::arg("ser"), py::arg("imginfo"), py::arg("imageid"))
      .def("DLDStatReset", free(&DLDManage::DLDStatReset))
      .def("DLDStatInit", imgop(&DLDManage::DLDStatInit), py::arg("imginfo"))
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
      .def("SetDLDSynDetStepStart", free(&DLDManage::SetDLDSynDetStepStart))
      .def("SetDLDSynDetStepEnd", free(&DLDManage::SetDLDSynDetStepEnd))
      .def("GetDLDProcSize", free(&DLDManage::GetDLDProcSize))
      .def("ShowDldImgPer", imgop(&DLDManage::ShowDldImgPer), py::arg("imginfo"), py::arg("RemainLen"))
      .def_property_readonly("DLDStatDict", [get](H& s) { return dld_stat_dict(get(s)); })
      .def_property_readonly("tReSyncInfo", with(&DLDManage::GetReSyncInfo))
      .def_property_readonly("BootVagEst", field(&DLDManage::BootVagEst))
      .def_property_readonly("max_preamble_cnt", field(&DLDManage::max_preamble_cnt))
      .def_property_readonly("DldRemapFlag", field(&DLDManage::DldRemapFlag))
      .def_property_readonly("DldRemapAddr", field(&DLDManage::DldRemapAddr))
      .def_property_readonly("DldRemapStat", field(&DLDManage::DldRemapStat))
      .def_property_readonly("rom_version_int", field(&DLDManage::rom_version_int))
      .def_property_readonly("rom_version_int_append_list", field(&DLDManage::rom_version_int_append_list))
      .def_property_readonly("bl1_sec_dld_support", field(&DLDManage::bl1_sec_dld_support))
      .def_property_readonly("bl1ro_version_int", field(&DLDManage::bl1ro_version_int))
      .def_property_readonly("bl1ro_version_int_append_list", field(&DLDManage::bl1ro_version_int_append_list))
      .def_property_readonly("last_err", field(&DLDManage::last_err))
      .def_property_readonly("step0_brompream_glbrst_brk", field(&DLDManage::step0_brompream_glbrst_brk))
      .def_property_readonly("step0_feedback_rom_version_int", field(&DLDManage::step0_feedback_rom_version_int))
      .def_property_readonly("BREQIAgSecDldSup", field(&DLDManage::BREQIAgSecDldSup))
      .def_property_readonly("BREQIAgSecDldVerifyStat", field(&DLDManage::BREQIAgSecDldVerifyStat))
      .def_property_readonly("BREQITrimDumpTstMd", field(&DLDManage::BREQITrimDumpTstMd))
      .def_property_readonly("BREQITrimDumpTstStat", field(&DLDManage::BREQITrimDumpTstStat));
}

}  // namespace flashpy
