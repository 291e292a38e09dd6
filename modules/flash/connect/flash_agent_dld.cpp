// The agent download through the boot ROM and the idle sync probe.
#include "common/tessary.h"
#include "download/download_const.h"
#include "flash/handoff/dld_image_view.h"
#include "flash/connect/line_connector.h"
#include "flash/handoff/published_lists.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

std::shared_ptr<image::ImageInfo> agent_descriptor(LineConnector& op) {
  auto info = ImgAtIdx(*op.Set().lists, imgidx_ag);
  if (!info) op.ch()->logError(fmt("TryDownload agentboot failed(0x%x)", tessary::FileNotExistErr));
  return info;
}

}  // namespace

// Header and body of the shared descriptor, once, under the image lock.
static int64_t prepare_agent(LineConnector& op, Args& args, image::ImageInfo& info) {
  ImageLockScope lock(op.Session());
  if (info.GetGenImgHdFlag() == 0) {
    try {
      const int64_t ret = info.GenAgImghd(args);
      if (ret != 0) return ret;
    } catch (const std::exception&) {
      lock.release();
      op.ch()->logError("TryDownload GenAgImghd except");
      return tessary::UnknownExceptError;
    }
  }
  if (info.GetLoadImgFlag() == 0) {
    const int64_t ret = info.LoadImage(args);
    if (ret != 0) return ret;
  }
  return 0;
}

int64_t LineConnector::DownloadAgent(Args& args) {
  auto c = ch();
  tDLDMgr.SetDLDPara(args);
  if (line_.GetAgDownloadStatus() == AgDownloadStatus) {
    c->log("agentboot is downloaded already");
    args.agskip = 1;
  } else {
    args.agskip = LineSession::GetCliSkipConnect(args) ? 1 : 0;
  }
  if (args.agskip != 0) {
    auto info = agent_descriptor(*this);
    if (!info) return tessary::FileNotExistErr;
    auto view = std::make_shared<torvane::ImageInfoView>(info);
    tDLDMgr.DLDStatInit(view);
    tDLDMgr.SetDLDSkip(*view);
    c->log("TryDownload agentboot skip");
    return 0;
  }
  line_.SetAgDownloadStatus(AgNotDownloadStatus);
  auto info = agent_descriptor(*this);
  if (!info) return tessary::FileNotExistErr;
  args.imgid = download::OBMIDENTIFIER;
  const int64_t prep = prepare_agent(*this, args, *info);
  if (prep != 0) return prep;
  auto view = std::make_shared<torvane::ImageInfoView>(info);
  tDLDMgr.DLDStatInit(view);
  c->log(fmt("TryDownload %s start", info->bodypath()));
  const int64_t ret = tDLDMgr.TryDownload(*args.ser, view, download::OBMIDENTIFIER);
  if (ret != 0) {
    c->logError(fmt("TryDownload failed(0x%x)", ret));
    return ret;
  }
  c->log("TryDownload agentboot success");
  line_.SetAgDownloadStatus(AgDownloadStatus);
  tLineControl.ConfigAgentBaud(args);
  const auto rom_ver = static_cast<int64_t>(tDLDMgr.GetStep0FdBackRomVerInt());
  line_.SetCurAgNewDldSucAndRV(1, rom_ver);
  line_.tAgentSec.Drop();
  return 0;
}

int64_t LineConnector::DetectTrySync(Args& args) {
  auto c = ch();
  const std::string port = args.ser->port();
  c->log(fmt("DetectTrySync %s start", port));
  const int64_t ret = tDLDMgr.DetectTrySync(*args.ser);
  if (ret != 0) {
    c->logError(fmt("DetectTrySync %s failed(0x%x)", port, ret));
    return ret;
  }
  c->log(fmt("DetectTrySync %s success", port));
  return 0;
}

}  // namespace torvane
