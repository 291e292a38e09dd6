#pragma once
// FlashOperation: one production line's flashing work, the agent commands,
// the secure gate, the connector and the line's session it builds on, plus
// the image download and burn. The concrete line class derives from it.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/args.h"
#include "download/dld_manage.h"
#include "flash/burn/agent_cmds.h"
#include "image/image_info.h"
#include "support/bytes.h"

namespace torvane {

class FlashOperation : public AgentCommands {
 public:
  explicit FlashOperation(std::string mod_name);
  ~FlashOperation() override;

  // ---- The host's single agent commands (the agent commands' own).
  int64_t EfuseRead(Args& args);
  int64_t EfuseBurn(Args& args);
  int64_t EfuseDump(Args& args);
  int64_t MemRead(Args& args);
  int64_t MemWrite(Args& args);
  int64_t ExtStorRead(Args& args);
  int64_t ExtFlhErase(Args& args);
  int64_t FlashErase(Args& args);
  int64_t TurnBl1SecDld(Args& args);
  int64_t SysReset(Args& args);
  int64_t SetTermMode(Args& args);
  int64_t ExecRunTmCfg(Args& args);
  int64_t FlashUUIDRd(Args& args);
  int64_t FetchChipID(Args& args);
  int64_t FetchFbDevVer(Args& args);
  int64_t EFuseRawBitsRead(Args& args);
  int64_t EFuseRawBitsBurn(Args& args);
  int64_t WCLFuseRawBitsRead(Args& args);
  int64_t WCLFuseRawBitsBurn(Args& args);
  int64_t WCLTryChkChocFlxChipId(Args& args);

  // ---- Image download and burn, burn flows and single agent commands
  // (declared by the burn flows; defined in their own files).
  // Progress snapshot for the host's polling; the concrete line class
  // supplies it (nothing in this class).
  virtual void LineOpSnap(const Args& args, const std::string& op);

  // Whole burn: the fixed image order.
  int64_t DownloadBurn(Args& args);
  int64_t DldBurnFlashSpecIMGS(Args& args);
  int64_t DldBurnCpFlhSpecIMGS(Args& args);
  int64_t DldBurnApFlhSpecIMGS(Args& args);
  int64_t DldBurnApndedResImgs(Args& args);
  int64_t DldBurnApndedResImgOne(Args& args, const std::shared_ptr<image::ImageInfo>& imginfo);
  // Placement of a single image and the download manager's last error.
  int64_t IsLegalCPImage(const Args& args);
  int64_t IsLegalAPImage(const Args& args);
  int64_t GetDldMgrLastErr();
  // One image by type, on an external storage, or chosen by chip id.
  int64_t DownloadBurnOne(Args& args);
  std::pair<int64_t, int64_t> ChkExtStorLocatedImg(const Args& args);
  int64_t DownldBurnExtImgOne(Args& args);
  int64_t DldBurnFlxChocOne(Args& args);
  int64_t PreChkFlxChocChipId(Args& args);

  // Burn flows.
  int64_t Burn(Args& args);
  int64_t BurnOne(Args& args);

 private:
  enum class BurnTrigVariant { Plain, CpFlash };
  // A flexible image's binding: how far it got, its code, chip id and copy.
  struct FlxBinding {
    enum Stage { Lookup, Fetch, NoData, Bind, Bound };
    Stage stage = Lookup;
    int64_t ret = 0;
    std::string chipid;
    std::shared_ptr<image::ImageInfo> copy;
  };
  using ImgPtr = std::shared_ptr<image::ImageInfo>;
  using DldImgPtr = download::DldImagePtr;
  // An image the whole burn is to burn, with the trigger that burns it.
  struct PlannedImg {
    ImgPtr info;
    BurnTrigVariant variant;
    int64_t burnaddr;   // of the prepared header, as checked
    int64_t imagesize;
  };
  // Set while the whole burn's first pass collects its images: the pass
  // prepares them and burns nothing.
  std::vector<PlannedImg>* burn_plan_ = nullptr;
  // Set while the second pass burns: each image must be the next one the
  // first pass checked, with the same placement.
  struct CheckedPlan {
    const std::vector<PlannedImg>& plan;
    size_t next = 0;
  };
  CheckedPlan* burn_checked_ = nullptr;

  int64_t PrepImageLocked(const Args& args, image::ImageInfo& info);
  int64_t BurnTrigger(Args& args, BurnTrigVariant variant);
  int64_t RunMainBurnStep(Args& args, const ImgPtr& info, BurnTrigVariant variant, bool stat_log_first);
  int64_t BurnMainSlot(Args& args, int64_t slot, std::optional<int64_t> identifier, const char* name);
  int64_t SkipMainSlot(int64_t slot, const char* name);
  void MarkSkipped(const ImgPtr& info);
  void MarkFailedFresh(const ImgPtr& info, int64_t code);
  int64_t BurnCpSystem(Args& args, BurnTrigVariant variant);
  int64_t DownloadBurnSeq(Args& args);
  int64_t ChkBurnPlan(const std::vector<PlannedImg>& plan);
  int64_t PlaceImage(const std::string& imgtype, int64_t stor_id, const sallow::StorResClass* ext, int64_t addr,
                     int64_t size, int64_t& offset);
  int64_t PlaceFlashImage(const image::ImageInfo& info, BurnTrigVariant variant, int64_t& offset);
  static int64_t StorOfTrig(BurnTrigVariant variant);
  int64_t PlacedTrigger(Args& args, const image::ImageInfo& info, const DldImgPtr& view, const char* refusal);
  int64_t SingleStepStart(Args& args, const ImgPtr& info, DldImgPtr& view);
  int64_t SingleStepTail(Args& args, const DldImgPtr& view);
  int64_t ExtStorTrigger(Args& args, const image::ImageInfo& info, const DldImgPtr& view);
  int64_t ChkExtStorElement(const std::string& imgtype, const osmund::ETCBurnExtImgIE& ie,
                            const sallow::StorResClass& stor);
  FlxBinding BindFlxChoiceByChipId(Args& args, const char* op);

  void BurnPortObject(Args& args);
  bool BurnLineChk(const Args& args);
  void BurnSetPort(Args& args);
  int64_t BurnConnect(Args& args, const char* flow);
  bool BurnReleasePort(Args& args, int64_t ret, bool failure_variant);
  // The system's view of the line's port for the release rule: whether the
  // device is still there, and the last error of its failing serial call.
  static bool PortListedNow(const std::string& port);
  static int64_t PortLastError(const Args& args);
  static bool PortLastErrorKeepsOpen(const Args& args);
  int64_t BurnExceptEnding(Args& args, const std::exception& e);
  int64_t BurnOneRefusal(const Args& args);
  std::optional<int64_t> BurnOneSkipExit(const Args& args);
  int64_t BurnOneExceptEnding(Args& args, const std::exception& e, int64_t ext_img_flag);
  // The command-line secure control of a burn or an erase; wired to the
  // secure-download control where it is built (until then: not needed).
  std::pair<int64_t, int64_t> CliSecCtlNeedHook(Args& args);
  int64_t CliSecCtlHook(Args& args);

 public:

  // ---- end of image download and burn, burn flows and single agent commands
};

}  // namespace torvane
