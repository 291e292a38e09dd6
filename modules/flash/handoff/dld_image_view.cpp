/*
 * Hands out an image's joined bytes, raising AttributeError instead of returning a null pointer.
 */
#include "flash/handoff/dld_image_view.h"

#include "support/errors.h"

namespace torvane {

std::shared_ptr<const support::JoinedBytes> ImageInfoView::data() const {
  auto d = info_->data();
  if (!d) throw support::AttributeError("'ImageInfo' object has no attribute 'data'");
  return d;
}

}  // namespace torvane
