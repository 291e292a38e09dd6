/*
 * Hands out an association record's two product frames by reference, turning an empty frame
 * pointer into the host's AttributeError before it can be dereferenced.
 */
#include "args/trans_para.h"

#include "support/errors.h"

namespace args {

const halvery::HalveryClass& HeldFrame(const Frame& f, const std::string& missing) {
  if (!f) throw support::AttributeError(missing);
  return *f;
}

const halvery::HalveryClass& TrAssoParaClass::GetHalvery() const {
  return HeldFrame(tHalvery, "'TrAssoParaClass' frame tHalvery is None");
}

const halvery::HalveryClass& TrAssoParaClass::GetXPKPRFrm() const {
  return HeldFrame(tXPKPRFrm, "'TrAssoParaClass' frame tXPKPRFrm is None");
}

}  // namespace args
