#pragma once
// AgentCommands: the single agent commands of a line (fuses, memory,
// external storage, erase, reset, terminal mode, run-time configuration,
// flash UUID) and the wrap calls that fetch chip identity or raw fuse bits.
// The wrap call that checks a flexible image's chip id is the burn's. Built
// over the line's session and the command's set, for one command, with a
// connector of its own over the same two.
#include <cstdint>
#include <functional>
#include <memory>

#include "args/args.h"
#include "flash/secure/secure_gate.h"
#include "loader/lpc_manage.h"
#include "loader/mem_range.h"

namespace torvane {

class AgentCommands {
 public:
  AgentCommands(LineSession& line, CommandSet set);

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

  // Chip-identity fetches, raw fuse bits, chip-id check.
  int64_t FetchCIdLpcCall(osmund::LPCMiscFetchCtx& tLPCMiscFetchCtx);
  int64_t FetchChipID(Args& args);
  int64_t FetchFbDevVer(Args& args);
  int64_t EFuseRawBitsRead(Args& args);
  int64_t EFuseRawBitsBurn(Args& args);
  int64_t WCLFuseRawBitsRead(Args& args);
  int64_t WCLFuseRawBitsBurn(Args& args);

 private:
  std::shared_ptr<ventry::Channel> ch() const { return line_.ch(); }
  int64_t TryConnect(Args& args) { return conn_.TryConnect(args); }
  int64_t ChkMemRange(osmund::MemWord word, const tessary::AddrRange& range);
  int64_t ChkWriteOverImages(const Args& args, const tessary::AddrRange& range);
  int64_t PlainAgentCmd(Args& args, const std::function<int64_t()>& op);
  int64_t GuardedAgentCmd(const args::Configuration& args, const std::function<int64_t()>& op, const char* except_text,
                          bool trace);
  int64_t RawBitsOnLink(Args& args, bool burn);
  int64_t RawBitsWrapCall(Args& args, bool burn);

  LineSession& line_;
  const CommandSet set_;
  LineConnector conn_;
  LineControl& tLineControl;
  osmund::LPCManage& tLPCMgr;
  FlashBl1SecDldCtx& tBl1SecDldCtx;
};

}  // namespace torvane
