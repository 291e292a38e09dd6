// Sections of the fixed images: agent, bootloader, second bootloader, system
// and CP image: resolved paths, header files, skip flags, burn addresses.
#include "common/tessary.h"
#include "config/cfg_sections_util.h"
#include "config/load_read.h"
#include "config/load_sections.h"
#include "config/paths.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;

bool ends_with_bin(const std::string& p) { return p.size() >= 4 && p.compare(p.size() - 4, 4, ".bin") == 0; }

// While CJK characters are allowed in paths, a configured image must be a
// ".bin" file. false after the warning when the path breaks the rule.
bool bin_rule_ok(const std::string& path, const char* warning) {
  if (chk_chinese_forbid() != 0 || path.empty() || ends_with_bin(path)) return true;
  channel()->logWarn(warning);
  return false;
}

// The burn address of an image section, 0 when the key is absent; a value
// that does not read is refused.
int64_t burn_address(const support::IniDocument& conf, const char* section, std::optional<int64_t>& out) {
  std::optional<int64_t> addr;
  if (int64_t r = sections::read_burnaddr(conf, section, addr); r != 0) return r;
  out = addr.value_or(0);
  return 0;
}

void load_agent(const support::IniDocument& conf, bool secure) {
  auto ch = channel();
  TAgimg& ag = state().agimg;
  const SectionReader r{conf, corrand::kSectAgentboot};
  ag.ag = std::string();
  if (secure) {
    ag.aghead = std::string();
    if (r.Has("headpath")) {
      ag.aghead = GetImageAbsFile(r.GetStr("headpath"));
      ch->log(py::fmt("agentboot headpath %s", *ag.aghead));
    }
  } else {
    if (r.Has("headpath"))
      ch->logWarn(py::fmt("secure is not configured, agentboot headpath %s will be ignored ",
                          GetImageAbsFile(r.GetStr("headpath"))));
    ag.aghead = std::string();
  }
  if (conf.has_section(corrand::kSectAgentboot) && r.Has("agpath")) {
    const std::string p = TransPlatPath(r.GetStr("agpath"));
    const bool tool_dir = r.Has("tool_basedir") && r.GetInt("tool_basedir", 0, "bool") == 1;
    ag.ag = tool_dir ? GetDefaultAbsFile(p) : GetImageAbsFile(p);
  }
  if (ag.ag->empty()) ag.ag = GetDefaultAbsFile("agentboot.bin");
  ag.agskip = r.Int("agloadskip", 0, 0, "bool");
}

int64_t load_bootloader(const support::IniDocument& conf, bool secure) {
  TBlimg& bl = state().blimg;
  const SectionReader r{conf, corrand::kSectBootloader};
  if (secure) {
    bl.blhead = GetImageAbsFile(r.GetStr("headpath"));
    bl.bl_sign_rawhd = r.Has("sign_raw_hdpath") ? GetImageAbsFile(r.GetStr("sign_raw_hdpath")) : std::string();
  } else {
    if (r.Has("headpath"))
      channel()->logWarn(
          py::fmt("secure is not configured, bootloader headpath %s will be ignored ", r.GetStr("headpath")));
    bl.blhead = std::string();
    bl.bl_sign_rawhd = std::string();
  }
  bl.bl = r.GetStr("blpath");
  if (!bin_rule_ok(*bl.bl, "chk_chinese_forbid 0, blpath not ended by .bin")) return tessary::ParameterError;
  bl.bl = GetImageAbsFile(*bl.bl);
  bl.blskip = r.GetInt("blloadskip", 0, "bool");
  return burn_address(conf, corrand::kSectBootloader, bl.burnaddr);
}

int64_t load_bootld2(const support::IniDocument& conf) {
  TBl2img& bl2 = state().bl2img;
  const SectionReader ctl{conf, corrand::kSectControl};
  const int64_t forced_skip = ctl.Int("precfg_bootld2_loadskip", 0, 0, "bool");
  if (!conf.has_section(corrand::kSectBootld2)) {
    bl2.bootloader2_support = 0;
    bl2.reset();
    bl2.burnaddr = 0;
    bl2.blskip = 1;
    return 0;
  }
  const SectionReader r{conf, corrand::kSectBootld2};
  bl2.bootloader2_support = 1;
  bl2.bl = GetImageAbsFile(r.GetStr("blpath"));
  bl2.blskip = r.GetInt("blloadskip", 0, "bool");
  if (forced_skip == 1) {
    bl2.blskip = 1;
    channel()->logDebug("precfg_bootld2_loadskip_val 1, force bootld2 blloadskip 1");
  }
  const bool has_head = r.Has("headpath");
  bl2.blhead = has_head ? GetImageAbsFile(r.GetStr("headpath")) : std::string();
  bl2.headaddr_check_flag = has_head ? r.Int("headaddr_check_flag", 0, 0, "bool") : 0;
  return burn_address(conf, corrand::kSectBootld2, bl2.burnaddr);
}

int64_t load_system(const support::IniDocument& conf, bool secure) {
  TSysimg& sys = state().sysimg;
  const SectionReader r{conf, corrand::kSectSystem};
  if (secure) {
    sys.syshead = GetImageAbsFile(r.GetStr("headpath"));
    sys.sys_sign_rawhd = r.Has("sign_raw_hdpath") ? GetImageAbsFile(r.GetStr("sign_raw_hdpath")) : std::string();
  } else {
    if (r.Has("headpath"))
      channel()->logWarn(
          py::fmt("secure is not configured, system  headpath %s will be ignored ", r.GetStr("headpath")));
    sys.syshead = std::string();
    sys.sys_sign_rawhd = std::string();
  }
  sys.sys = r.GetStr("syspath");
  if (!bin_rule_ok(*sys.sys, "chk_chinese_forbid 0, syspath not ended by .bin")) return tessary::ParameterError;
  sys.sys = GetImageAbsFile(*sys.sys);
  sys.sysskip = r.GetInt("sysloadskip", 0, "bool");
  return burn_address(conf, corrand::kSectSystem, sys.burnaddr);
}

int64_t load_cp_system(const support::IniDocument& conf) {
  TCPSysimg& cp = state().cp_sysimg;
  if (!conf.has_section(corrand::kSectCpSystem)) {
    cp.cpsys_support = 0;
    cp.cp_sys = std::string();
    cp.cp_sysskip = 1;
    cp.burnaddr = 0;
    return 0;
  }
  const SectionReader r{conf, corrand::kSectCpSystem};
  cp.cpsys_support = 1;
  cp.cp_sys = r.GetStr("cp_syspath");
  if (!bin_rule_ok(*cp.cp_sys, "chk_chinese_forbid 0, cp_syspath not ended by .bin"))
    return tessary::ParameterError;
  cp.cp_sys = GetImageAbsFile(*cp.cp_sys);
  cp.cp_sysskip = r.GetInt("cp_sysloadskip", 0, "bool");
  return burn_address(conf, corrand::kSectCpSystem, cp.burnaddr);
}

}  // namespace

int64_t LoadAgBlImgCfg(const support::IniDocument& conf) {
  const bool secure = conf.has_section(corrand::kSectSecurity);
  load_agent(conf, secure);
  return load_bootloader(conf, secure);
}

int64_t LoadBl2SysCpImgCfg(const support::IniDocument& conf) {
  if (int64_t r = load_bootld2(conf); r != 0) return r;
  if (int64_t r = load_system(conf, conf.has_section(corrand::kSectSecurity)); r != 0) return r;
  return load_cp_system(conf);
}

}  // namespace quillet
