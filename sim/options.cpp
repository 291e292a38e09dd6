/*
 * Turns the command line into a checked Options value or throws support::ValueError. parse_options
 * walks the arguments once, from left to right, and writes plain values straight into the result.
 * A --fault value goes through parse_fault, which fills a Fault and hands it to check_fault to be
 * matched against the tables of kinds. What depends on more than one option (--variant,
 * --sec-flag, the version strings) is held in locals and settled after the loop, so it does not
 * matter in which order those options are given.
 */
#include "sim/options.h"

#include <algorithm>

#include "sim/chip_variant.h"
#include "sim/codes.h"

#include "support/errors.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace sim {
namespace {

// Also appended to the errors for an unknown option, a missing value and a missing --dir. The
// fault kinds named here have to agree with the tables below, which decide what is accepted.
const char* kUsage =
    "usage: boardsim --dir PATH [--rom-version HEX16] [--rom-version-tail HEX8]\n"
    "  [--agent-version HEX16] [--piece-size N] [--agent-piece-size N] [--agent-body-id N]\n"
    "  [--agent-done-lpc-pair] [--support-list N,N,...] [--no-ext-query]\n"
    "  [--secure-boot N] [--secure-dld N] [--pubkey-stat N] [--pubkey HEX128]\n"
    "  [--baud N] [--start-in-agent]\n"
    "  [--pin-channel-dir DIR] [--atbaud N] [--assist-port] [--start-in-system] [--agent-baud N]\n"
    "  [--ap-flash-size N] [--cp-flash-size N] [--cp-flash-base N] [--ext-stor NAME:SIZE]... [--nego-suc N] [--nego-mode N]\n"
    "  [--chip-variant N] [--chip-id HEX] [--dev-ver HEX] [--uuid HEX] [--plat-bits N] [--pubkey-form 58|100]\n"
    "  [--burn-status N] [--burn-status-for ID=N]... [--runtm-result N]\n"
    "  [--variant m2v0|m2v1|m2v2] [--sec-flag 0|1] [--end-with-stdin [--remove-dir]] [--timing] [--help]\n"
    "  [--fault cmd=0x20|preamble,kind=K[,count=N][,skip=N][,arg=N][,state=bootrom|agent]]...\n"
    "fault kinds, on every answer frame of both protocols (the loader's and the download commands'):\n"
    "  silence short corrupt badcmd badseq badpair nack (arg: code) badlen reset garbage late setbyte\n"
    "  late: the answer after arg ms (1500 when 0); garbage: noise instead, for arg ms (one word when 0);\n"
    "  setbyte: arg = offset * 256 + value, lengthening the data when past its end;\n"
    "  badlen: half the data, or 13 bytes where the answer has none;\n"
    "  split: the answer's first arg bytes (half when 0), the rest 1 ms after they were read; twice: the answer twice in one write\n"
    "on download answers only: lpcpair lpcnack (arg: code), the loader protocol's pair;\n"
    "  piece0 on 0x31, wrongimage on 0x21; badsum on the boot ROM's extended queries and the loader's fuse read\n"
    "on preambles: silence short reset garbage late (the others have no field to change there);\n"
    "a kind on a command (or state) whose answer cannot carry it is refused;\n"
    "--timing: each answered frame's times on the paced line (steady clock, ns) in transcript.log";

// Base 0 leaves the base to the text itself, so decimal and 0x-prefixed values can both be given.
int64_t num(const std::string& s) { return support::py::parse_int(s, 0); }

// Which fault kinds each answer can carry, as the board applies them.
const std::vector<std::string> kPreambleKinds{"silence", "short", "reset", "garbage", "late"};
// Accepted for any command number and in either state; a kind that only some commands can carry
// belongs in kOwnKinds instead.
const std::vector<std::string> kFrameKinds{"silence", "short",  "corrupt", "badcmd",  "badseq", "badpair",
                                           "nack",    "badlen", "reset",   "garbage", "late",   "setbyte",
                                           "split",   "twice"};
// Kinds of some commands only, in one state or (empty) in both.
struct OwnKind {
  const char* kind;
  const char* state;
  std::vector<uint8_t> cmds;
};
// Must stay above kOwnKinds: objects in one source file are initialised from top to bottom, and
// kOwnKinds copies this list and the next one while it is being built.
const std::vector<uint8_t> kDownloadCmds{rom::GetVersionCmd, rom::SelImageCmd, rom::VerifyImageCmd, rom::DataHeadCmd,
                                         rom::DownloadDataCmd, rom::DoneCmd, rom::DisconnectCmd};
const std::vector<uint8_t> kRomOwnCmds{rom::DldAssMemAddrCmd, rom::DldWriteMemCmd, rom::DldReadMemCmd, rom::BRExtQICmd};
// A kind may have several entries, and one that fits is enough. So lpcpair is taken for
// kDownloadCmds in both states, but for kRomOwnCmds only when the fault names bootrom or no state.
const std::vector<OwnKind> kOwnKinds{
    {"lpcpair", "", kDownloadCmds},       {"lpcpair", "bootrom", kRomOwnCmds},
    {"lpcnack", "", kDownloadCmds},       {"lpcnack", "bootrom", kRomOwnCmds},
    {"piece0", "", {rom::DataHeadCmd}},   {"wrongimage", "", {rom::SelImageCmd}},
    {"badsum", "bootrom", {rom::BRExtQICmd}}, {"badsum", "agent", {lpc::LpcEFuseRead}},
};

bool listed(const std::vector<std::string>& kinds, const std::string& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A fault whose kind the command's answer cannot carry would act otherwise
// than it says: refused before the board starts.
void check_fault(const Fault& f, const std::string& spec) {
  // Checked first because the general kinds below return without looking at the state, so a
  // misspelt one would otherwise get through.
  if (!f.state.empty() && f.state != "bootrom" && f.state != "agent")
    throw support::ValueError("a fault's state is bootrom or agent: " + spec);
  if (f.cmd == "preamble") {
    if (listed(kPreambleKinds, f.kind)) return;
  } else if (listed(kFrameKinds, f.kind)) {
    return;
  } else {
    // parse_fault has stored the command as text such as "0x31"; it becomes a number again to be
    // compared with the tables.
    const int64_t cmd = num(f.cmd);
    for (const OwnKind& own : kOwnKinds) {
      // An entry without a state fits every fault, and a fault without a state fits every entry.
      // Only two different named states exclude each other: a bootrom entry does not fit
      // state=agent.
      const bool state_fits = !*own.state || f.state.empty() || f.state == own.state;
      // The command is compared at its full width, so 0x131 does not pass for 0x31.
      if (f.kind == own.kind && state_fits && std::find(own.cmds.begin(), own.cmds.end(), cmd) != own.cmds.end())
        return;
    }
  }
  // A preamble fault with a kind outside kPreambleKinds ends here too, as its branch does not
  // return: cmd=preamble,kind=nack is refused.
  throw support::ValueError("fault kind " + f.kind + " does not belong to " +
                            (f.cmd == "preamble" ? f.cmd : "cmd " + f.cmd) +
                            (f.state.empty() ? std::string() : " in state " + f.state) + ": " + spec);
}

// Reads the text as one hexadecimal number and stores it low byte first, followed by the tail. The
// default ROM version "0000000303030000" gives 00 00 03 03 03 00 00 00, and four tail bytes make
// it the 12 bytes that Options holds.
support::Bytes version_bytes(const std::string& hex16, const support::Bytes& tail) {
  uint64_t v = static_cast<uint64_t>(support::py::parse_int(hex16, 16));
  support::Bytes b(8);
  support::store_u64(b.data(), v);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Reads comma-separated key=value items in any order; a key given twice keeps its last value. Keys
// left out keep the defaults of Fault, so a bare cmd and kind act once, on the first matching
// request.
Fault parse_fault(const std::string& spec) {
  Fault f;
  for (const std::string& item : support::py::split(spec, ",")) {
    auto eq = item.find('=');
    if (eq == std::string::npos) throw support::ValueError("bad fault item: " + item);
    std::string k = item.substr(0, eq), v = item.substr(eq + 1);
    // Command numbers are brought to one spelling, at least two hex digits after 0x, so 0x5 is
    // stored as "0x05". The word preamble is kept as it is.
    if (k == "cmd") f.cmd = v == "preamble" ? v : support::py::fmt("0x%02x", num(v));
    else if (k == "kind") f.kind = v;
    else if (k == "count") f.count = num(v);
    else if (k == "skip") f.skip = num(v);
    else if (k == "arg") f.arg = num(v);
    else if (k == "state") f.state = v;
    else throw support::ValueError("bad fault item: " + item);
  }
  if (f.cmd.empty() || f.kind.empty()) throw support::ValueError("a fault needs cmd and kind: " + spec);
  // Only possible after the loop, since the check needs cmd, kind and state together and they may
  // come in any order.
  check_fault(f, spec);
  return f;
}

}  // namespace

const char* usage() { return kUsage; }

Options parse_options(int argc, char** argv) {
  Options o;
  std::string rom = "0000000303030000", agent = "0000000000000001";
  support::Bytes tail(4, 0);
  // A variant sets the chip number, ROM version and key form that are not given.
  std::optional<ChipVariant> variant;
  // Kept apart until the loop ends, so that a later --plat-bits cannot overwrite it. With platform
  // bits 5, a flag of 1 gives 7; with 7, a flag of 0 gives 5.
  std::optional<int64_t> sec_flag;
  // Record that an option was given at all, because a value equal to the default could not be told
  // from a missing one.
  bool rom_given = false, form_given = false, number_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      // Returns before the checks at the end, so --help works without --dir. Arguments after it
      // are not looked at, but a bad one before it still throws.
      o.help = true;
      return o;
    }
    // Takes the argument after the current option and moves i onto it, so the loop's own step then
    // reaches the next option. Call it once per value: a second call would consume another
    // argument.
    auto val = [&]() -> std::string {
      if (i + 1 >= argc) throw support::ValueError(std::string("missing value of ") + a + "\n" + kUsage);
      return argv[++i];
    };
    if (a == "--dir") o.dir = val();
    else if (a == "--rom-version") rom = val(), rom_given = true;
    else if (a == "--rom-version-tail") tail = support::from_hex(val());
    else if (a == "--agent-version") agent = val();
    else if (a == "--piece-size") o.piece_size = static_cast<uint32_t>(num(val()));
    else if (a == "--agent-piece-size") o.agent_piece_size = static_cast<uint32_t>(num(val()));
    else if (a == "--agent-body-id") o.agent_body_id = static_cast<uint32_t>(num(val()));
    else if (a == "--agent-done-lpc-pair") o.agent_done_lpc_pair = true;
    else if (a == "--support-list") {
      // The given list replaces the default one instead of adding to it. Empty items are skipped,
      // so an empty value leaves the list empty.
      o.support_list.clear();
      for (const std::string& s : support::py::split(val(), ","))
        if (!s.empty()) o.support_list.push_back(num(s));
    } else if (a == "--no-ext-query") o.ext_query = false;
    else if (a == "--secure-boot") o.secure_boot = static_cast<uint8_t>(num(val()));
    else if (a == "--secure-dld") o.secure_dld = static_cast<uint8_t>(num(val()));
    else if (a == "--pubkey-stat") o.pubkey_stat = static_cast<uint8_t>(num(val()));
    else if (a == "--pubkey") {
      // The length is checked after padding: 56 bytes grow to 64 with eight zeros at the end, and
      // any other length but 64 is refused.
      o.pubkey = support::from_hex(val());
      if (o.pubkey.size() == 56) o.pubkey.resize(64, 0);  // a P-224 key
      if (o.pubkey.size() != 64) throw support::ValueError("--pubkey needs 64 (or 56) bytes");
    } else if (a == "--baud") o.baud = static_cast<int>(num(val()));
    else if (a == "--start-in-agent") o.start_in_agent = true;
    else if (a == "--pin-channel-dir") o.pin_channel_dir = val();
    else if (a == "--atbaud") o.atbaud = static_cast<int>(num(val()));
    else if (a == "--assist-port") o.assist_port = true;
    else if (a == "--start-in-system") o.start_in_system = true;
    else if (a == "--agent-baud") o.agent_baud = static_cast<int>(num(val()));
    else if (a == "--fault") o.faults.push_back(parse_fault(val()));
    else if (a == "--ap-flash-size") o.ap_flash_size = num(val());
    else if (a == "--cp-flash-size") o.cp_flash_size = num(val());
    else if (a == "--cp-flash-base") o.cp_flash_base = num(val());
    else if (a == "--ext-stor") {
      const std::string v = val();
      // The first colon ends the name, so a name cannot contain one. Each --ext-stor adds a
      // storage, in command-line order.
      const auto colon = v.find(':');
      if (colon == std::string::npos) throw support::ValueError("--ext-stor needs NAME:SIZE");
      o.ext_storages.emplace_back(v.substr(0, colon), num(v.substr(colon + 1)));
    } else if (a == "--nego-suc") o.nego_suc = num(val());
    else if (a == "--nego-mode") o.nego_mode = num(val());
    else if (a == "--chip-variant") o.chip_variant = num(val()), number_given = true;
    else if (a == "--chip-id") o.chip_id = support::from_hex(val());
    else if (a == "--dev-ver") o.dev_ver = support::from_hex(val());
    else if (a == "--uuid") o.uuid = support::from_hex(val());
    else if (a == "--plat-bits") o.plat_bits = num(val());
    else if (a == "--pubkey-form") o.pubkey_form = num(val()), form_given = true;
    else if (a == "--variant") {
      const std::string v = val();
      // Only looked up here; its values are applied after the loop, once it is known which options
      // were given explicitly.
      variant = chip_variant(v);
      if (!variant) throw support::ValueError("unknown variant " + v);
    } else if (a == "--sec-flag") sec_flag = num(val());
    else if (a == "--burn-status") o.burn_status = num(val());
    else if (a == "--burn-status-for") {
      const std::string v = val();
      const auto eq = v.find('=');
      if (eq == std::string::npos) throw support::ValueError("--burn-status-for needs ID=N");
      o.burn_status_for.emplace_back(num(v.substr(0, eq)), num(v.substr(eq + 1)));
    } else if (a == "--runtm-result") o.runtm_result = num(val());
    else if (a == "--end-with-stdin") o.end_with_stdin = true;
    else if (a == "--remove-dir") o.remove_dir = true;
    else if (a == "--timing") o.timing = true;
    else throw support::ValueError("unknown option " + a + "\n" + kUsage);
  }
  if (o.dir.empty()) throw support::ValueError(std::string("--dir is required\n") + kUsage);
  // main removes the folder only when the run ends with HostGone, so --remove-dir is refused
  // without the option that ends the board with its starter.
  if (o.remove_dir && !o.end_with_stdin) throw support::ValueError("--remove-dir needs --end-with-stdin");
  // Explicit options win over the variant wherever they stand: --chip-variant 3 together with
  // --variant keeps number 3 and still takes the variant's ROM version and key form.
  if (variant) {
    if (!rom_given) rom = variant->rom_version;
    if (!form_given) o.pubkey_form = variant->pubkey_form;
    if (!number_given) o.chip_variant = variant->number;
  }
  // The security flag is bit 1 of the platform bits.
  if (sec_flag) o.plat_bits = *sec_flag != 0 ? (o.plat_bits | 0x02) : (o.plat_bits & ~int64_t{0x02});
  // Eight version bytes and this tail must add up to the 12 bytes of rom_version.
  if (tail.size() != 4) throw support::ValueError("--rom-version-tail needs 4 bytes");
  o.rom_version = version_bytes(rom, tail);
  // The agent's last four bytes are fixed at zero; --rom-version-tail changes the ROM version
  // only.
  o.agent_version = version_bytes(agent, support::Bytes(4, 0));
  return o;
}

}  // namespace sim
