#pragma once
// The request/reply exchange with retries, shared by the boot-ROM download
// protocol and the loader protocol. The engine owns the attempt loop, its
// counters, limits, pauses and log lines; a policy holds what differs between
// the protocols, and a round (the three records of one exchange) does the
// sending, reading, checking and record keeping.
//
// A round R provides:
//   void prepare(int err_count)   reset the reply, drop waiting input, note the count
//   int64_t refusal()             a code when the request may not be sent, else 0
//   void send()                   take the sequence number and write the request
//   int64_t read()                read the reply; readfixlen() 0 when nothing came
//   int readfixlen()
//   int64_t check()               judge the reply; nack_code() after NACK
//   uint32_t nack_code()
//   int other_pair_reply(int64_t) for a reply the policy lets carry the other
//                                 protocol's pair: 1 accepted, 0 refused, -1 not such a reply
//   int command()                 the request's command
//   int64_t take()                a good reply into the exchange record; non-zero ends with it
//   void advance()                the exchange record's sequence after the exchange
//   int64_t finish(int64_t)       the result as the protocol returns it
//   void dump_fix()               trace of the request's fixed part
#include <cstdint>
#include <array>
#include <memory>

#include "common/tessary.h"
#include "platform/serial_port.h"
#include "platform/ventry.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace download {

struct ExchangePolicy {
  // Pauses, in seconds: after a failed read; more before giving up on a
  // silent peer; after a failed check that is tried again; more after a
  // failed check of `slow_command` (the peer is still busy with it).
  double recv_fail_pause = 1.0;
  double silent_give_up_pause = 1.2;
  double check_fail_pause = 0.1;
  int slow_command = -1;
  double slow_command_pause = 0.0;
  // Attempts start while the failures are at most this many.
  int max_err_count = 4;
  // Failed reads without a byte of the reply head that end the exchange.
  int silent_limit = 3;
  // Refusal codes that are sent again; any other refusal ends the exchange.
  std::array<int64_t, 3> retried_nacks{tessary::CrcCheckError, tessary::CommandIDError,
                                               tessary::LenCrcCheckError};
  // The line that ends on silence ("%d": the count), and whether the failed
  // read's own line is written before it.
  const char* silent_give_up_line = "MsgProcess: RecvRsp RspNoCount %d, return ";
  bool read_fail_line_on_give_up = false;
  int nack = 1;
};

// The records of one exchange and the parts of a round both protocols do
// alike; a protocol's round derives from it and adds or hides the rest.
template <class Cmd, class Rsp, class Info>
class RoundRecords {
 public:
  RoundRecords(platform::SerialPort& ser, Cmd& cmd, Rsp& rsp, Info& info, ventry::Channel& ch)
      : ser_(ser), cmd_(cmd), rsp_(rsp), info_(info), ch_(ch) {}

  void prepare(int err_count) {
    rsp_.Reset();
    ser_.flushInput();
    cmd_.ErrCount = err_count;
  }
  int64_t refusal() const { return 0; }
  int64_t read() { return rsp_.RecvRsp(ser_, cmd_); }
  int readfixlen() const { return rsp_.readfixlen; }
  int64_t check() { return rsp_.CheckRsp(cmd_); }
  uint32_t nack_code() const { return rsp_.NackErrorCode; }
  int other_pair_reply(int64_t) const { return -1; }
  int command() const { return cmd_.Command; }
  int64_t finish(int64_t ret) const { return ret; }
  void dump_fix() { cmd_.DumpFix(); }

 protected:
  platform::SerialPort& ser_;
  Cmd& cmd_;
  Rsp& rsp_;
  Info& info_;
  ventry::Channel& ch_;
};

template <class Round>
int64_t RunExchange(const ExchangePolicy& p, Round& r, ventry::Channel& ch, bool trace) {
  using support::py::fmt;
  if (trace) {
    ch.log("MsgProcess Start      \t\t\t******");
    r.dump_fix();
    ch.log("MsgProcess Sending  \t\t\t******");
  }
  int err_count = 0, silent = 0;
  int64_t ret = 0;
  while (true) {
    ret = 0;
    if (err_count > p.max_err_count) {
      ret = tessary::MsgMaxCntErr;
      ch.logError(fmt("MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=%d ", ret, p.max_err_count));
      break;
    }
    r.prepare(err_count);
    if ((ret = r.refusal()) != 0) break;
    r.send();
    ret = r.read();
    if (ret != 0) {
      ++err_count;
      support::sleep_s(p.recv_fail_pause);
      const bool give_up = r.readfixlen() == 0 && ++silent >= p.silent_limit;
      if (!give_up || p.read_fail_line_on_give_up) ch.logError(fmt("MsgProcess: RecvRsp Ret=0x%x", ret));
      if (give_up) {
        ch.logError(fmt(p.silent_give_up_line, silent));
        support::sleep_s(p.silent_give_up_pause);
        break;
      }
      continue;
    }
    ret = r.check();
    if (const int other = r.other_pair_reply(ret); other >= 0) {
      if (other == 1) {
        ch.log("MsgProcess: CheckRsp Receive LPC Done Rsp");
        ret = 0;
        break;
      }
      ++err_count;
      ch.logError(fmt("MsgProcess: CheckRsp Ret=0x%x", ret));
      continue;
    }
    if (ret != 0) {
      ++err_count;
      const int64_t code = r.nack_code();
      bool retried = ret != p.nack;
      for (int64_t c : p.retried_nacks) retried = retried || code == c;
      if (!retried) {
        ch.logError(fmt("MsgProcess: CheckRsp Ret=0x%x, Errorcdoe = 0x%x", ret, code));
        break;
      }
      ch.logError(fmt("MsgProcess: CheckRsp Ret=0x%x", ret));
      support::sleep_s(p.check_fail_pause);
      if (r.command() == p.slow_command) support::sleep_s(p.slow_command_pause);
      continue;
    }
    ret = r.take();
    break;
  }
  r.advance();
  ret = r.finish(ret);
  if (trace) ch.log("MsgProcess End      \t\t\t******");
  return ret;
}

}  // namespace download
