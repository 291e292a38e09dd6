// The sections of a package run's record written into a parsed configuration.
#include <algorithm>
#include <set>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/regen.h"
#include "config/state.h"
#include "product/corrand.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;

bool has_key(const std::vector<std::string>& keys, const std::string& k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

// Sets every item the record holds for `section_x`; `line` formats the
// update line from the section and the key.
template <class Line>
void set_items(corrand::PkgRgCfgInfo& rec, IniDocument& cf, const std::string& section_x,
               const corrand::SectionItems& items, Line line) {
  // Items of cf that the record lacks stay untouched. A value that is already equal causes neither
  // a change mark nor a log line.
  for (const auto& [key_x, val_x] : items) {
    if (RegenItemTestAndSetVal(cf, section_x, key_x, val_x) == 1) {
      rec.SetCfgChged();
      channel()->log(line(section_x, key_x));
    }
  }
}

// Index 0 gives "pkgflx0". Setting and clearing both build their names here, so they reach the
// same sections.
std::string pkgflx_name(int64_t idx) { return "pkgflx" + std::to_string(idx); }

}  // namespace

// Returns copies of the names in the order of cf's sections, so callers can remove sections from
// cf while they walk the result. Names in the filter set are dropped before the match is tried.
std::vector<std::string> ApndResImgSects(const IniDocument& cf) {
  const auto& filter = state().nonapnd_resimg_sect_filterset;
  std::vector<std::string> out;
  for (const std::string& name : cf.sections())
    if (!filter.count(name) && TstMatchApndResImgSect(cf, name) == 1) out.push_back(name);
  return out;
}

// Brings one fixed section in line with the package record. A section missing from the record is
// an error, except "bootld2", whose absence means that cf must not have it either.
int64_t RegenRESCfg(const Request& args, IniDocument& cf, const std::string& section_x) {
  auto ch = channel();
  if (!args.tRgMdSynCtl) {
    ch->logError("RegenRESCfg failed, tRgMdSynCtl para not exist");
    return tessary::ParameterError;
  }
  corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  if (has_key(rec.GetCfgKeys(), section_x)) {
    // A listed section without items changes nothing and still counts as success.
    if (const corrand::SectionItems* items = rec.GetSectionItems(section_x))
      set_items(rec, cf, section_x, *items,
                [](const std::string&, const std::string& k) { return fmt("RegenRESCfg %s update", k); });
  } else if (section_x != "bootld2") {
    ch->logError(fmt("RegenRESCfg, section_x %s not configured illegal", section_x));
    return tessary::ParameterError;
  } else if (cf.has_section("bootld2")) {
    cf.remove_section("bootld2");
    rec.SetCfgChged();
    ch->log(fmt("RegenRESCfg %s remove", "bootld2"));
  }
  ch->logDebug(fmt("RegenRESCfg %s suc", section_x));
  return 0;
}

// Makes cf's resident image sections match the package's set. If cf has A and B and the package B
// and C, A is removed, B updated and C set.
int64_t RegenApdnResImgs(const Request& args, IniDocument& cf) {
  auto ch = channel();
  if (!args.tRgMdSynCtl) {
    ch->logError("RegenApdnResImgs failed, tRgMdSynCtl para not exist");
    return tessary::ParameterError;
  }
  corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  const std::vector<std::string> pkg_set = rec.GetPkgApndResImgSet();
  std::vector<std::string> remove;
  for (const std::string& name : ApndResImgSects(cf))
    if (!has_key(pkg_set, name)) remove.push_back(name);
  // Old sections go before the new items are written, so on the error return below cf may already
  // have lost some.
  for (const std::string& old : remove) {
    if (cf.remove_section(old)) {
      rec.SetCfgChged();
      ch->logDebug(fmt("RegenApdnResImgs , rmv old_resimg_sect_x  %s", old));
    }
  }
  const auto keys = rec.GetCfgKeys();
  for (const std::string& section_x : pkg_set) {
    // A name in the set but not among the record's keys is passed over, while one that is listed
    // but has no items ends the run with an error.
    if (!has_key(keys, section_x)) continue;
    const corrand::SectionItems* items = rec.GetSectionItems(section_x);
    if (!items) {
      ch->logError(fmt("RegenApdnResImgs failed, section_x %s miss match", section_x));
      return tessary::ParameterError;
    }
    set_items(rec, cf, section_x, *items, [](const std::string& s, const std::string& k) {
      return fmt("RegenApdnResImgs %s %s update", s, k);
    });
  }
  ch->logDebug("RegenApdnResImgs suc");
  return 0;
}

// Syncs the numbered package sections with the record: those it lists are set, the others removed
// from cf.
int64_t RegenCfgPkgFlxs(const Request& args, IniDocument& cf) {
  auto ch = channel();
  if (!args.tRgMdSynCtl) {
    ch->logError("RegenCfgPkgFlxs failed, tRgMdSynCtl para not exist");
    return tessary::ParameterError;
  }
  corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  const auto keys = rec.GetCfgKeys();
  // Walks every possible index instead of the record's keys, so gaps are cleared too: with pkgflx0
  // and pkgflx2 in the record, an old pkgflx1 in cf is removed. A section numbered at or above the
  // limit is not touched.
  for (int64_t idx = 0; idx < tessary::gMaxPkgFlxNum; ++idx) {
    std::string section_x = pkgflx_name(idx);
    if (has_key(keys, section_x)) {
      if (const corrand::SectionItems* items = rec.GetSectionItems(section_x))
        set_items(rec, cf, section_x, *items, [](const std::string& s, const std::string& k) {
          return fmt("RegenCfgPkgFlxs %s %s update", s, k);
        });
    } else if (cf.remove_section(section_x)) {
      rec.SetCfgChged();
      ch->log(fmt("RegenCfgPkgFlxs %s remove", section_x));
    }
  }
  ch->logDebug("RegenCfgPkgFlxs suc");
  return 0;
}

// The way back removes the numbered sections without asking the record which of them it had set.
int64_t BwdClearPkgFlxs(const Request& args, IniDocument& cf) {
  int64_t bits = 0;
  for (int64_t idx = 0; idx < tessary::gMaxPkgFlxNum; ++idx) {
    std::string section_x = pkgflx_name(idx);
    if (!cf.has_section(section_x)) continue;
    // Fetched only once a section is found, so a cf with nothing to clear never asks for the sync
    // control.
    corrand::PkgRgMdSynCtl& syn = args.SynCtl();
    // Bit n stands for section n: clearing pkgflx0 and pkgflx2 logs 0x5. The map serves the log
    // line only.
    bits |= int64_t{1} << idx;
    cf.remove_section(section_x);
    syn.pkg_rgcfginfo->SetCfgChged();
  }
  channel()->logDebug(fmt("BwdClearPkgFlxs pkgflx bits map 0x%x ", bits));
  return 0;
}

// A forward regeneration keeps only its package's resident sections, so the
// resident sections of a forward-regenerated cf are that run's: the way back
// removes them all.
int64_t BwdClearApndResImgs(const Request& args, IniDocument& cf) {
  // The loop runs over a separate list of names, so removing a section does not disturb it.
  for (const std::string& name : ApndResImgSects(cf)) {
    cf.remove_section(name);
    args.SynCtl().pkg_rgcfginfo->SetCfgChged();
    channel()->log(fmt("BwdClearApndResImgs %s remove", name));
  }
  return 0;
}

}  // namespace quillet
