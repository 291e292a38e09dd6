#pragma once
// What the command files of the loader manager share: the line's port, the
// read time-out kept by scope, and the three fresh records of one exchange.
#include <functional>

#include "args/args.h"
#include "common/tessary.h"
#include "loader/lpc_manage.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "support/errors.h"
#include "support/out_file.h"

namespace osmund::detail {

// A command's output file that did not take its bytes: logged, FileCheckErr.
inline int64_t output_failed(const std::string& mod, const support::OutputFile& out) {
  Log(mod)->logError("output file not written: " + out.error());
  return tessary::FileCheckErr;
}
// The end of a command that filled `out`: its own result when that is not 0
// (the file is dropped), else the file put in place.
inline int64_t close_output(const std::string& mod, support::OutputFile& out, int64_t ret) {
  if (ret != 0) return ret;
  return out.close() ? 0 : output_failed(mod, out);
}

// An erase of [memaddr, memaddr + memlen): the read time-out raised for it
// (put back at the end), then `step(at, len)` once for a chip erase
// (erasetype 1), else a head step up to the first 64 KiB boundary and steps
// of at most 64 KiB; the first failed step ends it with its code.
int64_t EraseInSteps(LPCManage& m, const args::Request& args, const std::function<int64_t(int64_t, int64_t)>& step);

// Puts the port's read time-out back on every exit.
class TimeoutGuard {
 public:
  explicit TimeoutGuard(platform::SerialPort& s) : s_(s), saved_(s.timeout()) {}
  ~TimeoutGuard() { s_.set_timeout(saved_); }
  TimeoutGuard(const TimeoutGuard&) = delete;
  TimeoutGuard& operator=(const TimeoutGuard&) = delete;
  double saved() const { return saved_; }
  // Puts the saved value back now (it is put back again at scope end).
  void restore() { s_.set_timeout(saved_); }

 private:
  platform::SerialPort& s_;
  double saved_;
};

// One command exchange: fresh records, each reset, the port flushed; the
// request carries the line's next sequence number.
struct Exchange {
  explicit Exchange(LPCManage& m, platform::SerialPort& ser) : cmd(m), rsp(m.ModName), info(m.ModName), m_(m) {
    cmd.Reset();
    rsp.Reset();
    info.Reset();
    info.CurCmdSequence = m.LineCmdSequence;
    ser.flush();
  }
  // The engine advanced the number once per exchange made on these records.
  ~Exchange() { m_.LineCmdSequence = info.CurCmdSequence; }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Sends `command` with `data` and takes the reply; a failed exchange is dumped.
  int64_t Send(platform::SerialPort& ser, int command, Bytes data) { return SendPiece(ser, command, std::move(data), 0); }
  // The same for one piece of a read whose answer carries `want` bytes
  // (PieceMsgProcess).
  int64_t SendPiece(platform::SerialPort& ser, int command, Bytes data, size_t want) {
    cmd.SetCommand(command);
    cmd.SetData(std::move(data));
    const int64_t ret = m_.PieceMsgProcess(ser, cmd, rsp, info, want);
    if (ret != 0) DumpAll(m_.ModName, cmd, rsp, info);
    return ret;
  }
  LPCCmd cmd;
  LPCRsp rsp;
  LPCInfo info;

 private:
  LPCManage& m_;
};

}  // namespace osmund::detail
