#pragma once
// SecureGate: the secure-download control of a line: the command-line
// secure-control state, the check on the running agent, the image
// hash and signature checks and the secure wrap calls. Built over the line's
// session and the command's set, for one command, with a connector of its
// own over the same two.
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "args/args.h"
#include "flash/connect/line_connector.h"
#include "flash/lines/image_snapshot.h"
#include "image/image_info.h"
#include "support/bytes.h"

namespace torvane {

class SecureGate {
 public:
  SecureGate(LineSession& line, CommandSet set);

  // Command-line secure-control state (0 reset, 1 loaded, 2 being processed)
  // and the need for a check on the running agent before anything is burned
  // or erased: (code, need). A check is needed unless one passed for the
  // command's set and port, on a chip whose security facts, read again
  // now, are those it judged.
  void ResetCliSecCtlStat();
  void SetCliSecCtlLoadStat();
  int64_t GetCliSecCtlLoadStat() const;
  void SetCliSecCtlProcStat();
  std::pair<int64_t, int64_t> LoadGetCliSecCtlNeed(const Args& args);
  // The check on the running agent, on the caller's open connection; only
  // a verification is kept as a pass, for the command's set, port and chip.
  int64_t TryCliAgNewDldSecCtl(const Configuration& args);
  // The need and, when needed, the check: what an irreversible command of
  // a command-line call runs on its open connection first. `flow` begins
  // the failure's line.
  int64_t CheckBeforeIrreversible(const Args& args, const char* flow);
  // Images of the set changed since the line's pass: on the chip the pass
  // judged they are checked on the open connection whatever `cli_flag`
  // says, and a refusal keeps the pass (the next command is refused again);
  // on another chip the pass goes and the command is gated as without one.
  int64_t CheckChanged(const Args& args, const char* flow);
  // Whether the line's download of the running agent fed back a ROM
  // version under secure control.
  bool RomUnderSecureControl() const;
  // The agent-only connect: the connector's connection, then this gate's
  // check on the running agent.
  int64_t BurnAg(const Args& args);
  // The bootloader header's key: (0, key) or (code, empty).
  std::pair<int64_t, Bytes> SecCltGetPubKFrBLImg(const Configuration& args, int64_t is224);
  Bytes SecCtlAssPubKeyStubTest();
  int64_t SecCtlVerifyAgImgHash(const Configuration& args, int64_t is224);
  int64_t SecCtlVerifyAgImgSign(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyBLImgHash(const Configuration& args, int64_t is224);
  int64_t SecCtlVerifyBLImgSign(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyAPCPImgHash(const Configuration& args, int64_t is224);
  int64_t SecCtlVerifyAPCPImgSign(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyImgSign(const Configuration& args, const std::string& imgtype, bool agent, int64_t is224,
                              std::span<const uint8_t> pubkey_bytes, const char* success_text);
  int64_t SecCtlVerifyOnePkgflxImg(const Configuration& args, int64_t is224, image::ImageInfo& pkgflx_imginfo,
                                   std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyPkgflxSecImg(const Configuration& args, int64_t is224, const std::string& cur_pkgflxsec_bindtp_prefix,
                                   std::span<const uint8_t> pubkey_bytes);

  // The pre-erase and pre-burn wrap call.
  int64_t PreErsBurnSecCtl(const Args& args);
  // The diverse wrap call: the chip-information request, the verification
  // before secure download is enabled, and the dispatch between them by the
  // class of the record's diverse context.
  int64_t WCDvsChipInfoProc(const Args& args, args::WrapClDvsChipInfoCtx& tWCDvsChipInfoCtx);
  int64_t WCDvsPreSecDldEnVerifyProc(const Args& args, const args::WrapClDvsPreSecDldEnVerifyCtx& tWCDvsSecAgVerifyCtx);
  int64_t WrapCallDiverseProcMgr(const Args& args);

  // The package-flex images a key policy 1 check verifies: by this prefix
  // of their binding type.
  static constexpr const char* kSecPkgflxPrefix = "PKGFLXSEC";
  // Whether a passed check of `set` judges what `info` holds: the images
  // of the bootloader, system and CP system slots, and under key policy 1
  // the secure package-flex images. Such an image goes out only as the
  // pass read it.
  static bool Judges(const CommandSet& set, const args::Configuration& args, const image::ImageInfo& info);

  // ---- What the checks use of the line.
  std::shared_ptr<ventry::Channel> ch() const { return line_.ch(); }
  const CommandSet& Set() const { return set_; }
  void UpdateWrapCallRsp(const Request& args, const std::string& rspstr) { line_.UpdateWrapCallRsp(args, rspstr); }
  void RecWrapCallStepInfo(const Request& args, const std::string& text) { line_.RecWrapCallStepInfo(args, text); }
  int64_t TryConnect(const Args& args) { return conn_.TryConnect(args); }
  LineControl& tLineControl;
  osmund::LPCManage& tLPCMgr;
  FlashSecCtlCtx& tSecCtlCtx;
  CatchedChipInfo& tCatchedChipInfo;
  AgentSecState& tAgentSec;

 private:
  // The snapshot of `info` this run judges (prepared at its first check,
  // with the agent's identifier for `agent_id_only`): (0, snapshot) or
  // (code, null).
  std::pair<int64_t, SnapshotPtr> Judged(const Configuration& args, const std::shared_ptr<image::ImageInfo>& info, bool agent,
                                         bool agent_id_only);
  int64_t VerifyOnePkgflx(const Configuration& args, int64_t is224, const std::shared_ptr<image::ImageInfo>& info,
                          std::span<const uint8_t> pubkey_bytes);
  // A check's answer on `snap`; a refusal is kept for its bytes and the chip.
  int64_t Judge(const Snapshot& snap, int64_t ret);
  // The chip facts this run caught (record, security flag, fed-back keys).
  ChipSecFacts JudgedChip() const;
  // The agent the line sent, refused on the chip in front of it now: its
  // code, else 0 (the chip's facts are read only when some chip refused it).
  int64_t AgentRefusedHere(const args::Configuration& args);
  // Steps 6 to 11 of the need: (code, need).
  std::pair<int64_t, int64_t> LoadNeed(const args::Configuration& args);
  // The need before an irreversible word: a call that leaves the check to
  // the host (cli_flag 0) still has a fused chip judged, with the
  // verification on, unless a pass for this set holds for that chip.
  std::pair<int64_t, int64_t> IrreversibleNeed(const Args& args);
  bool FusedWithNoPass(const args::Configuration& args);
  // The check on the open connection; a failure logged for `flow`.
  int64_t RunCheck(const Configuration& args, const char* flow);
  // The first image the pass read whose file gives other bytes now.
  std::optional<std::string> ChangedSincePass(const args::Configuration& args);
  // A verification: its snapshots installed, and kept for the command's set
  // and port, the chip's facts and the bytes it read.
  void KeepPass(const args::Configuration& args);
  // The chip's security facts read now into contexts of their own (with its
  // ID where `with_id`): 0, or the code of the read that failed.
  int64_t ReadChipFacts(ChipSecFacts& facts, bool with_id = false);
  // Whether the chip in front of the line is the one the pass judged; the
  // pass is dropped when it is not.
  bool PassHoldsForChip();
  // A pass waiting since a new agent came up: kept when the chip in front
  // of it reads as the one it judged, else dropped.
  void ConfirmPassChip();
  // Whether the chip in front of the line is the one a ROM version outside
  // the list waived the check for; the waiver is dropped when it is not.
  bool WaiverHoldsForChip();

  LineSession& line_;
  const CommandSet set_;
  LineConnector conn_;
  struct Read {
    std::shared_ptr<image::ImageInfo> info;
    SnapshotPtr snap;
  };
  std::map<const image::ImageInfo*, Read> read_;
};

}  // namespace torvane
