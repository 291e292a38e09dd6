/*
 * Builds a download record from its image and decides whether a resync step applies to an image.
 */
#include "download/dld_stat.h"

#include "common/tessary.h"

namespace download {

DldImage::~DldImage() = default;
DldLine::~DldLine() = default;

// The sizes are read through imginfo because `img` is empty after the move; imginfo must therefore
// stay declared first.
DLDStat::DLDStat(DldImagePtr img)
    : imginfo(std::move(img)), dldstate(tessary::gdldidle), bodysize(imginfo->body_image_size()), size(imginfo->size()) {}

// A non-null `img` must be the bound descriptor itself, so it never matches while none is bound.
int SyncDetInfo::IsSyncDetMatch(int64_t step, const DldImage* img) const {
  if (img && (!SyncDetImg || SyncDetImg->identity() != img->identity())) return 0;
  if (SynDetEn != 1) return 0;
  return SynDetStep == step ? 1 : 0;
}

}  // namespace download
