// Resets into download mode: the AT command on the line's own port and the
// assist command on the assist second port. The answers are kept raw.
#include <chrono>
#include <thread>

#include "common/tessary.h"
#include "flash/connect/line_connector.h"
#include "flash/lines/line_log.h"
#include "support/errors.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace torvane {

using support::py::fmt;

namespace {

// Time the board gets to answer a reset command before its answer is read, in seconds.
constexpr double kResetCmdAnswerPause = 0.5;
// Short gap after a port is closed before it or its neighbour is opened again, in seconds.
constexpr double kPortReopenPause = 0.001;


Bytes utf8_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The record's port, which a host may leave unset: refused as the host's
// own code would be on a None port.
SerialPort& port_of(const std::shared_ptr<SerialPort>& ser) {
  if (!ser) throw support::AttributeError("'NoneType' object has no attribute 'port'");
  return *ser;
}

// Everything waiting on `ser`, logged with the caller's texts.
Bytes take_waiting(SerialPort& ser, const std::shared_ptr<ventry::Channel>& c, const char* count_text,
                   const char* str_text) {
  Bytes got;
  const size_t n = ser.in_waiting();
  if (n > 0) {
    c->log(fmt(count_text, static_cast<int64_t>(n)));
    // The count is asked for again, so bytes that arrive after the first look are read too and the
    // result may be longer than the logged number. With nothing waiting no read is made, so the
    // call does not block for an answer.
    got = ser.read(ser.in_waiting());
    c->log(fmt(str_text, support::py::repr_bytes(got)));
  }
  return got;
}

}  // namespace

// ---------------- AT-command reset ----------------

int64_t LineConnector::BootDetATResetSel(const args::Configuration& args) {
  // Runs the AT reset for detect 1 or 2 by closing the line's port, reopening it at the AT baud,
  // sending the command, and then restoring the port at its working baud. Other detect values
  // return 0 with the port untouched.
  auto c = ch();
  // An unset answer means no check took place, while empty bytes, set by BootATResetResponseCheck,
  // mean the check ran and the board said nothing.
  line_.SetATResetRspStr(std::nullopt);
  if (args.detect != 1 && args.detect != 2) return 0;
  if (args.atreset.empty()) {
    c->log("BootSyncDetATReset args.atreset empty, cancel atreset");
    return 0;
  }
  tLineControl.CloseSer(args);
  const int64_t opened = BootATResetCfgBaudOpen(args);
  if (opened != 0) {
    // The failed attempt left a port object at the AT baud; this puts back one at the working
    // baud, or 115200 if none is given, but does not open it.
    tLineControl.ReplacePort(args, args.baud.value_or(115200));
    return opened;
  }
  try {
    line_.Runtime().ser->flush();
    // Drops input that was already waiting, so that old output is not taken for the board's
    // answer.
    line_.Runtime().ser->flushInput();
    const Bytes cmd = utf8_bytes(args.atreset);
    c->log(fmt("%s", support::py::repr_bytes(cmd)));
    line_.Runtime().ser->write(cmd);
    // take_waiting reads only what has already arrived, so the pause has to come before the check.
    support::sleep_s(kResetCmdAnswerPause);
    BootATResetResponseCheck(args);
    line_.Runtime().ser->flush();
  } catch (const std::exception&) {
    // A failed exchange does not end the flow by itself: unless closing fails, the port is still
    // restored and the result is that of OpenSer.
    c->logCritical("\n ATReset except");
    const int64_t closed = BootATResetCfgBaudClose(args);
    if (closed != 0) return closed;
  }
  const int64_t closed = BootATResetCfgBaudClose(args);
  if (closed != 0) return closed;
  support::sleep_s(kPortReopenPause);
  // The AT session used its own port object, so a new one at the working baud is needed before the
  // line can go on.
  tLineControl.ReplacePort(args, args.baud.value_or(115200));
  const int64_t ret = tLineControl.OpenSer(args);
  c->log("ATReset finish");
  return ret;
}

int64_t LineConnector::BootATResetCfgBaudOpen(const args::Configuration& args) {
  auto c = ch();
  try {
    tLineControl.ReplacePort(args, args.atbaud);
    c->log(fmt("ATResetOpen:baud  %d", args.atbaud));
    line_.LogSerOpen(args, fmt("ATResetOpen :%s", line_.Runtime().ser->port()));
    line_.Runtime().ser->open();
    // A non-zero code from here is returned as it is; only exceptions become ComOpenFailErr.
    const int64_t ret = line_.UpdateRomVComFlag(args, *line_.Runtime().ser);
    return ret != 0 ? ret : 0;
  } catch (const platform::SerialException& e) {
    c->logDebug(fmt("args.ser.port :%s", line_.Runtime().ser->port()));
    c->logCritical(fmt("\n ATResetOpen:A fatal error occurred: %s", std::string(e.what())));
  } catch (const std::exception&) {
    c->logCritical("\n ATResetOpen:A fatal error occurred");
  }
  return tessary::ComOpenFailErr;
}

void LineConnector::BootATResetResponseCheck(const args::Configuration&) {
  // Set before the read, so the answer counts as checked but empty even if the read throws.
  line_.SetATResetRspStr(Bytes());
  ch()->log("AT Reset Response check");
  Bytes got = take_waiting(port_of(line_.Runtime().ser), ch(), "AT Reset Response %d bytes ", "AT Reset Response  str %s ");
  if (!got.empty()) line_.SetATResetRspStr(std::move(got));
}

int64_t LineConnector::BootATResetCfgBaudClose(const args::Configuration& args) {
  auto c = ch();
  // Taken outside the try, so a missing port leaves as an AttributeError and is not turned into
  // ComOpenFailErr.
  SerialPort& ser = port_of(line_.Runtime().ser);
  try {
    ser.close();
    line_.LogSerClose(args, fmt("ATResetClose :%s", ser.port()));
    return 0;
  } catch (const platform::SerialException& e) {
    c->logDebug(fmt("args.ser.port :%s", line_.Runtime().ser->port()));
    c->logCritical(fmt("\n ATResetClose:A fatal error occurred: %s", std::string(e.what())));
  } catch (const std::exception&) {
    c->logDebug(fmt("args.ser.port :%s", line_.Runtime().ser->port()));
    c->logCritical("\n ATResetClose:A fatal error occurred");
  }
  return tessary::ComOpenFailErr;
}

// ---------------- assist second-port reset ----------------

int64_t LineConnector::BootAssSndPortProc(const Args& args) {
  // Sends the assist command for detect 0 only, the values 1 and 2 belonging to the AT reset. The
  // line's own port is not used; the board is reached through the second port, which is opened and
  // closed within this call.
  auto c = ch();
  line_.SetAssSndPortCmdRspStr(std::nullopt);
  if (args.detect != 0) return 0;
  if (!args.tTransPara) throw support::AttributeError("'NoneType' object has no attribute 'GetTrSubAPara'");
  const std::string cmd = args.tTransPara->GetTrSubAPara().GetAssSndPortCmd();
  if (cmd.empty()) {
    c->log("BootAssSndPortProc assist_second_port_cmd empty, cancel");
    // Unlike an empty AT command, which returns 0, an empty assist command is an error.
    return tessary::AssSndComCmdFailErr;
  }
  const int64_t opened = BootAssSndPortCfgOpen(args);
  if (opened != 0) return opened;
  int64_t ret = 0;
  // Safe to dereference only after the open returned 0, because BootAssSndPortCfgOpen reports a
  // missing port as an error.
  SerialPort& ass = *line_.Runtime().snd_ass_ser;
  try {
    ass.flush();
    ass.flushInput();
    const Bytes bytes = utf8_bytes(cmd);
    c->log(fmt("%s", support::py::repr_bytes(bytes)));
    ass.write(bytes);
    support::sleep_s(kResetCmdAnswerPause);
    BootAssSndPortCmdRspCheck(args);
    ass.flush();
  } catch (const std::exception& e) {
    c->logCritical("\n BootAssSndPortCmd except");
    PrintExcept(e);
    // Kept in ret instead of returned at once, so that the port is still closed below.
    ret = tessary::UnknownExceptError;
  }
  ass.close();
  support::sleep_s(kPortReopenPause);
  c->log("BootAssSndPortCmd finish");
  return ret;
}

int64_t LineConnector::BootAssSndPortCfgOpen(const args::Configuration& args) {
  auto c = ch();
  c->log(fmt("BootAssSndPortOpen:baud  %d", args.snd_ass_port_baud.value_or(0)));
  const std::shared_ptr<SerialPort>& ass = line_.Runtime().snd_ass_ser;
  // Copied before the try so the handlers can log a name even when there is no port object.
  const std::string name = ass ? ass->port() : std::string();
  try {
    // Thrown inside the try on purpose of the return code: the handler below turns a missing port
    // into AssSndComOpenFailErr.
    if (!ass) throw support::AttributeError("assist port not built");
    c->log(fmt("BootAssSndPortOpen :%s", name));
    ass->open();
    return 0;
  } catch (const platform::SerialException& e) {
    c->logDebug(fmt("args.snd_ass_ser.port :%s", name));
    c->logCritical(fmt("\n BootAssSndPortOpen:A fatal error occurred: %s", std::string(e.what())));
  } catch (const std::exception&) {
    c->logCritical("\n BootAssSndPortOpen:A fatal error occurred");
  }
  return tessary::AssSndComOpenFailErr;
}

void LineConnector::BootAssSndPortCmdRspCheck(const Request& args) {
  auto c = ch();
  line_.SetAssSndPortCmdRspStr(Bytes());
  c->log("BootAssSndPortCmdRspCheck check");
  Bytes got = take_waiting(port_of(line_.Runtime().snd_ass_ser), c, "BootAssSndPortCmdRspCheck recv %d bytes ",
                           "BootAssSndPortCmdRspCheck  str %s ");
  // Stored by copy, since the same bytes go to the request's record next. An empty answer is
  // stored as well.
  line_.SetAssSndPortCmdRspStr(got);
  try {
    // A missing record is caught just below and only logged; the line already holds the answer, so
    // the reset still counts as done.
    if (!args.tRst2DldInfo) throw support::AttributeError("no tRst2DldInfo");
    args.tRst2DldInfo->SetAssSndPortCmdRspStr(got);
  } catch (const std::exception&) {
    c->log("BootAssSndPortCmdRspCheck  tRst2DldInfo except");
  }
}

}  // namespace torvane
