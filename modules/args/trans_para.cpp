#include "args/trans_para.h"

#include <stdexcept>

#include "args/asso_frames.h"
#include "support/errors.h"

namespace args {

namespace {

// Set once at load; a function-local static, so a registration from any
// initialiser finds it ready.
AssoFrameHooks& hooks() {
  static AssoFrameHooks h;
  return h;
}

const AssoFrameHooks& registered() {
  const AssoFrameHooks& h = hooks();
  if (!h.make || !h.breqi_asdv_en) throw std::logic_error("no product frame hooks registered");
  return h;
}

const halvery::HalveryClass& frame(const support::Held<halvery::HalveryClass>& f, const char* name) {
  if (!f) throw support::AttributeError(std::string("'TrAssoParaClass' frame ") + name + " is None");
  return *f;
}

}  // namespace

void RegisterAssoFrameHooks(const AssoFrameHooks& h) { hooks() = h; }

TrAssoParaClass::TrAssoParaClass() : tHalvery(registered().make()), tXPKPRFrm(registered().make()) {}

const halvery::HalveryClass& TrAssoParaClass::GetHalvery() const { return frame(tHalvery, "tHalvery"); }

const halvery::HalveryClass& TrAssoParaClass::GetXPKPRFrm() const { return frame(tXPKPRFrm, "tXPKPRFrm"); }

int64_t TrAssoParaClass::GetBREQIAsdvSup() const { return registered().breqi_asdv_en(GetHalvery()); }

}  // namespace args
