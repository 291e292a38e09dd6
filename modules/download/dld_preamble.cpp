// The preamble synchronisation that opens every download.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "download/download_const.h"
#include "download/dld_bytes.h"
#include "support/pytext.h"

namespace download {

using support::Bytes;
using support::py::fmt;
using detail::word_bytes;
using detail::TimeoutGuard;

void SendPreamble(platform::SerialPort& ser, const Bytes& word) {
  ser.write(word);
  ser.write(word);
}

bool PreambleEcho(platform::SerialPort& ser, uint32_t word, double timeout) {
  TimeoutGuard guard(ser);
  ser.set_timeout(timeout);
  const Bytes w = word_bytes(word);
  // Drops bytes left from earlier traffic, which would otherwise be read as the reply.
  ser.flushInput();
  SendPreamble(ser, w);
  // A read cut short by the time-out yields fewer than 4 bytes, compares unequal and so counts as
  // no echo.
  return ser.read_next(4) == w;
}

// Sends the preamble until the peer echoes it, a global reset arrives or the tries run out. Only
// the echo returns 0.
int64_t DLDManage::PreambleExchange(platform::SerialPort& ser, bool full) {
  auto c = ch();
  auto& T = Trace();
  // The test below is counter > limit, so there is one more round than the limit: 6 allows 7
  // sends, with counter 0 to 6, or about 3.5 seconds of silence at 0.5 seconds a read.
  const int64_t limit = full ? max_preamble_cnt : 6;
  const std::string pre = full ? "" : "DLDPreSync ";
  int64_t counter = 0, result = 0;
  if (T.TracePreambleDisable == 0) trace(ModName, pre + "Preamble Send");
  // Only the full variant at step 0 talks to the boot ROM and uses its word; every other case,
  // DLDPreSync included, uses the agent's word.
  const bool rom_step = full && ser.step == 0;
  uint32_t word = AgentPreambleWord;
  if (rom_step) {
    ClrStep0BrPreamGlbRstBrk();
    word = BromPreambleWord;
  }
  ser.flush();
  TimeoutGuard guard(ser);
  ser.set_timeout(5);
  ser.set_timeout(0.5);
  const Bytes w = word_bytes(word);
  while (true) {
    if (counter > limit) {
      result = PreambleNoRspErr;
      break;
    }
    SendPreamble(ser, w);
    if (T.TraceSendData) {
      TraceTime(ModName);
      if (full) {
        Bytes both = w;
        both.insert(both.end(), w.begin(), w.end());
        c->log(support::to_hex(both));
      }
    }
    Bytes got = ser.read_next(4);
    // A short reply is dropped and costs one try, just like silence.
    if (got.size() < 4) {
      if (full) {
        size_t ow = ser.out_waiting();
        if (ow > 0) c->logError(fmt("Preamble out_waiting %d bytes ", ow));
        c->log(fmt("Preamble Received Rsp ,  Len %d <4  ", got.size()));
      }
      ++counter;
      continue;
    }
    if (T.TracePreambleDisable == 0) trace(ModName, pre + "Preamble Received Rsp");
    // Tested before the echo comparison because a reset ends the attempt without a retry. At the
    // boot-ROM step it also raises the flag that lets a caller tell this break from others.
    if (IsGlobalReset(ModName, got) == 1) {
      c->logError(full ? "Peamble Sync break" : "DLDPreSync break");
      result = tessary::DownloadBreakError;
      if (rom_step) {
        SetStep0BrPreamGlbRstBrk();
        c->logWarn("SetStep0BrPreamGlbRstBrk");
      }
      break;
    }
    if (got == w) {
      if (T.TraceRspData) {
        TraceTime(ModName);
        c->log(full ? "Peamble Sync Success" : "DLDPreSync Sync Success");
        c->log(support::to_hex(got));
      }
      break;
    }
    c->logError(fmt("%sPreamble Received Rsp err:%s ", pre, support::to_hex(got)));
    // After four wrong bytes both variants count the try and flush, so that leftover input does
    // not shift the next 4-byte read.
    if (full) {
      ser.flush();
      ser.flushInput();
      ++counter;
    } else {
      ++counter;
      ser.flush();
      ser.flushInput();
    }
  }
  return result;
}

int64_t DLDManage::DLDIdleProcess(platform::SerialPort& ser) { return PreambleExchange(ser, true); }
int64_t DLDManage::DLDPreSync(platform::SerialPort& ser) { return PreambleExchange(ser, false); }

}  // namespace download
