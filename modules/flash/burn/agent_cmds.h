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

  int64_t EfuseRead(const Args& args);
  int64_t EfuseBurn(const Args& args);
  int64_t EfuseDump(const Request& args);
  int64_t MemRead(const Args& args);
  int64_t MemWrite(const Args& args);
  int64_t ExtStorRead(const Args& args);
  int64_t ExtFlhErase(const Args& args);
  int64_t FlashErase(const Args& args);
  int64_t TurnBl1SecDld(const Args& args);
  int64_t SysReset(const Args& args);
  int64_t SetTermMode(const Args& args);
  int64_t ExecRunTmCfg(const Args& args);
  int64_t FlashUUIDRd(const Args& args);

  // Chip-identity fetches, raw fuse bits, chip-id check.
  int64_t FetchCIdLpcCall(osmund::LPCMiscFetchCtx& tLPCMiscFetchCtx);
  int64_t FetchChipID(const Args& args);
  int64_t FetchFbDevVer(const Args& args);
  int64_t EFuseRawBitsRead(const Args& args);
  int64_t EFuseRawBitsBurn(const Args& args);
  int64_t WCLFuseRawBitsRead(const Args& args);
  int64_t WCLFuseRawBitsBurn(const Args& args);

 private:
  std::shared_ptr<ventry::Channel> ch() const { return line_.ch(); }
  int64_t TryConnect(const Args& args) { return conn_.TryConnect(args); }
  int64_t ChkMemRange(osmund::MemWord word, const tessary::AddrRange& range);
  int64_t ChkWriteOverImages(const Args& args, const tessary::AddrRange& range);
  int64_t PlainAgentCmd(const Args& args, const std::function<int64_t()>& op);
  int64_t GuardedAgentCmd(const args::Configuration& args, const std::function<int64_t()>& op, const char* except_text,
                          bool trace);
  int64_t RawBitsOnLink(const Args& args, bool burn);
  int64_t RawBitsWrapCall(const Args& args, bool burn);

  LineSession& line_;
  const CommandSet set_;
  LineConnector conn_;
  LineControl& tLineControl;
  osmund::LPCManage& tLPCMgr;
  FlashBl1SecDldCtx& tBl1SecDldCtx;
};

}  // namespace torvane
