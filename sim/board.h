#pragma once
// The board around the simulated chip: its reset and boot pins (driven by
// the host's DTR and RTS over a datagram side channel, since a
// pseudo-terminal has no modem lines), the flashed system that answers an
// AT reset at its own baud rate, and the assist second port.
#include <memory>
#include <string>

#include "sim/link.h"
#include "support/bytes.h"

namespace sim {

class Device;

class Board {
 public:
  // Binds the pin socket and opens the assist port as the options ask.
  explicit Board(Device& dev);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The assist port's path for the host; empty without one.
  std::string assist_path() const;
  // A text starting "AT" (either case) arrived on the main port.
  void on_at(const support::Bytes& first);

 private:
  bool on_pin();
  bool on_assist();

  Device& dev_;
  int pin_fd_ = -1;
  std::string pin_path_;
  std::unique_ptr<Link> assist_;
  // Line states as the host set them; DTR 1 holds the reset pin low, RTS 1
  // the boot pin.
  bool dtr_ = false;
  bool rts_ = false;
};

}  // namespace sim
