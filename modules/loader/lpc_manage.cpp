/*
 * Runs the loader commands of one line: it finds sync, negotiates the command ids, and erases,
 * writes and reads memory, flash, external storage and small chip items. A command fills a request
 * cell and sends it through an Exchange; PieceMsgProcess then hands the records to the shared
 * engine, with LpcRound supplying the loader's own steps. Long reads are cut into pieces by
 * read_pieces, which writes to an output file opened before the first request. Most calls return 0
 * or an error code, while a missing port or line id throws. The sync state, the preamble limit and
 * the negotiated id word stay in the manager between calls.
 */
#include "loader/lpc_manage.h"

#include <algorithm>
#include <functional>

#include "args/detect_para.h"
#include "common/sallow.h"
#include "common/tessary.h"
#include "args/args.h"
#include "download/exchange_engine.h"
#include "loader/lpc_exchange.h"
#include "loader/mem_range.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"
#include "support/stor_name.h"
#include "support/sleep.h"

namespace osmund {

using support::OutputFile;
using support::py::fmt;
using detail::close_output;
using detail::Exchange;
using detail::output_failed;
using detail::TimeoutGuard;

namespace {

// Time for the rest of an unexpected preamble answer to arrive, in seconds.
constexpr double kPreambleExtraPause = 0.1;

// The loader's pacing: the engine's pauses and limits, and a further second
// after a failed check of a flash block read, while the agent still reads.
const download::ExchangePolicy kLpcPolicy{.slow_command = LpcFlhBlkRead,
                                          .slow_command_pause = 1.0,
                                          .silent_give_up_line = "MsgProcess: RecvRsp RspNoCount %d, return",
                                          .read_fail_line_on_give_up = true,
                                          .nack = NACK};

// Quiet time that ends a drain of the line, in seconds.
constexpr double kDrainQuiet = 0.2;
// Bytes of a loader answer around its data: head and CRC.
constexpr size_t kAnswerFrame = RspFixLen + RspCrcLen;

// The three records of one loader exchange.
class LpcRound : public download::RoundRecords<LPCCmd, LPCRsp, LPCInfo> {
 public:
  // `want`: the bytes the answer of a read piece carries (0: no piece).
  LpcRound(platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info, ventry::Channel& ch, size_t want)
      : RoundRecords(ser, cmd, rsp, info, ch), want_(want) {}

  // On a repeated piece read the line is emptied first, so that late bytes of the failed answer
  // are not taken for the start of the new one. The first attempt has err_count 0 and skips this,
  // as does a command without a wanted size.
  void prepare(int err_count) {
    retried_ = err_count > 0;
    if (want_ && retried_) drain();
    RoundRecords::prepare(err_count);
  }
  // A piece answer must carry the whole piece.
  int64_t check() {
    // The common check comes first and its error is returned unchanged. The length is judged just
    // for a reply with Status 0 and data: with 0xF0 bytes wanted, 0xEF give RspDataLenErr, while
    // 0xF0 or more pass.
    const int64_t ret = RoundRecords::check();
    if (ret != 0 || !want_ || rsp_.Status != 0 || !rsp_.Data || rsp_.Data->size() >= want_) return ret;
    ch_.logError(fmt("MsgProcess: Rsp data len 0x%x, less than 0x%x", rsp_.Data->size(), want_));
    return tessary::RspDataLenErr;
  }

  // A request without its command-id pair is not sent.
  int64_t refusal() const {
    // A result of 0 lets the request go out. Without this test a request would leave with the
    // default ids it was built with, whatever was negotiated.
    if (cmd_.ChkRealCIDSetted() == 1) return 0;
    ch_.logError(fmt("MsgProcess not allow, LPC Cmd 0x%x real cid not setted yet.", cmd_.Command));
    return tessary::LPCmdRealCIDNotSetErr;
  }
  void send() {
    // The number must be in the request before Send, because the frame's CRC-32 covers it too.
    cmd_.UpdateSequece(info_);
    cmd_.Send(ser_);
  }
  int64_t take() {
    // A status reply with fewer than four bytes leaves the earlier DldStatus in place. The step
    // returns 0 in every case, so it cannot fail an exchange that was already accepted.
    if (rsp_.Command == LpcGetBurnStatus && rsp_.Data && rsp_.Data->size() >= 4)
      info_.DldStatus = support::load_u32(rsp_.Data->data());
    return 0;
  }
  void advance() { info_.CurCmdSequence = (info_.CurCmdSequence + 1) & 0xFF; }
  // The storage-read refusal is a result of its own. After a recovered
  // piece the answers to the failed attempts may still come: drained.
  int64_t finish(int64_t ret) {
    // A read that went through at the first attempt skips the drain, which would cost it the quiet
    // time for nothing.
    if (want_ && retried_ && ret == 0) drain();
    // Just one refusal is renamed: other NACKs, success and other errors pass through as they
    // came.
    if (ret != NACK || rsp_.NackErrorCode != tessary::StorRDIDError) return ret;
    ch_.logError("MsgProcess NACK, StorRDIDError");
    return tessary::StorRDIDError;
  }

 private:
  // Reads the line until quiet: flushInput drops only what has arrived,
  // while a link that pushes back on the sender still holds the rest of a
  // large answer. Bounded by the time of two whole answers at the port's rate.
  void drain() {
    // Counts ten bit times for each byte. For example 11520 bytes at 115200 baud take 1.0 s, so
    // the drain may last 1.0 + 2 * 1.0 = 3.0 s. The max with 1 keeps a rate of 0 from dividing by
    // zero.
    const double answer_s = static_cast<double>((want_ + kAnswerFrame) * 10) / std::max(ser_.baudrate(), 1);
    const size_t n = ser_.drainInput(kDrainQuiet, 1.0 + 2 * answer_s);
    if (n) ch_.logWarn(fmt("MsgProcess: dropped 0x%x bytes left on the line", n));
  }

  size_t want_ = 0;
  // Set by prepare for the attempt at hand and read again by finish, so it tells whether the
  // attempt that succeeded was a repeat.
  bool retried_ = false;
};


std::string printable(const std::optional<Bytes>& d) { return d ? support::py::repr_bytes(*d) : "None"; }

// The reply's raw data, when raw tracing is on.
void trace_raw(const std::string& mod, const std::optional<Bytes>& d) {
  // The text is built inside the test, so a large reply is not rendered when raw tracing is off.
  if (Trace().TraceCfgRawData == 1) Log(mod)->log(fmt("Rsp.Data Type %s:", printable(d)));
}

}  // namespace

// Throws when the command has no line id. UUIDFileName and EFuseFileName ask the parent themselves
// instead, because they have an answer for that case.
int64_t LPCManage::line_id() const {
  const std::optional<int64_t> id = tLineParent.CommandLineId();
  if (!id) throw support::AttributeError("'Args' object has no attribute 'LineId'");
  return *id;
}

// Turns a missing port into an exception, so callers can use the reference without a null test.
platform::SerialPort& LPCManage::LinePort() const {
  platform::SerialPort* ser = tLineParent.CommandSer();
  if (!ser) throw support::RuntimeError("the line's serial port is not open");
  return *ser;
}

std::string LPCManage::ReadFileName(const args::Request& args, int64_t start, int64_t len) const {
  std::string name;
  if (args.memrbf == "memrbf") {
    name = fmt("Thread%d_%s_%#x_%#x.bin", line_id(), args.memrbf, start, len);
  } else {
    name = args.memrbf;
  }
  if (name.empty()) name = fmt("Thread%d_memrbf", line_id());
  return name;
}

std::string LPCManage::UUIDFileName(const args::Request& args) const {
  if (args.uuidrbf && !args.uuidrbf->empty() && *args.uuidrbf != "uuidrbf") return *args.uuidrbf;
  const std::optional<int64_t> id = tLineParent.CommandLineId();
  return (id ? fmt("Thread%d", *id) : std::string("Thread_unknown")) + "_uuidrbf.bin";
}

std::optional<std::string> LPCManage::EFuseFileName(const args::Request& args) const {
  const std::optional<int64_t> id = tLineParent.CommandLineId();
  if (!id) return std::nullopt;
  return fmt("line%d_%s", *id, args.efuserbf);
}

// The ports refused: those the lines hold, and every port a line is
// configured with or given (the command's own among them, open or not yet).
bool LPCManage::OpenReadOutput(OutputFile& out, const args::Args& args, const std::string& name) const {
  // Ports are gathered as device numbers rather than names, so that a port reached through another
  // path can still be matched against the output file.
  std::vector<dev_t> ports = platform::ports_in_use(tLineParent.CommandPort());
  const auto add = [&ports](const std::string& port) {
    // A configured line may leave a port empty; such an entry adds nothing to the list.
    if (port.empty()) return;
    const std::vector<dev_t> more = platform::ports_in_use(port);
    ports.insert(ports.end(), more.begin(), more.end());
  };
  if (args.cli_port) add(*args.cli_port);
  for (const auto& line : args.lineconfig.tLineList) {
    add(line->port);
    add(line->snd_ass_port);
  }
  return out.open(name, ports);
}

LPCManage::LPCManage(LpcLine& parent) : tLineParent(parent), ModName(parent.GetModName()) {}

void LPCManage::SetLPCPara(const args::Configuration& args) {
  // An unset count keeps the current limit, so a value given once stays in force for later syncs.
  if (args.max_preamble_cnt) max_preamble_cnt = *args.max_preamble_cnt;
}

// Logs even when the state was already 0, unlike SetSyncStat, which is silent when nothing
// changes.
void LPCManage::ResetSyncStat() {
  SyncStat = 0;
  Log(ModName)->log("ResetSyncStat");
}

void LPCManage::SetSyncStat(int stat) {
  // Repeated syncs set the same value again; leaving here keeps the log to real changes.
  if (stat == SyncStat) return;
  SyncStat = stat;
  Log(ModName)->log(fmt("LPCSetSyncStat(%d)", stat));
}

// The parameter is asked from the parent at each call and not kept here, so a later change is seen
// at once.
int LPCManage::GetDetectMode() const {
  const int64_t d = tLineParent.GetDetectPara();
  return args::IsBootDetectPara(d) ? 1 : 0;
}

// ---- engine ----

int64_t LPCManage::MsgProcess(platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info) {
  // A wanted size of 0 turns off the length check and the drains of LpcRound, which are meant for
  // piece reads.
  return PieceMsgProcess(ser, cmd, rsp, info, 0);
}

// The records belong to the caller and are filled in place, so rsp.NackErrorCode can still be read
// after a failure. The channel is declared before the round that uses it and so outlives it.
int64_t LPCManage::PieceMsgProcess(platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info, size_t want) {
  auto ch = Log(ModName);
  LpcRound round(ser, cmd, rsp, info, *ch, want);
  return download::RunExchange(kLpcPolicy, round, *ch, Trace().TraceCmdFlag != 0);
}

// ---- synchronisation ----

int64_t LPCManage::LPCSyncProcess(const args::Configuration& args) {
  // Keeps SyncStat in step with the outcome: 1 after a result of 0, otherwise 0. Error codes of
  // the handler are returned as they are, while the exceptions caught here become
  // DownloadBreakError. LineInterrupted stands first because it has its own log line; the general
  // handler would otherwise take it if it came earlier.
  try {
    SetLPCPara(args);
    const int64_t ret = LPCSyncProcessHandler(LinePort());
    SetSyncStat(ret == 0 ? 1 : 0);
    return ret;
  } catch (const platform::LineInterrupted&) {
    SetSyncStat(0);
    Log(ModName)->logError("LPCSyncProcess no response");
  } catch (const std::exception&) {
    SetSyncStat(0);
    Log(ModName)->logError("LPCSyncProcess except");
  }
  return tessary::DownloadBreakError;
}

int64_t LPCManage::LPCSyncProcessHandler(platform::SerialPort& ser) {
  auto ch = Log(ModName);
  // A line already in sync gets four rounds, another one gets max_preamble_cnt. With a limit of 0
  // or less the loop ends at its first test, before a preamble is written.
  const int64_t cycles = GetSyncStat() == 1 ? 4 : max_preamble_cnt;
  if (Trace().TracePreambleDisable == 0) trace(ModName, "LPC Preamble Send");
  ser.flush();
  // Must be made before set_timeout below, so that it holds the caller's timeout and not the one
  // used here.
  TimeoutGuard guard(ser);
  // A silent round waits about this long, so four rounds on a quiet line end after about 2 s.
  ser.set_timeout(0.5);
  uint8_t word[4];
  support::store_u32(word, LpcPreambleWord);
  // Used for the trace alone: it shows as one run of eight bytes what the two writes below send.
  const Bytes sent{word[0], word[1], word[2], word[3], word[0], word[1], word[2], word[3]};
  for (int64_t cnt = 0;; ++cnt) {
    if (cnt >= cycles) {
      trace(ModName, fmt("LPC Preamble Received No Response %d Times", cnt));
      return tessary::PreambleNoRspErr;
    }
    ser.write(std::span<const uint8_t>(word, 4));
    ser.write(std::span<const uint8_t>(word, 4));
    if (Trace().TraceSendData) {
      TraceTime(ModName);
      ch->log(support::to_hex(sent));
    }
    const Bytes got = ser.read_next(4);
    // Fewer than four bytes count as no answer: the round is used up and the preamble is sent
    // again.
    if (got.size() < 4) continue;
    if (Trace().TracePreambleDisable == 0) trace(ModName, "LPC Preamble Received Rsp");
    // Sync is an echo: the four bytes that come back must equal the preamble word as it was sent.
    if (std::equal(got.begin(), got.end(), word)) {
      if (Trace().TraceRspData) {
        TraceTime(ModName);
        ch->log("LPC Sync Success");
        ch->log(support::to_hex(got));
      }
      return 0;
    }
    ch->logError(fmt("LPC Sync Preamble Received Rsp err:%s ", support::to_hex(got)));
    // The rest of a wrong answer gets a moment to arrive so that it can be logged whole. The flush
    // of the input below then drops what is left, as such bytes would be read as the answer to the
    // next preamble.
    if (ser.in_waiting() > 0) {
      support::sleep_s(kPreambleExtraPause);
      const Bytes extra = ser.read(ser.in_waiting());
      ch->logWarn(fmt("LPC Sync Preamble Received unexpected %s", support::to_hex(extra)));
    }
    ser.flush();
    ser.flushInput();
  }
}

// ---- negotiation ----

int64_t LPCManage::LPBl1CSecDldCtxNegoCall(Bl1SecDldNegoCtx& ctx) {
  // Sends the signature, the mapped id word and the flags of ctx in one cell and reports the
  // outcome back to ctx. NegoFailed is called for a reply that is too short or says no; a wrong
  // signature length or a failed exchange returns without it.
  auto& ser = LinePort();
  auto ch = Log(ModName);
  Exchange x(*this, ser);
  x.cmd.SetCommand(LpcBl1SecDldCtxNego);
  LPCSecDldNegoCell cell;
  const Bytes sign = ctx.NegoSignBytes();
  // Tested before the cell is filled and sent, so a signature of another length costs no exchange.
  if (sign.size() != 64) {
    ch->logError(fmt("LPBl1CSecDldCtxNegoCall sign len %d invalid", sign.size()));
    return tessary::SECDldCtxNegoNotSucError;
  }
  cell.SetSignBytes(sign);
  // Kept in a local because the same word is stored after success. Asking ctx again there could
  // give another value than the one sent.
  const int64_t cid_word = ctx.NegoMapSecLpcCId();
  cell.SetMapSecLpcCId(cid_word);
  cell.SetBLImgDevelopUpgFlag(ctx.NegoBLImgDevelopUpgFlag());
  if (ctx.NegoForceCrTest()) {
    cell.SecNegoForceCrTest();
    ch->log("LPBl1CSecDldCtxNegoCall SecNegoForceCrTest");
  }
  x.cmd.SetData(cell.to_bytes());
  ch->log("LPBl1CSecDldCtxNegoCall start       \t\t\t******");
  const int64_t ret = MsgProcess(ser, x.cmd, x.rsp, x.info);
  if (ret != 0) {
    DumpAll(ModName, x.cmd, x.rsp, x.info);
    return ret;
  }
  LPCSecDldNegoRspCell rsp(ModName);
  // Missing data counts as length 0 and so takes the too-short branch, before the data is
  // dereferenced below.
  const size_t n = x.rsp.Data ? x.rsp.Data->size() : 0;
  if (n < static_cast<size_t>(rsp.GetDefinedCellLen())) {
    ctx.NegoFailed();
    ch->log(fmt("LPBl1CSecDldCtxNegoCall Rsp Data Len 0x%x error", n));
    return tessary::SECDldCtxNegoNotSucError;
  }
  rsp.from_bytes(*x.rsp.Data);
  if (rsp.ChkNegoSuc() != 1) {
    ctx.NegoFailed();
    ch->logError(fmt("LPBl1CSecDldCtxNegoCall NegoSuc 0, ResultBitMap 0x%x", rsp.GetNegoResultBitMap()));
    return tessary::SECDldCtxNegoNotSucError;
  }
  // Stored after the loader agreed, so a failed negotiation leaves the earlier word in place. The
  // low 16 bits are kept: 0x12345678 becomes 0x5678.
  SecCIdWord = cid_word & 0xFFFF;
  ctx.NegoSucceeded(rsp.GetNegoRspResultMd());
  ch->logError(fmt("NegoRspResultMd  %d.", rsp.GetNegoRspResultMd()));
  return 0;
}

// ---- erase ----

namespace detail {

// Calls `step` for parts that stay inside one 64K block each, or once for the whole range on a
// chip erase. The first error ends the run and is returned; parts erased before it stay erased.
// The caller's step decides which request is sent, while the split and the waiting time are
// settled here.
int64_t EraseInSteps(LPCManage& m, const args::Request& args, const std::function<int64_t(int64_t, int64_t)>& step) {
  constexpr int64_t kBlock = 0x10000;
  constexpr double kWait = 40, kMinWait = 2;
  auto& ser = m.LinePort();
  auto ch = Log(m.ModName);
  TimeoutGuard guard(ser);
  // Raises a short timeout to 2 s and keeps a longer one. It is the final value for an erasetype
  // that is set but not 1.
  if (ser.timeout() < kMinWait) {
    ser.set_timeout(kMinWait);
    ch->log(fmt("Erase start, set wait time to :0x%x ", static_cast<int64_t>(ser.timeout())));
  }
  // A chip erase and an unset erasetype both wait up to 40 s for an answer; another erasetype
  // keeps the timeout chosen above.
  const bool chip_erase = args.erasetype && *args.erasetype == 1;
  if (chip_erase) {
    ser.set_timeout(kWait);
    ch->log(fmt("Erase start, chip erase wait enable, set wait time to :0x%x ", static_cast<int64_t>(ser.timeout())));
  } else if (args.erasetype) {
    ch->log(fmt("Erase start, set wait time to :0x%x ", static_cast<int64_t>(ser.timeout())));
  } else {
    ser.set_timeout(kWait);
    ch->log(fmt("Erase start, set wait time to :0x%x ", static_cast<int64_t>(ser.timeout())));
  }
  int64_t addr = args.memaddr, ret = 0, done = 0;
  const int64_t len = args.memlen;
  if (chip_erase) {
    ret = step(addr, len);
  } else {
    // A head step up to the first block boundary, then whole blocks.
    if (addr % kBlock != 0) {
      // For address 0x1F000 and length 0x22000 the head is 0x10000 - 0xF000 = 0x1000. Whole blocks
      // follow at 0x20000 and 0x30000, and the last 0x1000 bytes at 0x40000. The min with len
      // covers a range that ends before the first boundary.
      const int64_t head = std::min(kBlock - addr % kBlock, len);
      if ((ret = step(addr, head)) != 0) return ret;
      done = head;
      addr += head;
    }
    while (done < len) {
      const int64_t seg = done + kBlock < len ? kBlock : len - done;
      if ((ret = step(addr, seg)) != 0) break;
      addr += seg;
      done += seg;
    }
  }
  if (ret == 0) ch->log(fmt("Erase OK, [0x%x, 0x%x]", args.memaddr, len));
  return ret;
}

}  // namespace detail

int64_t LPCManage::LPCFlashErase(const args::Request& args) {
  // The lambda runs before EraseInSteps returns, so capturing by reference holds. It packs each
  // part into a cell, which is the form LPCFlashEraseStep takes.
  return detail::EraseInSteps(*this, args, [&](int64_t at, int64_t n) {
    LPCMemEraseCell cell;
    cell.Assign(at, n);
    return LPCFlashEraseStep(cell);
  });
}

int64_t LPCManage::LPCFlashEraseStep(const LPCMemEraseCell& step) {
  auto& ser = LinePort();
  auto ch = Log(ModName);
  const int64_t addr = step.EraseAddr, len = step.EraseLen;
  ch->logDebug(fmt("Erase start, mem addr:0x%x, mem len:0x%x ", addr, len));
  Exchange x(*this, ser);
  LPCMemEraseCell cell;
  cell.Assign(addr, len);
  int64_t ret = x.Send(ser, LpcFlashErase, cell.to_bytes());
  if (ret == 0) {
    ch->logDebug(fmt("Erase success, mem addr:0x%x, mem len:0x%x ", addr, len));
    return 0;
  }
  ch->log(fmt("Erase fail, mem addr:0x%x, mem len:0x%x ", addr, len));
  // NACK alone says just that the loader refused. These two codes replace it, so the caller sees
  // the reason; a NACK with another code is returned as NACK.
  if (ret == NACK && (x.rsp.NackErrorCode == tessary::SECDldCtxEraseForbidError ||
                      x.rsp.NackErrorCode == tessary::SECDldCtxCreatStatError)) {
    ret = x.rsp.NackErrorCode;
    ch->log(fmt("Erase NackErrorCode 0x%x", ret));
  }
  return ret;
}

// ---- memory write ----

int64_t LPCManage::LPCMemWrData(const args::Request& args, Bytes& data) {
  // Fills `data` from the file when memwrf names one, and from wrdata when it is unset or empty.
  // The file wins when both are given, and with neither the call throws. Nothing is sent to the
  // loader here.
  auto ch = Log(ModName);
  const int64_t addr = args.memaddr;
  ch->log(fmt("Write start, mem addr:0x%x, file = %s.", addr, args.memwrf ? *args.memwrf : std::string("None")));
  if (!args.memwrf || args.memwrf->empty()) {
    ch->log(fmt("Write start, mem addr:0x%x, data source from wrdata:", addr));
    if (!args.wrdata) throw support::TypeError("object of type 'NoneType' has no len()");
    data = *args.wrdata;
    DumpData(ModName, addr, data);
    return 0;
  }
  if (!support::path_exists(*args.memwrf)) return tessary::FileNotExistErr;
  ch->log(fmt("Write start, mem addr:0x%x, data source from file %s:", addr, *args.memwrf));
  try {
    // The size is bounded, so a huge file is not loaded whole into memory. An OSError from the
    // read gives the same result as a missing file.
    data = support::read_file_bounded(*args.memwrf, kMaxMemWriteSize);
  } catch (const support::OSError&) {
    return tessary::FileNotExistErr;
  }
  return 0;
}

int64_t LPCManage::LPCMemWr(const args::Request& args) {
  Bytes data;
  // A failed data source ends the call here, before LPCMemWrBytes asks for the port.
  if (const int64_t ret = LPCMemWrData(args, data)) return ret;
  return LPCMemWrBytes(args, data, tessary::PublishedFlashWindows());
}

// Writes the data in order, in pieces of kMemWrPieceLen with a shorter last one. It stops at the
// first failure, and pieces accepted before that stay written. Empty data sends nothing and
// returns 0.
int64_t LPCManage::LPCMemWrBytes(const args::Request& args, const Bytes& data, const tessary::FlashWindowCfg& windows) {
  auto& ser = LinePort();
  auto ch = Log(ModName);
  int64_t ret = 0, written = 0, addr = args.memaddr;
  const int64_t piece = kMemWrPieceLen;
  const int64_t total = static_cast<int64_t>(data.size());
  ch->log(fmt("Write start, mem addr:0x%x, mem len:0x%x ", addr, total));
  while (written < total) {
    const int64_t len = written + piece < total ? piece : total - written;
    // A new exchange for each piece, so that the request and reply of the last one do not carry
    // over.
    Exchange x(*this, ser);
    Bytes chunk(data.begin() + written, data.begin() + written + len);
    // The windows are checked piece by piece just before sending. A range that starts inside a
    // window and runs out of it is therefore written up to the first refused piece.
    if (MemWrPieceCheck(windows, {addr, len}) != 0) {
      ch->logError(fmt("Write error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
      ret = tessary::CmdParaError;
      break;
    }
    LPCMemWrCell cell;
    cell.Assign(addr, len);
    cell.AssignWrData(chunk);
    ret = x.Send(ser, LpcMemWrite, cell.to_bytes());
    if (ret != 0) break;
    ch->log(fmt("write success, mem addr:0x%x, mem len:0x%x ", addr, len));
    DumpData(ModName, addr, chunk);
    // Address and count move on together after an accepted answer, which keeps addr equal to
    // args.memaddr + written.
    addr += len;
    written += len;
  }
  return ret;
}

// ---- UUID ----

int64_t LPCManage::LPCReadUUID(const args::Args& args) {
  // The file is opened before the request goes out, so a name that cannot be used fails without an
  // exchange.
  const std::string path = UUIDFileName(args);
  Log(osmund::ModName())->logDebug(fmt("LPCReadUUID, uuidrbf path->%s", path));
  OutputFile out;
  if (!OpenReadOutput(out, args, path)) return tessary::FileNotExistErr;
  return LPCReadUUIDInto(out);
}

int64_t LPCManage::LPCReadUUIDInto(OutputFile& out) {
  auto ch = Log(ModName);
  auto& ser = LinePort();
  Exchange x(*this, ser);
  const int64_t ret = x.Send(ser, LPCFlhUUIDRd, LPCUUIDRdCell().to_bytes());
  if (ret != 0) return ret;
  // An accepted answer may still lack data. That is an error here, since there would be nothing to
  // put in the file.
  if (!x.rsp.Data) {
    ch->logError("LPCReadUUID fail, no data returned.");
    return tessary::StorRDIDError;
  }
  trace_raw(ModName, x.rsp.Data);
  if (!out.write(*x.rsp.Data)) return output_failed(ModName, out);
  Log(osmund::ModName())->log(fmt("LPCReadUUID %s", support::to_hex(*x.rsp.Data)));
  // The failed paths above return without this step, so the file is closed as complete just when
  // the whole answer was written.
  return close_output(ModName, out, 0);
}

// ---- miscellaneous fetch ----

int64_t LPCManage::LPCMiscFetch(LPCMiscFetchCtx& ctx) {
  // The caller must have put a cell into ctx with SetFetchCell, otherwise the call throws before
  // anything is sent. The reply is stored in ctx on success alone.
  auto& ser = LinePort();
  auto ch = Log(ModName);
  const auto& cell = ctx.GetFetchCell();
  if (!cell) throw support::AttributeError("'NoneType' object has no attribute 'to_bytes'");
  Exchange x(*this, ser);
  // The namespace is needed: inside the class the plain name means this method, which hides the
  // command constant of the same name.
  const int64_t ret = x.Send(ser, osmund::LPCMiscFetch, cell->to_bytes());
  if (ret != 0) return ret;
  if (!x.rsp.Data) {
    ch->logError("LPCMiscFetch fail, no data returned.");
    return tessary::RspDataLenErr;
  }
  trace_raw(ModName, x.rsp.Data);
  ctx.SetFetchRspData(*x.rsp.Data);
  Log(osmund::ModName())->log(fmt("LPCMiscFetch, value[%s]", support::to_hex(*x.rsp.Data)));
  return 0;
}

namespace {

// One fetch of the item `inst`; the reply in `ctx`.
int64_t misc_fetch_inst(LPCManage& m, int64_t inst, LPCMiscFetchCtx& ctx) {
  // The cell goes to ctx as a shared pointer, so it stays alive after this function returns.
  auto cell = std::make_shared<LPCMiscFetchCell>();
  cell->FetchInst = inst;
  ctx.SetFetchCell(cell);
  return m.LPCMiscFetch(ctx);
}

}  // namespace

int64_t LPCManage::LPCMiscPlatBitsFetch(SecCtlFeedback& sec) {
  LPCMiscFetchCtx ctx;
  const int64_t ret = misc_fetch_inst(*this, MiscFetchPlatBitsInst, ctx);
  if (ret != 0) return ret;
  if (!ctx.GetFetchRspData()) {
    Log(ModName)->logError("LPCMiscPlatBitsFetch tFetchRspData None");
    return tessary::RspDataLenErr;
  }
  const Bytes& d = *ctx.GetFetchRspData();
  // Two bytes are the least that can be read below: the length in byte 0 and the bits in byte 1.
  if (d.size() < 2) {
    Log(ModName)->logError("LPCMiscPlatBitsFetch tFetchRspData len Error");
    return tessary::RspDataLenErr;
  }
  // Byte 0 must announce at least one byte of bits. Of byte 1 just bit 1 is passed on: 0x02 gives
  // 1, while 0x05 gives 0.
  if (d[0] >= 1) {
    sec.FeedBackSecEn((d[1] & 0x02) >> 1);
    return 0;
  }
  Log(ModName)->logError(fmt("LPCMiscPlatBitsFetch PlatBitsInfoLen  %d invalid", d[0]));
  return tessary::RspDataLenErr;
}

// `id` keeps its old content when the fetch fails.
int64_t LPCManage::LPCMiscChipIdFetch(Bytes& id) {
  LPCMiscFetchCtx ctx;
  const int64_t ret = misc_fetch_inst(*this, MiscFetchChipIDInst, ctx);
  if (ret == 0) id = *ctx.GetFetchRspData();  // a fetch without data failed
  return ret;
}

int64_t LPCManage::LPCMiscPubKInfoFetch(SecCtlFeedback& sec) {
  LPCMiscFetchCtx ctx;
  const int64_t ret = misc_fetch_inst(*this, MiscFetchPubKInfoInst, ctx);
  if (ret != 0) return ret;
  auto ch = Log(ModName);
  if (!ctx.GetFetchRspData()) {
    ch->logError("LPCMiscPubKInfoFetch tFetchRspData None");
    return tessary::RspDataLenErr;
  }
  const Bytes& d = *ctx.GetFetchRspData();
  const size_t n = d.size();
  // Also guards the read of byte 1 below. 58 is the size of the smaller of the two accepted
  // layouts.
  if (n < 58) {
    ch->logError("LPCMiscPubKInfoFetch tFetchRspData len Error");
    return tessary::RspDataLenErr;
  }
  const int pubk_len = d[1];
  // The short layout: two leading bytes and a key of 56, so 2 + 56 = 58, with the key in bytes 2
  // to 57.
  if (n == 58 && pubk_len == 56) {
    sec.FeedBackPubK(Bytes(d.begin() + 2, d.begin() + 58));
    return 0;
  }
  // The long layout carries the key twice: 33 compressed bytes from byte 2, a length byte at 35,
  // then 64 bytes from byte 36. The sum 2 + 33 + 1 + 64 is the 100 tested here. Both forms are
  // handed to `sec`.
  if (n == 100 && pubk_len == 33) {
    sec.FdBackComprssPubK(Bytes(d.begin() + 2, d.begin() + 35));
    if (d[35] != 64) {
      ch->logError(fmt("FetchFbDevVer tFetchRspData DecmprssPuKLen%d  invalid", d[35]));
      return tessary::RspDataLenErr;
    }
    sec.FeedBackPubK(Bytes(d.begin() + 36, d.begin() + 100));
    return 0;
  }
  ch->logError(fmt("FetchFbDevVer tFetchRspData RspDataLen%d, PubKLen%d invalid", n, pubk_len));
  return tessary::RspDataLenErr;
}

// ---- external storage read ----

int64_t LPCManage::LPCExtStorReadPlan(const args::Args& args, ExtStorBlkRdCallMgr& mgr) {
  // Turns the storage name and the linear address into what the read needs, without using the
  // port. The fields of `mgr` are filled along the way, so they count just when the result is 0.
  auto ch = Log(ModName);
  // A slow rate is reported but does not stop the read, unlike a flash block read in LPCMemRdInto,
  // which falls back to small pieces.
  if (args.agbaud < 921600) ch->logWarn(fmt("LPCExtStorRd start, args.agbaud less than 921600:0x%x", args.agbaud));
  if (!args.ext_stor_name) {
    ch->logError("LPCExtStorRd args.ext_stor_name not exist");
    return tessary::UnknownExtStorError;
  }
  std::shared_ptr<const args::StorResClass> stor =
      args.tTransPara ? args.tTransPara->GetAssoPara().GetExtStorByType(*args.ext_stor_name) : nullptr;
  // A request without transfer parameters ends here as well, since the lookup above then yields a
  // null pointer.
  if (!stor) {
    ch->logError("LPCExtStorRead, GetExtStorByType None");
    return tessary::UnknownExtStorError;
  }
  if (sallow::ChkExtStorObjAreaLegal(stor.get(), args.memaddr, args.memlen) != 1) {
    ch->log("LPCExtStorRead ChkExtStorObjAreaLegal fail");
    return tessary::ParameterError;
  }
  mgr.ReadFrExtStor = 1;
  // The name goes out in a 15-byte field: longer names are refused, not cut.
  mgr.ExtStorNameLen = static_cast<int64_t>(args.ext_stor_name->size());
  // The length is stored before this test because the error line prints it.
  if (!support::ext_stor_name_fits(*args.ext_stor_name)) {
    ch->logError(fmt("LPCExtStorRd, ext_stor_name len %s large than 15", mgr.ExtStorNameLen));
    return tessary::UnknownExtStorError;
  }
  mgr.ExtStorNameStr = *args.ext_stor_name;
  // The loader is asked by offset inside the storage, so the linear address is converted here. A
  // negative result means that the address has no place in this storage.
  const int64_t offset = sallow::GetExtStorObjOffstFrLNA(stor.get(), args.memaddr);
  if (offset < 0) {
    ch->logError(fmt("LPCExtStorRd, memaddr 0x%x invalid", args.memaddr));
    return tessary::ParameterError;
  }
  mgr.RdOffSetAddr = offset;
  mgr.RdSize = args.memlen;
  return 0;
}

int64_t LPCManage::LPCExtStorRead(const args::Args& args) {
  ExtStorBlkRdCallMgr mgr;
  // A plan that fails returns here, before a file is opened or a request is sent.
  if (const int64_t ret = LPCExtStorReadPlan(args, mgr)) return ret;
  const int64_t ret = LPCExtStorBlk64KExtendRd(args, mgr);
  if (ret != 0) Log(ModName)->log(fmt("LPCExtStorRead fail, 0x%x", ret));
  return ret;
}

namespace {

// What sets one piece reader apart: its requests, the check before each
// piece, its log lines. `at` is what the requests and logs name, a linear
// address or an offset inside a storage.
struct PieceRead {
  // One PieceRead describes a whole run of read_pieces, which calls its functions before it
  // returns. That is why the readers can let their lambdas capture locals by reference.
  const char* what;  // the log lines' first word
  int command;
  int64_t step;       // bytes a request asks for; the last piece asks for the rest
  bool whole_blocks;  // every answer carries `step` bytes, the last piece's too
  std::function<Bytes(int64_t at, int64_t cur)> request;
  // True when the piece at `done` bytes into the read may not be read.
  std::function<bool(int64_t done, int64_t cur)> in_hole;
  // The line of a piece read: index, at, length, the answer's length, last piece.
  std::function<void(int64_t idx, int64_t at, int64_t cur, size_t got, bool last)> done_line;
};

// The one loop of the piece readers: one exchange per piece, each piece's
// bytes into the file as soon as its answer is accepted; the file is put in
// place when every piece is in. A spoiled or late
// answer is recovered inside the exchange (PieceMsgProcess).
int64_t read_pieces(LPCManage& m, platform::SerialPort& ser, OutputFile& out, int64_t start, int64_t len,
                    const PieceRead& r) {
  // `at` and `done` move together but differ in origin: `at` begins at `start`, and `done` at 0. A
  // failed piece returns at once without close_output, so an incomplete read is not put in place.
  auto ch = Log(m.ModName);
  int64_t ret = 0, done = 0, at = start;
  for (int64_t idx = 0; done < len; ++idx) {
    // With step 0xF0 and length 0x250 the pieces are 0xF0, 0xF0 and 0x70.
    const int64_t cur = done + r.step < len ? r.step : len - done;
    Exchange x(m, ser);
    // Gets the distance into the read and not `at`, because `at` may be a storage offset while the
    // check needs a linear address. An empty function means that the reader has no such check.
    if (r.in_hole && r.in_hole(done, cur)) {
      ch->logError(fmt("%s error, invalid mem addr:0x%x, mem len:0x%x.", r.what, at, cur));
      return tessary::CmdParaError;
    }
    // Sets the least length LpcRound accepts. A block reader demands a full step even for a last
    // piece of 0x100 bytes, of which just the first 0x100 go to the file.
    const size_t want = static_cast<size_t>(r.whole_blocks ? r.step : cur);
    ret = x.SendPiece(ser, r.command, r.request(at, cur), want);
    if (ret != 0) return ret;
    if (x.rsp.Data) {
      trace_raw(m.ModName, x.rsp.Data);
      // An accepted answer carries at least the piece; a longer one is cut.
      const auto piece = std::span<const uint8_t>(*x.rsp.Data).first(std::min(x.rsp.Data->size(), static_cast<size_t>(cur)));
      if (!out.write(piece)) return output_failed(m.ModName, out);
      // Called after the write, so the log does not report a piece that failed to reach the file.
      r.done_line(idx, at, cur, x.rsp.Data->size(), done + cur >= len);
      DumpData(m.ModName, at, *x.rsp.Data);
    } else {
      ch->log(fmt("%s success, mem addr:0x%x, mem len:0.", r.what, at));
    }
    at += cur;
    done += cur;
  }
  // A length of 0 runs no piece and still comes here, which gives an empty file and no request.
  return close_output(m.ModName, out, ret);
}

}  // namespace

int64_t LPCManage::LPCExtStorBlk64KExtendRd(const args::Args& args, const ExtStorBlkRdCallMgr& mgr) {
  OutputFile out;
  // The name is built from the offset inside the storage, not from the linear address the user
  // gave.
  if (!OpenReadOutput(out, args, ReadFileName(args, mgr.RdOffSetAddr, mgr.RdSize))) return tessary::FileNotExistErr;
  return LPCExtStorBlk64KExtendRdInto(args, mgr, out);
}

int64_t LPCManage::LPCExtStorBlk64KExtendRdInto(const args::Request& args, const ExtStorBlkRdCallMgr& mgr,
                                                 OutputFile& out) {
  auto ch = Log(ModName);
  ch->log(fmt("LPCExtStorBlk64KExtendRd start, linear mem addr:0x%x, mem len:0x%x ", args.memaddr, args.memlen));
  ch->log(fmt("LPCExtStorBlk64KExtendRd start, %s, offst mem addr:0x%x ", mgr.ExtStorNameStr, mgr.RdOffSetAddr));
  // Tested here again because `mgr` may come from a caller that did not run LPCExtStorReadPlan.
  if (!support::ext_stor_name_fits(mgr.ExtStorNameStr)) {
    ch->logError(fmt("LPCExtStorRd, ext_stor_name len %s large than 15", mgr.ExtStorNameStr.size()));
    return tessary::UnknownExtStorError;
  }
  const PieceRead r{"LPCExtStorBlk64KExtendRd", LpcFlhBlkRead, MaxRspFlhBlkRdDataLen, true,
                    [&](int64_t at, int64_t) {
                      // The request names the storage and a start but no length. The loader
                      // answers with a whole block, and read_pieces cuts the last one to size.
                      LPCFlhBlkRdCell cell;
                      cell.SetOptStorage(tessary::StorIdForExt);
                      cell.SetOptExtStorInfo(mgr.ExtStorNameStr, mgr.ExtStorNameLen);
                      cell.Assign(at);
                      return cell.to_bytes();
                    },
                    nullptr,
                    [&](int64_t, int64_t at, int64_t cur, size_t, bool) {
                      ch->log(fmt("LPCExtStorBlk64KExtendRd success, mem addr:0x%x, mem len:0x%x ", at, cur));
                    }};
  // Starts at the storage offset from the plan, so the log lines of the pieces show offsets too.
  return read_pieces(*this, LinePort(), out, mgr.RdOffSetAddr, args.memlen, r);
}

// ---- chip information ----

int64_t LPCManage::LPCCatchChipInfo(ChipInfoFeedback& info) {
  // Reads 32 bytes from a fixed address with a plain memory read, apart from the ranges and checks
  // of LPCMemRd. The record goes to `info` and not to a file.
  auto& ser = LinePort();
  auto ch = Log(ModName);
  ch->log("LPCCatchChipInfo start ");
  Exchange x(*this, ser);
  LPCMemRdCell cell;
  cell.Assign(0xE0000000, 32);
  const int64_t ret = x.Send(ser, LpcMemRead, cell.to_bytes());
  if (ret != 0) return ret;
  // Returns 0 without calling FeedBackRecord, so a result of 0 alone does not tell the caller that
  // a record came.
  if (!x.rsp.Data) return 0;
  trace_raw(ModName, x.rsp.Data);
  ch->log(fmt("data: %s", support::to_hex(*x.rsp.Data)));
  info.FeedBackRecord(*x.rsp.Data);
  return 0;
}

// ---- memory read ----

int64_t LPCManage::LPCMemRd(const args::Args& args, const tessary::FlashWindowCfg& windows) {
  // Builds the range from the request's own address and length; the longer form does the work.
  return LPCMemRd(args, windows, tessary::AddrRange(args.memaddr, args.memlen));
}

namespace {

// Whether a memory read of `args` takes the 64K block road.
bool block_read(const args::Args& args) {
  // The naming, the opening and the reading all ask this one function, so they agree on the road.
  // If they differed, a read could start without its file open.
  return args.flhstep64k && *args.flhstep64k == 1 && args.agbaud >= kBlockReadMinBaud;
}

// A block read's flash and offset for args.memaddr; false where there is none.
bool block_place(const args::Request& args, const tessary::FlashWindowCfg& windows, int64_t& stor, int64_t& offset) {
  // Both outputs may be written even when the result is false, so use them just after true.
  stor = sallow::GetStorIdFromLNA(windows, args.memaddr, args.memlen);
  if (stor != tessary::StorIdApFlash && stor != tessary::StorIdCpFlash) return false;
  offset = sallow::GetOffstFromLNA(windows, stor, args.memaddr);
  return offset >= 0;
}

}  // namespace

// Foresees how the read will go: no value means that it ends with an error before a file is
// needed. A block read is named by its offset in the flash, a normal read by its linear start.
std::optional<std::string> LPCManage::LPCMemRdFileName(const args::Args& args, const tessary::FlashWindowCfg& windows,
                                                       const tessary::AddrRange& range) {
  int64_t stor = 0, offset = 0;
  if (block_read(args)) {
    if (!block_place(args, windows, stor, offset)) return std::nullopt;
    return ReadFileName(args, offset, args.memlen);
  }
  if (!range.in_space()) return std::nullopt;
  return ReadFileName(args, range.start(), range.len());
}

namespace {

// The file of a test read of the magic range, beside the read's own.
std::string test_read_name(int64_t line, const args::Request& args, int64_t addr, int64_t len) {
  return fmt("%d%s_%#x_%#x.bin", line, args.memrbf, addr, len);
}

// Whether the read of `range` is a test read of the magic range.
bool test_read(const args::Args& args, const tessary::AddrRange& range) {
  // The magic check returns 0 for a match. It comes last, so a range outside the address space is
  // not passed to it.
  return !block_read(args) && range.in_space() && RwMemAddrTestMagicCheck(range.start(), range.len()) == 0;
}

}  // namespace

bool LPCManage::LPCMemRdOpen(const args::Args& args, const tessary::FlashWindowCfg& windows,
                             const tessary::AddrRange& range, OutputFile& out, OutputFile& test) {
  const std::optional<std::string> name = LPCMemRdFileName(args, windows, range);
  // No name is not a failure here: `out` stays closed, and LPCMemRdInto reports the real error.
  if (name && !OpenReadOutput(out, args, *name)) return false;
  // For other reads the first half is true and no second file is made. A test read opens both
  // files before its request goes out.
  return !test_read(args, range) || OpenReadOutput(test, args, test_read_name(line_id(), args, range.start(), range.len()));
}

int64_t LPCManage::LPCMemRd(const args::Args& args, const tessary::FlashWindowCfg& windows,
                            const tessary::AddrRange& range) {
  OutputFile out, test;
  if (!LPCMemRdOpen(args, windows, range, out, test)) return tessary::FileNotExistErr;
  return LPCMemRdInto(args, windows, range, out, test);
}

// `out`: the read's file, open unless the road ends before it makes one;
// `test`: a test read's own file, open on that road.
int64_t LPCManage::LPCMemRdInto(const args::Args& args, const tessary::FlashWindowCfg& windows,
                                const tessary::AddrRange& range, OutputFile& out, OutputFile& test) {
  // Chooses one of three roads: 64K blocks, small pieces, or the single request of a test read.
  // The files must have been opened by LPCMemRdOpen with the same arguments, as it makes the same
  // choices.
  auto ch = Log(ModName);
  if (args.flhstep64k && *args.flhstep64k == 1) {
    if (block_read(args)) return FlhBlk64KRdInto(args, windows, out);
    // A block read asked for on a slow line is not an error: it is logged and goes on as a normal
    // read.
    ch->logWarn(fmt("FlhBlk64KRead not allowed as agbuad(%d) too slow, pass to normal read ", args.agbaud));
  }
  const int64_t addr = range.start(), len = range.len();
  ch->log(fmt("Read start, mem addr:0x%x, mem len:0x%x ", addr, len));
  // No piece of a range past the address space is read, nor its file made.
  if (!range.in_space()) {
    ch->logError(fmt("Read error, invalid mem addr:0x%x, mem len:0x%x.", addr, len));
    return tessary::CmdParaError;
  }
  if (RwMemAddrTestMagicCheck(addr, len) != 0) {
    // 0xF0 bytes fit the one length byte of a reply. With whole_blocks false, the last piece has
    // to bring just the bytes it asks for.
    const PieceRead r{"Read", LpcMemRead, 0xF0, false,
                      [](int64_t at, int64_t cur) {
                        LPCMemRdCell cell;
                        cell.Assign(at, cur);
                        return cell.to_bytes();
                      },
                      [&](int64_t done, int64_t cur) { return RwMemAddrCheck({addr + done, cur}) != 0; },
                      [&](int64_t idx, int64_t at, int64_t, size_t got, bool last) {
                        // Without raw tracing, one line is logged for every 1024 pieces, which is
                        // 1024 * 0xF0 = 0x3C000 bytes, and one for the last piece.
                        if (Trace().TraceCfgRawData == 1) {
                          ch->log(fmt("read success, mem addr:0x%x, mem len:0x%x ", at, got));
                        } else if (idx % 1024 == 0 || last) {
                          ch->log(fmt("read success, mem addr:0x%x, Cnt:0x%x ", at, idx));
                        }
                      }};
    return read_pieces(*this, LinePort(), out, addr, len, r);
  }
  // A test read leaves this file empty and writes its own.
  if (!out.close()) return output_failed(ModName, out);
  return LPCMemRdFlashTestInto(args, test);
}

// The direct way to a test read: it opens the test file alone, without the normal read's file
// beside it.
int64_t LPCManage::LPCMemRdFlashTest(const args::Args& args) {
  OutputFile out;
  if (!OpenReadOutput(out, args, test_read_name(line_id(), args, args.memaddr, args.memlen))) return tessary::FileNotExistErr;
  return LPCMemRdFlashTestInto(args, out);
}

int64_t LPCManage::LPCMemRdFlashTestInto(const args::Request& args, OutputFile& out) {
  auto ch = Log(ModName);
  const int64_t addr = args.memaddr, len = args.memlen;
  // The whole range goes out as one request with no wanted size, so the data is written at
  // whatever length the answer has.
  ch->log(fmt("Read start, mem addr:0x%x, mem len:0x%x ", addr, len));
  auto& ser = LinePort();
  Exchange x(*this, ser);
  LPCMemRdCell cell;
  cell.Assign(addr, len);
  const int64_t ret = x.Send(ser, LpcMemRead, cell.to_bytes());
  if (ret != 0) return ret;
  if (x.rsp.Data) {
    trace_raw(ModName, x.rsp.Data);
    if (!out.write(*x.rsp.Data)) return output_failed(ModName, out);
    ch->log(fmt("read success, mem addr:0x%x, mem len:0x%x ", addr, x.rsp.Data->size()));
    DumpData(ModName, addr, *x.rsp.Data);
  } else {
    ch->log(fmt("Read success, mem addr:0x%x, mem len:0.", addr));
  }
  return close_output(ModName, out, 0);
}

// ---- flash block read ----

int64_t LPCManage::LPCFlhBlk64KRd(const args::Args& args, const tessary::FlashWindowCfg& windows) {
  OutputFile out;
  int64_t stor = 0, offset = 0;
  // An address with no place in a flash opens no file and is not refused here. It goes on to
  // FlhBlk64KRdInto, which logs the start and returns ParameterError.
  if (block_place(args, windows, stor, offset) && !OpenReadOutput(out, args, ReadFileName(args, offset, args.memlen)))
    return tessary::FileNotExistErr;
  return FlhBlk64KRdInto(args, windows, out);
}

int64_t LPCManage::FlhBlk64KRdInto(const args::Request& args, const tessary::FlashWindowCfg& windows, OutputFile& out) {
  auto ch = Log(ModName);
  ch->log(fmt("FlhBlk64KRead start, linear mem addr:0x%x, mem len:0x%x ", args.memaddr, args.memlen));
  int64_t stor = 0, offset = 0;
  // The place is worked out again because the caller hands over just the file. It fails before
  // `out` is used, so `out` may be closed in that case.
  if (!block_place(args, windows, stor, offset)) return tessary::ParameterError;
  const int64_t len = args.memlen;
  ch->log(fmt("FlhBlk64KRead start, %s, offst mem addr:0x%x ", sallow::GetStorStrById(stor), offset));
  // Requests use the flash offset while the check uses linear addresses. With memaddr 0x820000 at
  // offset 0x20000, the piece 0x10000 bytes into the read asks for 0x30000 and is checked at
  // 0x830000.
  const PieceRead r{"FlhBlk64KRead", LpcFlhBlkRead, MaxRspFlhBlkRdDataLen, true,
                    [&](int64_t at, int64_t) {
                      LPCFlhBlkRdCell cell;
                      cell.SetOptStorage(stor);
                      cell.Assign(at);
                      return cell.to_bytes();
                    },
                    // Each block's own linear range is checked.
                    [&](int64_t done, int64_t cur) { return RwMemAddrCheck({args.memaddr + done, cur}) != 0; },
                    [&](int64_t, int64_t at, int64_t, size_t got, bool) {
                      ch->log(fmt("FlhBlk64KRead success, mem addr:0x%x, mem len:0x%x ", at, got));
                    }};
  return read_pieces(*this, LinePort(), out, offset, len, r);
}

}  // namespace osmund
