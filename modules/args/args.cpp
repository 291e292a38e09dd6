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

Args OwnCopy(const Args& args) {
  Args out = args;
  out.cur_conf_parsed = copy_of(args.cur_conf_parsed);
  out.prev_conf_parsed =
      args.prev_conf_parsed == args.cur_conf_parsed ? out.cur_conf_parsed : copy_of(args.prev_conf_parsed);
  out.t_conf_diff = copy_of(args.t_conf_diff);
  if (out.t_conf_diff) {
    out.t_conf_diff->cfg_old = remap(args.t_conf_diff->cfg_old, args, out);
    out.t_conf_diff->cfg_new = remap(args.t_conf_diff->cfg_new, args, out);
  }
  return out;
}

std::shared_ptr<Args> Args::DeepCopy() const {
  auto out = std::make_shared<Args>(OwnCopy(*this));
  out->tWrapCallCtx = copy_of(tWrapCallCtx);
  out->tTransPara = copy_of(tTransPara);
  out->tLdCallPara = copy_of(tLdCallPara);
  return out;
}

const TrAssoParaClass& Configuration::AssoPara() const {
  if (!tTransPara) throw support::AttributeError("'NoneType' object has no attribute 'GetAssoPara'");
  return tTransPara->GetAssoPara();
}

corrand::PkgRgMdSynCtl& Args::SynCtl() const {
  if (!tRgMdSynCtl) throw support::AttributeError("'Args' object has no attribute 'tRgMdSynCtl'");
  return *tRgMdSynCtl;
}

WrapCallCtxClass& Args::WrapCall(const char* op) const {
  if (!tWrapCallCtx) throw support::AttributeError(std::string("'NoneType' object has no attribute '") + op + "'");
  return *tWrapCallCtx;
}

}  // namespace args
