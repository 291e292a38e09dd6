// Section "control": first-stage secure download, ROM versions, automatic
// mode, the assist port, download-upgrade and run-time control, burn
// protection and the trim-dump test mode.
#include <cstdio>
#include <optional>
#include <vector>

#include "common/tessary.h"
#include "config/load_read.h"
#include "config/load_sections.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;

// A version text as a whole unsigned 64-bit hexadecimal number; nullopt,
// after a line naming the key and the value, when it is none.
std::optional<uint64_t> hex_version(const char* key, const std::string& text) {
  try {
    // Only HostError becomes nullopt; an exception of another type passes on to the caller.
    return py::parse_uint64(text, 16);
  } catch (const support::HostError&) {
    channel()->logError(
        py::fmt("invalid config, section[control] option[%s] value[%s] is no hexadecimal version", key, text));
    return std::nullopt;
  }
}

// %x of the whole unsigned number.
std::string hex_text(uint64_t v) {
  // Sixteen digits and the terminator are the longest result, so 24 bytes suffice. The cast
  // matches %llx where uint64_t is unsigned long.
  char buf[24];
  snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The ";"-separated versions of `key` appended to `out`, each logged.
bool version_list(const SectionReader& r, const char* key, const char* logfmt, std::vector<uint64_t>& out) {
  // A missing key is a success that adds nothing, so false means that an item was refused.
  if (!r.Has(key)) return true;
  for (const std::string& item : py::split(r.GetStr(key), ";")) {
    // The first bad item stops the list, but the items before it stay in out: "1;zz;3" appends 1
    // and returns false.
    auto v = hex_version(key, item);
    if (!v) return false;
    out.push_back(*v);
    channel()->logDebug(py::fmt(logfmt, hex_text(*v)));
  }
  return true;
}

// Steps of the first-stage secure download and the bootloader burn ban.
int64_t load_bl1_sec_dld(const SectionReader& r, const TBlimg& bl, TControl& c) {
  auto ch = channel();
  c.bl1_sec_dld_support = r.Int("bl1_sec_dld_support", 0, 0);
  c.forbid_burn_imgbl1 = 0;
  if (r.Has("forbid_burn_imgbl1")) {
    c.forbid_burn_imgbl1 = r.GetInt("forbid_burn_imgbl1", 0);
    ch->logDebug(py::fmt("LoadPara forbid_burn_imgbl1  configured %d", c.forbid_burn_imgbl1));
  }
  // The burn ban is accepted only together with secure download support. Failing here leaves the
  // later fields of the record as they were.
  if (c.bl1_sec_dld_support == 0 && c.forbid_burn_imgbl1 == 1) {
    ch->logError("LoadPara fail, bl1_sec_dld_support(0), but forbid_burn_imgbl1  configured 1");
    return tessary::ParameterError;
  }
  // An unset blskip counts as 0, so the ban needs an explicit 1. The value comes from the blimg
  // record, which means the bootloader section must be loaded before this step.
  if (c.forbid_burn_imgbl1 == 1 && bl.blskip.value_or(0) != 1) {
    ch->logError("LoadPara fail, forbid_burn_imgbl1(1), but blskip not  configured 1");
    return tessary::ParameterError;
  }
  if (c.forbid_burn_imgbl1 == 1) {
    // Only the presence of the key is asked, for the log line. Its value is not read, and the ban
    // forces the switch to 0.
    if (r.Has("sec_dld_blimg_develop_upg_en"))
      ch->log("LoadPara, forbid_burn_imgbl1(1), sec_dld_blimg_develop_upg_en ignored");
    c.sec_dld_blimg_develop_upg_en = 0;
  } else {
    c.sec_dld_blimg_develop_upg_en = r.Int("sec_dld_blimg_develop_upg_en", 0, 0);
  }
  c.sec_nego_force_creat_test = r.Int("sec_nego_force_creat_test", 0, 0);
  return 0;
}

int64_t load_rom_versions(const SectionReader& r, TControl& c) {
  c.rom_version_int = 0;
  if (r.Has("rom_version")) {
    auto v = hex_version("rom_version", r.GetStr("rom_version"));
    if (!v) return tessary::ParameterError;
    // The record takes the number as signed with the same bits: the text ffffffffffffffff becomes
    // -1.
    c.rom_version_int = static_cast<int64_t>(*v);
  }
  // version_list only appends, so without this clear a repeated load on the same record would add
  // the versions a second time.
  c.rom_version_int_append_list.clear();
  if (!version_list(r, "rom_version_append_list", "rom_version_int append %s", c.rom_version_int_append_list))
    return tessary::ParameterError;
  c.bl1ro_version_int_append_list.clear();
  if (!version_list(r, "bl1ro_version_append_list", "bl1ro_version_int_append_list append %s",
                    c.bl1ro_version_int_append_list))
    return tessary::ParameterError;
  c.bl1ro_version_int = 0;
  // A missing key is no error: the 0 set above stands and the load goes on. A present key that
  // does not parse ends it with ParameterError.
  if (!r.Has("bl1ro_version")) {
    channel()->logDebug("bl1ro_version not configured, default 0\t\t");
    return 0;
  }
  auto v = hex_version("bl1ro_version", r.GetStr("bl1ro_version"));
  if (!v) return tessary::ParameterError;
  c.bl1ro_version_int = static_cast<int64_t>(*v);
  channel()->logDebug(py::fmt("bl1ro_version_int:\t\t%s", hex_text(*v)));
  return 0;
}

void load_assist_cmd(const SectionReader& r, TControl& c) {
  // Emptied first, so that a missing key and a refused command both leave no command behind. A
  // refusal is logged but does not end the load, as this step returns no code.
  c.assist_second_port_cmd = std::string();
  if (!r.Has("assist_second_port_cmd")) return;
  const std::string cmd = r.GetStr("assist_second_port_cmd");
  // Counts lower-case "at" anywhere in the text, not just at its start. "at+qvrst=delay,201"
  // counts 1 and passes; "AT+QVRST" counts 0, and "at+format" counts 2 because of the end of
  // "format", so both are refused.
  if (CountSub(cmd, "at") != 1) {
    channel()->logError(py::fmt(
        "invalid config, assist_second_port_cmd:%s , should config assist_second_port_cmd like at+qvrst=delay,201",
        cmd));
    return;
  }
  c.assist_second_port_cmd = DoubleAtCmd(cmd);
}

// Keys behind a closed gate keep what the record held.
void load_runtime_ctrl(const SectionReader& r, TControl& c) {
  c.pr_runtime_ctrl_en = r.Int("pr_runtime_ctrl_en", 0, 0, "bool");
  // Returning here leaves chip_ctl_para_en and board_ctl_para_en unwritten too. Either may still
  // hold a 1 from before, so they tell something only while pr_runtime_ctrl_en is 1.
  if (c.pr_runtime_ctrl_en != 1) return;
  c.chip_ctl_para_en = r.Int("chip_ctl_para_en", 0, 0, "bool");
  // This gate covers a single key and does not return, so the board switch below is read whether
  // or not the chip switch is on.
  if (c.chip_ctl_para_en == 1) c.verify_flash_size_need = r.Int("verify_flash_size_need", 0, 0, "bool");
  c.board_ctl_para_en = r.Int("board_ctl_para_en", 0, 0, "bool");
  if (c.board_ctl_para_en != 1) return;
  c.io_vol_18_or_33 = r.Int("io_vol_18_or_33", 0, 0, "bool");
  c.ext_flash_freq_seq = r.Int("ext_flash_freq_seq", 0, 0);
  c.ext_flash_pwrctl_need = r.Int("ext_flash_pwrctl_need", 0, 0, "bool");
  c.ext_flash_pwrctl_gpio = r.Int("ext_flash_pwrctl_gpio", 0, 0);
  c.ext_flash_pwrctl_dly = r.Int("ext_flash_pwrctl_dly", 0, 0);
}

void load_burn_protect(const SectionReader& r, const TBlimg& bl, TControl& c) {
  // Both fields are reset before the key is looked for, so a clash found by an earlier load does
  // not outlive the removal of the key.
  c.atom_burn_prot_bl1skip_corrupt = 0;
  c.atom_burn_protect_mode = 0;
  if (!r.Has("atom_burn_protect_mode")) return;
  c.atom_burn_protect_mode = r.GetInt("atom_burn_protect_mode", 0);
  channel()->log(py::fmt("LoadPara, atom_burn_protect_mode %d", c.atom_burn_protect_mode));
  // Any nonzero mode clashes with a skipped bootloader, not just 1. The mode is kept and the clash
  // is only recorded in the flag, so the load continues; an unset blskip counts as no clash.
  if (c.atom_burn_protect_mode != 0 && bl.blskip.value_or(0) == 1) {
    channel()->logError("LoadPara , atom_burn_protect_mode active, but [bootloader]blskip=1, corrupt");
    c.atom_burn_prot_bl1skip_corrupt = 1;
  }
}

}  // namespace

int64_t LoadSecDldRomVerCfg(const LoadCtx& ctx) {
  TControl& c = ctx.rec.control;
  const SectionReader r{ctx.conf, corrand::kSectControl};
  // Each step's nonzero code is handed on at once. After a failure auto_terminate_list and
  // automode_not_support therefore keep their former values.
  if (int64_t ret = load_bl1_sec_dld(r, ctx.rec.blimg, c); ret != 0) return ret;
  if (int64_t ret = load_rom_versions(r, c); ret != 0) return ret;
  c.auto_terminate_list = r.Str("auto_disconnect", "", "");
  c.automode_not_support = r.Int("automode_not_support", 0, 0);
  return 0;
}

void LoadAssistRtCtlCfg(const LoadCtx& ctx) {
  TControl& c = ctx.rec.control;
  const SectionReader r{ctx.conf, corrand::kSectControl};
  load_assist_cmd(r, c);
  c.dld_upg_ctrl_valid = r.Int("dld_upg_ctrl_valid", 0, 0, "bool");
  c.dld_upg_connwait_100ms_cnt = r.Int("dld_upg_connwait_100ms_cnt", 5, 5);
  c.dld_upg_ctrlwait_100ms_cnt = r.Int("dld_upg_ctrlwait_100ms_cnt", 10, 10);
  load_runtime_ctrl(r, c);
  // Compares against blskip in the blimg record, so the bootloader section has to be loaded by
  // now.
  load_burn_protect(r, ctx.rec.blimg, c);
  c.breqi_trimdump_test_mode = 0;
  if (r.Has("breqi_trimdump_test_mode")) {
    // An unreadable value gives 0 and is still logged, since the line depends on the key being
    // present and not on the mode.
    c.breqi_trimdump_test_mode = r.GetInt("breqi_trimdump_test_mode", 0);
    channel()->logError(py::fmt("LoadPara breqi_trimdump_test_mode %d ", c.breqi_trimdump_test_mode));
  }
}

}  // namespace quillet
