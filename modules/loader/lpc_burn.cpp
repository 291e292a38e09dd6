// Burn trigger, burn status and system reset of the loader manager.
#include "common/tessary.h"
#include "loader/lpc_exchange.h"
#include "loader/lpc_trace.h"
#include "support/pytext.h"

namespace osmund {

using detail::Exchange;
using support::py::fmt;

namespace {

// The trigger with the cell given; with inspect_nack the two security refusals
// become their own codes.
int64_t burn_trigger(LPCManage& m, platform::SerialPort& ser, const LPCBurnOneCell& cell, const char* start,
                     bool inspect_nack) {
  Exchange x(m, ser);
  x.cmd.SetCommand(LpcBurnOne);
  x.cmd.SetData(cell.to_bytes());
  Log(m.ModName)->log(start);
  int64_t ret = m.MsgProcess(ser, x.cmd, x.rsp, x.info);
  if (ret == 0) return 0;
  DumpAll(m.ModName, x.cmd, x.rsp, x.info);
  if (inspect_nack && ret == NACK) {
    for (int64_t code : {tessary::SECDldCtxBurnForbidError, tessary::SECDldCtxCreatStatError}) {
      if (x.rsp.NackErrorCode == code) {
        ret = code;
        Log(m.ModName)->log(fmt("LPCBurnOneTrig NackErrorCode 0x%x", ret));
        break;
      }
    }
  }
  return ret;
}

}  // namespace

int64_t LPCManage::LPCBurnOneTrig(const args::Request& args) { return BurnOneTrigFor(LinePort(), args.imgid); }

int64_t LPCManage::BurnOneTrigFor(platform::SerialPort& ser, int64_t imgid) {
  LPCBurnOneCell cell;
  cell.Assign(imgid);
  return burn_trigger(*this, ser, cell, "LPCBurnOneTrig start       \t\t\t******", true);
}

int64_t LPCManage::LPCBurnOneExtTrig(const args::Request& args, const LPCOptPara* tLPCOptPara) {
  return BurnOneExtTrigFor(LinePort(), args.imgid, tLPCOptPara);
}

int64_t LPCManage::BurnOneExtTrigFor(platform::SerialPort& ser, int64_t imgid, const LPCOptPara* tLPCOptPara) {
  LPCBurnOneCell cell;
  if (tLPCOptPara && tLPCOptPara->StorageId != 0) cell.SetOptStorage(tLPCOptPara->StorageId);
  cell.Assign(imgid);
  return burn_trigger(*this, ser, cell, "LPCBurnOneTrig(Ext) start       \t\t\t******", false);
}

int64_t LPCManage::LPCGetBurnStat() {
  auto& ser = LinePort();
  Exchange x(*this, ser);
  x.cmd.SetCommand(LpcGetBurnStatus);
  const int64_t ret = MsgProcess(ser, x.cmd, x.rsp, x.info);
  if (ret != 0) {
    DumpAll(ModName, x.cmd, x.rsp, x.info);
    return ret;
  }
  LastBurnStatus = x.info.DldStatus;
  if (x.info.DldStatus == 0) return 0;
  // The agent's own word could equal any result code: it stays in
  // LastBurnStatus and the log, and the line gets the write failure.
  Log(ModName)->logError(fmt("LPCGetBurnStat burn status 0x%x", x.info.DldStatus));
  return tessary::SpiWriteErr;
}

int64_t LPCManage::LPCSysReset() {
  auto& ser = LinePort();
  Exchange x(*this, ser);
  x.cmd.SetCommand(LpcSysReset);
  const int64_t ret = MsgProcess(ser, x.cmd, x.rsp, x.info);
  if (ret != 0) DumpAll(ModName, x.cmd, x.rsp, x.info);
  return ret;
}

}  // namespace osmund
