#pragma once
// The configuration's record of one flexible image whose body file is chosen
// by chip id (a "flexfile" section with a choice list).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// (chip id as hex text, path of that chip's file), in configuration order.
using FlxChoiceItem = std::pair<std::string, std::string>;
// Its own type, so that a binding can share it with the host as one list object.
struct FlxChoiceItemList : std::vector<FlxChoiceItem> {
  using std::vector<FlxChoiceItem>::vector;
};

struct FlexFile {
  int64_t choose_path_by_chipid = 0;
  std::string flexname;
  // Shared with the records built from this one, not copied.
  std::shared_ptr<FlxChoiceItemList> flx_choice_item_list = std::make_shared<FlxChoiceItemList>();
  std::string bindtype;
  int64_t burnaddr = 0;
  std::optional<std::string> opt_storage_type_str;
  int64_t flxchoc_allow_getattr_dbg = 0;
  int64_t choice_universal_data_size = 0;
};

}  // namespace quillet
