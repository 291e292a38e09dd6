#include "args/args.h"
#include "args/cfg_diff.h"

namespace args {

std::shared_ptr<Args> DeepCopy(const Args& args) {
  auto copy = std::make_shared<Args>(args);
  if (args.tTransPara) copy->tTransPara = std::make_shared<TransParaClass>(*args.tTransPara);
  if (args.tLdCallPara) copy->tLdCallPara = std::make_shared<LdCallParaClass>(*args.tLdCallPara);
  if (args.t_conf_diff) copy->t_conf_diff = std::make_shared<CfgDiffCls>(*args.t_conf_diff);
  copy->ser.reset();
  return copy;
}

}  // namespace args
