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

  // ---- Image download and burn: each entry of the burn (kBurnEntries in
  // burner.h) runs on a burner of the running command.
  template <class Op, class... A>
  auto OnBurner(Op op, Args& args, A&&... a);
  // The two burn flows the command words run.
  int64_t Burn(Args& args);
  int64_t BurnOne(Args& args);
  // The download manager's last error.
  int64_t GetDldMgrLastErr();
  // The wrap call that connects and checks a flexible image's chip id.
  int64_t WCLTryChkChocFlxChipId(Args& args);

  // ---- The secure gate's entries the command words run.
  int64_t BurnAg(Args& args) { return Gate().BurnAg(args); }
  int64_t PreErsBurnSecCtl(Args& args) { return Gate().PreErsBurnSecCtl(args); }
  int64_t WrapCallDiverseProcMgr(Args& args) { return Gate().WrapCallDiverseProcMgr(args); }

 private:
  // The burn of one command, over this line's collaborators.
  Burner MakeBurner();
};

}  // namespace torvane
