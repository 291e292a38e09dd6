#pragma once
// Command-line options of boardsim: the chip's identity and fuses, the
// store folder, the link speed, and the faults to inject.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/hex.h"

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
  // The board around the chip: pins on a side channel, the flashed
  // system's AT reset, the assist second port, the agent's baud rate.
  std::string pin_channel_dir;
  int atbaud = 9600;
  bool assist_port = false;
  bool start_in_system = false;
  int agent_baud = 0;
  std::vector<Fault> faults;
  // Ends the board when standard input closes (a pipe held only by the
  // process that started it); with remove_dir it takes its folder along.
  bool end_with_stdin = false;
  bool remove_dir = false;
  // Writes the line times of each answered frame in the transcript (on a paced link).
  bool timing = false;

  // The agent's loader side: flash sizes, external storages (name, size),
  // negotiation answer, identity and feedback.
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_size = 0x100000;
  // Where the CP flash starts in the loader's address space.
  int64_t cp_flash_base = 0x8800000;
  std::vector<std::pair<std::string, int64_t>> ext_storages;
  int64_t nego_suc = 1;
  int64_t nego_mode = 0;
  int64_t chip_variant = 2;
  support::Bytes chip_id = support::from_hex("3050000200000001");
  support::Bytes dev_ver = support::from_hex("0203");
  support::Bytes uuid = support::from_hex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
  int64_t plat_bits = 0;
  int64_t pubkey_form = 58;
  // The burn status word to answer instead of the burn's own; the first
  // byte of the run-time configuration answer (bit 0: applied).
  std::optional<int64_t> burn_status;
  // The burn status word to answer for one image id only (id, word).
  std::vector<std::pair<int64_t, int64_t>> burn_status_for;
  int64_t runtm_result = 1;
  // --help: print the usage and end, nothing opened.
  bool help = false;
};

// The usage text: what --help prints, and what a bad command line ends with.
const char* usage();

// Throws support::ValueError with a usage text on a bad command line.
Options parse_options(int argc, char** argv);

}  // namespace sim
