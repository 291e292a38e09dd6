#include "args/args.h"
#include "args/cfg_diff.h"

#include <concepts>

namespace args {

namespace {

template <class T>
void answer_member(T& held, const T& before, const T& own) {
  if constexpr (std::equality_comparable<T>) {
    if (own == before) return;
  }
  held = own;
}

}  // namespace

void AnswerChanged(Args& held, const Args& before, const Args& own) {
#define ARGS_ANSWER_CFG(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  answer_member(held.aname, before.aname, own.aname);
#define ARGS_ANSWER_OWN(type, name, init) answer_member(held.name, before.name, own.name);
  ARGS_EACH_FIELD(ARGS_ANSWER_CFG)
  ARGS_EACH_OWN_MEMBER(ARGS_ANSWER_OWN)
#undef ARGS_ANSWER_CFG
#undef ARGS_ANSWER_OWN
}

std::shared_ptr<Args> DeepCopy(const Args& args) {
  auto copy = std::make_shared<Args>(args);
  if (args.tTransPara) copy->tTransPara = std::make_shared<TransParaClass>(*args.tTransPara);
  if (args.tLdCallPara) copy->tLdCallPara = std::make_shared<LdCallParaClass>(*args.tLdCallPara);
  if (args.t_conf_diff) copy->t_conf_diff = std::make_shared<CfgDiffCls>(*args.t_conf_diff);
  copy->ser.reset();
  return copy;
}

}  // namespace args
