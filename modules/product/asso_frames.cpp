/*
 * Puts frames into association records and copies the tool frame's switch into breqi_asdv_en. The
 * makers and the reset go through PutAssoFrames, while WithFrameValues refreshes the switch on a
 * copy.
 */
#include "product/asso_frames.h"

namespace halvery {

args::Frame FrameOf(const HalveryClass& frame) { return std::make_shared<const HalveryClass>(frame); }

void PutAssoFrames(args::TrAssoParaClass& asso, const args::Frame& tool, const args::Frame& package) {
  asso.tHalvery = tool ? tool : FrameOf(HalveryClass());
  asso.tXPKPRFrm = package ? package : FrameOf(HalveryClass());
  // Read through the slot just filled, so a null tool yields an empty frame's value.
  asso.breqi_asdv_en = asso.tHalvery->GetFurtherSecCfg().GetBREQIAsdvEn();
}

void PutEmptyAssoFrames(args::TrAssoParaClass& asso) { PutAssoFrames(asso, nullptr, nullptr); }

args::TrAssoParaClass NewAssoPara() {
  args::TrAssoParaClass asso;
  PutEmptyAssoFrames(asso);
  return asso;
}

args::TransParaClass NewTransPara() {
  args::TransParaClass tp;
  PutEmptyAssoFrames(tp.tAssoPara);
  return tp;
}

void ResetAssoPara(args::TrAssoParaClass& asso) {
  asso.reset();
  PutEmptyAssoFrames(asso);
}

int64_t ReadBREQIAsdvSup(args::TrAssoParaClass& asso) {
  asso.breqi_asdv_en = asso.GetHalvery().GetFurtherSecCfg().GetBREQIAsdvEn();
  return asso.breqi_asdv_en;
}

args::Args WithFrameValues(const args::Args& args) {
  args::Args copy = args;
  if (copy.tTransPara && copy.tTransPara->tAssoPara.tHalvery) {
    // The args copy still shares the caller's transfer record, so a new one takes the refreshed
    // value.
    auto tp = std::make_shared<args::TransParaClass>(*copy.tTransPara);
    ReadBREQIAsdvSup(tp->tAssoPara);
    copy.tTransPara = std::move(tp);
  }
  return copy;
}

}  // namespace halvery
