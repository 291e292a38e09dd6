#pragma once
// Burner: one burn command of a line. Built over the line's session and the
// parameter set the command took at its start (with a connector of its own
// over the same two), it works from one plan: a row per image with a copy of
// the descriptor taken right after its preparation, so the checks read the
// header and bytes that will be sent, and the burn sends the rows as checked.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/args.h"
#include "download/dld_manage.h"
#include "flash/handoff/param_handoff.h"
#include "flash/burn/agent_cmds.h"
#include "flash/burn/checked_places.h"
#include "flash/lines/image_snapshot.h"
#include "image/image_info.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_manage.h"
#include "args/stor_res.h"

namespace torvane {

class Burner {
 public:
  using ImgPtr = std::shared_ptr<image::ImageInfo>;

  Burner(LineSession& line, CommandSet set);

  // The burn flows.
  int64_t Burn(const Args& args);
  int64_t BurnOne(const Args& args);
  // Sets of the images' files a killed package run left half replaced, put
  // right before anything is read or sent: 0, or the refusal.
  int64_t BurnRecoverSets(const args::Configuration& args);
  // The whole burn and its parts, each planned, checked whole, then sent.
  int64_t DownloadBurn(const Args& args);
  int64_t DldBurnFlashSpecIMGS(const Args& args);
  int64_t DldBurnCpFlhSpecIMGS(const Args& args);
  int64_t DldBurnApFlhSpecIMGS(const Args& args);
  int64_t DldBurnApndedResImgs(const Args& args);
  int64_t DldBurnApndedResImgOne(const Args& args, const ImgPtr& imginfo);
  // Placement of a single image.
  int64_t IsLegalCPImage(const Args& args);
  int64_t IsLegalAPImage(const Args& args);
  // One image by type, on an external storage, or chosen by chip id.
  int64_t DownloadBurnOne(const Args& args);
  std::pair<int64_t, int64_t> ChkExtStorLocatedImg(const Args& args);
  int64_t DownldBurnExtImgOne(const Args& args);
  int64_t DldBurnFlxChocOne(const Args& args);
  int64_t PreChkFlxChocChipId(const Request& args);
  // The wrap call that connects and checks a flexible image's chip id.
  int64_t WCLTryChkChocFlxChipId(const Args& args);

 private:
  enum class Trig { Plain, CpFlash, ExtStor };
  // One image of a plan: burned with its trigger, or marked skipped.
  struct Row {
    ImgPtr info;  // the shared descriptor, whose download state the host polls
    ImgPtr of;    // the set's descriptor a private copy in `info` stands for
    SnapshotPtr snapshot;  // its preparation: what is checked and sent
    const ImgPtr& snap() const { return snapshot->ImagePtr(); }  // its header and bytes
    bool skip = false;
    std::string skip_text;
    Trig trig = Trig::Plain;
    // The identifier it goes under and its burn address: the host's record
    // takes them once its burn began.
    HeadInputs head;
    bool stat_log_first = false;
    // The single-image form: its own texts around the download.
    bool single = false;
    // An external storage's image: the storage and the trigger's element.
    std::shared_ptr<const args::StorResClass> ext;
    osmund::ETCBurnExtImgIE ie;
  };
  using Plan = std::vector<Row>;
  // A flexible image's binding: how far it got, its code, chip id and copy.
  struct FlxBinding {
    enum Stage { Lookup, Fetch, NoData, Bind, Bound };
    Stage stage = Lookup;
    int64_t ret = 0;
    std::string chipid;
    ImgPtr source, copy;
  };

  std::shared_ptr<ventry::Channel> ch() const { return line_.ch(); }
  ImgPtr ImgAt(int64_t slot) const;
  ImgPtr ImgOfType(const std::string& imgtype) const;
  // The image a flow stopped at, or the last one it sent: the host's record
  // keeps its values (the line's runtime answers them); the steps read them
  // from the plan's row.
  void keep_image(const HeadInputs& head) const { line_.Runtime().kept.Image(head); }

  // ---- preparation and the plan
  bool SentAsChecked(const args::Configuration& args, const Row& row) const;
  int64_t ChkAgentOfSet(const Configuration& args);
  int64_t CheckAgainIfChanged(const Args& args, const Plan& plan);
  void InstallPlan(const Plan& plan);
  int64_t Prepare(const Configuration& args, const ImgPtr& info, const HeadInputs& head, Row& row);
  void MarkFailedFresh(const ImgPtr& info, int64_t code);
  void MarkSkipped(const ImgPtr& info);
  int64_t PlanImage(const Configuration& args, Plan& plan, const ImgPtr& info, const HeadInputs& head, Trig trig,
                    bool stat_log_first);
  int64_t PlanMainSlot(const Configuration& args, Plan& plan, int64_t slot, std::optional<int64_t> identifier, const char* name);
  int64_t PlanSkipSlot(Plan& plan, int64_t slot, const char* name);
  int64_t PlanSeq(const Configuration& args, Plan& plan);
  int64_t PlanFlashSpec(const Configuration& args, Plan& plan);
  int64_t PlanCpFlhSpec(const Configuration& args, Plan& plan);
  int64_t PlanApFlhSpec(const Configuration& args, Plan& plan);
  int64_t PlanCpSystem(const Configuration& args, Plan& plan, Trig trig);
  int64_t PlanApndedResImgs(const Configuration& args, Plan& plan);
  int64_t PlanSingle(const Args& args, Plan& plan, const ImgPtr& info, const char* refusal);
  int64_t PlanExtImage(const Configuration& args, Plan& plan, const ImgPtr& info);
  int64_t PrepareSingle(const Configuration& args, const ImgPtr& info, Row& row);
  template <class Planner>
  int64_t RunPlanned(const Args& args, Planner planner);

  // ---- checks
  int64_t ChkPlan(const Configuration& args, const Plan& plan);
  // Whether the line's pass holds for the command's set on its port,
  // whatever the command's record (PassHoldsFor).
  bool PassHolds() const;
  int64_t ChkAsSecChecked(const args::Configuration& args, const Row& row);
  int64_t ChkSnapBytes(const image::ImageInfo& snap);
  int64_t PlaceRow(const Row& row, ImagePlace& where);
  int64_t PlaceImage(const std::string& imgtype, int64_t stor_id, const args::StorResClass* ext, int64_t addr,
                     int64_t size, int64_t& offset);
  int64_t PlaceFlashImage(const image::ImageInfo& snap, Trig trig, int64_t& offset);
  static int64_t StorOfTrig(Trig trig);
  int64_t ChkExtStorElement(const std::string& imgtype, const osmund::ETCBurnExtImgIE& ie,
                            const args::StorResClass& stor, int64_t& offset);

  // ---- sending
  int64_t BurnTrigger(const Row& row);
  int64_t SendPlan(const Plan& plan);
  int64_t SendRow(const Row& row);
  int64_t SendTail(const Row& row, const download::DldImagePtr& view);
  FlxBinding BindFlxChoiceByChipId(const std::string& imgtype, const char* op);
  int64_t PreChkFlxChocChipIdOf(const Request& args, const std::string& imgtype);

  // ---- the flows' prologue and port release rule
  void BurnPortObject(const args::Configuration& args);
  bool BurnLinePort(const Args& args);
  int64_t BurnConnect(const Args& args, const char* flow);
  bool BurnReleasePort(const args::Configuration& args, int64_t ret, bool failure_variant);
  static bool PortListedNow(const std::string& port);
  int64_t PortLastError() const;
  bool PortLastErrorKeepsOpen() const;
  int64_t BurnExceptEnding(const args::Configuration& args, const std::exception& e);
  int64_t BurnOneRefusal(const Args& args);
  int64_t ChkSigningKeys(const Configuration& args, bool bl, bool sys);
  std::optional<int64_t> BurnOneSkipExit(const Args& args);
  int64_t BurnOneExceptEnding(const args::Configuration& args, const std::exception& e, int64_t ext_img_flag);

  LineSession& line_;
  const CommandSet set_;
  LineConnector conn_;
  LineControl& control_;
  download::DLDManage& dld_;
  osmund::LPCManage& lpc_;
  FlashBl1SecDldCtx& bl1_;
};

}  // namespace torvane
