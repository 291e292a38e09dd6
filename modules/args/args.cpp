#include "args/args.h"

#include "args/cfg_diff.h"
#include "support/errors.h"

namespace args {

namespace {

template <class T>
std::shared_ptr<T> copy_of(const std::shared_ptr<T>& p) {
  return p ? std::make_shared<T>(*p) : nullptr;
}

// The copy of `p`: one of the copied configurations when it was one of theirs.
std::shared_ptr<support::IniDocument> remap(const std::shared_ptr<support::IniDocument>& p, const Args& from,
                                            const Args& to) {
  if (p && p == from.cur_conf_parsed) return to.cur_conf_parsed;
  if (p && p == from.prev_conf_parsed) return to.prev_conf_parsed;
  return copy_of(p);
}

}  // namespace

std::shared_ptr<Args> Args::DeepCopy() const {
  auto out = std::make_shared<Args>(*this);
  out->tWrapCallCtx = copy_of(tWrapCallCtx);
  out->tTransPara = copy_of(tTransPara);
  out->tLdCallPara = copy_of(tLdCallPara);
  out->cur_conf_parsed = copy_of(cur_conf_parsed);
  out->prev_conf_parsed = prev_conf_parsed == cur_conf_parsed ? out->cur_conf_parsed : copy_of(prev_conf_parsed);
  out->t_conf_diff = copy_of(t_conf_diff);
  if (out->t_conf_diff) {
    out->t_conf_diff->cfg_old = remap(t_conf_diff->cfg_old, *this, *out);
    out->t_conf_diff->cfg_new = remap(t_conf_diff->cfg_new, *this, *out);
  }
  return out;
}

const TrAssoParaClass& Args::AssoPara() const {
  if (!tTransPara) throw support::AttributeError("'NoneType' object has no attribute 'GetAssoPara'");
  return tTransPara->GetAssoPara();
}

corrand::PkgRgMdSynCtl& Args::SynCtl() const {
  if (!tRgMdSynCtl) throw support::AttributeError("'Args' object has no attribute 'tRgMdSynCtl'");
  return *tRgMdSynCtl;
}

}  // namespace args
