/*
 * Drives one serial line: it sets the reset and boot pins, resets the board over those pins or
 * through an outside program, and opens, closes and re-rates the port. The methods find their
 * port, port name and line number through Runtime(), which returns the innermost scope opened for
 * this line on the calling thread, or the object's own runtime when there is none. A reset request
 * is first filtered by `way`, `args.reset` and the board status, then runs a table of pin steps or
 * the program. A successful filtered reset records itself in the board status, which later
 * requests read. Port failures are turned into return codes here, while an interrupted outside
 * program is thrown onward.
 */
#include "flash/lines/line_control.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/tessary.h"
#include "config/paths.h"
#include "flash/lines/line_session.h"
#include "flash/lines/line_log.h"
#include "platform/port_list.h"
#include "support/process.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace torvane {

using support::py::fmt;

namespace {

// How long a reset or boot pin is held before the next step, in seconds.
constexpr double kPinHoldPause = 0.5;
// How long the reset pin stays low in a reset-only pulse, in seconds.
constexpr double kResetPulsePause = 0.1;
// Settling time after an outside reset command has ended, in seconds.
constexpr double kExternResetSettlePause = 0.5;


// The line state that a logic text makes of `val`.
int64_t line_state(const std::string& logic, int64_t val) {
  // The two constants ignore `val`, so a line set to "const0" or "const1" stays at one level
  // through a whole reset sequence. "noreverse" maps 0 to 1 and any other value to 0. Every other
  // text, the empty one included, passes the value through as 0 or 1.
  if (logic == "const0") return 0;
  if (logic == "const1") return 1;
  if (logic == "noreverse") return val ? 0 : 1;
  return val ? 1 : 0;
}

// Atomic because it is shared by every line of the process and may be set while another thread
// starts a program. The value is in milliseconds, so 60000 allows one minute.
std::atomic<int> g_extern_limit_ms{60000};

}  // namespace

// Applies to programs started afterwards: run_extern copies the limit into its options at each
// start, so one already running keeps the limit it began with.
void SetExternResetTimeLimit(int ms) { g_extern_limit_ms = ms; }

LineControl::LineControl(const LineSession& parent) : ModName(parent.ModName), line_(&parent) {}

std::shared_ptr<SerialPort> LineControl::MakeClosedPort(const Configuration& args, int64_t baud) const {
  // The rate is narrowed to int below, so anything outside 1 to INT32_MAX is thrown out first; 0
  // and 2147483648 both raise ValueError. In ConfigAgentBaud that throw becomes a port-open error
  // code.
  if (baud <= 0 || baud > INT32_MAX) throw support::ValueError(fmt("Invalid baud rate: %d", baud));
  auto ser = std::make_shared<SerialPort>();
  ser->set_baudrate(static_cast<int>(baud));
  ser->set_timeout(static_cast<double>(args.msg_waittime));
  // A runtime without a line number marks its port with owner -1.
  ser->set_owner(Runtime().LineId.value_or(-1));
  return ser;
}

std::string LineControl::PortName() const {
  const LineRuntime& rt = Runtime();
  // The port object's name wins once there is one; before that the name noted in the runtime is
  // the only one known.
  return rt.ser ? rt.ser->port() : rt.port;
}

// ---------------- the command's runtime ----------------

namespace {
// Head of this thread's chain of open scopes, innermost first. Being thread-local, a scope opened
// on one thread is not found from another, where Runtime() falls back to the object's own runtime.
thread_local const LineRuntimeScope* t_runtime = nullptr;
}  // namespace

LineRuntimeScope::LineRuntimeScope(const LineSession* line, Args* record)
    : line_(line), record_(record), outer_(t_runtime) {
  // With a record the runtime starts from the record's values and is written back when the scope
  // ends. With a null record it starts from defaults and is written nowhere.
  if (record_) runtime_ = LineRuntime::Of(*record_);
  t_runtime = this;
}

// Starts from a runtime the caller already has, and with no record nothing is written back at the
// end.
LineRuntimeScope::LineRuntimeScope(const LineSession* line, LineRuntime start)
    : line_(line), record_(nullptr), outer_(t_runtime), runtime_(std::move(start)) {
  t_runtime = this;
}

LineRuntimeScope::~LineRuntimeScope() {
  // Puts back the scope that was current at construction, so scopes must end on the thread that
  // opened them and in reverse order. Ending an outer one first would leave the chain pointing at
  // a destroyed scope.
  t_runtime = outer_;
  if (record_) runtime_.AnswerInto(*record_);
}

LineRuntime* LineRuntimeScope::Find(const LineSession* line) {
  // The walk goes outward past scopes of other lines, so nested commands on two lines each find
  // their own runtime, and the nearest scope wins when one line is nested in itself.
  for (const LineRuntimeScope* s = t_runtime; s; s = s->outer_)
    if (s->line_ == line) return &s->runtime_;
  return nullptr;
}

LineRuntime& LineControl::Runtime() const {
  // The reference is good only while the scope that owns it lives; look it up again after a scope
  // has ended rather than keeping it.
  if (LineRuntime* rt = LineRuntimeScope::Find(line_)) return *rt;
  return own_runtime_;
}

// ---------------- board status and pins ----------------

int64_t LineControl::GetBoardStatus() {
  ModLog(ModName)->logDebug(fmt("GetBoardStatus %d", BoardStatusVar));
  return BoardStatusVar;
}

void LineControl::SetBoardStatus(int64_t stat) {
  BoardStatusVar = stat;
  ModLog(ModName)->logDebug(fmt("SetBoardStatus %d", BoardStatusVar));
}

void LineControl::DtrConditionAssign(const Configuration& args, SerialPort& ser, int64_t val) {
  // `val` is a logical value, not the level itself: line_state applies the configured logic first.
  // A value of 0 is what the pin-high setters also pass, so code that assigns 0 before opening or
  // after a reset leaves the pin released.
  ser.setDTR(line_state(args.dtr_logic, val) != 0);
  ModLog(ModName)->log(fmt("DtrConditionAssign  %d", static_cast<int64_t>(ser.dtr())));
}

void LineControl::RtsConditionAssign(const Configuration& args, SerialPort& ser, int64_t val) {
  ser.setRTS(line_state(args.rts_logic, val) != 0);
  ModLog(ModName)->log(fmt("RtsConditionAssign  %d", static_cast<int64_t>(ser.rts())));
}

// The pin level is inverted before the logic text is applied. For reset low, `val` 0 becomes 1,
// which the default logic sends as DTR on and "noreverse" as DTR off; reset high becomes 0 and
// gives the opposite.
void LineControl::SetDTRSignal(const Configuration& args, SerialPort& ser, int64_t val) { DtrConditionAssign(args, ser, !val); }
void LineControl::SetRTSSignal(const Configuration& args, SerialPort& ser, int64_t val) { RtsConditionAssign(args, ser, !val); }
void LineControl::SetRstPinLow(const Configuration& args, SerialPort& ser) { SetDTRSignal(args, ser, 0); }
void LineControl::SetRstPinHigh(const Configuration& args, SerialPort& ser) { SetDTRSignal(args, ser, 1); }
void LineControl::SetBootPinLow(const Configuration& args, SerialPort& ser) { SetRTSSignal(args, ser, 0); }
void LineControl::SetBootPinHigh(const Configuration& args, SerialPort& ser) { SetRTSSignal(args, ser, 1); }

// ---------------- board reset ----------------

void RecordKept::AnswerInto(Args& record) const {
  // Only values the command actually set are copied, so a field left empty here keeps what the
  // record already held.
  if (imgid) record.imgid = *imgid;
  if (burnaddr) record.burnaddr = *burnaddr;
  if (imgtype) record.imgtype = *imgtype;
  if (agskip) record.agskip = *agskip;
  if (reset_detect_mod_stay_opened) record.reset_detect_mod_stay_opened = reset_detect_mod_stay_opened;
  if (sign_rawhd) record.sign_rawhd = sign_rawhd;
  if (headpath) record.headpath = *headpath;
  if (bodypath) record.bodypath = *bodypath;
}

DetectPort DetectPortOf(const args::Request& request, const LineRuntime& runtime) {
  // A value kept by the command outranks the request's, even when it is 0: kept 0 with request 1
  // closes the port. With neither set the port is closed.
  const std::optional<int64_t>& set = runtime.kept.reset_detect_mod_stay_opened;
  return (set ? set : request.reset_detect_mod_stay_opened).value_or(0) != 0 ? DetectPort::StayOpen
                                                                              : DetectPort::Close;
}

int64_t LineControl::ResetBoard(const Args& args, SerialPort& ser, int64_t way) {
  return ResetBoardLeaving(args, ser, way, DetectPortOf(args, Runtime()));
}

int64_t LineControl::ResetBoardLeaving(const Args& args, SerialPort& ser, int64_t way, DetectPort after) {
  // An outside reset program replaces the pin sequence completely, and it applies its own copy of
  // the `way` and `args.reset` rules.
  if (!args.externreset.empty()) return ResetBoardExtern(args, ser, way);
  auto reset_now = [&]() -> int64_t {
    const int64_t ret = force_reset(args, ser, after);
    if (ret != 0) return ret;
    // Count and status change only after the pins were driven without error, so a failed reset is
    // tried again by the next request instead of being taken as done.
    ++ResetsDone;
    SetBoardStatus(BoardStatusReset);
    return 0;
  };
  // `way` 1 resets whatever `args.reset` and the board status say.
  if (way == 1) return reset_now();
  if (args.reset == 0) {
    if (args.skipconnect && *args.skipconnect != 0) {
      ModLog(ModName)->log("ResetBoard skip for straight download");
      return 0;
    }
    // With reset 0 one reset is enough while the status still says so. Once SetBoardStatus has
    // stored another state, the next request drives the pins again.
    if (GetBoardStatus() == BoardStatusReset) return 0;
    return reset_now();
  }
  if (args.reset == 1) return reset_now();
  if (args.reset == 2) ModLog(ModName)->log("ResetBoard skip for straight download");
  return 0;
}

int64_t LineControl::ResetBoardForce(const Args& args, SerialPort& ser) {
  // Goes straight to the pins, past the outside program and all skip rules. ResetsDone and the
  // board status are left as they were.
  return force_reset(args, ser, DetectPortOf(args, Runtime()));
}

int64_t LineControl::force_reset(const Configuration& args, SerialPort& ser, DetectPort after) {
  return args.detect != 0 ? detect_mode_reset(args, ser, after) : ResetBoardExcuteNormalMod(args, ser);
}

int64_t LineControl::reset_open_failed(const Configuration&, const std::exception& e) {
  auto c = ModLog(ModName);
  // Reads the port name from the runtime, so a port object must exist when this is called. Only a
  // SerialException has its text logged, but both kinds give the same return code.
  c->logDebug(fmt("args.ser.port :%s", Runtime().ser->port()));
  if (dynamic_cast<const platform::SerialException*>(&e))
    c->logCritical(fmt("\n A fatal error occurred: %s", std::string(e.what())));
  else
    c->logCritical("\n A fatal error occurred");
  return tessary::ComOpenFailErr;
}

// One pin change and how long it is held before the next, in seconds.
struct ResetPinStep {
  void (LineControl::*set)(const Configuration&, SerialPort&);
  double pause_after;
};

// A reset's pin steps and its log texts (each "%s" the port).
struct ResetPinSequence {
  const char* open_text;
  // Chooses whether the open line is logged before the port is opened, and so appears even when
  // opening fails, or only after it succeeded.
  bool log_before_open;
  std::vector<ResetPinStep> steps;
  bool finish_on_top;  // the finish line goes to the top channel
  const char* finish_text;
  const char* fail_text;
};

namespace {

// Reset and boot pins low, reset released, then boot released: download mode.
const ResetPinSequence kNormalReset{"ResetBoard (Normal Mod):%s",
                                    false,
                                    {{&LineControl::SetRstPinLow, 0},
                                     {&LineControl::SetBootPinLow, kPinHoldPause},
                                     {&LineControl::SetRstPinHigh, kPinHoldPause},
                                     {&LineControl::SetBootPinHigh, 0}},
                                    false,
                                    "ResetBoard(Normal Mod) finish",
                                    "ResetBoard (Normal Mod) fail:%s"};

// A pulse on the reset pin only.
const ResetPinSequence kDetectReset{"ResetBoard(Detect mode):%s",
                                    true,
                                    {{&LineControl::SetRstPinLow, kResetPulsePause}, {&LineControl::SetRstPinHigh, 0}},
                                    true,
                                    "ResetBoard(Reset Pin) finish",
                                    "ResetBoard(Reset Pin) fail:%s"};

}  // namespace

int64_t LineControl::run_reset_sequence(const Configuration& args, SerialPort& ser, const ResetPinSequence& seq) {
  SerialPort& port = *Runtime().ser;
  try {
    // Both pins are given their released value before the port opens, so that opening does not
    // start from levels left by an earlier step.
    DtrConditionAssign(args, port, 0);
    RtsConditionAssign(args, port, 0);
    if (seq.log_before_open) LogSerOpen(args, fmt(seq.open_text, port.port()));
    if (!port.is_open()) port.open();
    if (!seq.log_before_open) LogSerOpen(args, fmt(seq.open_text, port.port()));
  } catch (const std::exception& e) {
    return reset_open_failed(args, e);
  }
  // Needs the port open or just opened, and comes before the pin steps so that `ser` carries its
  // flag while they run. A non-zero result ends the reset before any step.
  const int64_t vcom = UpdateRomVComFlag(args, ser);
  if (vcom != 0) return vcom;
  try {
    // The normal table takes one second: both pins low, 0.5 s, reset high, 0.5 s, boot high. Boot
    // is thus still low when reset is released. The detect table holds reset low for 0.1 s and
    // never moves boot.
    for (const ResetPinStep& step : seq.steps) {
      (this->*step.set)(args, ser);
      if (step.pause_after > 0) support::sleep_s(step.pause_after);
    }
    // Drops input that arrived during the reset, so the next reader does not take it for an answer
    // to its own command.
    port.flushInput();
    port.flush();
    ModLog(seq.finish_on_top ? std::string(TopModName) : ModName)->log(seq.finish_text);
  } catch (const std::exception&) {
    // A failure in the middle of the steps closes the port, so the next attempt opens it anew, and
    // is reported with the same code as a failed open.
    port.close();
    LogSerClose(args, fmt(seq.fail_text, port.port()));
    return tessary::ComOpenFailErr;
  }
  return 0;
}

// The port stays open for the command: reopened by name it could reach
// another board.
int64_t LineControl::ResetBoardExcuteNormalMod(const Configuration& args, SerialPort& ser) {
  if (const int64_t ret = run_reset_sequence(args, ser, kNormalReset); ret != 0) return ret;
  SerialPort& port = *Runtime().ser;
  DtrConditionAssign(args, port, 0);
  RtsConditionAssign(args, port, 0);
  return 0;
}

int64_t LineControl::ResetBoardExcuteDetectMod(const Args& args, SerialPort& ser) {
  return detect_mode_reset(args, ser, DetectPortOf(args, Runtime()));
}

int64_t LineControl::detect_mode_reset(const Configuration& args, SerialPort& ser, DetectPort after) {
  if (const int64_t ret = run_reset_sequence(args, ser, kDetectReset); ret != 0) return ret;
  SerialPort& port = *Runtime().ser;
  // Staying open lets a following OpenSer use the same descriptor, since it opens only a closed
  // port. In the other case the port object remains in the runtime and can be opened again.
  if (after == DetectPort::StayOpen) {
    ModLog(ModName)->log(fmt("ResetBoard(Detect mode) finish,ser stay open:%s", port.port()));
  } else {
    port.close();
    LogSerClose(args, fmt("ResetBoard(Detect mode) finish:%s", port.port()));
  }
  DtrConditionAssign(args, port, 0);
  RtsConditionAssign(args, port, 0);
  return 0;
}

int64_t LineControl::run_extern(const Configuration&, const std::string& cmdtext, const std::vector<std::string>& argv) {
  support::ProcessOptions opt;
  opt.timeout_ms = g_extern_limit_ms;
  const support::ProcessResult r = support::run_process(argv, opt);
  auto c = ModLog(ModName);
  if (r.end == support::ProcessEnd::Stopped) {
    // The call stops (the host's interruption, or its end): so does the line.
    c->logError(fmt("ResetBoardExtern stopped, the program ended: %s", cmdtext));
    // Thrown rather than returned, so no caller can mistake the interruption for a failed reset
    // and go on; the settling pause is skipped too.
    throw platform::LineInterrupted();
  }
  support::sleep_s(kExternResetSettlePause);
  // Only the program's own exit status is its answer; any other end, one
  // that could not be read included, is a failure.
  int64_t code = tessary::UnknownExceptError;
  // An exit status of 3 is returned as 3, while a program ended by the time limit leaves
  // UnknownExceptError in place.
  if (r.end == support::ProcessEnd::Exited) {
    code = r.value;
  } else {
    c->logError(fmt("ResetBoardExtern %s: %s", support::describe(r), cmdtext));
  }
  if (code != 0) {
    c->logError(fmt("ResetBoardExtern failed, ret = %d", code));
    return code;
  }
  c->log("ResetBoardExtern finish");
  ++ResetsDone;
  SetBoardStatus(BoardStatusReset);
  return 0;
}

int64_t LineControl::ResetBoardExtern(const Args& args, SerialPort&, int64_t way) {
  auto c = ModLog(ModName);
  // The word "dummy" reports success without running anything, and leaves the count and board
  // status untouched.
  if (args.externreset == "dummy") {
    c->log("ResetBoardExtern skip");
    return 0;
  }
  // The whole `externreset` text is the program name, so it cannot carry arguments of its own. A
  // typical list is the program, "--portnum", "/dev/ttyACM0", then "--cfgfile" and its path if a
  // top config file is set.
  std::vector<std::string> argv{args.externreset, "--portnum", Runtime().ser->port()};
  const auto cfg = quillet::GetTopCfgFile();
  if (cfg && !cfg->empty()) {
    argv.push_back("--cfgfile");
    argv.push_back(*cfg);
  }
  // This joined text is for the logs only; the program gets the list, so a path with a space
  // remains one argument.
  std::string cmdtext = argv[0];
  for (size_t i = 1; i < argv.size(); ++i) cmdtext += " " + argv[i];
  if (way == 1) {
    c->log("ResetBoardExtern start");
    c->log(fmt("ResetBoardExtern:%s ", cmdtext));
    return run_extern(args, cmdtext, argv);
  }
  if (args.reset == 0) {
    if (args.skipconnect && *args.skipconnect != 0) {
      c->log("ResetBoard skip for straight download");
      return 0;
    }
    if (GetBoardStatus() == BoardStatusReset) return 0;
  }
  // Reset 1 resets at every command, as on the control lines: a board put in
  // the line's place is not taken for the agent that ran before.
  if (args.reset == 0 || args.reset == 1) {
    c->log("ResetBoardExtern start");
    c->logDebug(fmt("%s ", cmdtext));
    return run_extern(args, cmdtext, argv);
  }
  c->log("ResetBoardExtern skip for straight download");
  return 0;
}

// ---------------- port handling ----------------

// A port the command's reset left open is kept.
int64_t LineControl::OpenSer(const Configuration& args) {
  try {
    // The runtime must already hold a port object here. Pin values are assigned before the open
    // for the same reason as in a reset sequence.
    DtrConditionAssign(args, *Runtime().ser, 0);
    RtsConditionAssign(args, *Runtime().ser, 0);
    LogSerOpen(args, fmt("LCtl:%s", Runtime().ser->port()));
    if (!Runtime().ser->is_open()) Runtime().ser->open();
    // Runs for a port kept open as well, so input left from the reset is not read by the command.
    Runtime().ser->flushInput();
    Runtime().ser->flush();
    return UpdateRomVComFlag(args, *Runtime().ser);
  } catch (const std::exception& e) {
    return reset_open_failed(args, e);
  }
}

void LineControl::CloseSer(const Configuration& args) {
  // A command that never built its port has nothing to close.
  if (!Runtime().ser) {
    ModLog(ModName)->log("CloseSer except ser not valid");
    return;
  }
  try {
    Runtime().ser->close();
  } catch (const std::exception&) {
    ModLog(ModName)->log(fmt("CloseSer except %s", Runtime().ser->port()));
  }
  LogSerClose(args, fmt("LCtl:%s", Runtime().ser->port()));
}

// The rate changes on the descriptor the command opened: a reopen by name
// could reach another board. A port that is closed is opened again, on the
// device the command opened first or not at all.
std::optional<int64_t> LineControl::ConfigAgentBaud(const Configuration& args) {
  // An empty result means no rate change was asked for, which a caller can tell from 0, a change
  // that worked.
  if (args.agbaud == 0) return std::nullopt;
  try {
    ReplacePort(args, args.agbaud);
    ModLog(ModName)->log(fmt("agbaud: %d", args.agbaud));
    // The port object is new even when it took over an open descriptor, so the flag has to be
    // copied onto it in both branches.
    if (Runtime().ser->is_open()) return UpdateRomVComFlag(args, *Runtime().ser);
    LogSerOpen(args, fmt("ConfigAgentBaud:%s", Runtime().ser->port()));
    Runtime().ser->open();
    return UpdateRomVComFlag(args, *Runtime().ser);
  } catch (const std::exception& e) {
    return reset_open_failed(args, e);
  }
}

void LineControl::ReplacePort(const Configuration& args, int64_t baud) {
  // Built before the runtime is touched: a bad rate throws here and the command keeps its present
  // port.
  auto port = MakeClosedPort(args, baud);
  port->set_port(Runtime().port);
  DtrConditionAssign(args, *port, 0);
  RtsConditionAssign(args, *port, 0);
  std::shared_ptr<SerialPort> old = std::move(Runtime().ser);
  // The new port is in the runtime before the takeover, so error handling still finds a port name
  // if that throws. `old` keeps the earlier object alive until the takeover ends; a SerialPort
  // reference taken before this call no longer names the runtime's port.
  Runtime().ser = port;
  if (old) port->take_over(*old);
}

const args::LinePara* LineControl::LineEntry(const Args& args) {
  const std::optional<int64_t> id = Runtime().LineId;
  // Both failures, no line number and no entry for it, are logged here and give null, so callers
  // need only test the pointer.
  if (!id) {
    ModLog(ModName)->logError("the command names no line");
    return nullptr;
  }
  const args::LinePara* line = args.lineconfig.Line(*id);
  if (!line)
    ModLog(ModName)->logError(fmt("line %d has no port: section [config] has %d line_N_com entries, no line_%d_com (port %s)",
                                  *id, static_cast<int64_t>(args.lineconfig.tLineList.size()), *id,
                                  args.cli_flag == 1 && args.cli_port ? *args.cli_port : "none"));
  return line;
}

bool LineControl::NameLinePort(const Args& args) {
  const args::LinePara* line = LineEntry(args);
  if (!line) return false;
  // The name is kept in two places that must agree: the port object opens by its own, while
  // ReplacePort and UpdateRomVComFlag read the runtime's.
  Runtime().port = line->port;
  if (Runtime().ser) Runtime().ser->set_port(line->port);
  return true;
}

void LineControl::ReCfgPortByCli(const Request& args) {
  // The command-line port counts only when the flag is present and exactly 1; otherwise the
  // configured port stays.
  if (!args.cli_flag || *args.cli_flag != 1) return;
  if (Runtime().ser && args.cli_port) {
    // An empty name is ignored without an error, whereas a missing name or port object reaches the
    // error line at the end.
    if (args.cli_port->empty()) return;
    if (*args.cli_port != Runtime().port) {
      Runtime().ser->set_port(*args.cli_port);
      Runtime().port = *args.cli_port;
      ModLog(ModName)->logDebug(fmt("ReCfgPortByCli args.ser.port :%s", Runtime().ser->port()));
    }
    return;
  }
  ModLog(ModName)->logError("ReCfgPortByCli error, ser not valid ");
}

void LineControl::ReCfgSndAssPortByCli(const Request& args, SerialPort* ass) {
  if (!args.cli_flag || *args.cli_flag != 1) return;
  // Same rules as ReCfgPortByCli, but the name is compared with and stored in the given port
  // alone; the runtime is not changed.
  if (ass && args.snd_ass_cli_port) {
    if (args.snd_ass_cli_port->empty()) return;
    if (*args.snd_ass_cli_port != ass->port()) {
      ass->set_port(*args.snd_ass_cli_port);
      ModLog(ModName)->logDebug(fmt("ReCfgSndAssPortByCli args.snd_ass_ser.port :%s", ass->port()));
    }
    return;
  }
  ModLog(ModName)->logError("ReCfgSndAssPortByCli error, ser not valid ");
}

void LineControl::LogSerOpen(const Configuration& args, const std::string& msgstr) {
  try {
    // Only the lowest bit of `trc_ser_int` turns this trace on: 1 and 3 log, 0 and 2 do not.
    if ((args.trc_ser_int & 1) == 1) ModLog(ModName)->log("SerOpen->" + msgstr);
  } catch (const std::exception&) {
    ModLog(ModName)->log("LogSerOpen except");
  }
}

void LineControl::LogSerClose(const Configuration& args, const std::string& msgstr) {
  try {
    if ((args.trc_ser_int & 1) == 1) ModLog(ModName)->log("SerClose->" + msgstr);
  } catch (const std::exception&) {
    ModLog(ModName)->log("LogSerClose except");
  }
}

int64_t LineControl::UpdateRomVComFlag(const Configuration&, SerialPort& ser) {
  auto c = ModLog(ModName);
  std::optional<int64_t>& decided = Runtime().rom_vcom_flag;
  // Decided once per runtime. Later calls only copy the answer onto the port they are given, which
  // a port made by ReplacePort needs, and no longer look at the device.
  if (decided) {
    ser.rom_vcom_flag = static_cast<int>(*decided);
    return 0;
  }
  const std::string& port = Runtime().port;
  // Other port names succeed with nothing decided and the port's flag unchanged.
  if (port.find("ttyACM") == std::string::npos) return 0;
  std::optional<uint16_t> vid;
  try {
    // The device name as given: no pattern expansion of host input.
    struct stat st {};
    // Checked before the vendor lookup so that a missing device is an error, not a "no". Both
    // error returns leave the flag undecided, and the next call looks again.
    if (::stat(port.c_str(), &st) != 0) {
      c->log("UpdateRomVComFlag info dev not exist []");
      return tessary::ParameterError;
    }
    vid = platform::UsbVendorIdOfTty(port);
  } catch (const std::exception&) {
    c->log("UpdateRomVComFlag info dev info except");
    return tessary::ParameterError;
  }
  // A device whose vendor ID cannot be told counts as no match, so 0 is stored and kept for the
  // rest of the runtime.
  const bool rom = vid && (*vid == EmbedUsbVid || *vid == RomVComAltUsbVid);
  decided = rom ? 1 : 0;
  ser.rom_vcom_flag = static_cast<int>(*decided);
  c->log(rom ? "UpdateRomVComFlag valid" : "UpdateRomVComFlag invalid");
  return 0;
}

}  // namespace torvane
