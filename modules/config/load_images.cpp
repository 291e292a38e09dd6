// Sections of the fixed images: agent, bootloader, second bootloader, system
// and CP image: resolved paths, header files, skip flags, burn addresses.
#include <array>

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

void load_agent(const LoadCtx& ctx, bool secure) {
  const support::IniDocument& conf = ctx.conf;
  auto ch = ctx.ch;
  const char* sect = corrand::kSectAgentboot;
  TAgimg& ag = ctx.rec.agimg;
  const SectionReader r{conf, corrand::kSectAgentboot};
  ag.ag = std::string();
  if (secure) {
    ag.aghead = std::string();
    if (r.Has("headpath")) {
      ag.aghead = ctx.ImagePath(sect, "headpath", r.GetStr("headpath"));
      ch->log(py::fmt("agentboot headpath %s", *ag.aghead));
    }
  } else {
    if (r.Has("headpath"))
      ch->logWarn(py::fmt("secure is not configured, agentboot headpath %s will be ignored ",
                          ctx.AbsFile(r.GetStr("headpath"))));
    ag.aghead = std::string();
  }
  if (conf.has_section(corrand::kSectAgentboot) && r.Has("agpath")) {
    const std::string p = TransPlatPath(r.GetStr("agpath"));
    const bool tool_dir = r.Has("tool_basedir") && r.GetInt("tool_basedir", 0, "bool") == 1;
    if (ctx.PathOk(sect, "agpath", p)) ag.ag = tool_dir ? GetDefaultAbsFile(p) : ctx.AbsFile(p);
  }
  if (ag.ag->empty()) ag.ag = GetDefaultAbsFile("agentboot.bin");
  ag.agskip = r.Int("agloadskip", 0, 0, "bool");
}

// How a section's header files are read.
enum class Head {
  Secure,    // headpath and sign_raw_hdpath with a security section, else warned and ignored
  Optional,  // headpath and headaddr_check_flag when headpath is given
  None,
};

// One image section: its keys, how they are read and the record fields they
// fill (nullptr where the record has none).
struct ImageRow {
  const char* section;
  const char* path_key;
  const char* skip_key;
  const char* forced_skip_key;  // in "control"; 1 skips the image whatever its section says
  Head head;
  const char* ignored_head;  // the warning for a header path without a security section
  const char* bin_warning;   // the warning for a path not ended by ".bin"; nullptr: no such rule
  bool optional;             // an absent section: not supported and skipped
  std::optional<std::string>* path;
  std::optional<int64_t>* skip;
  std::optional<int64_t>* burnaddr;
  std::optional<std::string>* head_path;
  std::optional<std::string>* rawhd;
  int64_t* head_check;
  int64_t* support;
};

enum RowIndex { kBootloaderRow, kBootld2Row, kSystemRow, kCpSystemRow };

std::array<ImageRow, 4> image_rows(StateRecords& st) {
  TBlimg& bl = st.blimg;
  TBl2img& bl2 = st.bl2img;
  TSysimg& sys = st.sysimg;
  TCPSysimg& cp = st.cp_sysimg;
  return {{
      {corrand::kSectBootloader, "blpath", "blloadskip", nullptr, Head::Secure,
       "secure is not configured, bootloader headpath %s will be ignored ",
       "chk_chinese_forbid 0, blpath not ended by .bin", false, &bl.bl, &bl.blskip, &bl.burnaddr, &bl.blhead,
       &bl.bl_sign_rawhd, nullptr, nullptr},
      {corrand::kSectBootld2, "blpath", "blloadskip", "precfg_bootld2_loadskip", Head::Optional, nullptr, nullptr,
       true, &bl2.bl, &bl2.blskip, &bl2.burnaddr, &bl2.blhead, nullptr, &bl2.headaddr_check_flag,
       &bl2.bootloader2_support},
      {corrand::kSectSystem, "syspath", "sysloadskip", nullptr, Head::Secure,
       "secure is not configured, system  headpath %s will be ignored ",
       "chk_chinese_forbid 0, syspath not ended by .bin", false, &sys.sys, &sys.sysskip, &sys.burnaddr,
       &sys.syshead, &sys.sys_sign_rawhd, nullptr, nullptr},
      {corrand::kSectCpSystem, "cp_syspath", "cp_sysloadskip", nullptr, Head::None, nullptr,
       "chk_chinese_forbid 0, cp_syspath not ended by .bin", true, &cp.cp_sys, &cp.cp_sysskip, &cp.burnaddr, nullptr,
       nullptr, nullptr, &cp.cpsys_support},
  }};
}

void read_head(const LoadCtx& ctx, const ImageRow& row, const SectionReader& r, bool secure) {
  if (row.head == Head::Secure) {
    if (secure) {
      *row.head_path = ctx.ImagePath(row.section, "headpath", r.GetStr("headpath"));
      *row.rawhd = r.Has("sign_raw_hdpath")
                       ? ctx.ImagePath(row.section, "sign_raw_hdpath", r.GetStr("sign_raw_hdpath"))
                       : std::string();
      return;
    }
    if (r.Has("headpath")) ctx.ch->logWarn(py::fmt(row.ignored_head, r.GetStr("headpath")));
    *row.head_path = std::string();
    *row.rawhd = std::string();
  } else if (row.head == Head::Optional) {
    const bool has_head = r.Has("headpath");
    *row.head_path = has_head ? ctx.ImagePath(row.section, "headpath", r.GetStr("headpath")) : std::string();
    *row.head_check = has_head ? r.Int("headaddr_check_flag", 0, 0, "bool") : 0;
  }
}

// Reads one image section into its record. An image that is burned must
// name its burn address; a skipped one without it keeps address 0.
int64_t load_image(const LoadCtx& ctx, bool secure, const ImageRow& row) {
  const support::IniDocument& conf = ctx.conf;
  const int64_t forced_skip =
      row.forced_skip_key ? SectionReader{conf, corrand::kSectControl}.Int(row.forced_skip_key, 0, 0, "bool") : 0;
  if (row.optional && !conf.has_section(row.section)) {
    if (row.support) *row.support = 0;
    *row.path = std::string();
    if (row.head_path) *row.head_path = std::string();
    if (row.head_check) *row.head_check = 0;
    *row.skip = 1;
    *row.burnaddr = 0;
    return 0;
  }
  const SectionReader r{conf, row.section};
  if (row.support) *row.support = 1;
  read_head(ctx, row, r, secure);
  const std::string path = r.GetStr(row.path_key);
  if (row.bin_warning && !bin_rule_ok(path, row.bin_warning)) return tessary::ParameterError;
  *row.path = ctx.ImagePath(row.section, row.path_key, path);
  *row.skip = r.GetInt(row.skip_key, 0, "bool");
  if (forced_skip == 1) {
    *row.skip = 1;
    ctx.ch->logDebug(py::fmt("%s_val 1, force %s %s 1", row.forced_skip_key, row.section, row.skip_key));
  }
  // Without its section there is no image to burn (its path is empty).
  const bool burned = conf.has_section(row.section) && *row.skip == 0;
  std::optional<int64_t> addr;
  if (int64_t ret = sections::read_burnaddr(conf, row.section, addr, burned); ret != 0) return ret;
  *row.burnaddr = addr.value_or(0);
  return 0;
}

}  // namespace

int64_t LoadAgBlImgCfg(const LoadCtx& ctx) {
  const bool secure = ctx.conf.has_section(corrand::kSectSecurity);
  load_agent(ctx, secure);
  return load_image(ctx, secure, image_rows(ctx.rec)[kBootloaderRow]);
}

int64_t LoadBl2SysCpImgCfg(const LoadCtx& ctx) {
  const bool secure = ctx.conf.has_section(corrand::kSectSecurity);
  const auto rows = image_rows(ctx.rec);
  for (RowIndex i : {kBootld2Row, kSystemRow, kCpSystemRow})
    if (int64_t r = load_image(ctx, secure, rows[i]); r != 0) return r;
  return 0;
}

}  // namespace quillet
