#pragma once
// Boot detection for one line: finds out whether the board waits in its boot
// ROM's download mode or runs the agent already, by probing the two preamble
// exchanges on the line's open port. The line supplies the probes; this
// manager runs them for the configured detection time and keeps the
// detection state that the host polls.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace platform {

// What the detection manager asks of the line that owns it.
class HarlockLine {
 public:
  virtual ~HarlockLine();
  virtual std::string HarlockModName() const = 0;
  // One preamble exchange on `ser`: true when the boot ROM (`agent` false) or
  // the running agent (`agent` true) answered it.
  virtual bool HarlockProbe(SerialPort& ser, bool agent) = 0;
};

// One detection: the open port, how long each probe phase may take, and
// the result code of a board that answers neither preamble.
struct BootDetPara {
  std::shared_ptr<SerialPort> ser;
  double rom_detect_time = 6.0;
  double agent_detect_time = 1.0;
  int64_t no_answer_code = 0;
};

class HarlockMgr {
 public:
  // Detection states: an attempt index (0, 1, ...) while an attempt runs,
  // or one of these.
  static constexpr int64_t DetIdleStat = -1;
  static constexpr int64_t DetSuccessStat = -2;
  static constexpr int64_t DetFailStat = -3;

  explicit HarlockMgr(HarlockLine& line);

  void BootDetClearStat();
  void BootDetMarkStat(int64_t stat);
  int64_t BootDetGetStat() const { return stat_; }
  // 0: download mode found; 1: the agent runs; otherwise `no_answer_code`
  // (a code greater than 1).
  int64_t BootDetMgrMain(const BootDetPara& para);

  const int64_t tDetSuccessStat = DetSuccessStat;
  const int64_t tDetFailStat = DetFailStat;

 private:
  bool probe_phase(SerialPort& ser, bool agent, double seconds);

  HarlockLine& line_;
  std::atomic<int64_t> stat_{DetIdleStat};
};

}  // namespace platform
