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

class Burner;

class FlashOperation : public AgentCommands {
 public:
  explicit FlashOperation(std::string mod_name, LineTies ties = {});
  ~FlashOperation() override;

  // ---- Image download and burn and the burn flows (declared by the burn
  // flows; defined in their own files).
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
  // The wrap call that connects and checks a flexible image's chip id.
  int64_t WCLTryChkChocFlxChipId(Args& args);

  // Burn flows.
  int64_t Burn(Args& args);
  int64_t BurnOne(Args& args);

 private:
  // The burn of one command, over this line's collaborators.
  Burner MakeBurner();
};

}  // namespace torvane
