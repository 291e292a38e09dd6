/*
 * Probes for the boot ROM first and for the running agent once that phase runs out. Detection
 * leaves stat_ alone; the clear and mark calls change it.
 */
#include "platform/harlock.h"

#include <chrono>

namespace platform {

HarlockLine::~HarlockLine() = default;

HarlockMgr::HarlockMgr(HarlockLine& line) : line_(line) {}

void HarlockMgr::BootDetClearStat() { stat_ = DetIdleStat; }

void HarlockMgr::BootDetMarkStat(int64_t stat) { stat_ = stat; }

// Probes until one answers or the phase's time has passed (at least once).
bool HarlockMgr::probe_phase(SerialPort& ser, bool agent, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The clock is read between probes, so one begun 5.9 s into a 6 s phase still finishes and can
  // overrun it.
  do {
    if (line_.HarlockProbe(ser, agent)) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

int64_t HarlockMgr::BootDetMgrMain(const BootDetPara& para) {
  if (!para.ser) return para.no_answer_code;
  if (probe_phase(*para.ser, false, para.rom_detect_time)) return 0;
  if (probe_phase(*para.ser, true, para.agent_detect_time)) return 1;
  return para.no_answer_code;
}

}  // namespace platform
