#include "args/trans_para.h"

#include "support/errors.h"

namespace args {

namespace {

const halvery::HalveryClass& frame(const support::Held<halvery::HalveryClass>& f, const char* name) {
  if (!f) throw support::AttributeError(std::string("'TrAssoParaClass' frame ") + name + " is None");
  return *f;
}

}  // namespace

const halvery::HalveryClass& TrAssoParaClass::GetHalvery() const { return frame(tHalvery, "tHalvery"); }

const halvery::HalveryClass& TrAssoParaClass::GetXPKPRFrm() const { return frame(tXPKPRFrm, "tXPKPRFrm"); }

}  // namespace args
