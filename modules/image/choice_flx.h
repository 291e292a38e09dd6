#pragma once
// The chip-id choice of one flexible image, carried from its flex-file
// record to the image descriptor. Plain data; no byte form.
#include <cstdint>
#include <memory>
#include <string>

#include "config/flex_file.h"

namespace image {

struct ChoiceFlxFileInfo {
  int64_t choose_path_by_chipid = 0;
  std::string imgtype;
  std::shared_ptr<quillet::FlxChoiceItemList> flx_choice_item_list = std::make_shared<quillet::FlxChoiceItemList>();
  std::string bindtype;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  int64_t flxchoc_allow_getattr_dbg = 0;
  int64_t choice_universal_data_size = 0;

  // Copies the record's fields; the choice list is shared, not copied.
  void SyncInfoFrFlexFile(const quillet::FlexFile& flexfile);
};

}  // namespace image
