// Item edits, the regeneration state item and the bootloader coherence check.
#include <algorithm>

#include "common/tessary.h"
#include "config/regen.h"
#include "config/state.h"
#include "product/corrand.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;

// Both the run's record and config.ini hold the state under this section and key, so
// RegenChkCfgRegened later reads the very item that state_item wrote.
const char* const kPkgInfo = "package_info";
const char* const kStateKey = "pkg_inicfg_regened_state";

// The record item of one direction copied into cf; `op` names the log lines.
int64_t state_item(const Request& args, IniDocument& cf, const char* op, const std::string& expect) {
  auto ch = channel();
  if (!args.tRgMdSynCtl) {
    ch->logError(fmt("%s failed, tRgMdSynCtl para not exist", op));
    return tessary::ParameterError;
  }
  // A reference into the run's own record: the change flag set on it below is what the forward
  // writer asks for when it decides whether to store the file at all.
  corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  auto keys = rec.GetCfgKeys();
  if (std::find(keys.begin(), keys.end(), kPkgInfo) == keys.end()) {
    ch->logError(fmt("%s section %s not exist", op, kPkgInfo));
    return tessary::ParameterError;
  }
  const corrand::SectionItems* items = rec.GetSectionItems(kPkgInfo);
  if (!items) {
    ch->logError(fmt("%s section %s item none", op, kPkgInfo));
    return tessary::ParameterError;
  }
  // The scan does not stop at a match, so with a repeated key the last one counts. The pointer
  // leads into the record's items and holds only while they stay unchanged.
  const std::string* value = nullptr;
  for (const auto& [k, v] : *items)
    if (k == kStateKey) value = &v;
  if (!value) {
    ch->logError(fmt("%s key %s  not exist", op, kStateKey));
    return tessary::ParameterError;
  }
  // A record whose state is not the one this direction expects is turned down before cf is edited,
  // with a code of its own rather than ParameterError.
  if (*value != expect) {
    ch->log(fmt("%s pkg_inicfg_regened_state %s error", op, *value));
    return tessary::PkgIniCfgRegenStateErr;
  }
  // The flag is raised only when the text in cf really changed. If the state already stood there
  // and no other step changed anything, the forward run skips its store.
  if (RegenItemTestAndSetVal(cf, kPkgInfo, kStateKey, *value) == 1) {
    rec.SetCfgChged();
    ch->log(fmt("%s pkg_inicfg_regened_state update", op));
  }
  ch->logDebug(fmt("%s suc", op));
  return 0;
}

// Any nonzero result of the check becomes ParameterError, and `op` tells in the log which run
// asked.
int64_t coherent_wrapper(const IniDocument& cf, const char* op) {
  if (ForbidBl1CoherentChk(cf) != 0) {
    channel()->logError(fmt("%s ForbidBl1CoherentChk fail", op));
    return tessary::ParameterError;
  }
  return 0;
}

}  // namespace

// Returns 1 when cf was edited and 0 when the item already held the value, so callers can raise
// their change flag from it. Only the document in memory changes; storing it is the writer's part.
int64_t RegenItemTestAndSetVal(IniDocument& cf, const std::string& section_x, const std::string& key_x,
                               const std::string& val_x) {
  auto ch = channel();
  if (!cf.has_section(section_x)) {
    cf.add_section(section_x);
    ch->log(fmt("RegenItemTestAndSetVal, %s[%s] = %s, sec and key added", section_x, key_x, val_x));
    cf.set(section_x, key_x, val_x);
    return 1;
  }
  if (!cf.has_option(section_x, key_x)) {
    cf.set(section_x, key_x, val_x);
    ch->log(fmt("RegenItemTestAndSetVal, %s[%s] = %s, key added", section_x, key_x, val_x));
    return 1;
  }
  std::string cur = cf.get(section_x, key_x);
  if (cur == val_x) return 0;
  ch->log(fmt("RegenItemTestAndSetVal, %s[%s] '%s' to '%s'", section_x, key_x, cur, val_x));
  cf.set(section_x, key_x, val_x);
  return 1;
}

// Compares and sets the text as stored, where RegenItemTestAndSetVal compares what get returns;
// the two can differ where percent signs are escaped. A missing section or key leaves nothing to
// compare, so the other method adds it.
int64_t RegenItemTestAndSetRaw(IniDocument& cf, const std::string& section_x, const std::string& key_x,
                               const std::string& raw_x) {
  if (!cf.has_section(section_x) || !cf.has_option(section_x, key_x))
    return RegenItemTestAndSetVal(cf, section_x, key_x, raw_x);
  const std::string cur = cf.get_raw(section_x, key_x).value_or("");
  if (cur == raw_x) return 0;
  channel()->log(fmt("RegenItemTestAndSetVal, %s[%s] '%s' to '%s'", section_x, key_x, cur, raw_x));
  cf.set(section_x, key_x, raw_x);
  return 1;
}

// Only presence is tested, never the value: 1 means missing, 0 means there.
int64_t RegenItemTestMiss(const IniDocument& cf, const std::string& section_x, const std::string& key_x) {
  if (!cf.has_section(section_x)) {
    channel()->log(fmt("RegenItemTestMiss, %s[%s] , sec miss", section_x, key_x));
    return 1;
  }
  if (!cf.has_option(section_x, key_x)) {
    channel()->log(fmt("RegenItemTestMiss, %s[%s] , key miss", section_x, key_x));
    return 1;
  }
  return 0;
}

// A missing item counts as not regenerated. Any value other than the initial one, even an unknown
// one, counts as regenerated.
int64_t RegenItemChkRegened(const IniDocument& cf, const std::string& section_x, const std::string& key_x) {
  if (!cf.has_section(section_x) || !cf.has_option(section_x, key_x)) return 0;
  return cf.get(section_x, key_x) == args::PkgInitialNoChgStateStrV ? 0 : 1;
}

int64_t RegenChkCfgRegened(const Request&, const IniDocument& cf) { return RegenItemChkRegened(cf, kPkgInfo, kStateKey); }

int64_t RegenRegenerateStateCfg(const Request& args, IniDocument& cf) {
  return state_item(args, cf, "RegenRegenerateStateCfg", args::PkgFwdRegenedStateStrV);
}

int64_t BwdGenStateCfg(const Request& args, IniDocument& cf) {
  return state_item(args, cf, "BwdGenStateCfg", args::PkgBwdRegenedStateStrV);
}

// Settings left out count as 0. So forbid_burn_imgbl1 = 1 with no blloadskip is refused, while a
// file without forbid_burn_imgbl1 passes whatever number blloadskip holds.
int64_t ForbidBl1CoherentChk(const IniDocument& cf) {
  int64_t forbid = 0, skip = 0;
  if (cf.has_section("control") && cf.has_option("control", "forbid_burn_imgbl1")) {
    try {
      forbid = support::py::parse_int(cf.get("control", "forbid_burn_imgbl1"), 10);
    } catch (const std::exception&) {
      channel()->logError("ForbidBl1CoherentChk get forbid_burn_imgbl1 except");
      return tessary::ParameterError;
    }
  }
  if (cf.has_section("bootloader") && cf.has_option("bootloader", "blloadskip")) {
    try {
      skip = support::py::parse_int(cf.get("bootloader", "blloadskip"), 10);
    } catch (const std::exception&) {
      // A skip setting that is no number cannot vouch for the skip.
      channel()->logError("ForbidBl1CoherentChk get blloadskip except");
      return tessary::ParameterError;
    }
  }
  // Just this pair is refused: forbid 1 with skip 1 passes, and so does forbid 0 with skip 0.
  if (forbid == 1 && skip == 0) {
    channel()->logError("ForbidBl1CoherentChk , (forbid_burn_imgbl1==1) and (blloadskip==0) corrupt");
    return tessary::ParameterError;
  }
  return 0;
}

int64_t BaseIniCoherentChk(const IniDocument& basecf) { return coherent_wrapper(basecf, "BaseIniCoherentChk"); }
// The forward run calls this before its first edit, so a refused file is neither changed in memory
// nor stored.
int64_t FwdGenIniCoherentChk(const IniDocument& cf) { return coherent_wrapper(cf, "FwdGenIniCoherentChk"); }
int64_t BwdGenIniCoherentChk(const IniDocument& cf) { return coherent_wrapper(cf, "BwdGenIniCoherentChk"); }

}  // namespace quillet
