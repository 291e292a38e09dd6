// Entry operations of a line that burn nothing: the agent-only connect, the
// idle synchronisation probe, the agent-download query and the reset into
// download mode through the assist second port.
#include "common/tessary.h"
#include "download/download_trace.h"
#include "flash/connect/line_connector.h"
#include "loader/lpc_trace.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// A closed port at the given baud rate (a field the request must carry).
std::shared_ptr<SerialPort> ClosedPort(const LineControl& lc, const args::Configuration& args, const std::optional<int64_t>& baud,
                                       const char* baud_field) {
  if (!baud) throw support::AttributeError(std::string("'Args' object has no attribute '") + baud_field + "'");
  return lc.MakeClosedPort(args, *baud);
}

// The trace flags of both protocol modules come from the command.
void SetBothTraceInfo(const args::Configuration& args) {
  osmund::SetTraceInfo(args);
  download::SetTraceInfo(args);
}

}  // namespace

// The agent-only connect up to a synchronised agent: 0, a failure code, or
// kBurnAgNoRecover when the agent runs but may not be recovered.
int64_t LineConnector::BurnAgConnect(const Args& args) {
  auto c = ch();
  line_.ConnectionBegins();
  line_.Runtime().ser = ClosedPort(tLineControl, args, args.baud, "baud");
  if (!tLineControl.NameLinePort(args)) {
    c->logError(fmt("Burn Failed(0x%x)", tessary::ComOpenFailErr));
    return tessary::ComOpenFailErr;
  }
  tLineControl.ReCfgPortByCli(args);
  if (const int64_t ret = BurnAgResetOpen(args); ret != 0) return ret;
  const int64_t sel = BootSyncDetSelProc(args);
  if (sel > 1) {
    c->logError("BootSyncDetSelProc Failed");
    c->logError(fmt("Burn Failed(0x%x)", sel));
    return sel;
  }
  SetBothTraceInfo(args);
  if (sel == 1 && line_.GetLPCTryRecover(args) == 0) {
    tLineControl.CloseSer(args);
    return kBurnAgNoRecover;
  }
  return TryAgDldOrSync(args, sel);
}

// The forced reset of the agent-only connect, and the port opened as its
// detection mode needs it.
int64_t LineConnector::BurnAgResetOpen(const Args& args) {
  auto c = ch();
  if (args.detect == 0) {
    const int64_t ret = FlashOpResetBoard(args, 1);
    if (ret != 0) {
      c->logError(fmt("Burn Failed(0x%x)", ret));
      tLineControl.CloseSer(args);
      return ret;
    }
    return tLineControl.OpenSer(args);
  }
  // The record keeps the switch for the host; the reset is given it directly.
  line_.Runtime().kept.reset_detect_mod_stay_opened = 1;
  const int64_t ret = reset_board(args, 1, DetectPort::StayOpen);
  if (ret != 0) c->logError(fmt("Burn Failed(0x%x)", ret));
  return ret;
}

int64_t LineConnector::IdleSyncDetect(const Args& args) {
  auto c = ch();
  line_.Runtime().ser = ClosedPort(tLineControl, args, args.baud, "baud");
  if (!tLineControl.NameLinePort(args)) {
    c->logError(fmt("IdleSyncDetect Failed(0x%x)", tessary::ComOpenFailErr));
    return tessary::ComOpenFailErr;
  }
  tLineControl.ReCfgPortByCli(args);
  int64_t ret = FlashOpResetBoard(args, 1);
  if (ret != 0) {
    c->logError(fmt("IdleSyncDetect Failed(0x%x)", ret));
    tLineControl.CloseSer(args);
    return ret;
  }
  ret = tLineControl.OpenSer(args);
  if (ret != 0) return ret;
  SetBothTraceInfo(args);
  line_.SetAgDownloadStatus(AgNotDownloadStatus);
  ret = DetectTrySync(args);
  // Both lines go out at error level, the success line too.
  c->logError(ret != 0 ? fmt("IdleSyncDetect failed(0x%x)", ret) : std::string("IdleSyncDetect success"));
  tLineControl.CloseSer(args);
  return ret;
}

int64_t LineConnector::DoQueryAgDld(const Configuration&, const std::shared_ptr<args::QueryAgDldClass>& tQueryAgDld) {
  if (!tQueryAgDld) throw support::AttributeError("'NoneType' object has no attribute 'AgDownloadStatusVar'");
  tQueryAgDld->AgDownloadStatusVar = line_.GetAgDownloadStatus();
  ch()->log("DoQueryAgDld OK!");
  return 0;
}

int64_t LineConnector::DoRst2DldBootProc(const Args& args) {
  auto c = ch();
  auto& ass = line_.Runtime().snd_ass_ser;
  ass = ClosedPort(tLineControl, args, args.snd_ass_port_baud, "snd_ass_port_baud");
  const args::LinePara* line = tLineControl.LineEntry(args);
  if (!line) {
    c->logError(fmt("DoRst2DldBootProc Failed(0x%x)", tessary::LineNoNumError));
    return tessary::LineNoNumError;
  }
  ass->set_port(line->snd_ass_port);
  tLineControl.ReCfgSndAssPortByCli(args, ass.get());
  const int64_t ret = Rst2DldBootSelProc(args);
  if (ret != 0) {
    c->logError("DoRst2DldBootProc Failed");
    c->logError(fmt("DoRst2DldBootProc Failed(0x%x)", ret));
    return ret;
  }
  c->log("DoRst2DldBootProc OK!");
  return 0;
}

}  // namespace torvane
