#include "flash/burn/flash_operation.h"

namespace torvane {

FlashOperation::FlashOperation(std::string mod_name) : AgentCommands(std::move(mod_name)) {}

FlashOperation::~FlashOperation() = default;

// ---- host-visible single agent commands

int64_t FlashOperation::EfuseRead(Args& args) { return AgentCommands::EfuseRead(args); }
int64_t FlashOperation::EfuseBurn(Args& args) { return AgentCommands::EfuseBurn(args); }
int64_t FlashOperation::EfuseDump(Args& args) { return AgentCommands::EfuseDump(args); }
int64_t FlashOperation::MemRead(Args& args) { return AgentCommands::MemRead(args); }
int64_t FlashOperation::MemWrite(Args& args) { return AgentCommands::MemWrite(args); }
int64_t FlashOperation::ExtStorRead(Args& args) { return AgentCommands::ExtStorRead(args); }
int64_t FlashOperation::ExtFlhErase(Args& args) { return AgentCommands::ExtFlhErase(args); }
int64_t FlashOperation::FlashErase(Args& args) { return AgentCommands::FlashErase(args); }
int64_t FlashOperation::TurnBl1SecDld(Args& args) { return AgentCommands::TurnBl1SecDld(args); }
int64_t FlashOperation::SysReset(Args& args) { return AgentCommands::SysReset(args); }
int64_t FlashOperation::SetTermMode(Args& args) { return AgentCommands::SetTermMode(args); }
int64_t FlashOperation::ExecRunTmCfg(Args& args) { return AgentCommands::ExecRunTmCfg(args); }
int64_t FlashOperation::FlashUUIDRd(Args& args) { return AgentCommands::FlashUUIDRd(args); }
int64_t FlashOperation::FetchChipID(Args& args) { return AgentCommands::FetchChipID(args); }
int64_t FlashOperation::FetchFbDevVer(Args& args) { return AgentCommands::FetchFbDevVer(args); }
int64_t FlashOperation::EFuseRawBitsRead(Args& args) { return AgentCommands::EFuseRawBitsRead(args); }
int64_t FlashOperation::EFuseRawBitsBurn(Args& args) { return AgentCommands::EFuseRawBitsBurn(args); }
int64_t FlashOperation::WCLFuseRawBitsRead(Args& args) { return AgentCommands::WCLFuseRawBitsRead(args); }
int64_t FlashOperation::WCLFuseRawBitsBurn(Args& args) { return AgentCommands::WCLFuseRawBitsBurn(args); }
int64_t FlashOperation::WCLTryChkChocFlxChipId(Args& args) { return AgentCommands::WCLTryChkChocFlxChipId(args); }

}  // namespace torvane
