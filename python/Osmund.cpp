// Osmund: the loader command protocol, its cells and frames, and the per-line
// loader manager.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/ferrit.h"
#include "common/sallow.h"
#include "common/tessary.h"
#include "args/args.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_frames.h"
#include "loader/lpc_manage.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "python/common/start_up.h"
#include "python/common/log_binding.h"
#include "python/common/parts.h"
#include "python/common/module_attrs.h"
#include "python/common/pyhost.h"
#include "python/common/host_calls.h"
#include "python/Osmund/bind.h"
#include "python/common/lpc_manager_ops.h"
#include "python/common/trace_values.h"

namespace py = pybind11;
using support::Bytes;
using namespace osmund;
using flashpy::HostMethods;

namespace {

// The copy of the host's record a call of the module's manager runs on, on
// this thread: a host's line object is asked for its methods only, the
// command's line number and port are the record's.
thread_local const args::Args* t_call_record = nullptr;

// Scope guard that puts a record in t_call_record and brings the former value back when it ends,
// also when the call throws. Copying is deleted because a second destructor would restore the
// pointer again, at the wrong moment. The record must outlive the guard, since just its address is
// kept.
class CallRecord {
 public:
  // outer_ is read before the body overwrites the pointer, so nested calls unwind in order. With
  // record A active and B opened inside it, B's guard holds &A; when B ends the pointer is &A
  // again, and when A's guard ends it is null.
  explicit CallRecord(const args::Args& a) : outer_(t_call_record) { t_call_record = &a; }
  ~CallRecord() { t_call_record = outer_; }
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

 private:
  const args::Args* const outer_;
};

// The ModName is read from the host once, at construction, and kept as a string because GetModName
// returns a reference. The Chk and Get questions go back to the host object at each call, so they
// follow its present state.
class PyLpcLine : public LpcLine, HostMethods {
 public:
  explicit PyLpcLine(py::object o) : HostMethods(o), name_(flashpy::mod_name_of(o)) {}
  const std::string& GetModName() const override { return name_; }
  int64_t ChkBl1SecDldCfgSup() const override { return call_int("ChkBl1SecDldCfgSup"); }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return call_int("ChkBl1SecDldLastNegoSuc"); }
  int64_t ChkBl1LastNegoRspSecMd() const override { return call_int("ChkBl1LastNegoRspSecMd"); }
  int64_t GetDetectPara() const override { return call_int("GetDetectPara"); }
  // Without a CallRecord alive on this thread there is no line number, an empty port name and a
  // null serial port. The pointer is thread-local, so a thread started during a call sees these
  // empty answers too, not the caller's record.
  std::optional<int64_t> CommandLineId() const override {
    return t_call_record ? t_call_record->LineId : std::nullopt;
  }
  std::string CommandPort() const override { return t_call_record ? t_call_record->port : std::string(); }
  // Borrowed pointer: the record's ser keeps ownership, so it must not be deleted or kept past the
  // call.
  platform::SerialPort* CommandSer() const override { return t_call_record ? t_call_record->ser.get() : nullptr; }

 private:
  std::string name_;
};

// Maps the negotiation's own method names to the host's, which differ: NegoSignBytes asks
// GetSignBytes, and NegoForceCrTest asks ChkSecNegoForceCrTest. Renaming one side means changing
// the string here, as the compiler can't check it.
class PyNegoCtx : public Bl1SecDldNegoCtx, HostMethods {
 public:
  using HostMethods::HostMethods;
  Bytes NegoSignBytes() const override { return call<Bytes>("GetSignBytes"); }
  int64_t NegoMapSecLpcCId() const override { return call_int("GetMapBl1SecLpcCId"); }
  int64_t NegoBLImgDevelopUpgFlag() const override { return call_int("GetBLImgDevelopUpgFlag"); }
  int64_t NegoForceCrTest() const override { return call_int("ChkSecNegoForceCrTest"); }
  // Success is told to the host in two calls, the mark first and then the md value. NegoFailed
  // makes a single call and passes no md.
  void NegoSucceeded(int64_t md) override {
    call("SetBl1SecDldLastNegoSuc");
    call("SetBl1LastNegoRspSecMd", md);
  }
  void NegoFailed() override { call("SetBl1SecDldLastNegoFail"); }
};

// Keeps no feedback itself: values are handed to the host object and GetFeedBackSecEn reads back
// from there, so the host's own state decides the answer.
class PySecCtl : public SecCtlFeedback, HostMethods {
 public:
  using HostMethods::HostMethods;
  void FeedBackSecEn(int64_t v) override { call("SetFeedBackSecEn", v); }
  void FeedBackPubK(Bytes k) override { call("SetFeedBackPubK", k); }
  void FdBackComprssPubK(Bytes k) override { call("SetFdBackComprssPubK", k); }
  int64_t GetFeedBackSecEn() const override { return call_int("GetFeedBackSecEn"); }
};

class PyChipInfo : public ChipInfoFeedback, HostMethods {
 public:
  using HostMethods::HostMethods;
  // The span is just a view of the caller's buffer, so its bytes are copied into an owning Bytes
  // before they go to the host. An empty span gives an empty Bytes, and the host is still called.
  void FeedBackRecord(std::span<const uint8_t> b) override { call("UpdCatchedInfoByFdBkData", Bytes(b.begin(), b.end())); }
};

using PyLPCManage = flashpy::LineManager<PyLpcLine, LPCManage>;

using ArgsPtr = std::shared_ptr<args::Args>;

// The module's manager: a Tessary.Args the host passes, the call's own copy
// of it; the host's context objects asked through their attributes.
struct OsmundOwner {
  // Both helpers below run under this one setting, since on_windows goes through on_args.
  static constexpr flashpy::HostCall kCall = flashpy::kWholeRecord;
  template <class F>
  static auto on_args(const char* name, const LPCManage&, py::handle a, F f) {
    return flashpy::on_host_record(name, kCall, a, [&](args::Args& x) {
      // The guard needs a name: an unnamed temporary would end with this statement, and f would
      // run with no record for PyLpcLine to answer from. It stays alive until f has returned.
      const CallRecord call(x);
      return f(x);
    });
  }
  // The flash windows published at the call.
  template <class F>
  static auto on_windows(const char* name, const LPCManage& mgr, py::handle a, F f) {
    // The windows are fetched inside the lambda, so each call sees those published at that time,
    // not a set saved when the manager was built.
    return on_args(name, mgr, a, [&](args::Args& x) { return f(x, tessary::PublishedFlashWindows()); });
  }
  static PySecCtl sec(py::object o) { return PySecCtl(std::move(o)); }
  static PyNegoCtx nego(py::object o) { return PyNegoCtx(std::move(o)); }
  static PyChipInfo chip(py::object o) { return PyChipInfo(std::move(o)); }
};

}  // namespace

// Order matters here: the imports come first, then the module's names and functions, then the
// cells and frames, and last the manager that works with them.
FLASHPY_MODULE(Osmund, m) {
  flashpy::init_module(m);
  // A failed import raises here, before the module's own functions and classes are defined.
  py::module_::import("Tessary");
  py::module_::import("Dravic");
  flashpy::import_public_names(m, "Ferrit");

  flashpy::set_module_logger(m, osmund::tLogMgr(), osmund::ModName());
  flashpy::def_numbers(m, {
      FLASHPY_NUMBER(LpcFlashErase), FLASHPY_NUMBER(LpcMemRead), FLASHPY_NUMBER(LpcMemWrite),
      FLASHPY_NUMBER(LpcFlhBlkRead), FLASHPY_NUMBER(LPCFlhUUIDRd), FLASHPY_NUMBER(LPCMiscFetch),
      FLASHPY_NUMBER(LpcEFuseRead), FLASHPY_NUMBER(LpcEFuseBurn), FLASHPY_NUMBER(LpcEFuseRawBitsRead),
      FLASHPY_NUMBER(LpcEFuseRawBitsBurn), FLASHPY_NUMBER(LpcBurnOne), FLASHPY_NUMBER(LpcGetBurnStatus),
      FLASHPY_NUMBER(LpcKeepAlive), FLASHPY_NUMBER(LpcSysReset), FLASHPY_NUMBER(LpcBl1SecDldCtxNego),
      FLASHPY_NUMBER(LpcTransExtendCmd), FLASHPY_NUMBER(LpcETCSwtRstToPwDn), FLASHPY_NUMBER(LpcETCRunTmCfg),
      FLASHPY_NUMBER(LpcETCTurnSecDld), FLASHPY_NUMBER(LpcETCErsExtFlh), FLASHPY_NUMBER(LpcETCBurnExtImg),
      FLASHPY_NUMBER(LPC_ORG_CIDV), FLASHPY_NUMBER(LPC_ORG_NCIDV), FLASHPY_NUMBER(RspFixLen),
      FLASHPY_NUMBER(RspCrcLen), FLASHPY_NUMBER(MaxRspDataLen), FLASHPY_NUMBER(FlhBlkRdRspFakeLen),
      FLASHPY_NUMBER(MaxRspFlhBlkRdDataLen), FLASHPY_NUMBER(NACK), FLASHPY_NUMBER(LpcSysResetAckRspCellLen),
      FLASHPY_NUMBER(LpcSysResetNackRspDataLen), FLASHPY_NUMBER(MiscFetchChipIDInst),
      FLASHPY_NUMBER(MiscFetchFbDevVerInst), FLASHPY_NUMBER(MiscFetchPlatBitsInst),
      FLASHPY_NUMBER(MiscFetchPubKInfoInst), FLASHPY_NUMBER(DKBIDENTIFIER)
  });
  // Python gets a snapshot of (Start, End) tuples made at load. Changing that list in Python does
  // not alter the C++ one.
  py::list holes;
  for (const auto& h : QvMemHoleList()) holes.append(py::make_tuple(h.Start, h.End));
  m.attr("QvMemHoleList") = holes;

  // A py::bytes parameter accepts bytes objects; str or bytearray gets a TypeError from pybind11
  // before the lambda runs.
  m.def("crc8", [](const py::bytes& b) { return crc8(flashpy::to_bytes(b)); }, py::arg("data"));
  m.def("CalLenWithCrc8", [](int64_t n) { return CalLenWithCrc8(n); }, py::arg("Len"));
  m.def("trans", [](const py::bytes& s) { return support::to_hex(flashpy::to_bytes(s)); }, py::arg("s"));
  // overload_cast picks the two-integer version; the bare address of an overloaded function would
  // be ambiguous and not compile. An integer that does not fit in 64 bits is refused with a
  // TypeError, not wrapped.
  m.def("RwMemAddrCheck", py::overload_cast<int64_t, int64_t>(&RwMemAddrCheck), py::arg("Addr"), py::arg("Len"));
  m.def("RwMemAddrTestMagicCheck", &RwMemAddrTestMagicCheck, py::arg("Addr"), py::arg("Len"));
  // The storage-address functions, the same as the storage module's.
  m.def("GetStorIdByStr", [](const std::string& s) { return sallow::GetStorIdByStr(s); });
  m.def("GetStorStrById", &sallow::GetStorStrById, py::arg("StorTpId"));
  m.def("GetOffstFromLNA", py::overload_cast<int64_t, int64_t>(&sallow::GetOffstFromLNA), py::arg("StorageId"), py::arg("MemAddr"));
  m.def("GetStorIdFromLNA", py::overload_cast<int64_t, int64_t>(&sallow::GetStorIdFromLNA), py::arg("Addr"), py::arg("Len"));

  // Runs before LPCManage is bound, so the cell, request and reply types are already registered
  // when the manager's methods are added.
  flashpy::bind_parts("Osmund", m);  // shares in python/Osmund/

  flashpy::class_<PyLPCManage> lpc(m, "LPCManage");
  lpc.def(py::init<py::object>(), py::arg("parent"));
  // The explicit LPCManage& return type is needed: without it the lambda would return by value,
  // and the operations would work on a copy instead of the manager held in the Python object.
  flashpy::bind_lpc_manager_ops<OsmundOwner>(lpc, [](PyLPCManage& p) -> LPCManage& { return p.mgr; });
  // The switches are the calling thread's, as SetTraceInfo sets them.
  flashpy::def_trace_values(m, &osmund::Trace, &osmund::SetTraceInfo);
}
