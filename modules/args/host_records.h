#pragma once
// Small result records the host creates, passes with a command and reads
// back: download sizes per image type, a line's agent-download state and the
// assist port's answer after a reset into download mode. A command works on
// its own copies and answers them into the host's objects at its end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/host_held.h"
#include "support/bytes.h"
#include "support/member_list.h"

namespace args {

// The fields of the host's burn-agent object (tBurnAgInfo) the report
// needs: the one it sets, the one that must be present beside it.
inline constexpr const char* kBurnAgInfoFields[] = {"step0_brompream_glbrst_brk", "mului_burnag"};

// What the line code takes of the host's burn-agent object: whether the
// object carried both fields when it was read, and the report (the value of
// its step0_brompream_glbrst_brk: 1 once the line saw the break), which the
// boundary answers into the object once the call ended. `host`: the host's
// object, kept unread for the host's reading back of its parameter record.
struct BurnAgInfo {
  bool reportable = false;
  int64_t glbrst_brk = 0;
  HostHeld host;
};

// The report, set on the host's burn-agent object the record was read from.
constexpr auto RecordMembers(const BurnAgInfo*) {
  using B = BurnAgInfo;
  return support::Members{RECORD_MEMBER(B, reportable, support::copied),
                          RECORD_MEMBER(B, glbrst_brk, support::through{kBurnAgInfoFields[0]}),
                          RECORD_MEMBER(B, host)};
}
static_assert(support::ListsEveryMember<BurnAgInfo>());

// A line's agent status.
inline constexpr int64_t AgNotDownloadStatus = 0;
inline constexpr int64_t AgDownloadStatus = 1;

class DldInfoClass {
 public:
  int64_t total_dld_size = 0;
  // Image type -> size (header and body), in the order the types came.
  std::vector<std::pair<std::string, int64_t>> dld_size_dict;
  // A fill's private record notes each update, in order, for the fill's
  // answer to hand on to the host's record through that record's own update.
  std::optional<std::vector<std::pair<std::string, int64_t>>> noted;

  void reset() {
    total_dld_size = 0;
    dld_size_dict.clear();
  }
  // Replaces the type's entry; always adds to the total.
  void UpdImgDldSize(const std::string& imgtype, int64_t size) {
    auto* entry = find_mut(imgtype);
    if (entry)
      *entry = size;
    else
      dld_size_dict.emplace_back(imgtype, size);
    total_dld_size += size;
    if (noted) noted->emplace_back(imgtype, size);
  }
  // Sum of the sizes of the listed types; unknown types add nothing.
  int64_t GetImgDldSizeSelected(const std::vector<std::string>& selected_imgtype_list) const {
    int64_t sum = 0;
    for (const auto& t : selected_imgtype_list)
      if (const int64_t* v = find(t)) sum += *v;
    return sum;
  }
  const int64_t* find(const std::string& imgtype) const {
    for (const auto& [k, v] : dld_size_dict)
      if (k == imgtype) return &v;
    return nullptr;
  }

 private:
  int64_t* find_mut(const std::string& imgtype) { return const_cast<int64_t*>(find(imgtype)); }
};

// The sizes a call finds, handed on in order through the host's own
// UpdImgDldSize (the record's, or the host's object the call was given).
constexpr auto RecordMembers(const DldInfoClass*) {
  using D = DldInfoClass;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(D, total_dld_size, support::copied),
                          RECORD_MEMBER(D, dld_size_dict, support::copied, support::as_dict),
                          RECORD_MEMBER(D, noted, support::noted{&D::UpdImgDldSize, "UpdImgDldSize"}, support::unbound)};
}
static_assert(support::ListsEveryMember<DldInfoClass>());

class QueryAgDldClass {
 public:
  int64_t AgDownloadStatusVar = AgNotDownloadStatus;
  void reset() { AgDownloadStatusVar = AgNotDownloadStatus; }
  int64_t GetAgDldValid() const { return AgDownloadStatusVar == AgDownloadStatus ? 1 : 0; }
};

constexpr auto RecordMembers(const QueryAgDldClass*) {
  return support::Members{support::TakeAs::copied,
      RECORD_MEMBER(QueryAgDldClass, AgDownloadStatusVar, support::through{"AgDownloadStatusVar"})};
}
static_assert(support::ListsEveryMember<QueryAgDldClass>());

}  // namespace args
