// The association record's product frames: made and read here, where the
// frame type is known.
#include "args/trans_para.h"
#include "product/halvery.h"
#include "support/errors.h"

namespace args {

namespace {

const halvery::HalveryClass& frame(const support::Held<halvery::HalveryClass>& f, const char* name) {
  if (!f) throw support::AttributeError(std::string("'TrAssoParaClass' frame ") + name + " is None");
  return *f;
}

}  // namespace

TrAssoParaClass::TrAssoParaClass() : tHalvery(halvery::HalveryClass()), tXPKPRFrm(halvery::HalveryClass()) {}

const halvery::HalveryClass& TrAssoParaClass::GetHalvery() const { return frame(tHalvery, "tHalvery"); }

const halvery::HalveryClass& TrAssoParaClass::GetXPKPRFrm() const { return frame(tXPKPRFrm, "tXPKPRFrm"); }

int64_t TrAssoParaClass::GetBREQIAsdvSup() const { return GetHalvery().GetFurtherSecCfg().GetBREQIAsdvEn(); }

}  // namespace args
