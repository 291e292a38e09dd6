/*
 * Turns events around the chip into changes of its state: pin datagrams, an AT line on the main
 * port and a text on the assist port. Each builds the next ChipState and gives it to
 * Device::enter_now, which only queues it; the device's loop installs it before reading the next
 * request. The pin and assist callbacks return true only when they have queued a state. The two
 * states defined here never answer a request frame.
 */
#include "sim/board.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/device.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace sim {

using support::Bytes;
using support::py::fmt;

namespace {

// The flashed system: answers neither preamble; an AT reset or the assist
// command puts the chip into download mode.
class System : public ChipState {
 public:
  const char* name() const override { return "system"; }
  Form form() const override { return Form::Plain; }
  uint32_t preamble_word() const override { return 0; }
  void on_frame(Device& dev, const Request& req) override { dev.event(fmt("rx system ignored cmd=0x%02x", req.cmd)); }
  // The base class answers a damaged frame with a refusal; this override keeps the system silent.
  void on_bad_frame(Device&, const Request&) override {}
};

// One text line ending in CR LF (or what came within the wait).
Bytes read_line(Link& link, Bytes got) {
  // Reads single bytes so that nothing after the line end is taken from the port. It also stops at
  // 256 bytes, or when a read brings nothing.
  while (got.size() < 256 && !(got.size() >= 2 && got[got.size() - 2] == '\r' && got.back() == '\n')) {
    Bytes more = link.read(1, 200, 200);
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  return got;
}

// Drops control characters, CR and LF among them, so that the text stays on one line of the event
// log.
std::string printable(const Bytes& b) {
  std::string s;
  for (uint8_t c : b)
    if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
  return s;
}

// Held in reset: silent.
class Held : public System {
 public:
  // The name differs from "system", so on_at ignores an AT line while the chip is held in reset.
  const char* name() const override { return "reset"; }
  void on_frame(Device&, const Request&) override {}
};

}  // namespace

std::unique_ptr<ChipState> make_held(Device&) { return std::make_unique<Held>(); }

std::unique_ptr<ChipState> make_system(Device&) { return std::make_unique<System>(); }

Board::Board(Device& dev) : dev_(dev) {
  const Options& o = dev.opts();
  if (!o.pin_channel_dir.empty()) {
    // The socket is named after the port, so a host that knows the port can derive it: /dev/pts/5
    // becomes _dev_pts_5.
    std::string name = dev.link().slave_path();
    for (char& c : name)
      if (c == '/') c = '_';
    pin_path_ = o.pin_channel_dir + "/" + name;
    sockaddr_un addr{};
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (pin_path_.size() >= sizeof addr.sun_path) throw support::ValueError("pin channel path too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, pin_path_.c_str(), pin_path_.size() + 1);
    ::unlink(pin_path_.c_str());
    // The unlink above removes a socket file left at this path; with it in place, bind would fail.
    pin_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (pin_fd_ < 0 || ::bind(pin_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      support::throw_os_error(errno, pin_path_);
    dev.link().watch(pin_fd_, [this] { return on_pin(); });
  }
  if (o.assist_port) {
    assist_ = std::make_unique<Link>();
    dev.link().watch(assist_->master_fd(), [this] { return on_assist(); });
  }
}

Board::~Board() {
  if (pin_fd_ >= 0) {
    ::close(pin_fd_);
    ::unlink(pin_path_.c_str());
  }
}

std::string Board::assist_path() const { return assist_ ? assist_->slave_path() : std::string(); }

// "dtr 1" / "rts 0". Releasing the reset pin boots the chip: into the boot
// ROM's download mode when the boot pin is low, else into the flashed system.
bool Board::on_pin() {
  char buf[32];
  const ssize_t n = ::recv(pin_fd_, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  const std::string msg(buf, static_cast<size_t>(n));
  // Exactly five characters are accepted. A longer datagram is cut to 31 by recv and fails this
  // test as well.
  if (msg.size() != 5 || (msg[4] != '0' && msg[4] != '1')) return false;
  const bool on = msg[4] == '1';
  dev_.event("pin " + msg);
  // The boot pin is only remembered; it counts when reset is released, so the host must set it
  // first. "rts 1", "dtr 1", "dtr 0" leads to download mode.
  if (msg.compare(0, 4, "rts ") == 0) {
    rts_ = on;
    return false;
  }
  // Repeating the current DTR level does nothing; only a change resets the chip.
  if (msg.compare(0, 4, "dtr ") != 0 || on == dtr_) return false;
  dtr_ = on;
  if (on) {
    dev_.event("reset hold");
    dev_.enter_now(nullptr);
  } else if (rts_) {
    dev_.event("reset download");
    dev_.enter_now(make_bootrom(dev_));
  } else {
    dev_.event("reset boot system");
    dev_.enter_now(make_system(dev_));
  }
  return true;
}

void Board::on_at(const Bytes& first) {
  const Bytes text = read_line(dev_.link(), first);
  const int baud = dev_.link().host_baud();
  const bool in_system = std::string(dev_.state().name()) == "system";
  dev_.event(fmt("at %s baud=%d%s", printable(text), baud, in_system && baud == dev_.opts().atbaud ? "" : " ignored"));
  // The line counts only in the flashed system and at its AT rate; otherwise it is logged as
  // ignored and gets no answer.
  if (!in_system || baud != dev_.opts().atbaud) return;
  dev_.event("at reset download");
  dev_.enter_now(make_bootrom(dev_));  // from the next request on, after the answer below
  const std::string ok = "OK\r\n";
  dev_.link().write(Bytes(ok.begin(), ok.end()));
}

// Unlike the AT line, this depends on neither the chip's state nor a baud rate, and a text of any
// content triggers the reset.
bool Board::on_assist() {
  Bytes text = read_line(*assist_, assist_->read(1, 0, 0));
  if (text.empty()) return false;
  dev_.event(fmt("assist %s", printable(text)));
  dev_.event("assist reset download");
  dev_.enter_now(make_bootrom(dev_));
  const std::string ok = "OK\r\n";
  assist_->write(Bytes(ok.begin(), ok.end()));
  return true;
}

}  // namespace sim
