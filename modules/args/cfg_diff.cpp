/*
 * Decides whether two configurations match apart from line port values, and collects the numbers
 * of the lines whose values differ. ConfDiffProc resets the results and runs ChkSections, which
 * compares the section names and then hands each section to ChkSecItems. The first mismatch ends
 * the walk and sets the flag, while tolerated differences go into linechg_info_set.
 */
#include "args/cfg_diff.h"

#include <algorithm>

#include "args/record_log.h"
#include "support/pytext.h"

namespace args {
namespace {

// ['a', 'b'] as the host prints a list of texts.
std::string list_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += support::py::repr_str(names[i]);
  }
  return out + "]";
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

CfgDiffCls::CfgDiffCls(std::shared_ptr<support::IniDocument> prev_conf,
                       std::shared_ptr<support::IniDocument> cur_conf)
    : cfg_old(std::move(prev_conf)), cfg_new(std::move(cur_conf)) {}

bool CfgDiffCls::operator==(const CfgDiffCls& o) const {
  return support::SameValue(cfg_old, o.cfg_old) && support::SameValue(cfg_new, o.cfg_new) &&
         linechg_info_set == o.linechg_info_set && conf_unmatch_flag == o.conf_unmatch_flag;
}

bool CfgDiffCls::IsConfigSection(const std::string& sec_name) const { return sec_name == linchg_seciton_name; }

bool CfgDiffCls::ChkMatchLineKey(const std::string& key) const { return key.rfind(linchg_key_name_start, 0) == 0; }

// Returns the number between prefix and suffix, or -1 when the suffix is missing or the middle is
// not one or two characters long: "line_7_com" gives 7, "line_12_com" 12, "line_123_com" -1. The
// prefix itself is not tested here; ChkSecItems does that first through ChkMatchLineKey.
int64_t CfgDiffCls::GetLineKeyNum(const std::string& key) const {
  const size_t end_len = linchg_key_name_end.size(), start_len = linchg_key_name_start.size();
  if (key.size() < end_len || key.compare(key.size() - end_len, end_len, linchg_key_name_end) != 0) return -1;
  // Prefix and suffix may overlap: "line_com" has 8 characters where both need 9, and without this
  // test the length passed to substr would wrap around.
  if (key.size() < start_len + end_len) return -1;
  const std::string mid = key.substr(start_len, key.size() - start_len - end_len);
  if (mid.size() == 1) return mid[0] - '0';
  if (mid.size() == 2) return (mid[0] - '0') * 10 + (mid[1] - '0');
  return -1;
}

void CfgDiffCls::SetConfUnmatchFlag(int64_t flag) {
  conf_unmatch_flag = flag;
  channel()->log(support::py::fmt("SetConfUnmatchFlag [%d] ", flag));
}

bool CfgDiffCls::ChkSecItems(const std::string& sec_name) {
  namespace py = support::py;
  auto ch = channel();
  const auto old_keys = sorted(cfg_old->options(sec_name));
  const auto new_keys = sorted(cfg_new->options(sec_name));
  // Both lists are sorted, so key order does not matter. Once they are equal, walking the old keys
  // covers the new ones too.
  if (old_keys != new_keys) {
    ch->logDebug(py::fmt("section_keys_old =  %s", list_text(old_keys)));
    ch->logDebug(py::fmt("section_keys_new =  %s", list_text(new_keys)));
    ch->logDebug(py::fmt("ChkSecItems [%s] end, false", sec_name));
    return false;
  }
  const bool c = IsConfigSection(sec_name);
  for (const auto& key : old_keys) {
    const std::string old_val = cfg_old->get(sec_name, key), new_val = cfg_new->get(sec_name, key);
    if (old_val == new_val) continue;
    // Outside the "config" section a differing value is a mismatch, whatever the key is called.
    if (!c) {
      ch->logDebug(py::fmt("ChkSecItems [%s] end, false", sec_name));
      return false;
    }
    if (!ChkMatchLineKey(key)) return false;
    const int64_t n = GetLineKeyNum(key);
    if (n < 0) {
      ch->logDebug("GetLineKeyNum failed ");
      return false;
    }
    ch->log(py::fmt("[%s]-> %s, %s", key, old_val, new_val));
    LineChgInfoSetUpd(n);
  }
  return true;
}

bool CfgDiffCls::ChkSections() {
  namespace py = support::py;
  auto ch = channel();
  const auto old_names = cfg_old->sections(), new_names = cfg_new->sections();
  const auto old_sorted = sorted(old_names), new_sorted = sorted(new_names);
  if (old_sorted != new_sorted) {
    ch->logDebug(py::fmt("ChkSections  set old %s", list_text(old_names)));
    ch->logDebug(py::fmt("ChkSections  set new %s", list_text(new_names)));
    ch->logDebug("ChkSections set diff");
    return false;
  }
  ch->logDebug("ChkSections set same");
  // Starts false, so two documents without sections end as a mismatch.
  bool r = false;
  for (const auto& name : old_sorted) {
    r = ChkSecItems(name);
    if (!r) break;
  }
  if (!r) {
    ch->logDebug("ChkSections sections and items diff");
    return false;
  }
  return true;
}

// Clearing first keeps lines from an earlier run out of the result. Lines recorded before a
// mismatch stay in the set, so it is a full answer only while the flag is 0.
void CfgDiffCls::ConfDiffProc() {
  LineChgInfoSetClear();
  SetConfUnmatchFlag(0);
  const bool r = ChkSections();
  if (!r) SetConfUnmatchFlag(1);
  channel()->log(support::py::fmt("ConfDiffProc %d", r ? 1 : 0));
}

}  // namespace args
