// The download remap and the boot ROM's extended queries.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "download/download_const.h"
#include "download/dld_bytes.h"
#include "keys/kerrow.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace download {

using support::Bytes;
using support::py::fmt;
using detail::FreshRound;
using detail::u32_bytes;

// Redirects the download in two exchanges: the first passes address 0, the second writes the remap
// address there. It returns 0 without sending anything when the port is past step 0, no remap is
// configured or one was already tried.
int64_t DLDManage::DLDEstRemapProcess(platform::SerialPort& ser) {
  if (ser.step != 0) return 0;
  if (DldRemapFlag == 0) return 0;
  if (GetDLDRemapStat() != 0) return 0;
  // Marked before the first byte goes out, so a failed remap is not repeated on the next call.
  SetDLDRemapStat(1);
  ch()->log(fmt("DLDEstRemapProcess:DldRemapAddr 0x%08x", DldRemapAddr));
  FreshRound round(ModName);
  ProtocolCmd& cmd = round.cmd;
  ProtocolRsp& rsp = round.rsp;
  ProtocolInfo& info = round.info;
  ch()->log("DLDEstRemapProcess:DldAssMemAddrCmd 0 ");
  ser.flush();
  cmd.Command = DldAssMemAddrCmd;
  cmd.Lenth = 4;
  cmd.Data = Bytes(4, 0);
  int64_t ret = MsgProcessDumped(ser, cmd, rsp, info);
  if (ret != 0) return ret;
  // Clears what the first exchange left in both messages before they are reused.
  cmd.Reset();
  rsp.Reset();
  ch()->log(fmt("DLDEstRemapProcess:DldWriteMemCmd  addr:% d val:%d ", 0, DldRemapAddr));
  cmd.Command = DldWriteMemCmd;
  cmd.Lenth = 4;
  // The cast below would turn -1 into 0xFFFFFFFFFFFFFFFF instead of failing. When this throws, the
  // first exchange has already taken place and the status is already 1.
  if (DldRemapAddr < 0) throw support::OverflowError("can't convert negative int to unsigned");
  cmd.Data = u32_bytes(static_cast<uint64_t>(DldRemapAddr));
  return MsgProcessDumped(ser, cmd, rsp, info);
}

// Sends one query cell and stores the reply back in it. A non-zero return leaves the cell's reply
// unset, and so does the 0 returned past step 0, which is why the callers check the step before
// they read a reply.
int64_t DLDManage::DLDEstBREQIProcess(platform::SerialPort& ser, BRExtQICmdDataCls& cell) {
  if (ser.step != 0) return 0;
  FreshRound round(ModName);
  ProtocolCmd& cmd = round.cmd;
  ProtocolRsp& rsp = round.rsp;
  ProtocolInfo& info = round.info;
  ser.flush();
  cmd.Command = BRExtQICmd;
  cmd.Lenth = 4;
  cmd.Data = cell.to_bytes();
  int64_t ret = MsgProcessDumped(ser, cmd, rsp, info);
  if (ret != 0) {
    ch()->log(fmt("DLDEstBREQIProcess fail, Ret 0x%x", ret));
    return ret;
  }
  // A reply without data is stored as an empty byte string.
  cell.SaveRspBytes(rsp.Data ? *rsp.Data : Bytes());
  ch()->log("DLDEstBREQIProcess success");
  return 0;
}

// Decides whether the agent image's signature is to be checked on this link. The stage reaches 1
// only at step 0, with bl1_sec_dld_support other than 1, a header that meets the condition,
// support configured, and both hash and signature read.
void DLDManage::UpdBREQIAgSecDldCfg(platform::SerialPort& ser, DldImage& img) {
  if (ser.step != 0 || bl1_sec_dld_support == 1) {
    if (ser.step != 0) ch()->logError("UpdBREQIASDVCfg called under step1, not allowed");
    BREQIAgSecDldVerifyStat = 0;
    BREQIAgBodySecDldVerifyHash.clear();
    BREQAgBodySecDldVerifySign.clear();
    if (ser.step == 0) ch()->logError("UpdBREQIASDVCfg called under step1, not allowed");
    return;
  }
  try {
    if (img.ChkAgHdForSecVerifyCond() != 1) {
      BREQIAgSecDldVerifyStat = 0;
      return;
    }
    if (BREQIAgSecDldSup == 0) {
      ch()->logError("UpdBREQIASDVCfg BREQI_ASDV_SUP  0");
      BREQIAgSecDldVerifyStat = 0;
      return;
    }
    BREQIAgBodySecDldVerifyHash = img.GetAgImgBodyHash();
    BREQAgBodySecDldVerifySign = img.GetEcdsaSign();
    // Set last: if either getter throws, the handler puts the stage at 0 and a half-updated pair
    // is not marked ready.
    BREQIAgSecDldVerifyStat = 1;
    ch()->log("UpdBREQIASDVCfg BREQI_ASDV_SUP 1");
  } catch (const std::exception& e) {
    BREQIAgSecDldVerifyStat = 0;
    ch()->logError("UpdBREQIASDVCfg except");
    support::print_trace(e);
  }
}

// Step one of an extended query: the peer's support list must name `iei`.
int64_t DLDManage::ChkBREQISupported(platform::SerialPort& ser, const std::string& proc, int64_t iei,
                                     const std::string& iei_name) {
  // Returns 0 when the peer lists `iei`, the exchange's own error when the query fails, and
  // ParameterError when the entry is absent. Callers stop on non-zero, so an unsupported query is
  // never sent.
  auto c = ch();
  c->log(proc + " start 1");
  BRExtQICmdDataCls cell;
  cell.AssCmdInfo(EQIGetDataInfoCmd, EQI_SUPPORT_LIST_IEI);
  int64_t ret = DLDEstBREQIProcess(ser, cell);
  if (ret != 0) {
    c->logError(proc + " failed, 1");
    return ret;
  }
  cell.DumpRspBytes();
  BREQISupListResultCls sup;
  sup.from_bytes(cell.GetRspBytes());
  if (sup.ChkIEIValid(iei) != 1) {
    c->logError("ChkIEIValid " + iei_name + " failed");
    return tessary::ParameterError;
  }
  c->log(proc + " success 1");
  return 0;
}

// Reads the peer's fuse information and checks the stored agent hash and signature against the
// public key found there. UpdBREQIAgSecDldCfg must have filled both first. A return of 0 means "go
// on": it also covers peers for which no signature is checked.
int64_t DLDManage::DLDEstBREQIASDVProc(platform::SerialPort& ser) {
  if (ser.step != 0) return 0;
  auto c = ch();
  int64_t ret = ChkBREQISupported(ser, "DLDEstBREQIASDVProc", EQI_SEC_FUSE_INFO_IEI, "EQI_SEC_FUSE_INFO_IEI");
  if (ret != 0) return ret;
  c->log("DLDEstBREQIASDVProc start 2");
  BRExtQICmdDataCls cell2;
  cell2.AssCmdInfo(EQIGetDataInfoCmd, EQI_SEC_FUSE_INFO_IEI);
  ret = DLDEstBREQIProcess(ser, cell2);
  if (ret != 0) {
    c->logError("DLDEstBREQIASDVProc failed,  2_1");
    return ret;
  }
  cell2.DumpRspBytes();
  BREQISecFuseResultCls fuse;
  fuse.from_bytes(cell2.GetRspBytes());
  // The fields are used only after the reply proves well formed.
  if (fuse.Valid() != 1) {
    c->logError("DLDEstBREQIASDVProc failed, 2_2");
    return tessary::ParameterError;
  }
  c->log("DLDEstBREQIASDVProc success 2");
  // Without secure download enabled on the peer there is nothing to verify, so the download
  // continues.
  if (fuse.GetSecDldEn() != 1) {
    c->log(fmt("DLDEstBREQIASDVProc  sbit_d %d", fuse.GetSecDldEn()));
    return 0;
  }
  // The key is used only in state 3; in another state the check is skipped with 0.
  if (fuse.GetPubkeyStat() != 3) {
    c->log(fmt("DLDEstBREQIASDVProc pk stat %d", fuse.GetPubkeyStat()));
    return 0;
  }
  // The verifier returns 0 for a match, so 0 is the passing case here.
  if (kerrow::ECCRawVerifySign("curve_256", fuse.GetEcdsaPubkey(), GetBREQIAgBodyVerifyHash(),
                               GetBREQIAgBodyVerifySign()) == 0)
    return 0;
  c->logError("DLDEstBREQIASDVProc failed ");
  c->log("DLDEstBREQIASDVProc disconn now ");
  // The link is closed before the error is reported. The result of closing is ignored so that the
  // caller sees the verification error.
  DLDEstablishExceptProcess(ser);
  return tessary::SecDldAgVerifyError;
}

// Arms the trim-dump test only at step 0 with a non-zero mode; otherwise the stage falls back to
// 0, even if a test was going.
void DLDManage::UpdBREQITrimDumpTstMd(platform::SerialPort& ser, DldImage&) {
  if (ser.step != 0) {
    ch()->logError("UpdBREQITrimDumpTstMd called under step1, not allowed");
    BREQITrimDumpTstStat = 0;
    return;
  }
  if (BREQITrimDumpTstMd == 0) {
    BREQITrimDumpTstStat = 0;
    return;
  }
  BREQITrimDumpTstStat = 1;
  ch()->logError(fmt("UpdBREQITrimDumpTstMd %d", BREQITrimDumpTstMd));
}

// Sends the test query once or twice, depending on the mode, after checking that the peer supports
// it.
int64_t DLDManage::DLDEstBREQITRMTSTProc(platform::SerialPort& ser) {
  if (ser.step != 0) return 0;
  auto c = ch();
  int64_t ret = ChkBREQISupported(ser, "DLDEstBREQITRMTSTProc", EQI_TEST_DUMP_TRIM_IEI, "EQI_TEST_DUMP_TRIM_IEI");
  if (ret != 0) return ret;
  const int64_t mode = GetBREQITrimDumpTstMd();
  c->log("DLDEstBREQITRMTSTProc 1st start");
  BRExtQICmdDataCls t1;
  t1.AssCmdInfo(EQITestSetInfoCmd, EQI_TEST_DUMP_TRIM_IEI);
  ret = DLDEstBREQIProcess(ser, t1);
  if (ret != 0) {
    c->logError("DLDEstBREQITRMTSTProc 1st failed");
    return ret;
  }
  c->log("DLDEstBREQITRMTSTProc 1st success");
  // Mode 1 ends with a disconnect, and its result is what the caller gets. Mode 2, for example,
  // skips this, sends the query again and returns 0 with the link still open.
  if (mode == 1) {
    ret = DLDEstablishExceptProcess(ser);
    c->log(fmt("DLDEstBREQITRMTSTProc, disconnect twice, ret=0x%x", ret));
    return ret;
  }
  c->log(fmt("DLDEstBREQITRMTSTProc TrimDumpTstMd %d", mode));
  c->log("DLDEstBREQITRMTSTProc 2nd start");
  // A fresh cell keeps the first reply out of the second query.
  BRExtQICmdDataCls t2;
  t2.AssCmdInfo(EQITestSetInfoCmd, EQI_TEST_DUMP_TRIM_IEI);
  ret = DLDEstBREQIProcess(ser, t2);
  if (ret != 0) {
    c->logError("DLDEstBREQITRMTSTProc 2nd failed");
    return ret;
  }
  c->log("DLDEstBREQITRMTSTProc 2nd success ");
  return 0;
}

}  // namespace download
