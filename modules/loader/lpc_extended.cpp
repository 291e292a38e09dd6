// The extended command channel of the loader manager: terminal mode,
// external-storage burn and erase, run-time configuration and the switch of
// first-stage secure download.
#include "common/ferrit.h"
#include "common/sallow.h"
#include "common/tessary.h"
#include "loader/lpc_exchange.h"
#include "loader/lpc_trace.h"
#include "support/pytext.h"
#include "support/stor_name.h"

namespace osmund {

using detail::Exchange;
using support::py::fmt;

// Sends the cell as the data of one LpcTransExtendCmd exchange and stores the reply back in the
// same cell, so a caller reads the answer with GetRspBytes after a 0 return. A reply without data
// is stored as empty bytes. On failure the cell gets no reply and the records are dumped.
int64_t LPCManage::LPCExtendCmdProc(LPCExtendCmdCell& tCmdCell) {
  auto& ser = LinePort();
  Exchange x(*this, ser);
  x.cmd.SetCommand(LpcTransExtendCmd);
  x.cmd.SetData(tCmdCell.to_bytes());
  int64_t ret = MsgProcess(ser, x.cmd, x.rsp, x.info);
  if (ret == 0) {
    tCmdCell.SaveRspBytes(x.rsp.Data ? *x.rsp.Data : Bytes());
    return 0;
  }
  DumpAll(ModName, x.cmd, x.rsp, x.info);
  // This one refusal is returned under its own code, so the caller can tell it from other
  // refusals, which all come back as plain NACK.
  if (ret == NACK && x.rsp.NackErrorCode == tessary::LPCTurnSecDldEFuseChkError) {
    ret = x.rsp.NackErrorCode;
    Log(ModName)->log(fmt("NackErrorCode LPCTurnSecDldEFuseChkError  0x%x", ret));
  }
  return ret;
}

int64_t LPCManage::LPCETCSetTermMd(const args::Request& args) {
  LPCExtendCmdCell cell(LpcETCSwtRstToPwDn);
  ETCTermMdCell mode;
  // Without a mode argument the cell goes out with whatever ETCTermMdCell holds by default.
  if (args.termode_v) mode.SetTermMdType(*args.termode_v);
  cell.AssignDataBytes(mode.to_bytes());
  return LPCExtendCmdProc(cell);
}

int64_t LPCManage::LPCETCBurnExtImgTrig(ETCBurnExtImgIE& tBurnExtImgIE) {
  LPCExtendCmdCell cell(LpcETCBurnExtImg);
  cell.AssignDataBytes(tBurnExtImgIE.to_bytes());
  return LPCExtendCmdProc(cell);
}

int64_t LPCManage::LPCETCEFStorErsStep(ETCErsEFStorIE& tETCErsEFStorIE) {
  LPCExtendCmdCell cell(LpcETCErsExtFlh);
  cell.AssignDataBytes(tETCErsEFStorIE.to_bytes());
  const int64_t ret = LPCExtendCmdProc(cell);
  if (ret != 0)
    Log(ModName)->log(fmt("Ext Erase fail, mem addr:0x%x, mem len:0x%x ", tETCErsEFStorIE.EraseFileOffst,
                          tETCErsEFStorIE.EraseFileSz));
  else
    Log(ModName)->logDebug(fmt("Erase success, mem addr:0x%x, mem len:0x%x ", tETCErsEFStorIE.EraseFileOffst,
                               tETCErsEFStorIE.EraseFileSz));
  return ret;
}

int64_t LPCManage::LPCETCEraseEFStor(const args::Args& args) {
  auto ch = Log(ModName);
  ETCErsEFStorIE ie;
  if (!args.ext_stor_name) {
    ch->logError("LPCETCEraseEFStor args.ext_stor_name not exist");
    return tessary::UnknownExtStorError;
  }
  const std::string& name = *args.ext_stor_name;
  std::shared_ptr<const args::StorResClass> stor =
      args.tTransPara ? args.tTransPara->GetAssoPara().GetExtStorByType(name) : nullptr;
  // Null covers both a request without transfer parameters and a name those parameters do not
  // know.
  if (!stor) {
    ch->logError("LPCETCEraseEFStor, GetExtStorByType None");
    return tessary::UnknownExtStorError;
  }
  ie.ExtStorNameLen = static_cast<int64_t>(name.size());
  if (!support::ext_stor_name_fits(name)) {
    ch->logError(fmt("LPCETCEraseEFStor, ext_stor_name len %s large than 15", name));
    return tessary::UnknownExtStorError;
  }
  // `memaddr` is an offset in the storage; a range outside it is refused
  // before anything is sent.
  if (args.memaddr < 0 || args.memlen < 0 || args.memlen > stor->GetSize() - args.memaddr) {
    ch->logError(fmt("LPCETCEraseEFStor, range [0x%x, 0x%x) outside %s", args.memaddr, args.memaddr + args.memlen, name));
    return tessary::ParameterError;
  }
  ie.ExtStorNameStr = name;
  ie.StorBaseAddr = stor->GetBaseLNA();
  ch->log("External flash erase flow.");
  // The name and base address in `ie` are set once and shared by all steps; only the range
  // changes. For memaddr 0x18000 and memlen 0x20000, unless it is a chip erase, the steps are
  // 0x8000 bytes at 0x18000, 0x10000 at 0x20000 and 0x8000 at 0x30000.
  return detail::EraseInSteps(*this, args, [&](int64_t at, int64_t n) {
    ie.Assign(at, n);
    return LPCETCEFStorErsStep(ie);
  });
}

int64_t LPCManage::LPCETCRunTmCfg(ferrit::PrRunTmCtlParaCls& tPrRunTmCtl) {
  auto ch = Log(ModName);
  LPCExtendCmdCell cell(LpcETCRunTmCfg);
  cell.AssignDataBytes(tPrRunTmCtl.to_bytes());
  ch->logDebug("LPCETCRunTmCfg start       \t\t\t******");
  int64_t ret = LPCExtendCmdProc(cell);
  if (ret != 0) {
    ch->logError(fmt("LPCETCRunTmCfg message ret %x       \t\t\t******", ret));
    return ret;
  }
  ch->logDebug("LPCETCRunTmCfg message success       \t\t\t******");
  // A return of 0 from the exchange only says that the message got through. The outcome of the
  // configuration itself is in the reply bytes kept by the cell, so they are decoded and their
  // verdict becomes the result.
  ferrit::PrRunTmCtlResultCls result;
  result.from_bytes(cell.GetRspBytes());
  ret = result.VerifyPrRunTmCtlRst();
  ch->logDebug(fmt("LPCETCRunTmCfg VerifyPrRunTmCtlRst %x       \t\t\t******", ret));
  return ret;
}

// Packs the four switch arguments into one extended command. A refusal for
// LPCTurnSecDldEFuseChkError reaches the caller as that code, through LPCExtendCmdProc.
int64_t LPCManage::LPCTurnBl1SecDld(const args::Request& args) {
  LPCExtendCmdCell cell(LpcETCTurnSecDld);
  LPCTurnBl1SecDldCell sw;
  sw.Assign(args.turn_blsecdld_cfg_or_test, args.turn_blsecdld_limit_incult, args.test_bl_secdld_type,
            args.test_bl_secdld_delay);
  cell.AssignDataBytes(sw.to_bytes());
  return LPCExtendCmdProc(cell);
}

}  // namespace osmund
