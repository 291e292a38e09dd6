// The writers of the top configuration file and the regeneration entry.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "common/tessary.h"
#include "args/ld_call_para.h"
#include "config/paths.h"
#include "config/regen.h"
#include "config/state.h"
#include "product/corrand.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/name_walk.h"
#include "support/process_lock.h"
#include "support/pypath.h"
#include "support/pytext.h"
#include "support/site_area.h"

namespace quillet {
namespace {

using support::py::fmt;
namespace pp = support::pypath;

// The top configuration file `path` as the run took it, or nullopt (after
// `op`'s line) when none exists there.
std::optional<std::string> existing_top_cfg(const char* op, const std::optional<std::string>& path) {
  if (!path) throw support::RuntimeError(std::string(op) + ": no top configuration file set");
  if (!support::path_exists(*path)) {
    channel()->logError(fmt("%s failed, cfgfile(%s) not exist", op, *path));
    return std::nullopt;
  }
  return path;
}

// Switches the channel on for a writer's run; `finish` switches it off again
// when the run found it off. An early return leaves it on.
class LogSwitch {
 public:
  LogSwitch() : was_off_(channel()->getOff() != 0) {
    if (was_off_) channel()->setOn();
  }
  void finish() const {
    if (was_off_) channel()->setOff();
  }

 private:
  bool was_off_;
};

IniDocument parse_cfg(const std::string& path) {
  IniDocument cf;
  cf.read_file(path);
  return cf;
}

// Steps 5 to 9 of the forward run: every step edits cf and the run's record.
int64_t forward_steps(const Request& args, IniDocument& cf) {
  int64_t ret = FwdGenIniCoherentChk(cf);
  if (ret != 0) {
    channel()->logError("FwdGenCfgFile FwdGenIniCoherentChk failed");
    return ret;
  }
  if ((ret = RegenRegenerateStateCfg(args, cf)) != 0) {
    channel()->logError("Fwd RegenRegenerateStateCfg fail");
    return ret;
  }
  for (const char* section_x : {"bootloader", "bootld2", "system", "cp_system"}) {
    if ((ret = RegenRESCfg(args, cf, section_x)) != 0) {
      channel()->logError(fmt("Fwd RegenRESCfg fail, section_x %s", section_x));
      return ret;
    }
  }
  if ((ret = RegenApdnResImgs(args, cf)) != 0) return ret;
  return RegenCfgPkgFlxs(args, cf);
}

int64_t backward_steps(const Request& args, IniDocument& cf) {
  int64_t ret = BwdGenIniCoherentChk(cf);
  if (ret != 0) {
    channel()->logError("BwdGenCfgFile BwdGenIniCoherentChk fail");
    return ret;
  }
  if ((ret = BwdClearPkgFlxs(args, cf)) != 0) return ret;
  if ((ret = BwdClearApndResImgs(args, cf)) != 0) return ret;
  if ((ret = BwdGenStateCfg(args, cf)) != 0) {
    channel()->logError("Bwd BwdGenStateCfg fail");
    return ret;
  }
  return 0;
}

}  // namespace

void StoreCfgFile(const IniDocument& cf, const std::string& cfgfile) {
  const std::string text = cf.write();
  StoreCfgBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), cfgfile);
}

namespace {

// The files this process's writers put in place of config.ini, by the path
// walked, each with its rank among the keeps and writes: a put-back goes
// onto the file kept or onto one written there after it was kept.
struct Placed {
  uint64_t dev = 0, ino = 0, seq = 0;
};
support::ProcessMutex g_placed_mutex;
std::map<std::string, Placed> g_placed;
uint64_t g_seq = 0;

uint64_t next_seq() {
  std::lock_guard lock(g_placed_mutex);
  return ++g_seq;
}

void note_placed(const CfgFileId& file) {
  std::lock_guard lock(g_placed_mutex);
  g_placed[file.path] = {file.dev, file.ino, ++g_seq};
}

CfgFileId id_of(const std::string& path, const struct stat& st) {
  return {path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool same_file(const CfgFileId& a, const CfgFileId& b) { return a.path == b.path && a.dev == b.dev && a.ino == b.ino; }

bool placed_since(const KeptCfg& kept, const CfgFileId& now) {
  std::lock_guard lock(g_placed_mutex);
  const auto it = g_placed.find(kept.file.path);
  return it != g_placed.end() && it->second.seq > kept.seq &&
         same_file(now, {kept.file.path, it->second.dev, it->second.ino});
}

CfgFileId found_at(const support::WalkedName& at) {
  if (!at.found) support::throw_os_error(ENOENT, at.shown);
  return id_of(pp::normpath(at.path()), *at.found);
}

// The refusal of a name that leads to another file than `file` now.
[[noreturn]] void refuse_other(const std::string& cfgfile, const CfgFileId& now, const CfgFileId& file,
                               const std::string& which) {
  if (now.path != file.path)
    throw support::ValueError(fmt("%s leads to %s now, not to %s, %s: nothing written there", cfgfile, now.path,
                                  file.path, which));
  throw support::ValueError(fmt("%s is another file now than %s: nothing written there", now.path, which));
}

}  // namespace

// A linked file is rewritten where it lies (the link stays a link), with
// its owner, group and mode. The temporary file, a name of its own, lies
// in that folder's private area, where a site file never does; what a
// killed rewrite left goes.
void StoreCfgBytes(std::span<const uint8_t> text, const std::string& cfgfile, const support::WalkCheck& check,
                   const CfgPlacing& placing) {
  CfgFileId put;
  support::replace_kept(
      cfgfile,
      [&](int fd, const std::string& tmp) {
        support::write_all(fd, text, tmp);
        struct stat st {};
        if (::fstat(fd, &st) != 0) support::throw_os_error(errno, tmp);
        put = id_of(put.path, st);
        if (placing) placing(put);
      },
      [](const std::string& folder) {
        const std::string area = support::site_area::Make(folder);
        support::sweep_replacement_temps(area);
        return area;
      },
      [&check, &put](const support::WalkedName& at) {
        const std::string shown = at.path();
        put.path = found_at(at).path;
        if (check) check(at);
        // A file made read-only is not to be rewritten, whatever its folder
        // allows (and whoever runs the tool).
        if ((at.found->st_mode & 0222) == 0) support::throw_os_error(EACCES, shown);
        if (::faccessat(at.dir.get(), at.leaf.c_str(), W_OK, 0) != 0) support::throw_os_error(errno, shown);
      });
  note_placed(put);
}

support::WalkCheck OnlyOnto(const std::string& cfgfile, const CfgFileId& file, const std::string& which) {
  return [cfgfile, file, which](const support::WalkedName& at) {
    const CfgFileId now = found_at(at);
    if (!same_file(now, file)) refuse_other(cfgfile, now, file, which);
  };
}

KeptCfg ReadCfgToKeep(const std::string& cfgfile, uint64_t max_size) {
  const support::WalkedName at = support::walk_name(cfgfile);
  support::Bytes bytes = support::read_found(at, max_size);
  return {std::move(bytes), found_at(at), next_seq()};
}

void PutBackCfgBytes(const KeptCfg& kept, const std::string& cfgfile) {
  StoreCfgBytes(kept.bytes, cfgfile, [&kept, &cfgfile](const support::WalkedName& at) {
    const CfgFileId now = found_at(at);
    if (!same_file(now, kept.file) && !placed_since(kept, now))
      refuse_other(cfgfile, now, kept.file, "the file read (or a rewrite of it since)");
  });
}

namespace {

// The writers over the top file their run took once.
int64_t fwd_gen_cfg_file(const Request& args, const std::optional<std::string>& top) {
  auto path = existing_top_cfg("FwdGenCfgFile", top);
  if (!path) return tessary::FileNotExistErr;
  LogSwitch logs;
  IniDocument cf = parse_cfg(*path);
  if (int64_t ret = forward_steps(args, cf); ret != 0) return ret;
  corrand::PkgRgMdSynCtl& ctl = args.SynCtl();
  if (ctl.pkg_rgcfginfo->GetCfgChgVal() == 1) {
    StoreCfgFile(cf, *path);
    ctl.SetRegenCfgUpdFlag(1);
    channel()->log("FwdGenCfgFile update suc");
  } else {
    ctl.SetRegenCfgUpdFlag(0);
    channel()->log("FwdGenCfgFile update skip");
  }
  logs.finish();
  return 0;
}

int64_t bwd_gen_cfg_file(const Request& args, const std::optional<std::string>& top) {
  auto path = existing_top_cfg("BwdGenCfgFile", top);
  if (!path) return tessary::FileNotExistErr;
  LogSwitch logs;
  IniDocument cf = parse_cfg(*path);
  if (int64_t ret = backward_steps(args, cf); ret != 0) return ret;
  StoreCfgFile(cf, *path);
  args.SynCtl().SetRegenCfgUpdFlag(1);
  channel()->log("BwdGenCfgFile update suc");
  logs.finish();
  return 0;
}

int64_t prsel_gen_cfg_file(Args& args, const std::optional<std::string>& top) {
  auto path = existing_top_cfg("PrSelGenCfgfile", top);
  if (!path) return tessary::FileNotExistErr;
  LogSwitch logs;
  IniDocument cf = parse_cfg(*path);
  if (int64_t ret = PrSelGenProdSelCfg(args, cf); ret != 0) {
    channel()->logError("PrSelGenCfgfile fail");
    return ret;
  }
  if (!args.tLdCallPara) throw support::AttributeError("'Args' object has no attribute 'tLdCallPara'");
  args.tLdCallPara->ClrP2IPrSelLoadChged();
  corrand::PkgRgMdSynCtl& ctl = args.SynCtl();
  if (ctl.pkg_rgcfginfo->GetCfgChgVal() == 1) {
    StoreProductRewrite(cf, *path);
    ctl.SetPrSelCfgUpdFlag(1);
    channel()->log("PrSelGenCfgfile update suc");
    if (args.tLdCallPara->ChkP2IPrSelGenLdStep()) args.tLdCallPara->SetP2IPrSelLoadChged();
  } else {
    ctl.SetPrSelCfgUpdFlag(0);
    channel()->log("PrSelGenCfgfile update skip");
  }
  logs.finish();
  return 0;
}

}  // namespace

namespace {

// Runs a rewrite of config.ini over the top file taken once, under the site
// lock of its folder, which every package step holds: one rewrite or step of
// one process at a time.
template <class F>
int64_t under_site_lock(const char* op, F&& rewrite) {
  const std::optional<std::string> top = GetTopCfgFile();
  std::unique_ptr<support::site_area::SiteLock> site;
  if (top) {
    std::string busy;
    try {
      site = support::site_area::SiteLock::Take({pp::dirname(pp::normpath(pp::abspath(*top)))}, busy);
    } catch (const std::exception& e) {
      channel()->logError(fmt("%s failed, site lock not taken, %s", op, e.what()));
      return tessary::FileCheckErr;
    }
    if (!site) {
      channel()->logError(fmt("%s site busy, %s is in another process's package step; run it again", op, busy));
      return tessary::LineBusyError;
    }
  }
  return rewrite(top);
}

}  // namespace

int64_t FwdGenCfgFile(const Request& args) {
  return under_site_lock("FwdGenCfgFile", [&](const auto& top) { return fwd_gen_cfg_file(args, top); });
}
int64_t BwdGenCfgFile(const Request& args) {
  return under_site_lock("BwdGenCfgFile", [&](const auto& top) { return bwd_gen_cfg_file(args, top); });
}
int64_t PrSelGenCfgfile(Args& args) {
  return under_site_lock("PrSelGenCfgfile", [&](const auto& top) { return prsel_gen_cfg_file(args, top); });
}

namespace {
// The load-call record whose flags the product selection clears and sets.
constexpr RequestField kRegenRecordFields[] = {{"tLdCallPara", false}};
}  // namespace

std::span<const RequestField> RegenRecordFields() { return kRegenRecordFields; }

namespace {
int64_t regen_cfg_file(Args& args, const std::optional<std::string>& top);
}  // namespace

int64_t RegenCfgFile(Args& args) {
  auto ch = channel();
  if (!args.tRgMdSynCtl) {
    ch->logError("RegenCfgFile failed, tRgMdSynCtl para not exist");
    return tessary::ParameterError;
  }
  return under_site_lock("RegenCfgFile", [&](const auto& top) { return regen_cfg_file(args, top); });
}

namespace {

int64_t regen_cfg_file(Args& args, const std::optional<std::string>& top) {
  auto ch = channel();
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (ctl.ChkPrSelGenCfgPhase() == 1) {
    if (ctl.GetCurStep() >= ctl.GetPostExtStepVal()) {
      ch->logError(fmt("RegenCfgFile failed, PrSelGenCfgfile , GetCurStep() %d error", ctl.GetCurStep()));
      return tessary::ParameterError;
    }
    int64_t ret = prsel_gen_cfg_file(args, top);
    ctl.FinPrSelGenCfgPhase();
    return ret;
  }
  if (ctl.ChkPostGenCfgPhase() != 1) {
    ch->logError("RegenCfgFile failed, ChkPostGenCfgPhase not match");
    return tessary::ParameterError;
  }
  if (ctl.GetCurStep() <= ctl.GetPostExtStepVal()) {
    ch->logError(fmt("RegenCfgFile failed, PostGenCfgfile , GetCurStep() %d error", ctl.GetCurStep()));
    return tessary::ParameterError;
  }
  int64_t ret;
  switch (ctl.GetCargSyncMode()) {
    case tessary::SynIniCfgBinsDrawFromPkg:
      if (ctl.GetDrMdRollCondHit() != 1) {
        ch->logError("RegenCfgFile failed, GetDrMdRollCondHit not match");
        return tessary::ParameterError;
      }
      ret = bwd_gen_cfg_file(args, top);
      break;
    case tessary::SynPkgBinsRegenIniCfgFile:
      ret = fwd_gen_cfg_file(args, top);
      break;
    default:
      ch->logError(fmt("RegenCfgFile failed, CargSyncMode %d invalid", ctl.GetCargSyncMode()));
      return tessary::ParameterError;
  }
  ctl.FinPostGenCfgPhase();
  return ret;
}

}  // namespace
}  // namespace quillet
