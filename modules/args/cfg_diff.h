#pragma once
// The difference of two parsed configurations: whether they differ in
// anything but the serial ports of lines ("line_<N>_com" in "config"), and
// if only there, which lines.
#include <memory>
#include <set>
#include <string>

#include "support/ini.h"
#include "support/member_list.h"

namespace args {

class CfgDiffCls {
 public:
  CfgDiffCls(std::shared_ptr<support::IniDocument> prev_conf,
             std::shared_ptr<support::IniDocument> cur_conf);

  std::shared_ptr<support::IniDocument> cfg_old;
  std::shared_ptr<support::IniDocument> cfg_new;
  const std::string linchg_seciton_name = "config";
  const std::string linchg_key_name_start = "line_";
  const std::string linchg_key_name_end = "_com";
  std::set<int64_t> linechg_info_set;
  int64_t conf_unmatch_flag = 0;

  bool IsConfigSection(const std::string& sec_name) const;
  bool ChkMatchLineKey(const std::string& key_item_name) const;
  int64_t GetLineKeyNum(const std::string& key_item_name) const;
  void LineChgInfoSetClear() { linechg_info_set.clear(); }
  void LineChgInfoSetUpd(int64_t port_idx) { linechg_info_set.insert(port_idx); }
  const std::set<int64_t>& GetLineChgInfoSet() const { return linechg_info_set; }
  void SetConfUnmatchFlag(int64_t flag);
  int64_t GetConfUnmatchFlag() const { return conf_unmatch_flag; }
  // A value that cannot be fetched raises IniError.
  bool ChkSecItems(const std::string& sec_name);
  bool ChkSections();
  void ConfDiffProc();

  // The same facts, the documents compared by value.
  bool operator==(const CfgDiffCls& other) const;
};

// The host reads the difference only.
constexpr auto RecordMembers(const CfgDiffCls*) {
  using C = CfgDiffCls;
  constexpr auto ro = support::read_only;
  return support::Members{support::TakeAs::read,
                          RECORD_MEMBER(C, cfg_old, ro),
                          RECORD_MEMBER(C, cfg_new, ro),
                          RECORD_MEMBER(C, linchg_seciton_name, ro),
                          RECORD_MEMBER(C, linchg_key_name_start, ro),
                          RECORD_MEMBER(C, linchg_key_name_end, ro),
                          RECORD_MEMBER(C, linechg_info_set, ro),
                          RECORD_MEMBER(C, conf_unmatch_flag, ro)};
}
static_assert(support::ListsEveryMember<CfgDiffCls>());

}  // namespace args

// A copy of a record holding the difference holds its own.
template <>
struct support::IsCopiedRecord<args::CfgDiffCls> : std::true_type {};
