/*
 * Collects the host's pending part edits and applies them under RunThrough, returning early
 * without any.
 */
#include "python/common/host_parts.h"

#include "image/image_versions.h"
#include "python/common/host_gil.h"

namespace flashpy {

void take_host_parts() {
  const image::HostPartEdits edits = image::TakeHostPartEdits();
  if (edits.empty()) return;
  RunThrough nogil;
  edits.Apply();
}

}  // namespace flashpy
