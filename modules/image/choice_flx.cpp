/*
 * Fills a choice descriptor from one flexfile entry of the arguments, its flexname becoming the
 * imgtype. The choice items go into a newly allocated list.
 */
#include "image/choice_flx.h"

#include "image/image_util.h"

namespace image {

void ChoiceFlxFileInfo::SyncInfoFrFlexFile(const args::TFleximg& flexfile) {
  // A zero is only logged: it is still copied and the remaining fields are filled as usual.
  if (flexfile.choose_path_by_chipid == 0) Log().logError("InitInfoCidChoiceMd choose_path_by_chipid not valid");
  choose_path_by_chipid = flexfile.choose_path_by_chipid;
  imgtype = flexfile.flexname;
  flx_choice_item_list = std::make_shared<FlxChoiceItemList>(flexfile.flx_choice_item_list.begin(),
                                                             flexfile.flx_choice_item_list.end());
  bindtype = flexfile.bindtype;
  burnaddr = flexfile.burnaddr;
  opt_storage_type_str = flexfile.opt_storage_type_str;
  flxchoc_allow_getattr_dbg = flexfile.flxchoc_allow_getattr_dbg;
  choice_universal_data_size = flexfile.choice_universal_data_size;
}

}  // namespace image
