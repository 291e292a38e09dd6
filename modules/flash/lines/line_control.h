#pragma once
// One line's serial-line control: the DTR/RTS logic that drives the chip's
// reset and boot pins, the board reset (pins or the external reset program),
// port open and close, the agent baud switch and the command-line port
// overrides.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"
#include "config/args_fields.h"
#include "flash/lines/record_kept.h"
#include "platform/serial_port.h"

namespace torvane {

using args::Args;
using args::Request;
using args::Configuration;
using platform::SerialPort;

inline constexpr int64_t BoardStatusNotReset = 0;
inline constexpr int64_t BoardStatusReset = 1;

// The USB ids under which the chip's own virtual serial port enumerates.
inline constexpr int64_t EmbedUsbVid = 0x2ECC;
inline constexpr int64_t EmbedUsbPid = 0x3050;
// The other vendor id accepted as the boot ROM's virtual port.
inline constexpr int64_t RomVComAltUsbVid = 0x05C6;

class LineSession;

struct ResetPinSequence;

// What a line keeps for the command it runs: the ports the command built and
// what it decided of them. A host's record holds a copy of it only where the
// host reads it: the host's call on the line starts from the record's copy
// and answers it when the call ends.
struct LineRuntime {
  // The command's port object: built closed by the connection's first steps,
  // opened by the reset or OpenSer.
  std::shared_ptr<SerialPort> ser;
  // The assist second port, built closed by the reset to download mode.
  std::shared_ptr<SerialPort> snd_ass_ser;
  // Whether the command's port is the boot ROM's USB virtual port (1 or 0;
  // none until decided): decided at the command's first open, given to every
  // port object of the command after it.
  std::optional<int64_t> rom_vcom_flag;
  // The number of the line the command names (none when it names none) and
  // the device it works on: the line's entry, or the command line's port.
  std::optional<int64_t> LineId;
  std::string port;
  // What the record keeps of the command (none of it carried in).
  RecordKept kept;

  // A command's runtime on the line numbered `id`, before anything was built.
  static LineRuntime ForLine(std::optional<int64_t> id) {
    LineRuntime rt;
    rt.LineId = id;
    return rt;
  }
  static LineRuntime Of(const Request& record) {
    return {record.ser, record.snd_ass_ser, record.rom_vcom_flag, record.LineId, record.port, {}};
  }
  void AnswerInto(Args& record) const {
    record.ser = ser;
    record.snd_ass_ser = snd_ass_ser;
    record.rom_vcom_flag = rom_vcom_flag;
    record.LineId = LineId;
    record.port = port;
    kept.AnswerInto(record);
  }
};

// The runtime of one command on `line` for the scope's duration on the
// calling thread: it starts empty, or from the copy a host's `record`
// carries, which it answers when it ends. Scopes nest; only the thread
// running the command sees its runtime.
class LineRuntimeScope {
 public:
  explicit LineRuntimeScope(const LineSession* line, Args* record = nullptr);
  // A command of the dispatcher's: it starts from `start` and answers nothing.
  LineRuntimeScope(const LineSession* line, LineRuntime start);
  ~LineRuntimeScope();
  LineRuntimeScope(const LineRuntimeScope&) = delete;
  LineRuntimeScope& operator=(const LineRuntimeScope&) = delete;
  // The innermost runtime of `line` on this thread; null outside any scope.
  static LineRuntime* Find(const LineSession* line);

 private:
  const LineSession* const line_;
  Args* const record_;
  const LineRuntimeScope* const outer_;
  mutable LineRuntime runtime_;
};

// What a detect-mode reset does with the port after the pulse: closes it, or
// leaves it open for the boot detection.
enum class DetectPort { Close, StayOpen };
// The command's choice (the reset_detect_mod_stay_opened it set, else the
// request's, when non-zero).
DetectPort DetectPortOf(const args::Request& request, const LineRuntime& runtime);

class LineControl {
 public:
  explicit LineControl(const LineSession& parent);
  explicit LineControl(std::string mod_name) : ModName(std::move(mod_name)) {}

  // Board status and pins.
  int64_t GetBoardStatus();
  void SetBoardStatus(int64_t stat);
  void DtrConditionAssign(const Configuration& args, SerialPort& ser, int64_t val);
  void RtsConditionAssign(const Configuration& args, SerialPort& ser, int64_t val);
  void SetDTRSignal(const Configuration& args, SerialPort& ser, int64_t val);
  void SetRTSSignal(const Configuration& args, SerialPort& ser, int64_t val);
  void SetRstPinLow(const Configuration& args, SerialPort& ser);
  void SetRstPinHigh(const Configuration& args, SerialPort& ser);
  void SetBootPinLow(const Configuration& args, SerialPort& ser);
  void SetBootPinHigh(const Configuration& args, SerialPort& ser);

  // Board reset: a detect-mode reset leaves the port as the record's
  // reset_detect_mod_stay_opened says, or (ResetBoardLeaving) as `after` says.
  int64_t ResetBoard(const Args& args, SerialPort& ser, int64_t way);
  int64_t ResetBoardLeaving(const Args& args, SerialPort& ser, int64_t way, DetectPort after);
  int64_t ResetBoardForce(const Args& args, SerialPort& ser);
  int64_t ResetBoardExcuteNormalMod(const Configuration& args, SerialPort& ser);
  int64_t ResetBoardExcuteDetectMod(const Args& args, SerialPort& ser);
  int64_t ResetBoardExtern(const Args& args, SerialPort& ser, int64_t way);

  // The line's entry of the line configuration (the one numbered LineId), or
  // null after logging the line_N_com entry config.ini lacks.
  const args::LinePara* LineEntry(const Args& args);
  // The line's port from its entry into the runtime and its port object;
  // false when the line has no entry.
  bool NameLinePort(const Args& args);

  // Port handling.
  int64_t OpenSer(const Configuration& args);
  void CloseSer(const Configuration& args);
  // No value (nullopt) when no agent baud rate is configured.
  std::optional<int64_t> ConfigAgentBaud(const Configuration& args);
  // The runtime's port object replaced by a closed one at `baud` on its
  // port, which takes over the old one's descriptor and the device it reached.
  void ReplacePort(const Configuration& args, int64_t baud);
  void ReCfgPortByCli(const Request& args);
  // The command's assist port `ass` (none: nothing to change) onto the
  // command line's assist device.
  void ReCfgSndAssPortByCli(const Request& args, SerialPort* ass);
  void LogSerOpen(const Configuration& args, const std::string& msgstr);
  void LogSerClose(const Configuration& args, const std::string& msgstr);
  int64_t UpdateRomVComFlag(const Configuration& args, SerialPort& ser);
  // A closed port object owned by the command's line: `baud`, 8N1, read
  // time-out `msg_waittime`, no device.
  std::shared_ptr<SerialPort> MakeClosedPort(const Configuration& args, int64_t baud) const;
  // The device the command works on: its port object's, else the one it named.
  std::string PortName() const;

  // The line's runtime of the command this thread runs on it; outside any
  // command, the line's own.
  LineRuntime& Runtime() const;
  const LineSession* Line() const { return line_; }

  int64_t BoardStatusVar = BoardStatusNotReset;
  // Resets this line performed (pins or the external program), counted so
  // that a reset of a board already marked reset is seen too.
  int64_t ResetsDone = 0;
  std::string ModName;

 private:
  const LineSession* const line_ = nullptr;
  mutable LineRuntime own_runtime_;
  // Opens the port, runs the sequence's pin steps and leaves the port open; 0
  // or the code the reset ends with.
  int64_t run_reset_sequence(const Configuration& args, SerialPort& ser, const ResetPinSequence& seq);
  int64_t force_reset(const Configuration& args, SerialPort& ser, DetectPort after);
  int64_t detect_mode_reset(const Configuration& args, SerialPort& ser, DetectPort after);
  int64_t reset_open_failed(const Configuration& args, const std::exception& e);
  int64_t run_extern(const Configuration& args, const std::string& cmdtext, const std::vector<std::string>& argv);
};

// The fields of a host's own record that the line control reads (its
// signal logic and reset settings), each read from the record when it
// carries it.
inline constexpr quillet::RequestField kLineControlReads[] = {
    {"dtr_logic", false}, {"rts_logic", false}, {"externreset", false},
    {"detect", false},    {"reset", false},     {"skipconnect", false},
    {"reset_detect_mod_stay_opened", false}};
// The same and the record's port, for the operations on it.
inline constexpr quillet::RequestField kLineControlPortReads[] = {
    {"dtr_logic", false}, {"rts_logic", false}, {"externreset", false},
    {"detect", false},    {"reset", false},     {"skipconnect", false},
    {"reset_detect_mod_stay_opened", false}, {"ser", false}};

// Time limit of the external reset program (killed past it); 60 s unless changed.
void SetExternResetTimeLimit(int ms);

}  // namespace torvane
