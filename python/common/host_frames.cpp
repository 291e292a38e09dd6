/*
 * Swaps a record's shared frames for its own copies, in place, field by field.
 */
#include "python/common/host_frames.h"

#include "product/halvery.h"

namespace flashpy {

void own_parts(args::TrAssoParaClass& r) {
  r.tHalvery = own_record(r.tHalvery);
  r.tXPKPRFrm = own_record(r.tXPKPRFrm);
  r.ext_stor_dict = own_records(r.ext_stor_dict);
}

}  // namespace flashpy
