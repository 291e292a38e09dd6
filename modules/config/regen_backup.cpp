// Backup items of the configuration's own values, their restore, and the
// demonstration of a forward generation.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "common/tessary.h"
#include "config/paths.h"
#include "config/regen.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "product/corrand.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;
namespace pp = support::pypath;
namespace py = support::py;
const std::string kPrefix = "fwdbackuped_";

bool prsel_in_use(const Configuration& args) {
  return args.AssoPara().GetSelProdSupport() == 1;
}

const corrand::BackupMap& backup_map(const Request& args) {
  return *args.SynCtl().pkg_rgcfginfo->GetBkupRestoreDict();
}

std::string map_text(const corrand::BackupMap& m) {
  std::string out = "{";
  for (size_t i = 0; i < m.size(); ++i)
    out += (i ? ", " : "") + py::repr_str(m[i].first) + ": " +
           py::repr_list({m[i].second.first, m[i].second.second});
  return out + "}";
}

bool has_item(const IniDocument& cf, const std::string& s, const std::string& k) {
  return cf.has_section(s) && cf.has_option(s, k);
}

// The stored text is copied, so a value is kept exactly as written.
void copy_item(IniDocument& cf, const std::string& s, const std::string& from, const std::string& to) {
  auto raw = cf.get_raw(s, from);
  cf.set(s, to, raw ? *raw : cf.get(s, from));
}

// Walks the map's items that cf has; `one` answers 0 or a code.
template <class One>
int64_t walk(const Request& args, const IniDocument& cf, One one) {
  for (const auto& [section, keys] : backup_map(args))
    for (const std::string& key : {keys.first, keys.second})
      if (has_item(cf, section, key))
        if (int64_t r = one(section, key); r != 0) return r;
  return 0;
}

// Copies cf[section][from] to `to` when both exist, refusals logged under `who`.
int64_t copy_checked(IniDocument& cf, const std::string& section, const std::string& from, const std::string& to,
                     const char* who) {
  auto ch = channel();
  if (!cf.has_section(section)) {
    ch->logError(fmt("%s, section_x %s not exist", who, section));
    return tessary::ParameterError;
  }
  if (!cf.has_option(section, from)) {
    ch->logError(fmt("%s, %s[%s] key not exist", who, section, from));
    return tessary::ParameterError;
  }
  copy_item(cf, section, from, to);
  return 0;
}

// One direction over every item of the map that cf has: skipped while the
// product selection is in use, refused without a step machine. `who` names
// the direction, `item` the per-item step in its failure text.
template <class One>
int64_t each_item(const Args& args, IniDocument& cf, const char* who, const char* item, bool show_map, One one) {
  auto ch = channel();
  if (prsel_in_use(args)) {
    ch->logDebug(fmt("%s skip, GetSelProdSupport True.", who));
    return 0;
  }
  if (!args.tRgMdSynCtl) {
    // No step machine, no map to walk.
    ch->logError(fmt("%s failed, tRgMdSynCtl para not exist", who));
    return tessary::ParameterError;
  }
  if (show_map) ch->log(fmt("%s, GetBkupRestoreDict %s", who, map_text(backup_map(args))));
  if (int64_t r = walk(args, cf, one); r != 0) {
    ch->logError(fmt("%s, %s failed", who, item));
    return r;
  }
  ch->logDebug(fmt("%s suc", who));
  return 0;
}

// A whole direction behind the step machine's test; `own_code`: a failed
// step answers its own code, else ParameterError.
int64_t whole_cfg(Args& args, IniDocument& cf, const char* who, int64_t (*step)(Args&, IniDocument&), bool own_code) {
  auto ch = channel();
  if (!args.tRgMdSynCtl) {
    ch->logError(fmt("%s failed, tRgMdSynCtl para not exist", who));
    return tessary::ParameterError;
  }
  if (int64_t r = step(args, cf); r != 0) {
    ch->logError(fmt("%s failed", who));
    return own_code ? r : tessary::ParameterError;
  }
  ch->logDebug(fmt("%s suc", who));
  return 0;
}

// The configuration file `path` leads to, walked under the rule (a link the
// rule refuses is none), open for reading; nothing when there is none.
std::optional<support::Fd> open_config(const std::string& path) {
  try {
    const support::WalkedName from = support::walk_name(path);
    if (from.found && S_ISREG(from.found->st_mode)) return support::open_found(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } catch (const support::OSError&) {
  }
  return std::nullopt;
}

}  // namespace

int64_t RegenFwdBkupItem(IniDocument& cf, const std::string& section_x, const std::string& org_key_x) {
  const std::string backup = kPrefix + org_key_x;
  if (int64_t r = copy_checked(cf, section_x, org_key_x, backup, "RegenFwdBkupItem"); r != 0) return r;
  channel()->log(fmt("RegenFwdBkupItem, backup key from %s to %s", org_key_x, backup));
  return 0;
}

int64_t RegenFwdBkupRES(Args& args, IniDocument& cf) {
  return each_item(args, cf, "RegenFwdBkupRES", "FwdBackupItem", true,
                   [&](const std::string& s, const std::string& k) { return RegenFwdBkupItem(cf, s, k); });
}

int64_t RegenFwdBkupCfg(Args& args, IniDocument& cf) {
  return whole_cfg(args, cf, "RegenFwdBackupCfg", RegenFwdBkupRES, false);
}
int64_t RegenFwdPreDefCfg(Args& args, IniDocument& cf) {
  return whole_cfg(args, cf, "RegenFwdBackupCfg", RegenFwdBkupRES, true);
}

int64_t BwdRestoreBkupItem(IniDocument& cf, const std::string& section_x, const std::string& backup_key_x) {
  auto ch = channel();
  if (backup_key_x.rfind(kPrefix, 0) != 0) {
    ch->logError(fmt("BwdRestoreBkupItem  backup_key_x %s illegal, not startwith prefix %s", backup_key_x, kPrefix));
    return tessary::ParameterError;
  }
  const std::string restored = backup_key_x.substr(kPrefix.size());
  if (restored.empty()) {
    ch->logError("BwdRestoreBkupItem  restored_key_x len 0 error");
    return tessary::ParameterError;
  }
  if (int64_t r = copy_checked(cf, section_x, backup_key_x, restored, "BwdRestoreBkupItem"); r != 0) return r;
  ch->log(fmt("BwdRestoreBkupItem, restore key from %s to %s  ", backup_key_x, restored));
  return 0;
}

int64_t BwdRestoreRES(Args& args, IniDocument& cf) {
  return each_item(args, cf, "BwdRestoreRES", "BwdRestoreBkupItem", false, [&](const std::string& s, const std::string& k) {
    return BwdRestoreBkupItem(cf, s, kPrefix + k);
  });
}

int64_t BwdGenResCfg(Args& args, IniDocument& cf) {
  return whole_cfg(args, cf, "BwdGenResCfg", BwdRestoreRES, true);
}

int64_t FwdGenCfgDemoTest(Configuration& args) {
  auto ch = channel();
  auto path = GetTopCfgFile();
  if (!path) throw support::RuntimeError("FwdGenCfgDemoTest: no top configuration file set");
  const std::optional<support::Fd> original = open_config(*path);
  if (!original) {
    ch->logError(fmt("FwdGenCfgFile failed, cfgfile(%s) not exist", *path));
    return tessary::FileNotExistErr;
  }
  auto [dir, base] = pp::split(*path);
  const std::string back = pp::join(dir, pp::splitext(base).first + ".org.back");
  // the copy keeps the configuration file's owner, group and mode
  support::replace_with_copy(support::walk_name(back), *original, *path);
  const bool was_off = ch->getOff() != 0;
  if (was_off) ch->setOn();
  IniDocument cf;
  cf.read_file(back);
  if (!args.pkg_bins_regen_targetdir)
    throw support::AttributeError("'Args' object has no attribute 'pkg_bins_regen_targetdir'");
  const char* names[] = {"lfs-demo-flash.bin", "pkgflxfile_0.bin", "pkgflxfile_1.bin", "MergeRfTable.bin"};
  for (int i = 0; i < 4; ++i) {
    const std::string section = "pkgflx" + std::to_string(i);
    cf.remove_section(section);
    cf.add_section(section);
    cf.set(section, "burnaddr", "0x3fe000");
    cf.set(section, "filepath", pp::join(*args.pkg_bins_regen_targetdir, names[i]));
  }
  StoreCfgFile(cf, *path);
  ch->log("FwdGenCfgFile Entry");
  if (was_off) ch->setOff();
  return 0;
}

}  // namespace quillet
