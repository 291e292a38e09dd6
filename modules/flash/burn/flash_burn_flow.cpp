// The line's burn flows (whole burn, single image) with their prologue and
// port release rule.
#include "flash/burn/burner.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/tessary.h"
#include "config/paths.h"
#include "download/download_trace.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;
using Args = args::Args;

namespace {

std::string port_name(const LineSession& line) {
  const std::shared_ptr<SerialPort>& ser = line.Runtime().ser;
  return ser ? ser->port() : std::string();
}

}  // namespace

// ---- prologue stages shared by the burn flows

// P2: a new, unopened port object with the line's settings.
void Burner::BurnPortObject(const args::Configuration& args) {
  line_.Runtime().ser = line_.tLineControl.MakeClosedPort(args, args.baud.value_or(115200));
}

// P3 and P4: the line's entry in the line configuration, and its port name.
bool Burner::BurnLinePort(const Args& args) {
  if (control_.NameLinePort(args)) return true;
  ch()->logError(fmt("Burn Failed(0x%x)", tessary::ComOpenFailErr));
  return false;
}

// P9 to P14: port open, boot detection, trace setup, agent download or
// synchronisation, command-line secure control, first-stage secure download.
int64_t Burner::BurnConnect(const Args& args, const char* flow) {
  auto log = ch();
  int64_t ret;
  try {
    if ((ret = control_.OpenSer(args)) != 0) return ret;
  } catch (const platform::SerialException& e) {
    log->logDebug(fmt("args.ser.port :%s", port_name(line_)));
    log->logCritical(fmt("\n A fatal error occurred: %s", e.what()));
    return tessary::ComOpenFailErr;
  } catch (const std::exception&) {
    log->logDebug(fmt("args.ser.port :%s", port_name(line_)));
    log->logCritical("\n A fatal error occurred");
    return tessary::ComOpenFailErr;
  }
  const int64_t sel = conn_.BootSyncDetSelProc(args);
  if (sel > 1) {
    log->logError("BootSyncDetSelProc Failed");
    log->logError(fmt("Burn Failed(0x%x)", sel));
    return sel;
  }
  osmund::SetTraceInfo(args);
  download::SetTraceInfo(args);
  if (sel == 0 && (ret = conn_.TryAgDldOrSync(args, 0)) != 0) return ret;
  if ((ret = conn_.TryAgDldOrSync(args, 1)) != 0) return ret;
  if ((ret = SecureGate(line_, set_).CheckBeforeIrreversible(args, "DownloadBurnOne")) != 0) return ret;
  if ((ret = bl1_.LoadBl1SecDldCfgFor(args, line_.Runtime().kept)) != 0) {
    log->logError(fmt("%s LoadBl1SecDldCfg fail %d", flow, ret));
    control_.CloseSer(args);
    return ret;
  }
  if (bl1_.ChkBl1SecDldCfgSup() && bl1_.ChkBl1DldCtxNegoPend() == 1) {
    if ((ret = lpc_.LPBl1CSecDldCtxNegoCall(bl1_)) != 0) {
      log->logError(fmt("%s SecDldCtx negotiate fail 0x%x", flow, ret));
      control_.CloseSer(args);
      return ret;
    }
  }
  return 0;
}

// The port release rule after a failed or aborted image phase: the port is
// closed only while the system still lists it and its last error says it
// is neither gone, broken nor aborted; a line exception with a download
// error recorded keeps it open too (failure variant). True when closed.
bool Burner::BurnReleasePort(const args::Configuration& args, int64_t ret, bool failure_variant) {
  const std::string name = port_name(line_);
  if (!PortListedNow(name)) return false;
  if (PortLastErrorKeepsOpen()) return false;
  if (failure_variant && ret == tessary::LineExceptError && dld_.GetLastError() != 0) return false;
  control_.CloseSer(args);
  return true;
}

// The system still has the device when its node exists (a vanished USB
// port loses its node).
bool Burner::PortListedNow(const std::string& port) {
  struct stat st;
  return !port.empty() && ::stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The last error of the port's failing serial call: the errors that keep a
// port open stand for a device that is gone (ENODEV, ENXIO), not working
// (EIO) or whose transfer was aborted (ECANCELED).
int64_t Burner::PortLastError() const {
  const std::shared_ptr<SerialPort>& ser = line_.Runtime().ser;
  return ser ? ser->last_error() : 0;
}

bool Burner::PortLastErrorKeepsOpen() const {
  for (const int gone : {ENODEV, ENXIO, EIO, ECANCELED})
    if (PortLastError() == gone) return true;
  return false;
}

// ---- whole burn

int64_t Burner::BurnRecoverSets(const args::Configuration& args) {
  return quillet::RecoverKilledSets({args.bl_biname, args.sys_biname, args.cp_sys_biname}, ch());
}

int64_t Burner::Burn(const Args& args) {
  auto log = ch();
  if (const int64_t ret = BurnRecoverSets(args)) return ret;
  line_.ConnectionBegins();
  BurnPortObject(args);
  if (!BurnLinePort(args)) return tessary::ComOpenFailErr;
  const auto& asso = args.AssoPara();
  if (args.blskip == 0 && asso.GetForbidBurnImgBl1() == 1) {
    log->logError(fmt("Burn failed(0x%x), forbid_burn_imgbl1 1", tessary::ForbidBurnBl1ImgErr));
    return tessary::ForbidBurnBl1ImgErr;
  }
  if (args.bl2skip == 0 && asso.GetBootld2Support() == 0) {
    log->logError(fmt("Burn failed(0x%x), bootld2 not support", tessary::ParameterError));
    return tessary::ParameterError;
  }
  control_.ReCfgPortByCli(args);
  line_.LineOpSnap(args, "burn");
  int64_t ret = conn_.FlashOpResetBoard(args, 0);
  if (ret != 0) {
    log->logError(fmt("Burn Failed(0x%x)", ret));
    return ret;
  }
  if ((ret = BurnConnect(args, "DownloadBurn")) != 0) return ret;
  try {
    ret = DownloadBurn(args);
  } catch (const std::exception& e) {
    return BurnExceptEnding(args, e);
  }
  if (ret == 0) {
    line_.GetAgDownloadStatus();
    control_.CloseSer(args);
    log->log("Burn OK!");
    return 0;
  }
  log->logError(fmt("Burn Failed(0x%x)", ret));
  log->log(fmt("Burn Failed; win32.GetLastError() %d", PortLastError()));
  const bool closed = BurnReleasePort(args, ret, true);
  log->log(fmt(closed ? "Burn Failed; Close(%s)" : "Burn Failed; Not Close(%s)", port_name(line_)));
  return ret;
}

int64_t Burner::BurnExceptEnding(const args::Configuration& args, const std::exception& e) {
  auto log = ch();
  log->logCritical("\n DownloadBurn excpet");
  support::print_trace(e);
  log->logError(fmt("DownloadBurn excpet win32.GetLastError() %d", PortLastError()));
  const bool closed = BurnReleasePort(args, tessary::LineExceptError, false);
  log->log(fmt(closed ? "Burn Failed Close(%s)" : "Burn Failed Not Close(%s)", port_name(line_)));
  log->logError(fmt("Burn Failed(0x%x)", tessary::LineExceptError));
  return tessary::LineExceptError;
}

// ---- single-image burn

int64_t Burner::BurnOneRefusal(const Args& args) {
  auto log = ch();
  // The loader agent runs from RAM; it has no place in the flash.
  if (args.imgtype == "agentboot") {
    log->logError(fmt("Burn Failed(0x%x), agentboot is no burn image", tessary::UnknownImageError));
    return tessary::UnknownImageError;
  }
  if (args.imgtype == "bootld2" && args.bootloader2_support != 1) {
    log->logError(fmt("Burn Failed(0x%x), bootloader2 not support", tessary::UnknownImageError));
    return tessary::UnknownImageError;
  }
  if (args.imgtype == "cp_system" && args.cpsys_support != 1) {
    log->logError(fmt("Burn Failed(0x%x), cp_system not support", tessary::UnknownImageError));
    return tessary::UnknownImageError;
  }
  if (args.imgtype == "bootloader" && args.blskip == 0 && args.AssoPara().GetForbidBurnImgBl1() == 1) {
    log->logError(fmt("TryDownload bl failed(0x%x), forbid_burn_imgbl1 1", tessary::ForbidBurnBl1ImgErr));
    return tessary::ForbidBurnBl1ImgErr;
  }
  return 0;
}

// A header made at this burn is signed when signed headers or secure download
// are asked for and a key is configured: every configured file of the key
// must then be one, else nothing is sent. Without them a missing key still
// makes an unsigned header.
int64_t Burner::ChkSigningKeys(const Configuration& args, bool bl, bool sys) {
  if (args.ghash == 0 && args.AssoPara().GetBl1SecDldSupport() != 1) return 0;
  const struct {
    bool burned;
    int64_t slot;
  } rows[] = {{bl, imgidx_bl}, {sys, imgidx_sys}};
  for (const auto& row : rows) {
    const ImageInfoPtr info = row.burned ? ImgAt(row.slot) : nullptr;
    if (!info) continue;
    if (const auto fault = image::SigningKeyFault(args, row.slot == imgidx_bl)) {
      ch()->logError(fmt("Burn Failed(0x%x), invalid config, %s, not burned", tessary::ParameterError, *fault));
      return tessary::ParameterError;
    }
  }
  return 0;
}

// The skip exit: the named image is marked skipped without touching the
// board. Empty when the image is to be burned.
std::optional<int64_t> Burner::BurnOneSkipExit(const Args& args) {
  auto log = ch();
  const std::string& t = args.imgtype;
  struct Row {
    bool holds;
    int64_t slot;
    const char* name;
  };
  const Row rows[] = {{t == "bootloader" && args.blskip != 0, imgidx_bl, "bl"},
                      {t == "system" && args.sysskip != 0, imgidx_sys, "sys"},
                      {t == "cp_system" && args.cp_sysskip != 0, imgidx_cp_sys, "sys"},
                      {t == "bootld2" && args.bl2skip != 0, imgidx_bl_2, "bl2"}};
  ImageInfoPtr info;
  bool found = false;
  for (const Row& row : rows) {
    if (!row.holds) continue;
    found = true;
    if (!(info = ImgAt(row.slot))) {
      log->logError(fmt("TryDownload %s failed(0x%x)", row.name, tessary::FileNotExistErr));
      return tessary::FileNotExistErr;
    }
    log->log(fmt("TryDownload skip:headpath=%s, bodypath=%s", info->headpath(), info->bodypath()));
    break;
  }
  if (!found) {
    if (!args.apndresimg_loadskip_set.count(t)) return std::nullopt;
    if (!(info = ApndResImgByType(*set_.lists, t))) {
      log->logError(fmt("TryDownload %s failed(0x%x)", t, tessary::FileNotExistErr));
      return tessary::FileNotExistErr;
    }
    log->log(fmt("TryDownload skip: %s, bodypath=%s", t, info->bodypath()));
  }
  MarkSkipped(info);
  log->log("TryDownload skip");
  return 0;
}

int64_t Burner::BurnOne(const Args& args) {
  auto log = ch();
  if (const int64_t ret = BurnRecoverSets(args)) return ret;
  line_.ConnectionBegins();
  BurnPortObject(args);
  if (!BurnLinePort(args)) return tessary::ComOpenFailErr;
  if (const int64_t ret = BurnOneRefusal(args)) return ret;
  control_.ReCfgPortByCli(args);
  line_.LineOpSnap(args, "burnone");
  if (const auto skipped = BurnOneSkipExit(args)) return *skipped;
  int64_t ret = conn_.FlashOpResetBoard(args, 0);
  if (ret != 0) {
    log->logError(fmt("Burn Failed(0x%x)", ret));
    control_.CloseSer(args);
    return ret;
  }
  if ((ret = BurnConnect(args, "DownloadBurnOne")) != 0) return ret;
  int64_t ext_img_flag = 0;
  try {
    auto [chk, flag] = ChkExtStorLocatedImg(args);
    ret = chk;
    ext_img_flag = flag;
    if (ret == 0) ret = ext_img_flag == 1 ? DownldBurnExtImgOne(args) : DownloadBurnOne(args);
  } catch (const std::exception& e) {
    return BurnOneExceptEnding(args, e, ext_img_flag);
  }
  if (ret == 0) {
    if (args.imgtype == "bootloader" && args.blskip == 0 && args.gpppkg == 1) line_.LineOpSnap(args, "burnone");
    control_.CloseSer(args);
    log->log("Burn OK!");
    return 0;
  }
  log->logError(fmt("Burn Failed(0x%x)", ret));
  const bool closed = BurnReleasePort(args, ret, true);
  log->log(fmt(closed ? "DownloadBurnOne Failed Close(%s)" : "DownloadBurnOne Failed Not Close(%s)", port_name(line_)));
  return ret;
}

int64_t Burner::BurnOneExceptEnding(const args::Configuration& args, const std::exception& e, int64_t ext_img_flag) {
  auto log = ch();
  if (ext_img_flag == 1) log->logError("DownloadBurnOne ext image branch");
  log->logError(fmt("DownloadBurnOne except %d", 0));
  support::print_trace(e);
  log->logError(fmt("DownloadBurnOne except win32.GetLastError() %d", PortLastError()));
  const bool closed = BurnReleasePort(args, tessary::LineExceptError, false);
  log->log(fmt(closed ? "DownloadBurnOne except Close(%s)" : "DownloadBurnOne except Not Close(%s)", port_name(line_)));
  return tessary::LineExceptError;
}

}  // namespace torvane
