#pragma once
// The chip-id choice of one flexible image, carried from the configuration's
// flex-file record to the image descriptor. Plain data; no byte form.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "args/section_records.h"
#include "support/member_list.h"

namespace image {

// (chip id as hex text, path of that chip's file), in configuration order.
// Its own type, so that a binding can share it with the host as one list.
struct FlxChoiceItemList : std::vector<std::pair<std::string, std::string>> {
  using std::vector<std::pair<std::string, std::string>>::vector;
};

struct ChoiceFlxFileInfo {
  int64_t choose_path_by_chipid = 0;
  std::string imgtype;
  // Shared with the descriptors built from this record; a host's record's
  // is read when handed over, its later changes reach them as edits.
  std::shared_ptr<FlxChoiceItemList> flx_choice_item_list = std::make_shared<FlxChoiceItemList>();
  std::string bindtype;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  int64_t flxchoc_allow_getattr_dbg = 0;
  int64_t choice_universal_data_size = 0;

  // Copies the record's fields. The record holds its choices by value, so
  // they are copied into a new list that this record then shares.
  void SyncInfoFrFlexFile(const args::TFleximg& flexfile);
};

constexpr auto RecordMembers(const ChoiceFlxFileInfo*) {
  using C = ChoiceFlxFileInfo;
  return support::Members{RECORD_MEMBER(C, choose_path_by_chipid),
                          RECORD_MEMBER(C, imgtype),
                          RECORD_MEMBER(C, flx_choice_item_list),
                          RECORD_MEMBER(C, bindtype),
                          RECORD_MEMBER(C, burnaddr),
                          RECORD_MEMBER(C, opt_storage_type_str),
                          RECORD_MEMBER(C, flxchoc_allow_getattr_dbg),
                          RECORD_MEMBER(C, choice_universal_data_size)};
}
static_assert(support::ListsEveryMember<ChoiceFlxFileInfo>());

}  // namespace image
