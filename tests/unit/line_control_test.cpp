// Line control and port filters: the pin logic, the external reset program,
// the recovery rule, and port listing with its filters on a fixture sysfs tree.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/tessary.h"
#include "flash/burn/flash_operation.h"
#include "flash/connect/port_filter.h"
#include "helpers/log_capture.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

namespace {

namespace fs = std::filesystem;
using torvane::Args;

// An expected level of 1 means the line reads true. The row {"", 1, 0} says that an empty logic
// text inverts the pin: true for low, false for high.
struct PinCase {
  std::string logic;
  int low, high;  // DTR after SetRstPinLow and after SetRstPinHigh
};

TEST(LineControl, PinLogicTexts) {
  torvane::LineControl lc("Thread7");
  // The text must match exactly. "Const0" with a capital and "const0 " with a trailing blank both
  // give the 1, 0 of the empty text instead of a constant 0.
  for (const PinCase& c : std::vector<PinCase>{{"", 1, 0}, {"noreverse", 0, 1}, {"const0", 0, 0},
                                               {"const1", 1, 1}, {"Const0", 1, 0}, {"const0 ", 1, 0}}) {
    Args a;
    // Both lines get the same text, so one expected value serves for DTR, moved by SetRstPinLow,
    // and for RTS, moved by SetBootPinLow.
    a.dtr_logic = a.rts_logic = c.logic;
    platform::SerialPort ser;  // closed: the state waits for the open
    lc.SetRstPinLow(a, ser);
    lc.SetBootPinLow(a, ser);
    EXPECT_EQ(ser.dtr(), c.low == 1) << c.logic;
    EXPECT_EQ(ser.rts(), c.low == 1) << c.logic;
    lc.SetRstPinHigh(a, ser);
    EXPECT_EQ(ser.dtr(), c.high == 1) << c.logic;
  }
}

// Each call overwrites the same reset.sh, so only the newest body can be run. The stream is a
// temporary that closes at the end of its statement; this matters because Linux refuses to execute
// a file still open for writing.
fs::path script(const fs::path& dir, const std::string& body) {
  fs::path p = dir / "reset.sh";
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(LineControl, ExternalResetProgram) {
  const fs::path dir = fs::temp_directory_path() / ("extreset-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The limit is set by a free function, not on a LineControl, so it holds for all the cases
  // below. It has to run out well before the five second sleep does.
  torvane::SetExternResetTimeLimit(500);
  struct Case {
    std::string body;
    // The result is the program's exit code, or UnknownExceptError when the time limit ends it.
    // The skipped case returns 0 just like a successful reset, so only the status tells the two
    // apart.
    int64_t way, reset, result, status;
  } cases[] = {
      {"echo \"$@\" > " + (dir / "argv").string() + "; exit 0", 1, 2, 0, torvane::BoardStatusReset},
      {"exit 3", 1, 0, 3, torvane::BoardStatusNotReset},
      {"sleep 5", 0, 0, tessary::UnknownExceptError, torvane::BoardStatusNotReset},
      {"exit 0", 0, 1, 0, torvane::BoardStatusReset},  // reset 1 runs the program at every command
      {"exit 0", 0, 2, 0, torvane::BoardStatusNotReset},  // reset 2: skipped
  };
  for (const Case& c : cases) {
    torvane::LineControl lc("Thread7");
    Args a;
    a.externreset = script(dir, c.body).string();
    a.reset = c.reset;
    a.ser = std::make_shared<platform::SerialPort>();
    a.ser->set_port("/dev/tty with blank");
    // The scope receives the address of a and is declared after it, so it ends before a is
    // destroyed.
    const torvane::LineRuntimeScope scope(lc.Line(), &a);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lc.ResetBoard(a, *a.ser, c.way), c.result) << c.body;
    EXPECT_EQ(lc.BoardStatusVar, c.status) << c.body;
    // Three seconds lie below the five the script sleeps, which proves the program was not waited
    // out, and still leave room for a slow machine.
    if (c.body == "sleep 5") { EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)); }
  }
  // Only the first case writes argv, so the line read here holds the arguments of that run, with
  // the blanks of the port name kept.
  std::ifstream argv(dir / "argv");
  std::string line;
  std::getline(argv, line);
  EXPECT_EQ(line, "--portnum /dev/tty with blank");
  Args dummy;
  // The text "dummy" yields result 0 but leaves the status at BoardStatusNotReset, so callers
  // cannot take the 0 for a reset that took place.
  dummy.externreset = "dummy";
  torvane::LineControl lc("Thread7");
  EXPECT_EQ(lc.ResetBoard(dummy, *std::make_shared<platform::SerialPort>(), 1), 0);
  EXPECT_EQ(lc.BoardStatusVar, torvane::BoardStatusNotReset);
  fs::remove_all(dir);
}

// A host that ignores SIGCHLD: the program's own answer is still the
// reset's, a refusal included.
TEST(LineControl, ExternalResetWithSigchldIgnored) {
  const fs::path dir = fs::temp_directory_path() / ("extreset-ign-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The limit is raised again because the second case sleeps 0.3 seconds before it refuses, and
  // that refusal must arrive as exit code 3, not as a timeout.
  torvane::SetExternResetTimeLimit(5000);
  // While SIGCHLD is ignored, the kernel reaps children by itself and a plain waitpid fails with
  // ECHILD, which would lose the exit code. The old action is kept because the setting holds for
  // the whole process; the loop uses EXPECT, not ASSERT, so that the restore is reached after a
  // mismatch.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  // A program killed by a signal has no exit code to hand on, so the last case expects
  // UnknownExceptError.
  struct Case {
    const char* body;
    int64_t result, status;
  } cases[] = {
      {"exit 0", 0, torvane::BoardStatusReset},
      {"sleep 0.3; exit 3", 3, torvane::BoardStatusNotReset},
      {"kill -9 $$", tessary::UnknownExceptError, torvane::BoardStatusNotReset},
  };
  for (const Case& c : cases) {
    torvane::LineControl lc("Thread7");
    Args a;
    a.externreset = script(dir, c.body).string();
    a.ser = std::make_shared<platform::SerialPort>();
    a.ser->set_port("/dev/ttyX");
    const torvane::LineRuntimeScope scope(lc.Line(), &a);
    EXPECT_EQ(lc.ResetBoard(a, *a.ser, 1), c.result) << c.body;
    EXPECT_EQ(lc.BoardStatusVar, c.status) << c.body;
  }
  sigaction(SIGCHLD, &old, nullptr);
  fs::remove_all(dir);
}

TEST(FlashOperation, RecoveryRule) {
  torvane::FlashOperation op("Thread8");
  // A set mului_norecovery decides alone and is inverted: 1 gives 0 even with lpc_recover_en at 1.
  // When it is unset, a cli_flag of 0 or 2 gives 1, and a cli_flag of 1 hands the choice to
  // lpc_recover_en.
  struct Case {
    std::optional<int64_t> norecovery, cli_flag;
    int64_t recover_en, result;
  } cases[] = {{1, 1, 1, 0}, {0, std::nullopt, 0, 1}, {std::nullopt, 0, 0, 1}, {std::nullopt, 2, 0, 1},
               {std::nullopt, 1, 1, 1}, {std::nullopt, 1, 0, 0}};
  for (const Case& c : cases) {
    Args a;
    a.mului_norecovery = c.norecovery;
    a.cli_flag = c.cli_flag;
    a.lpc_recover_en = c.recover_en;
    EXPECT_EQ(op.GetLPCTryRecover(a), c.result);
  }
  EXPECT_EQ(op.tLineControl.ModName, "Thread8");
  EXPECT_EQ(op.tBl1SecDldCtx.ModName, "Thread8");
  EXPECT_FALSE(op.GetATResetRspStr());
}

// A fixture sysfs: a USB serial adapter, the chip's own ACM port, a
// platform UART without USB, and a virtual console (not listed).
class PortFixture : public ::testing::Test {
 protected:
  // The two USB ports link at different depths: ttyUSB0 to a directory below its interface,
  // ttyACM0 to the interface itself. The listing must climb from either to the directory holding
  // idVendor. tty1 gets no device link, which is what keeps it out of the list.
  void SetUp() override {
    root = fs::temp_directory_path() / ("sysfs-" + std::to_string(getpid()));
    const fs::path usb = root / "devices/pci0000:00/usb1";
    dev(usb / "1-1", "1a86", "7523", "");
    fs::create_directories(usb / "1-1/1-1:1.0/ttyUSB0");
    link(root / "class/tty/ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0");
    dev(usb / "1-2", "2ecc", "3050", "A1B2");
    fs::create_directories(usb / "1-2/1-2:1.0");
    link(root / "class/tty/ttyACM0", usb / "1-2/1-2:1.0");
    fs::create_directories(root / "devices/platform/serial8250/tty/ttyS0");
    link(root / "class/tty/ttyS0", root / "devices/platform/serial8250");
    fs::create_directories(root / "class/tty/tty1");
    platform::SetSysfsRoot(root.string());
  }
  // The sysfs root is shared by the whole process, so it goes back to /sys before the tree is
  // deleted.
  void TearDown() override {
    platform::SetSysfsRoot("/sys");
    fs::remove_all(root);
  }
  // Ids are written in lower case, while the listing is expected to show them in upper case. With
  // an empty ser no serial file exists, and the hwid then has no SER= part.
  static void dev(const fs::path& p, const std::string& vid, const std::string& pid, const std::string& ser) {
    fs::create_directories(p);
    std::ofstream(p / "idVendor") << vid << "\n";
    std::ofstream(p / "idProduct") << pid << "\n";
    if (!ser.empty()) std::ofstream(p / "serial") << ser << "\n";
  }
  static void link(const fs::path& tty, const fs::path& device) {
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
  }
  fs::path root;
};

TEST_F(PortFixture, ListingAndFilters) {
  const auto ports = platform::ListPorts();
  // An ASSERT, because the lines below index three entries. They come sorted by name: ttyACM0,
  // ttyS0, ttyUSB0.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].hwid, "USB VID:PID=2ECC:3050 SER=A1B2 LOCATION=1-2:1.0");
  EXPECT_EQ(ports[1].device, "/dev/ttyS0");
  EXPECT_EQ(ports[1].hwid, "n/a");
  EXPECT_EQ(ports[2].hwid, "USB VID:PID=1A86:7523 LOCATION=1-1:1.0");
  EXPECT_EQ(platform::UsbVendorIdOfTty("/dev/ttyACM0"), 0x2ECC);
  EXPECT_FALSE(platform::UsbVendorIdOfTty("/dev/ttyS0"));

  const std::string emb = ports[0].hwid, ext = ports[2].hwid, uart = ports[1].hwid;
  const std::vector<std::string> expl{"SER=ZZ", "1A86"};
  args::USBHwidClass own("2ECC", "3050"), lower("2ecc", "3050");
  struct Case {
    // The flags are bits: 1 takes the chip's own USB port, 2 takes other ports, 4 takes a hwid
    // containing an entry of the list. With 0, or with 4 and an empty list, nothing is taken.
    int64_t flags;
    std::vector<std::string> list;
    std::string hwid;
    int64_t checked, custom;  // CheckComFiltered; ChkComCustFilteredLists with the own id pair
  } cases[] = {
      {1, {}, emb, 1, 1}, {2, {}, emb, 0, 0}, {1, {}, ext, 0, 0}, {2, {}, ext, 1, 1}, {0, {}, emb, 0, 0},
      {3, {}, uart, 1, 1}, {4, {}, ext, 0, 0}, {4, expl, ext, 1, 1}, {4, expl, emb, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(torvane::CheckComFiltered(c.hwid, c.flags, c.list), c.checked) << c.flags << " " << c.hwid;
    EXPECT_EQ(torvane::ChkComCustFilteredLists(c.hwid, c.flags, c.list, {own}), c.custom) << c.flags << " " << c.hwid;
  }
  // the id pairs decide alone, as written: lower case does not match
  EXPECT_EQ(torvane::ChkComCustFilteredLists(emb, 1, {}, {lower}), 0);
  // As the pair does not match, the chip's port counts as a foreign one, and flag 2 takes it.
  EXPECT_EQ(torvane::ChkComCustFilteredLists(emb, 2, {}, {lower}), 1);
  // Entries are tried in order and an empty one throws when reached. With "1A86" in front, the
  // match ends the search before the empty entry.
  EXPECT_THROW(torvane::IsExplicitCom(ext, {"", "1A86"}), support::ValueError);
  EXPECT_EQ(torvane::IsExplicitCom(ext, {"1A86", ""}), 1);

  Args a;
  EXPECT_EQ(torvane::GetComFilterFlags(a), 0);
  a.filter_externcom = 1;
  a.filter_explicitcom_list = {"x"};
  // 6 is the external bit 2 plus the explicit list bit 4.
  EXPECT_EQ(torvane::GetComFilterFlags(a), 6);
  a.port = "/dev/ttyACM0";
  // Neither filter set above fits ttyACM0, yet it is found: a named port is looked up by its name.
  EXPECT_EQ(torvane::FindCom(a), 1);
  a.port = "/dev/ttyACM1";
  EXPECT_EQ(torvane::FindCom(a), 0);
}

// A port a line holds open is listed busy; once it is closed it is listed
// by its name.
TEST(PortListing, AHeldPortIsBusy) {
  // The master stays open through both listings, since the slave's name can be opened only while
  // its master exists.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string name = ptsname(master);
  const std::vector<platform::PortEntry> ports{{name, "n/a"}};
  {
    // The inner block closes this port before the second listing. The is_open check at its end
    // shows that probing a port leaves the holder's handle alone.
    platform::SerialPort held(name, 115200, 0.1);
    testing_host::LogCapture log;
    torvane::ListComPorts(ports);
    EXPECT_TRUE(log.has("- Port : " + name + ", busy")) << log.text();
    EXPECT_TRUE(held.is_open());
  }
  testing_host::LogCapture log;
  torvane::ListComPorts(ports);
  // Requiring the line end right after the name rules out any suffix; both endings are accepted.
  EXPECT_TRUE(log.has("- Port : " + name + "\n") || log.has("- Port : " + name + "\r")) << log.text();
  EXPECT_FALSE(log.has(", busy"));
  ::close(master);
}

}  // namespace
