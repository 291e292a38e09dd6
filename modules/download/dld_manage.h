/*
 * Declares the object that drives one serial line's download and holds the state the host polls
 * meanwhile. SetDLDPara loads the parameters that the later steps read as plain members. The image
 * records and the resync info sit behind stat_mutex_, while the last error and the step-0 fields
 * are atomics used without it. The preamble, remap and query methods take the port on each call
 * and return 0 or an error code, and remap and queries do nothing unless the port's step is 0.
 */
#pragma once
// The per-line boot-ROM download manager: preamble, request/reply exchange
// with retries, version checks, remap, extended queries, agent signature
// verification, the establish sequence and the image download drivers.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "args/defaults.h"
#include "download/dld_stat.h"
#include "download/download_trace.h"
#include "download/ext_query.h"
#include "download/protocol.h"
#include "platform/serial_port.h"
#include "support/lock_holds.h"
#include "support/process_lock.h"

namespace args {
// Declarations are enough here because the class takes Configuration only by reference;
// dld_manage.cpp includes the definitions.
struct Args;
struct Configuration;
}

namespace download {

// The run's parameters that SetDLDPara copies into the manager.
struct DldPara {
  // Empty means "keep what the manager has"; the same holds for the two version numbers below.
  std::optional<int64_t> max_preamble_cnt;
  std::optional<uint64_t> rom_version_int;
  std::optional<uint64_t> bl1ro_version_int;
  // Empty and 0 both mean no remap, and either one turns off a remap set by an earlier call.
  std::optional<int64_t> remap_dld_addr;
  // This field and those below are copied unconditionally, so leaving one at its default resets
  // the manager's value.
  int64_t bl1_sec_dld_support = 0;
  std::vector<uint64_t> rom_version_int_append_list;
  std::vector<uint64_t> bl1ro_version_int_append_list;
  // At 0, UpdBREQIAgSecDldCfg never arms the agent verification.
  int64_t breqi_asdv_sup = 0;
  // 0 leaves the test off, 1 sends one test query and disconnects, and another value sends two
  // queries and keeps the link.
  int64_t breqi_trimdump_test_mode = 0;
};

// The preamble word sent twice: what every synchronisation starts with.
void SendPreamble(platform::SerialPort& ser, const support::Bytes& word);
// One preamble round within `timeout` seconds, the port's time-out restored
// after it: whether the peer echoed `word`.
bool PreambleEcho(platform::SerialPort& ser, uint32_t word, double timeout);

// The dribble download's fixed piece length.
inline constexpr int64_t kFormPieceLen = 0x10000;

// The reference and atomic members make the manager non-copyable, so it stays one object per line.
// Only the image records and the resync info are guarded by the mutex; plain members such as the
// parameters and the stage numbers have no protection of their own.
class DLDManage {
 public:
  // `parent` outlives the manager.
  explicit DLDManage(DldLine& parent);

  // parameters and link state
  void SetDLDPara(const DldPara& para);
  void SetDLDPara(const args::Configuration& args);
  void SetLastError(int64_t err);
  int64_t GetLastError();
  void SetDLDRemapStat(int64_t stat);
  int64_t GetDLDRemapStat();
  void UpdateBootVagEstPara();
  int64_t GetBootVagEstPara() const { return BootVagEst; }
  // Set when a global reset answers the step-0 preamble and cleared as the next such preamble
  // begins, so it describes the latest attempt only.
  void SetStep0BrPreamGlbRstBrk() { step0_brompream_glbrst_brk = 1; }
  void ClrStep0BrPreamGlbRstBrk() { step0_brompream_glbrst_brk = 0; }
  int64_t GetStep0BrPreamGlbRstBrk() const { return step0_brompream_glbrst_brk; }
  void SetStep0FdBackRomVerInt(uint64_t v) { step0_feedback_rom_version_int = v; }
  // Zero is the cleared value, so a reported version of 0 cannot be told from none.
  void ClrStep0FdBackRomVerInt() { step0_feedback_rom_version_int = 0; }
  uint64_t GetStep0FdBackRomVerInt() const { return step0_feedback_rom_version_int; }
  static int CompareRomVStrToRomVInt(const std::string& rom_version_str, uint64_t rom_version_int);
  static int ChkIntValInBREQIAsdvChipListApi(uint64_t step0_rom_ver);
  void SetBl1ConnPeerInstType(int64_t t) { tLineParent.SetBl1ConnPeerInstType(t); }
  int64_t GetBl1LPCNonNegoCIDV() { return tLineParent.GetBl1LPCNonNegoCIDV(); }
  int64_t GetBl1LPCNonNegoNCIDV() { return tLineParent.GetBl1LPCNonNegoNCIDV(); }

  // exchange and preamble
  int64_t MsgProcess(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info);
  int64_t DLDIdleProcess(platform::SerialPort& ser);
  int64_t DLDPreSync(platform::SerialPort& ser);

  // per-image download state (guarded for the host's polling threads)
  void DLDStatReset();
  void DLDStatInit(const DldImagePtr& img);
  DLDStatPtr GetDLDStat(const DldImage& img);
  void SetDLDState(const DldImage& img, int64_t stat);
  void SetDLDStart(const DldImage& img);
  void SetDLDSuccess(const DldImage& img);
  void SetDLDFail(const DldImage& img, int64_t err);
  void SetDLDIdle(const DldImage& img);
  void SetDLDSkip(const DldImage& img);
  void SetDLDSynDetStepStart();
  void SetDLDSynDetStepEnd();
  void SetDLDSynDeting(const DldImage& img);
  void SetDLDSynDetSuc(const DldImage& img);
  void SetDLDSynDetFail(const DldImage& img, int64_t err);
  void SetDLDProcSize(const DldImage& img, int64_t processize);
  int64_t GetDLDProcSize();
  void ShowDldImgPer(DldImage& img, int64_t remain_len);
  // Image types in the map's order, with their records.
  std::vector<std::pair<std::string, DLDStatPtr>> DLDStatItems();
  SyncDetInfo GetReSyncInfo();

  // version checks
  int64_t CompRomVerOrApLst(const ProtocolInfo& info);
  int64_t CompRomVerIntSingle(const ProtocolInfo& info, uint64_t v);
  int64_t CompBl1RoVerIntSingle(const ProtocolInfo& info, uint64_t v);
  int64_t CompRomVerApLst(const ProtocolInfo& info);
  int64_t CompBl1RomVerApLst(const ProtocolInfo& info);

  // remap, extended queries, agent verification, trim-dump test
  int64_t DLDEstRemapProcess(platform::SerialPort& ser);
  int64_t DLDEstBREQIProcess(platform::SerialPort& ser, BRExtQICmdDataCls& cell);
  void UpdBREQIAgSecDldCfg(platform::SerialPort& ser, DldImage& img);
  // Returns the stage number, not a yes or no: 0 is off, 1 armed, 2 going, 3 done. A test for
  // "ready" must compare with 1, because 2 and 3 are non-zero too.
  int64_t ChkBREQIAgSecDldVerifyReady() const { return BREQIAgSecDldVerifyStat; }
  void SetBREQIAgSecDldVerifyGoing() { BREQIAgSecDldVerifyStat = 2; }
  void SetBREQIAgSecDldVerifyDone() { BREQIAgSecDldVerifyStat = 3; }
  // Refers to the member itself, which UpdBREQIAgSecDldCfg may replace or clear; copy it if it
  // must outlast that call. The same goes for the signature below.
  const support::Bytes& GetBREQIAgBodyVerifyHash() const { return BREQIAgBodySecDldVerifyHash; }
  const support::Bytes& GetBREQIAgBodyVerifySign() const { return BREQAgBodySecDldVerifySign; }
  int64_t DLDEstBREQIASDVProc(platform::SerialPort& ser);
  void UpdBREQITrimDumpTstMd(platform::SerialPort& ser, DldImage& img);
  int64_t GetBREQITrimDumpTstMd() const { return BREQITrimDumpTstMd; }
  // Uses the same stage numbers as the agent verification: 0 off, 1 armed, 2 going, 3 done.
  int64_t ChkBREQITrimDumpTstStart() const { return BREQITrimDumpTstStat; }
  void SetBREQITrimDumpTstGoing() { BREQITrimDumpTstStat = 2; }
  void SetBREQITrimDumpTstDone() { BREQITrimDumpTstStat = 3; }
  int64_t DLDEstBREQITRMTSTProc(platform::SerialPort& ser);

  // establish sequence and drivers
  int64_t DLDEstablishProcess(platform::SerialPort& ser, std::span<const uint8_t> data, uint32_t image_id);
  int64_t DLDEstablishExceptProcess(platform::SerialPort& ser);
  int64_t DetectTrySync(platform::SerialPort& ser);
  int64_t Download(platform::SerialPort& ser, std::span<const uint8_t> data, uint32_t image_id);
  int64_t DownloadVagueEst(platform::SerialPort& ser, std::span<const uint8_t> data, uint32_t image_id);
  int64_t TryDownload(platform::SerialPort& ser, const DldImagePtr& img, int64_t imageid);
  int64_t TryDownloadForm(platform::SerialPort& ser, const DldImagePtr& img, uint32_t imageid);

  DldLine& tLineParent;
  const std::string ModName;
  int64_t BootVagEst = 0;
  int64_t max_preamble_cnt = args::kDefaultMaxPreambleCnt;
  // Tells whether DldRemapAddr is valid; SetDLDPara sets the two together.
  int64_t DldRemapFlag = 0;
  int64_t DldRemapAddr = 0;
  // DLDEstRemapProcess runs only while this is 0 and sets it to 1 before sending. SetDLDPara does
  // not reset it, so another remap needs SetDLDRemapStat(0) while the flag is on.
  int64_t DldRemapStat = 0;
  uint64_t rom_version_int = 0;
  std::vector<uint64_t> rom_version_int_append_list;
  int64_t bl1_sec_dld_support = 0;
  std::vector<uint64_t> bl1ro_version_int_append_list;
  // Atomic because it is read and written without stat_mutex_, as are the two step-0 fields below.
  std::atomic<int64_t> last_err{0};
  std::atomic<int64_t> step0_brompream_glbrst_brk{0};
  std::atomic<uint64_t> step0_feedback_rom_version_int{0};
  int64_t BREQIAgSecDldSup = 0;
  // Hash and signature are meaningful only while BREQIAgSecDldVerifyStat is non-zero; some paths
  // that set the stage to 0 leave old bytes here.
  support::Bytes BREQIAgBodySecDldVerifyHash;
  support::Bytes BREQAgBodySecDldVerifySign;
  int64_t BREQIAgSecDldVerifyStat = 0;
  int64_t BREQITrimDumpTstMd = 0;
  int64_t BREQITrimDumpTstStat = 0;
  // Set by SetDLDPara.
  uint64_t bl1ro_version_int = 0;

 private:
  // `full` selects the opening synchronisation of DLDIdleProcess; false gives the short variant of
  // DLDPreSync.
  int64_t PreambleExchange(platform::SerialPort& ser, bool full);
  int64_t CompVerIntSingle(const ProtocolInfo& info, uint64_t v, const std::string& mismatch, const std::string& name);
  int64_t LineExcept(const std::exception& e, const std::string& msg);
  int64_t CloseAfterBreak(platform::SerialPort& ser);
  int64_t MsgProcessDumped(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info);
  int64_t ChkBREQISupported(platform::SerialPort& ser, const std::string& proc, int64_t iei,
                            const std::string& iei_name);
  // This and mismatch take no lock themselves, so call them only with a StatHold in place.
  DLDStatPtr find_locked(const std::string& type) const;
  bool mismatch(const std::string& type, const char* op, DLDStatPtr& out) const;
  void SetDLDStateClr(const DldImage& img, const char* op, int64_t stat);
  std::shared_ptr<ventry::Channel> ch() const { return ModLog(ModName); }

  // Polls read the table with the host's interpreter held: a wait for it lets
  // that go, and what its holder prints is written after its release.
  mutable support::DeferringMutex stat_mutex_{support::LockRank::kLineDownload};
  struct StatHold : support::HoldUnlessHere {
    explicit StatHold(support::DeferringMutex& m) : HoldUnlessHere(m, kUninterrupted) {}
  };
  // A vector of pairs instead of a map, because the order of first insertion is visible in
  // DLDStatItems and in the GetDLDProcSize log. DLDStatInit keeps the types unique.
  std::vector<std::pair<std::string, DLDStatPtr>> DLDStatDict;
  // Guarded by stat_mutex_ like the table, since the setters test and change both in one hold.
  SyncDetInfo tReSyncInfo;
};

}  // namespace download
