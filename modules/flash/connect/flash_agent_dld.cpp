// The agent download through the boot ROM and the idle sync probe.
#include "common/tessary.h"
#include "download/download_const.h"
#include "flash/handoff/dld_image_view.h"
#include "flash/connect/line_connector.h"
#include "flash/handoff/published_lists.h"
#include "flash/lines/image_snapshot.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// Returns null after logging when the published lists hold no agent image; both callers' paths
// turn that into FileNotExistErr.
std::shared_ptr<image::ImageInfo> agent_descriptor(LineConnector& op) {
  auto info = ImgAtIdx(*op.Set().lists, imgidx_ag);
  if (!info) op.ch()->logError(fmt("TryDownload agentboot failed(0x%x)", tessary::FileNotExistErr));
  return info;
}

}  // namespace

// The agent's snapshot as its files are now. Bytes a check refused are
// refused on the chip they were judged on, once the gate reads the chip.
static std::pair<int64_t, SnapshotPtr> prepare_agent(LineConnector& op, const args::Configuration& args, const ImageInfoPtr& info) {
  std::pair<int64_t, SnapshotPtr> prep;
  try {
    prep = PrepareSnapshot(op.Session(), args, info, HeadKind::Agent, {download::OBMIDENTIFIER, std::nullopt});
  } catch (const std::exception&) {
    // An exception becomes an error code with a null snapshot, so the caller has to test the code
    // before it touches the snapshot.
    op.ch()->logError("TryDownload GenAgImghd except");
    return {tessary::UnknownExceptError, nullptr};
  }
  return prep;
}

// Either marks the agent as skipped or sends a fresh snapshot of it through the boot ROM. The
// downloaded status decides first: once it is set, the command line is not asked, and the skip
// path runs without any port traffic of its own.
int64_t LineConnector::DownloadAgent(const Args& args) {
  auto c = ch();
  tDLDMgr.SetDLDPara(args);
  bool skip = true;
  if (line_.GetAgDownloadStatus() == AgDownloadStatus)
    c->log("agentboot is downloaded already");
  else
    skip = LineSession::GetCliSkipConnect(args);
  line_.Runtime().kept.agskip = skip ? 1 : 0;
  if (skip) {
    auto info = agent_descriptor(*this);
    if (!info) return tessary::FileNotExistErr;
    // With no snapshot prepared, the view wraps the descriptor alone. The download state is
    // initialised on it before the skip mark is set.
    auto view = std::make_shared<torvane::ImageInfoView>(info);
    tDLDMgr.DLDStatInit(view);
    tDLDMgr.SetDLDSkip(*view);
    c->log("TryDownload agentboot skip");
    return 0;
  }
  // Cleared before the first step that can fail, so an early return never leaves an older download
  // counted as present.
  line_.SetAgDownloadStatus(AgNotDownloadStatus);
  auto info = agent_descriptor(*this);
  if (!info) return tessary::FileNotExistErr;
  line_.Runtime().kept.imgid = download::OBMIDENTIFIER;  // the preparation takes it as a parameter
  const auto [prep, snap] = prepare_agent(*this, args, info);
  if (prep != 0) return prep;
  auto view = std::make_shared<torvane::SnapshotView>(snap->ImagePtr(), info);
  tDLDMgr.DLDStatInit(view);
  c->log(fmt("TryDownload %s start", info->bodypath()));
  const int64_t ret = tDLDMgr.TryDownload(*line_.Runtime().ser, view, download::OBMIDENTIFIER);
  if (ret != 0) {
    c->logError(fmt("TryDownload failed(0x%x)", ret));
    return ret;
  }
  c->log("TryDownload agentboot success");
  // Installed only after the transfer succeeded, so a failed download does not publish bytes the
  // board never took.
  InstallSnapshot(line_, info, snap);
  line_.SetAgDownloadStatus(AgDownloadStatus);
  // An empty result counts as 0, meaning no failure. Any other code takes back the status set just
  // above, so that the next call does not skip the download on the strength of it.
  if (const int64_t moved = tLineControl.ConfigAgentBaud(args).value_or(0); moved != 0) {
    line_.SetAgDownloadStatus(AgNotDownloadStatus);  // the board that took it is out of reach
    return moved;
  }
  const auto rom_ver = static_cast<int64_t>(tDLDMgr.GetStep0FdBackRomVerInt());
  line_.SetCurAgNewDldSucAndRV(1, rom_ver);
  // Reached only once the baud change has worked too; the agent is recorded with its ROM version,
  // the digest of the bytes sent and the device they reached.
  line_.tAgentSec.NewAgent(rom_ver, snap->Digest(), line_.Runtime().ser->reached_device());
  return 0;
}

// Needs a port object on the line, since it is dereferenced unchecked; the host's table enters
// this operation as a PortEntry, which is refused without one.
int64_t LineConnector::DetectTrySync(const Configuration&) {
  auto c = ch();
  const std::string port = line_.Runtime().ser->port();
  c->log(fmt("DetectTrySync %s start", port));
  const int64_t ret = tDLDMgr.DetectTrySync(*line_.Runtime().ser);
  if (ret != 0) {
    c->logError(fmt("DetectTrySync %s failed(0x%x)", port, ret));
    return ret;
  }
  c->log(fmt("DetectTrySync %s success", port));
  return 0;
}

}  // namespace torvane
