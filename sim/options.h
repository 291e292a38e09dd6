#pragma once
// Command-line options of boardsim: the chip's identity and fuses, the
// store folder, the link speed, and the faults to inject.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace sim {

// One injected fault: the first `count` requests of `cmd` (after `skip`
// matching ones) get `kind` instead of the normal answer; count 0 = always.
struct Fault {
  std::string cmd;  // a command number ("0x20") or "preamble"
  std::string kind;
  int64_t count = 1;
  int64_t skip = 0;
  int64_t arg = 0;
  std::string state;  // "bootrom", "agent" or empty for both
};

struct Options {
  std::string dir;
  support::Bytes rom_version;    // 12 bytes
  support::Bytes agent_version;  // 12 bytes
  uint32_t piece_size = 0x800;
  uint32_t agent_piece_size = 0x1000;
  uint32_t agent_body_id = 0x444B4249;
  bool agent_done_lpc_pair = false;
  std::vector<int64_t> support_list{2, 0x1000};
  bool ext_query = true;
  uint8_t secure_boot = 0;
  uint8_t secure_dld = 0;
  uint8_t pubkey_stat = 0;
  support::Bytes pubkey = support::Bytes(64, 0);
  int baud = 0;
  bool start_in_agent = false;
  std::vector<Fault> faults;
};

// Throws support::ValueError with a usage text on a bad command line.
Options parse_options(int argc, char** argv);

}  // namespace sim
