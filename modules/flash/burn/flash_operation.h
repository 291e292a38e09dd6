#pragma once
// FlashOperation: one production line's flashing work: the line's session
// and its connector, and for each command the secure gate, the agent
// commands and the burner built over them and the command's set. The
// concrete line class derives from it.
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

class FlashOperation : public LineConnector {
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

  // ---- The secure gate and the agent commands of the running command.
  SecureGate Gate() { return SecureGate(*this, *this, Set()); }
  AgentCommands Commands() { return AgentCommands(*this, *this, Set()); }

  // ---- The agent commands the command words run.
  int64_t EfuseRead(Args& args) { return Commands().EfuseRead(args); }
  int64_t EfuseBurn(Args& args) { return Commands().EfuseBurn(args); }
  int64_t EfuseDump(Args& args) { return Commands().EfuseDump(args); }
  int64_t MemRead(Args& args) { return Commands().MemRead(args); }
  int64_t MemWrite(Args& args) { return Commands().MemWrite(args); }
  int64_t ExtStorRead(Args& args) { return Commands().ExtStorRead(args); }
  int64_t ExtFlhErase(Args& args) { return Commands().ExtFlhErase(args); }
  int64_t FlashErase(Args& args) { return Commands().FlashErase(args); }
  int64_t TurnBl1SecDld(Args& args) { return Commands().TurnBl1SecDld(args); }
  int64_t SysReset(Args& args) { return Commands().SysReset(args); }
  int64_t SetTermMode(Args& args) { return Commands().SetTermMode(args); }
  int64_t ExecRunTmCfg(Args& args) { return Commands().ExecRunTmCfg(args); }
  int64_t FlashUUIDRd(Args& args) { return Commands().FlashUUIDRd(args); }
  int64_t FetchChipID(Args& args) { return Commands().FetchChipID(args); }
  int64_t FetchFbDevVer(Args& args) { return Commands().FetchFbDevVer(args); }
  int64_t WCLFuseRawBitsRead(Args& args) { return Commands().WCLFuseRawBitsRead(args); }
  int64_t WCLFuseRawBitsBurn(Args& args) { return Commands().WCLFuseRawBitsBurn(args); }

  // ---- The secure gate's entries the command words run.
  int64_t BurnAg(Args& args) { return Gate().BurnAg(args); }
  int64_t PreErsBurnSecCtl(Args& args) { return Gate().PreErsBurnSecCtl(args); }
  int64_t WrapCallDiverseProcMgr(Args& args) { return Gate().WrapCallDiverseProcMgr(args); }

 private:
  // The burn of one command, over this line's collaborators.
  Burner MakeBurner();
};

}  // namespace torvane
