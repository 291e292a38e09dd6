#pragma once
// What the command files of the loader manager share: the line's port, the
// read time-out kept by scope, and the three fresh records of one exchange.
#include "args/args.h"
#include "loader/lpc_manage.h"
#include "platform/serial_port.h"
#include "support/errors.h"

namespace osmund::detail {

inline platform::SerialPort& port_of(const args::Args& args) {
  if (!args.ser) throw support::RuntimeError("the line's serial port is not open");
  return *args.ser;
}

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
