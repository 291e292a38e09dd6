#include "download/dld_manage.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <thread>

#include "common/tessary.h"
#include "config/args.h"
#include "config/trans_para.h"
#include "download/download_const.h"
#include "keys/kerrow.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pypath.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace download {

using support::Bytes;
using support::py::fmt;

namespace {


Bytes word_bytes(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

Bytes u32_bytes(uint64_t v) {
  if (v > 0xFFFFFFFFull) throw support::OverflowError("int too big to convert");
  return word_bytes(static_cast<uint32_t>(v));
}

// The operating system's error number behind a raised failure.
int64_t os_error_of(const std::exception& e) {
  if (auto* os = dynamic_cast<const support::OSError*>(&e)) return os->error_number;
  return errno;
}

// Restores the port's read time-out on every way out.
class TimeoutGuard {
 public:
  explicit TimeoutGuard(platform::SerialPort& ser) : ser_(ser), saved_(ser.timeout()) {}
  ~TimeoutGuard() { ser_.set_timeout(saved_); }

 private:
  platform::SerialPort& ser_;
  double saved_;
};

// "%x" of an unsigned 64-bit value.
std::string hex_u64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

Bytes slice(const Bytes& b, uint64_t from, uint64_t to) {
  if (to > b.size()) to = b.size();
  if (from > to) from = to;
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to));
}

}  // namespace

DLDManage::DLDManage(DldLine& parent) : tLineParent(parent), ModName(parent.ModName()) {}

// ---------------- parameters and link state ----------------

void DLDManage::SetDLDPara(const DldPara& p) {
  if (p.max_preamble_cnt) max_preamble_cnt = *p.max_preamble_cnt;
  if (p.rom_version_int) {
    rom_version_int = *p.rom_version_int;
    ch()->logDebug("SetDLDPara rom_version_int " + hex_u64(rom_version_int) + " ");
  }
  if (p.bl1ro_version_int) {
    bl1ro_version_int = *p.bl1ro_version_int;
    ch()->logDebug("SetDLDPara bl1ro_version_int " + hex_u64(bl1ro_version_int) + " ");
  }
  bl1_sec_dld_support = p.bl1_sec_dld_support;
  rom_version_int_append_list = p.rom_version_int_append_list;
  bl1ro_version_int_append_list = p.bl1ro_version_int_append_list;
  BREQIAgSecDldSup = p.breqi_asdv_sup;
  BREQITrimDumpTstMd = p.breqi_trimdump_test_mode;
  if (BREQIAgSecDldSup) ch()->log(fmt("BREQIAgSecDldSup %d", BREQIAgSecDldSup));
  if (BREQITrimDumpTstMd) ch()->log(fmt("BREQITrimDumpTstMd %d", BREQITrimDumpTstMd));
  DldRemapFlag = 0;
  if (p.remap_dld_addr && *p.remap_dld_addr != 0) {
    DldRemapAddr = *p.remap_dld_addr;
    DldRemapFlag = 1;
    ch()->logDebug(fmt("DldRemapAddr 0x%08x", DldRemapAddr));
  }
}

void DLDManage::SetDLDPara(const quillet::Args& args) {
  DldPara p;
  p.max_preamble_cnt = args.max_preamble_cnt;
  p.rom_version_int = args.rom_version_int;
  p.bl1ro_version_int = args.bl1ro_version_int;
  p.remap_dld_addr = args.remap_dld_addr;
  if (!args.tTransPara) throw support::AttributeError("'NoneType' object has no attribute 'GetAssoPara'");
  const quillet::TrAssoParaClass& asso = args.tTransPara->GetAssoPara();
  p.bl1_sec_dld_support = asso.GetBl1SecDldSupport();
  p.rom_version_int_append_list = asso.GetRomVerIntApendList();
  p.bl1ro_version_int_append_list = asso.GetBl1RoVerIntApendList();
  p.breqi_asdv_sup = asso.GetBREQIAsdvSup();
  p.breqi_trimdump_test_mode = asso.GetBREQITrimDumpTstMd();
  SetDLDPara(p);
}

void DLDManage::SetLastError(int64_t err) {
  last_err = err;
  if (err != 0) ch()->log(fmt("SetLastError %d ", err));
}

int64_t DLDManage::GetLastError() {
  int64_t e = last_err;
  if (e != 0) ch()->log(fmt("GetLastError %d ", e));
  return e;
}

void DLDManage::SetDLDRemapStat(int64_t stat) {
  if (!DldRemapFlag) return;
  DldRemapStat = stat;
  ch()->log(fmt("SetDLDRemapStat 0x%08x", DldRemapStat));
}

int64_t DLDManage::GetDLDRemapStat() {
  ch()->log(fmt("GetDLDRemapStat 0x%08x", DldRemapStat));
  return DldRemapStat;
}

void DLDManage::UpdateBootVagEstPara() {
  int64_t d = tLineParent.GetDetectPara();
  BootVagEst = (d == 1 || d == 2) ? 1 : 0;
}

int DLDManage::CompareRomVStrToRomVInt(const std::string& s, uint64_t v) {
  return static_cast<uint64_t>(support::py::parse_int(s, 16)) == v ? 1 : 0;
}

int DLDManage::ChkIntValInBREQIAsdvChipListApi(uint64_t v) {
  static const std::string chip_305m2_v2_rom_version_str = "0000000303030000";
  return CompareRomVStrToRomVInt(chip_305m2_v2_rom_version_str, v) == 1 ? 1 : 0;
}

// ---------------- exchange ----------------

int64_t DLDManage::MsgProcess(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info) {
  auto c = ch();
  const bool tr = Trace().TraceCmdFlag != 0;
  if (tr) {
    c->log("MsgProcess Start      \t\t\t******");
    cmd.DumpFix();
    c->log("MsgProcess Sending  \t\t\t******");
  }
  constexpr int MaxErrCount = 4;
  int ErrCount = 0, RspNoCount = 0;
  int64_t ret = 0;
  while (true) {
    ret = 0;
    if (ErrCount > MaxErrCount) {
      ret = tessary::MsgMaxCntErr;
      c->logError(fmt("MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=%d ", ret, MaxErrCount));
      break;
    }
    rsp.Reset();
    ser.flushInput();
    cmd.ErrCount = ErrCount;
    cmd.UpdateSequece(info);
    cmd.Send(ser);
    if (cmd.Command == DisconnectCmd) cmd.Send(ser);
    ret = rsp.RecvRsp(ser, cmd);
    if (ret != 0) {
      ++ErrCount;
      support::sleep_s(1.0);
      if (rsp.readfixlen == 0) {
        ++RspNoCount;
        if (RspNoCount >= 3) {
          c->logError(fmt("MsgProcess: RecvRsp RspNoCount %d, return ", RspNoCount));
          support::sleep_s(1.2);
          break;
        }
      }
      c->logError(fmt("MsgProcess: RecvRsp Ret=0x%x", ret));
      continue;
    }
    ret = rsp.CheckRsp(cmd);
    if (ser.step == 1 && cmd.Command == DoneCmd && ret == tessary::CommandIDError) {
      if (rsp.CheckDoneCmdRsp(cmd) == 0) {
        // The agent answers Done in the loader protocol's pair: accepted.
        c->log("MsgProcess: CheckRsp Receive LPC Done Rsp");
        ret = 0;
        break;
      }
      ++ErrCount;
      c->logError(fmt("MsgProcess: CheckRsp Ret=0x%x", ret));
      continue;
    }
    if (ret != 0) {
      ++ErrCount;
      if (ret == NACK && rsp.NackErrorCode != tessary::CrcCheckError && rsp.NackErrorCode != tessary::CommandIDError &&
          rsp.NackErrorCode != tessary::LenCrcCheckError) {
        c->logError(fmt("MsgProcess: CheckRsp Ret=0x%x, Errorcdoe = 0x%x", ret, rsp.NackErrorCode));
        break;
      }
      c->logError(fmt("MsgProcess: CheckRsp Ret=0x%x", ret));
      support::sleep_s(0.1);
      continue;
    }
    const Bytes& d = rsp.Data ? *rsp.Data : Bytes();
    switch (rsp.Command) {
      case GetVersionCmd: info.Version = d; break;
      case SelImageCmd: info.CurImageId = support::load_u32(d.data()); break;
      case DataHeadCmd:
      case DldReadMemCmd:
        if (d.size() < 4) {
          c->logError(fmt("MsgProcess: Cmd 0x%x rsp data len %d < 4", rsp.Command, d.size()));
          ret = tessary::RspDataLenErr;
          break;
        }
        if (rsp.Command == DataHeadCmd)
          info.BufferLen = support::load_u32(d.data());
        else
          info.ReadBackData = support::load_u32(d.data());
        break;
      default: break;
    }
    break;
  }
  if (rsp.Command == DownloadDataCmd)
    info.CurDownCmdSequence = (info.CurDownCmdSequence + 1) & 0xFF;
  else
    info.CurOtherCmdSequence = (info.CurOtherCmdSequence + 1) & 0xFF;
  if (tr) c->log("MsgProcess End      \t\t\t******");
  return ret;
}

// One exchange; a failed one is dumped.
int64_t DLDManage::MsgProcessDumped(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info) {
  const int64_t ret = MsgProcess(ser, cmd, rsp, info);
  if (ret != 0) DumpAll(ModName, ser, cmd, rsp, info);
  return ret;
}

// ---------------- preamble ----------------

int64_t DLDManage::PreambleExchange(platform::SerialPort& ser, bool full) {
  auto c = ch();
  auto& T = Trace();
  const int64_t limit = full ? max_preamble_cnt : 6;
  const std::string pre = full ? "" : "DLDPreSync ";
  int64_t counter = 0, result = 0;
  if (T.TracePreambleDisable == 0) trace(ModName, pre + "Preamble Send");
  const bool rom_step = full && ser.step == 0;
  uint32_t word = AgentPreambleWord;
  if (rom_step) {
    ClrStep0BrPreamGlbRstBrk();
    word = BromPreambleWord;
  }
  ser.flush();
  TimeoutGuard guard(ser);
  ser.set_timeout(5);
  ser.set_timeout(0.5);
  const Bytes w = word_bytes(word);
  while (true) {
    if (counter > limit) {
      result = PreambleNoRspErr;
      break;
    }
    ser.write(w);
    ser.write(w);
    if (T.TraceSendData) {
      TraceTime(ModName);
      if (full) {
        Bytes both = w;
        both.insert(both.end(), w.begin(), w.end());
        c->log(trans(both));
      }
    }
    Bytes got = ser.read(4);
    if (got.size() < 4) {
      if (full) {
        size_t ow = ser.out_waiting();
        if (ow > 0) c->logError(fmt("Preamble out_waiting %d bytes ", ow));
        c->log(fmt("Preamble Received Rsp ,  Len %d <4  ", got.size()));
      }
      ++counter;
      continue;
    }
    if (T.TracePreambleDisable == 0) trace(ModName, pre + "Preamble Received Rsp");
    if (IsGlobalReset(ModName, got) == 1) {
      c->logError(full ? "Peamble Sync break" : "DLDPreSync break");
      result = tessary::DownloadBreakError;
      if (rom_step) {
        SetStep0BrPreamGlbRstBrk();
        c->logWarn("SetStep0BrPreamGlbRstBrk");
      }
      break;
    }
    if (got == w) {
      if (T.TraceRspData) {
        TraceTime(ModName);
        c->log(full ? "Peamble Sync Success" : "DLDPreSync Sync Success");
        c->log(trans(got));
      }
      break;
    }
    c->logError(fmt("%sPreamble Received Rsp err:%s ", pre, trans(got)));
    if (full) {
      ser.flush();
      ser.flushInput();
      ++counter;
    } else {
      ++counter;
      ser.flush();
      ser.flushInput();
    }
  }
  return result;
}

int64_t DLDManage::DLDIdleProcess(platform::SerialPort& ser) { return PreambleExchange(ser, true); }
int64_t DLDManage::DLDPreSync(platform::SerialPort& ser) { return PreambleExchange(ser, false); }

// ---------------- per-image state ----------------

// The descriptor is asked for its type before the lock is taken, and records
// are dropped after it is released: a host descriptor may need the host.
DLDStatPtr DLDManage::find_locked(const std::string& type) const {
  for (auto& [k, v] : DLDStatDict)
    if (k == type) return v;
  return nullptr;
}

bool DLDManage::mismatch(const std::string& type, const char* op, DLDStatPtr& out) const {
  out = find_locked(type);
  if (out) return false;
  ch()->logError(fmt("ImageInfo %s mismatch when %s ", type, op));
  return true;
}

void DLDManage::DLDStatReset() {
  std::vector<std::pair<std::string, DLDStatPtr>> old;
  std::lock_guard lock(stat_mutex_);
  old.swap(DLDStatDict);
}

void DLDManage::DLDStatInit(const DldImagePtr& img) {
  auto rec = std::make_shared<DLDStat>(img);
  const std::string t = img->imgtype();
  DLDStatPtr old;
  DldImagePtr old_bound;
  std::lock_guard lock(stat_mutex_);
  bool placed = false;
  for (auto& [k, v] : DLDStatDict)
    if (k == t) {
      old = std::move(v);
      v = rec;
      placed = true;
    }
  if (!placed) DLDStatDict.emplace_back(t, rec);
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_idle, nullptr) == 1) {
    old_bound = tReSyncInfo.SyncDetImg;
    tReSyncInfo.SetSyncDetImg(img);
    tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_doing);
  }
}

DLDStatPtr DLDManage::GetDLDStat(const DldImage& img) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  return find_locked(t);
}

void DLDManage::SetDLDState(const DldImage& img, int64_t stat) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDState", r)) return;
  r->dldstate = stat;
}

// A new state with the error value cleared; `op` names the caller in the log.
void DLDManage::SetDLDStateClr(const DldImage& img, const char* op, int64_t stat) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, op, r)) return;
  r->dldstate = stat;
  r->dlderrval = 0;
}

void DLDManage::SetDLDStart(const DldImage& img) { SetDLDStateClr(img, "SetDLDStart", tessary::gdldstart); }

void DLDManage::SetDLDSuccess(const DldImage& img) { SetDLDStateClr(img, "SetDLDSuccess", tessary::gdldsuccess); }

void DLDManage::SetDLDFail(const DldImage& img, int64_t err) {
  const std::string t = img.imgtype();
  {
    std::lock_guard lock(stat_mutex_);
    DLDStatPtr r;
    if (mismatch(t, "SetDLDFail", r)) return;
    if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &img) != 1) {
      r->dldstate = tessary::gdldfail;
      r->dlderrval = err;
      ch()->logDebug(fmt("ImageInfo %s SetDLDFail", t));
      return;
    }
  }
  SetDLDSynDeting(img);
}

void DLDManage::SetDLDIdle(const DldImage& img) { SetDLDStateClr(img, "SetDLDIdle", tessary::gdldidle); }

void DLDManage::SetDLDSkip(const DldImage& img) { SetDLDStateClr(img, "SetDLDSkip", tessary::gdldskip); }

void DLDManage::SetDLDSynDetStepStart() {
  std::lock_guard lock(stat_mutex_);
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_idle);
  tReSyncInfo.SetSyncDetEn();
}

void DLDManage::SetDLDSynDetStepEnd() {
  std::lock_guard lock(stat_mutex_);
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_none);
  tReSyncInfo.SetSyncDetDis();
}

void DLDManage::SetDLDSynDeting(const DldImage& img) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDSynDetingl", r)) return;
  r->dldstate = tessary::gdldfailsyning;
  r->dlderrval = 0;
  ch()->logDebug(fmt("ImageInfo %s SetDLDSynDeting", t));
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_doing);
}

void DLDManage::SetDLDSynDetSuc(const DldImage& img) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDSynDetSuc", r)) return;
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &img) != 1) {
    ch()->logWarn(fmt("ImageInfo %s SetDLDSynDetSuc sync step not match", t));
    return;
  }
  r->dldstate = tessary::gdldfailsynsuc;
  r->dlderrval = 0;
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_finish);
  ch()->logDebug(fmt("ImageInfo %s SetDLDSynDetSuc", t));
}

void DLDManage::SetDLDSynDetFail(const DldImage& img, int64_t err) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDSynDetFail", r)) return;
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &img) != 1) {
    ch()->logWarn(fmt("ImageInfo %s SetDLDSynDetFail sync step not match", t));
    return;
  }
  r->dldstate = tessary::gdldfailsynfail;
  r->dlderrval = err;
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_finish);
  ch()->logDebug(fmt("ImageInfo %s SetDLDSynDetFail", t));
}

void DLDManage::SetDLDProcSize(const DldImage& img, int64_t processize) {
  const std::string t = img.imgtype();
  std::lock_guard lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDProcSize", r)) return;
  r->processize = processize;
}

int64_t DLDManage::GetDLDProcSize() {
  std::lock_guard lock(stat_mutex_);
  int64_t procsize = 0;
  std::string prev, cur;
  for (auto& [t, rec] : DLDStatDict) {
    if (t == "agentboot") continue;
    procsize += rec->processize;
    if (!cur.empty()) prev = cur;
    cur = fmt("[%s,%d]", t, rec->processize.load());
  }
  if (!cur.empty()) ch()->log("processize:" + prev + cur);
  return procsize;
}

void DLDManage::ShowDldImgPer(DldImage& img, int64_t remain_len) {
  try {
    img.ChkDbgFlxChocOnNoBind();
    int64_t total = img.GetTotalSize();
    int64_t prog = total - remain_len;
    std::string path = img.bodypath();
    auto cut = path.find_last_of("/\\");
    std::string basenm = cut == std::string::npos ? path : path.substr(cut + 1);
    if (prog < 0) prog = 0;
    if (total > 0) {
      int64_t per = 100 * prog / total;
      ch()->log(fmt("{%s-percent files transferred   %d%%}", basenm, per));
      ch()->log("");
    }
  } catch (const std::exception&) {
  }
}

std::vector<std::pair<std::string, DLDStatPtr>> DLDManage::DLDStatItems() {
  std::lock_guard lock(stat_mutex_);
  return DLDStatDict;
}

SyncDetInfo DLDManage::GetReSyncInfo() {
  std::lock_guard lock(stat_mutex_);
  return tReSyncInfo;
}

// ---------------- version checks ----------------

namespace {
std::string version_text(const ProtocolInfo& info) {
  return info.Version ? trans(slice(*info.Version, 0, 8)) : std::string();
}
}  // namespace

// Whether the peer's version is `v`; `mismatch` is logged when it is not, `name` on success.
int64_t DLDManage::CompVerIntSingle(const ProtocolInfo& info, uint64_t v, const std::string& mismatch,
                                    const std::string& name) {
  if (!info.Version) {
    ch()->log("Rom version get empty");
    return tessary::RomVerNotMatchErr;
  }
  Bytes want(8);
  support::store_u64(want.data(), v);
  if (info.Version->size() < 8 || !std::equal(want.begin(), want.end(), info.Version->begin())) {
    ch()->logError(mismatch);
    return tessary::RomVerNotMatchErr;
  }
  ch()->log(name + " " + version_text(info) + " suc");
  return 0;
}

int64_t DLDManage::CompRomVerIntSingle(const ProtocolInfo& info, uint64_t v) {
  return CompVerIntSingle(info, v, "Rom ver Int, chk not match", "CompRomVerIntSingle");
}

int64_t DLDManage::CompBl1RoVerIntSingle(const ProtocolInfo& info, uint64_t v) {
  return CompVerIntSingle(info, v, fmt("Bl1Ro ver %s, chk not match", version_text(info)), "CompBl1RoVerIntSingle");
}

int64_t DLDManage::CompRomVerApLst(const ProtocolInfo& info) {
  if (rom_version_int_append_list.empty()) return 0;
  for (uint64_t v : rom_version_int_append_list)
    if (CompRomVerIntSingle(info, v) == 0) return 0;
  return 1;
}

int64_t DLDManage::CompBl1RomVerApLst(const ProtocolInfo& info) {
  if (bl1ro_version_int_append_list.empty()) return 0;
  for (uint64_t v : bl1ro_version_int_append_list)
    if (CompBl1RoVerIntSingle(info, v) == 0) return 0;
  return 1;
}

int64_t DLDManage::CompRomVerOrApLst(const ProtocolInfo& info) {
  const std::string vt = version_text(info);
  if (rom_version_int == 0 && rom_version_int_append_list.empty()) {
    ch()->log(fmt("RVer %s, chk skip", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstUnknown);
    return 0;
  }
  if (rom_version_int != 0 && CompRomVerIntSingle(info, rom_version_int) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with version", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstBrom);
    return 0;
  }
  if (!rom_version_int_append_list.empty() && CompRomVerApLst(info) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with append list", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstBrom);
    return 0;
  }
  if (bl1ro_version_int != 0 && CompBl1RoVerIntSingle(info, bl1ro_version_int) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with bl1 rom version", vt));
    return 0;
  }
  if (!bl1ro_version_int_append_list.empty() && CompBl1RomVerApLst(info) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with bl1ro append list", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstBl1ro);
    return 0;
  }
  ch()->logError(fmt("Rom ver %s, chk not match", vt));
  SetBl1ConnPeerInstType(tessary::ConnPeerInstUnknown);
  return tessary::RomVerNotMatchErr;
}

// ---------------- remap ----------------

int64_t DLDManage::DLDEstRemapProcess(platform::SerialPort& ser) {
  if (ser.step != 0) return 0;
  if (DldRemapFlag == 0) return 0;
  if (GetDLDRemapStat() != 0) return 0;
  SetDLDRemapStat(1);
  ch()->log(fmt("DLDEstRemapProcess:DldRemapAddr 0x%08x", DldRemapAddr));
  ProtocolCmd cmd(ModName);
  ProtocolRsp rsp(ModName);
  ProtocolInfo info(ModName);
  cmd.Reset();
  rsp.Reset();
  info.Reset();
  ch()->log("DLDEstRemapProcess:DldAssMemAddrCmd 0 ");
  ser.flush();
  cmd.Command = DldAssMemAddrCmd;
  cmd.Lenth = 4;
  cmd.Data = Bytes(4, 0);
  int64_t ret = MsgProcessDumped(ser, cmd, rsp, info);
  if (ret != 0) return ret;
  cmd.Reset();
  rsp.Reset();
  ch()->log(fmt("DLDEstRemapProcess:DldWriteMemCmd  addr:% d val:%d ", 0, DldRemapAddr));
  cmd.Command = DldWriteMemCmd;
  cmd.Lenth = 4;
  if (DldRemapAddr < 0) throw support::OverflowError("can't convert negative int to unsigned");
  cmd.Data = u32_bytes(static_cast<uint64_t>(DldRemapAddr));
  return MsgProcessDumped(ser, cmd, rsp, info);
}

// ---------------- extended queries ----------------

int64_t DLDManage::DLDEstBREQIProcess(platform::SerialPort& ser, BRExtQICmdDataCls& cell) {
  if (ser.step != 0) return 0;
  ProtocolCmd cmd(ModName);
  ProtocolRsp rsp(ModName);
  ProtocolInfo info(ModName);
  cmd.Reset();
  rsp.Reset();
  info.Reset();
  ser.flush();
  cmd.Command = BRExtQICmd;
  cmd.Lenth = 4;
  cmd.Data = cell.to_bytes();
  int64_t ret = MsgProcessDumped(ser, cmd, rsp, info);
  if (ret != 0) {
    ch()->log(fmt("DLDEstBREQIProcess fail, Ret 0x%x", ret));
    return ret;
  }
  cell.SaveRspBytes(rsp.Data ? *rsp.Data : Bytes());
  ch()->log("DLDEstBREQIProcess success");
  return 0;
}

void DLDManage::UpdBREQIAgSecDldCfg(platform::SerialPort& ser, DldImage& img) {
  if (ser.step != 0 || bl1_sec_dld_support == 1) {
    if (ser.step != 0) ch()->logError("UpdBREQIASDVCfg called under step1, not allowed");
    BREQIAgSecDldVerifyStat = 0;
    BREQIAgBodySecDldVerifyHash.clear();
    BREQAgBodySecDldVerifySign.clear();
    if (ser.step == 0) ch()->logError("UpdBREQIASDVCfg called under step1, not allowed");
    return;
  }
  try {
    if (img.ChkAgHdForSecVerifyCond() != 1) {
      BREQIAgSecDldVerifyStat = 0;
      return;
    }
    if (BREQIAgSecDldSup == 0) {
      ch()->logError("UpdBREQIASDVCfg BREQI_ASDV_SUP  0");
      BREQIAgSecDldVerifyStat = 0;
      return;
    }
    BREQIAgBodySecDldVerifyHash = img.GetAgImgBodyHash();
    BREQAgBodySecDldVerifySign = img.GetEcdsaSign();
    BREQIAgSecDldVerifyStat = 1;
    ch()->log("UpdBREQIASDVCfg BREQI_ASDV_SUP 1");
  } catch (const std::exception& e) {
    BREQIAgSecDldVerifyStat = 0;
    ch()->logError("UpdBREQIASDVCfg except");
    support::print_trace(e);
  }
}

// Step one of an extended query: the peer's support list must name `iei`.
int64_t DLDManage::ChkBREQISupported(platform::SerialPort& ser, const std::string& proc, int64_t iei,
                                     const std::string& iei_name) {
  auto c = ch();
  c->log(proc + " start 1");
  BRExtQICmdDataCls cell;
  cell.AssCmdInfo(EQIGetDataInfoCmd, EQI_SUPPORT_LIST_IEI);
  int64_t ret = DLDEstBREQIProcess(ser, cell);
  if (ret != 0) {
    c->logError(proc + " failed, 1");
    return ret;
  }
  cell.DumpRspBytes();
  BREQISupListResultCls sup;
  sup.from_bytes(cell.GetRspBytes());
  if (sup.ChkIEIValid(iei) != 1) {
    c->logError("ChkIEIValid " + iei_name + " failed");
    return tessary::ParameterError;
  }
  c->log(proc + " success 1");
  return 0;
}

int64_t DLDManage::DLDEstBREQIASDVProc(platform::SerialPort& ser) {
  if (ser.step != 0) return 0;
  auto c = ch();
  int64_t ret = ChkBREQISupported(ser, "DLDEstBREQIASDVProc", EQI_SEC_FUSE_INFO_IEI, "EQI_SEC_FUSE_INFO_IEI");
  if (ret != 0) return ret;
  c->log("DLDEstBREQIASDVProc start 2");
  BRExtQICmdDataCls cell2;
  cell2.AssCmdInfo(EQIGetDataInfoCmd, EQI_SEC_FUSE_INFO_IEI);
  ret = DLDEstBREQIProcess(ser, cell2);
  if (ret != 0) {
    c->logError("DLDEstBREQIASDVProc failed,  2_1");
    return ret;
  }
  cell2.DumpRspBytes();
  BREQISecFuseResultCls fuse;
  fuse.from_bytes(cell2.GetRspBytes());
  if (fuse.Valid() != 1) {
    c->logError("DLDEstBREQIASDVProc failed, 2_2");
    return tessary::ParameterError;
  }
  c->log("DLDEstBREQIASDVProc success 2");
  if (fuse.GetSecDldEn() != 1) {
    c->log(fmt("DLDEstBREQIASDVProc  sbit_d %d", fuse.GetSecDldEn()));
    return 0;
  }
  if (fuse.GetPubkeyStat() != 3) {
    c->log(fmt("DLDEstBREQIASDVProc pk stat %d", fuse.GetPubkeyStat()));
    return 0;
  }
  if (kerrow::ECCRawVerifySign("curve_256", fuse.GetEcdsaPubkey(), GetBREQIAgBodyVerifyHash(),
                               GetBREQIAgBodyVerifySign()) == 0)
    return 0;
  c->logError("DLDEstBREQIASDVProc failed ");
  c->log("DLDEstBREQIASDVProc disconn now ");
  DLDEstablishExceptProcess(ser);
  return tessary::SecDldAgVerifyError;
}

void DLDManage::UpdBREQITrimDumpTstMd(platform::SerialPort& ser, DldImage&) {
  if (ser.step != 0) {
    ch()->logError("UpdBREQITrimDumpTstMd called under step1, not allowed");
    BREQITrimDumpTstStat = 0;
    return;
  }
  if (BREQITrimDumpTstMd == 0) {
    BREQITrimDumpTstStat = 0;
    return;
  }
  BREQITrimDumpTstStat = 1;
  ch()->logError(fmt("UpdBREQITrimDumpTstMd %d", BREQITrimDumpTstMd));
}

int64_t DLDManage::DLDEstBREQITRMTSTProc(platform::SerialPort& ser) {
  if (ser.step != 0) return 0;
  auto c = ch();
  int64_t ret = ChkBREQISupported(ser, "DLDEstBREQITRMTSTProc", EQI_TEST_DUMP_TRIM_IEI, "EQI_TEST_DUMP_TRIM_IEI");
  if (ret != 0) return ret;
  const int64_t mode = GetBREQITrimDumpTstMd();
  c->log("DLDEstBREQITRMTSTProc 1st start");
  BRExtQICmdDataCls t1;
  t1.AssCmdInfo(EQITestSetInfoCmd, EQI_TEST_DUMP_TRIM_IEI);
  ret = DLDEstBREQIProcess(ser, t1);
  if (ret != 0) {
    c->logError("DLDEstBREQITRMTSTProc 1st failed");
    return ret;
  }
  c->log("DLDEstBREQITRMTSTProc 1st success");
  if (mode == 1) {
    ret = DLDEstablishExceptProcess(ser);
    c->log(fmt("DLDEstBREQITRMTSTProc, disconnect twice, ret=0x%x", ret));
    return ret;
  }
  c->log(fmt("DLDEstBREQITRMTSTProc TrimDumpTstMd %d", mode));
  c->log("DLDEstBREQITRMTSTProc 2nd start");
  BRExtQICmdDataCls t2;
  t2.AssCmdInfo(EQITestSetInfoCmd, EQI_TEST_DUMP_TRIM_IEI);
  ret = DLDEstBREQIProcess(ser, t2);
  if (ret != 0) {
    c->logError("DLDEstBREQITRMTSTProc 2nd failed");
    return ret;
  }
  c->log("DLDEstBREQITRMTSTProc 2nd success ");
  return 0;
}

// ---------------- establish sequence ----------------

int64_t DLDManage::DLDEstablishProcess(platform::SerialPort& ser, const Bytes& data, uint32_t image_id) {
  auto c = ch();
  ProtocolCmd cmd(ModName);
  ProtocolRsp rsp(ModName);
  ProtocolInfo info(ModName);
  cmd.Reset();
  rsp.Reset();
  info.Reset();
  ser.flush();
  const uint64_t n = data.size();
  info.UpdateSize(n);

  auto exchange = [&]() { return MsgProcessDumped(ser, cmd, rsp, info); };

  cmd.Command = GetVersionCmd;
  if (int64_t r = exchange()) return r;

  if (ser.step == 0) {
    SetStep0FdBackRomVerInt(support::load_u64(info.Version->data()));
    if (int64_t r = CompRomVerOrApLst(info)) return r;

    if (ChkBREQITrimDumpTstStart() == 1) {
      SetBREQITrimDumpTstGoing();
      c->log("DLDEstBREQITRMTSTProc trying#######################");
      try {
        int64_t r = DLDEstBREQITRMTSTProc(ser);
        SetBREQITrimDumpTstDone();
        if (r != 0) {
          c->logError("DLDEstBREQITRMTSTProc failed");
          return r;
        }
      } catch (const std::exception& e) {
        SetBREQITrimDumpTstDone();
        c->logError("DLDEstBREQITRMTSTProc except");
        support::print_trace(e);
        return tessary::UnknownExceptError;
      }
    }

    if (ChkBREQIAgSecDldVerifyReady() == 1 && ChkIntValInBREQIAsdvChipListApi(GetStep0FdBackRomVerInt()) == 1) {
      SetBREQIAgSecDldVerifyGoing();
      c->log("DLDEstBREQIASDVProc trying#######################");
      try {
        int64_t r = DLDEstBREQIASDVProc(ser);
        SetBREQIAgSecDldVerifyDone();
        if (r != 0) {
          c->logError("DLDEstBREQIASDVProc secdld verify failed");
          return r;
        }
      } catch (const std::exception& e) {
        c->logError("DLDEstBREQIASDVProc except");
        SetBREQIAgSecDldVerifyDone();
        support::print_trace(e);
        return tessary::UnknownExceptError;
      }
    }
  }
  SetBREQIAgSecDldVerifyDone();

  cmd.Reset();
  rsp.Reset();
  cmd.Command = SelImageCmd;
  if (int64_t r = exchange()) return r;
  if (info.CurImageId != image_id) {
    c->logError(fmt("Info.CurImageId=0x%x invalid, required ImageId %x", info.CurImageId, image_id));
    return tessary::UnknownImageError;
  }
  cmd.Reset();
  rsp.Reset();
  cmd.Command = VerifyImageCmd;
  if (int64_t r = exchange()) return r;

  while (true) {
    cmd.Reset();
    rsp.Reset();
    cmd.Command = DataHeadCmd;
    cmd.Lenth = 4;
    cmd.Data = u32_bytes(info.GetRemain());
    if (int64_t r = exchange()) return r;
    if (info.BufferLen == 0 && info.CurLen < n) {
      // A peer that grants no room while bytes remain would never finish.
      c->logError(fmt("DLDEstablishProcess: peer piece size 0, remain 0x%x", n - info.CurLen));
      return tessary::RspDataLenErr;
    }
    cmd.Reset();
    rsp.Reset();
    cmd.Command = DownloadDataCmd;
    if (info.CurLen + info.BufferLen > n) info.BufferLen = static_cast<uint32_t>(n - info.CurLen);
    cmd.Lenth = info.BufferLen;
    cmd.Data = slice(data, info.CurLen, info.CurLen + cmd.Lenth);
    if (Trace().TraceCmdFlag)
      c->log(fmt("DLDEstablishProcess:Sending data[0x%x:0x%x]", info.CurLen, info.CurLen + cmd.Lenth));
    if (int64_t r = exchange()) return r;
    info.CurLen += info.BufferLen;
    if (info.CurLen >= n) break;
    info.UpdateRemain(cmd);
  }

  cmd.Reset();
  rsp.Reset();
  cmd.Command = DoneCmd;
  return exchange();
}

int64_t DLDManage::DLDEstablishExceptProcess(platform::SerialPort& ser) {
  ProtocolCmd cmd(ModName);
  ProtocolRsp rsp(ModName);
  ProtocolInfo info(ModName);
  cmd.Reset();
  rsp.Reset();
  info.Reset();
  support::sleep_s(0.1);
  ser.flushInput();
  ser.flush();
  ch()->log("DLDEstablishProcess:Sending disconnect for test start");
  cmd.Command = DisconnectCmd;
  int64_t ret = MsgProcessDumped(ser, cmd, rsp, info);
  if (ret != 0) return ret;
  ch()->log("DLDEstablishProcess:Sending disconnect for test end");
  return tessary::DownloadBreakError;
}

// The host's interruption broke the remap or the establish phase. The line's
// token stays set once cancelled, so the disconnect that closes the transfer
// runs without it; a port failure while closing still ends in the break.
int64_t DLDManage::CloseAfterBreak(platform::SerialPort& ser) {
  const auto token = ser.cancel_token();
  ser.set_cancel_token(nullptr);
  int64_t ret = tessary::DownloadBreakError;
  try {
    ret = DLDEstablishExceptProcess(ser);
  } catch (const std::exception& e) {
    ch()->logError("DLDEstablishExceptProcess except");
    support::print_trace(e);
  }
  ser.set_cancel_token(token);
  return ret;
}

// A failure of the line itself: logged, its error number kept.
int64_t DLDManage::LineExcept(const std::exception& e, const std::string& msg) {
  ch()->logError(msg);
  SetLastError(os_error_of(e));
  return tessary::LineExceptError;
}

int64_t DLDManage::DetectTrySync(platform::SerialPort& ser) {
  ser.step = 0;
  try {
    int64_t ret = DLDIdleProcess(ser);
    if (ret != 0) ch()->logError("Download->DetectSync failed");
    return ret;
  } catch (const platform::LineInterrupted&) {
    ch()->logError("Download->DetectSync DownloadBreak");
    return tessary::DownloadBreakError;
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DetectSync except");
  }
}

// ---------------- drivers ----------------

int64_t DLDManage::Download(platform::SerialPort& ser, const Bytes& data, uint32_t image_id) {
  auto c = ch();
  int64_t ret = 0;
  try {
    ret = DLDIdleProcess(ser);
    if (ret != 0) {
      c->logError(fmt("Download->DLDIdleProcess failed, ImageId=0x%x, ret=0x%x", image_id, ret));
      return ret;
    }
  } catch (const platform::LineInterrupted&) {
    c->logError(fmt("Download->DLDIdleProcess DownloadBreak, ImageId=0x%x", image_id));
    return tessary::DownloadBreakError;
  } catch (const std::exception& e) {
    int64_t err = os_error_of(e);
    c->logError("Download->DLDIdleProcess except");
    c->logError(fmt("Download->DLDIdleProcess except win32.GetLastError() %d", err));
    SetLastError(err);
    return tessary::LineExceptError;
  }
  try {
    int64_t r = DLDEstRemapProcess(ser);
    if (r != 0) {
      c->logError(fmt("Download->DLDEstRemapProcess failed, ImageId=0x%x, ret=0x%x", image_id, r));
      return r;
    }
  } catch (const platform::LineInterrupted&) {
    c->log(fmt("Download->DLDEstRemapProcess break, ImageId=0x%x, ret=0x%x", image_id, ret));
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DLDEstRemapProcess except");
  }
  try {
    int64_t r = DLDEstablishProcess(ser, data, image_id);
    if (r != 0) {
      c->logError(fmt("Download->DLDEstablishProcsss failed, ImageId=0x%x, ret=0x%x", image_id, r));
      return r;
    }
  } catch (const platform::LineInterrupted&) {
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DLDEstablishProcsss except");
  }
  return 0;
}

int64_t DLDManage::DownloadVagueEst(platform::SerialPort& ser, const Bytes& data, uint32_t image_id) {
  auto c = ch();
  try {
    int64_t r = DLDEstRemapProcess(ser);
    if (r != 0) {
      c->logError(fmt("Download->DLDVagueEstRemap failed, ImageId=0x%x, ret=0x%x", image_id, r));
      return r;
    }
  } catch (const platform::LineInterrupted&) {
    c->log(fmt("Download->DLDVagueEstRemap break, ImageId=0x%x", image_id));
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DLDVagueEstRemap except");
  }
  try {
    c->log("Download->DownloadVagueEst start");
    int64_t r = DLDEstablishProcess(ser, data, image_id);
    if (r != 0) c->logError(fmt("Download->DownloadVagueEst failed, ImageId=0x%x, ret=0x%x", image_id, r));
    c->log("Download->DownloadVagueEst end");
    return r;
  } catch (const platform::LineInterrupted&) {
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DownloadVagueEst except");
  }
}

int64_t DLDManage::TryDownload(platform::SerialPort& ser, const DldImagePtr& img, int64_t) {
  SetLastError(0);
  SetBl1ConnPeerInstType(tessary::ConnPeerInstUnknown);
  ClrStep0FdBackRomVerInt();
  ser.step = 0;
  const int64_t hdsize = img->header_length();
  const int64_t size = img->size();
  ch()->log(fmt("image size=%d, hdsize=%d", size, hdsize));
  if (size <= hdsize) {
    ch()->logError(fmt("imginfo.size=%d too small", size));
    return tessary::ImageSizeErr;
  }
  UpdBREQITrimDumpTstMd(ser, *img);
  UpdBREQIAgSecDldCfg(ser, *img);
  UpdateBootVagEstPara();
  SetDLDRemapStat(0);
  const auto data_ptr = img->data();
  const Bytes& data = *data_ptr;
  const Bytes header = slice(data, 0, static_cast<uint64_t>(hdsize));
  int64_t ret;
  const int64_t vague = GetBootVagEstPara();
  SetDLDStart(*img);
  if (vague != 0) {
    ch()->log(fmt("GetBootVagEstPara %d", vague));
    ret = DownloadVagueEst(ser, header, TIMIDENTIFIER);
  } else {
    ret = Download(ser, header, TIMIDENTIFIER);
  }
  if (ret != 0) {
    SetDLDFail(*img, ret);
    return ret;
  }
  SetDLDProcSize(*img, hdsize);
  ret = Download(ser, slice(data, static_cast<uint64_t>(hdsize), static_cast<uint64_t>(size)), OBMIDENTIFIER);
  if (ret != 0) {
    SetDLDFail(*img, ret);
    return ret;
  }
  SetDLDProcSize(*img, size);
  SetDLDSuccess(*img);
  return 0;
}

int64_t DLDManage::TryDownloadForm(platform::SerialPort& ser, const DldImagePtr& img, uint32_t imageid) {
  auto c = ch();
  SetLastError(0);
  const int64_t hdsize = img->header_length();
  ser.step = 1;
  const int64_t size = img->size();
  c->log(fmt("image size=%d, hdsize=%d", size, hdsize));
  c->log("");
  c->log(fmt("imginfo.size=%d, RemainLen=%d, Offset=%d", size, size, 0));
  ShowDldImgPer(*img, size);
  SetDLDStart(*img);
  if (size <= hdsize) {
    c->logError(fmt("imginfo.size=%d too small", size));
    SetDLDFail(*img, tessary::ImageSizeErr);
    return tessary::ImageSizeErr;
  }
  const auto data_ptr = img->data();
  const Bytes& data = *data_ptr;
  int64_t ret = Download(ser, slice(data, 0, static_cast<uint64_t>(hdsize)), TIMIDENTIFIER);
  if (ret != 0) {
    SetDLDFail(*img, ret);
    return ret;
  }
  SetDLDProcSize(*img, hdsize);
  int64_t offset = hdsize, remain = size - hdsize;
  c->log(fmt("imginfo.size=%d, RemainLen=%d, Offset=%d", size, remain, offset));
  ShowDldImgPer(*img, remain);
  const int64_t drib = img->GetImgBodyDldDribLen();
  if (drib != 0) {
    if (drib > remain) {
      c->logError(fmt("DldDribbleLen %d large then RemainLen %d", drib, remain));
      SetDLDFail(*img, tessary::ImageSizeErr);
      return tessary::ImageSizeErr;
    }
    support::sleep_s(0.5);
    ret = Download(ser, slice(data, offset, offset + drib), imageid);
    if (ret != 0) {
      SetDLDFail(*img, ret);
      return ret;
    }
    remain -= drib;
    offset += drib;
    support::sleep_s(0.15);
    SetDLDProcSize(*img, size - remain);
    c->log(fmt("Dribdld, imginfo.size=%d, RemainLen=%d, Offset=%d", size, remain, offset));
    ShowDldImgPer(*img, remain);
  }
  while (remain > 0) {
    if (remain > kFormPieceLen) {
      ret = Download(ser, slice(data, offset, offset + kFormPieceLen), imageid);
      if (ret != 0) {
        SetDLDFail(*img, ret);
        return ret;
      }
      remain -= kFormPieceLen;
      offset += kFormPieceLen;
      support::sleep_s(0.15);
    } else {
      ret = Download(ser, slice(data, offset, offset + remain), imageid);
      if (ret != 0) {
        SetDLDFail(*img, ret);
        return ret;
      }
      support::sleep_s(0.15);
      remain = 0;
    }
    SetDLDProcSize(*img, size - remain);
    c->log(fmt("imginfo.size=%d, RemainLen=%d, Offset=%d", size, remain, offset));
    ShowDldImgPer(*img, remain);
  }
  SetDLDSuccess(*img);
  return 0;
}

}  // namespace download
