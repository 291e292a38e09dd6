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
std::shared_ptr<support::IniDocument> remap(const std::shared_ptr<support::IniDocument>& p, const Configuration& from,
                                            const Configuration& to) {
  if (p && p == from.cur_conf_parsed) return to.cur_conf_parsed;
  if (p && p == from.prev_conf_parsed) return to.prev_conf_parsed;
  return copy_of(p);
}

// `out`, a copy of `from`, made to hold its own parsed configurations and
// difference object.
void own_parses(Configuration& out, const Configuration& from) {
  out.cur_conf_parsed = copy_of(from.cur_conf_parsed);
  out.prev_conf_parsed =
      from.prev_conf_parsed == from.cur_conf_parsed ? out.cur_conf_parsed : copy_of(from.prev_conf_parsed);
  out.t_conf_diff = copy_of(from.t_conf_diff);
  if (out.t_conf_diff) {
    out.t_conf_diff->cfg_old = remap(from.t_conf_diff->cfg_old, from, out);
    out.t_conf_diff->cfg_new = remap(from.t_conf_diff->cfg_new, from, out);
  }
}

// A deep copy's own nested records, each part's.
void own_configuration(Configuration& out, const Configuration& from) {
  own_parses(out, from);
  out.tTransPara = copy_of(from.tTransPara);
}
// The load-step record and the result records a loaded set may carry are
// each copy's own: what one command reports into them reaches no other.
// What a command made of its ports (the port objects, the ROM virtual-port
// decision) stays with that command: each copy builds and decides anew.
// The host's step machine travels by reference (its module, above this one,
// copies a loaded set's).
void own_request(Request& out, const Request& from) {
  out.tLdCallPara = copy_of(from.tLdCallPara);
  out.tBurnAgInfo = copy_of(from.tBurnAgInfo);
  out.tWrapCallCtx = copy_of(from.tWrapCallCtx);
  out.tdldinfo = copy_of(from.tdldinfo);
  out.tQueryAgDld = copy_of(from.tQueryAgDld);
  out.tRst2DldInfo = copy_of(from.tRst2DldInfo);
  out.ser.reset();
  out.snd_ass_ser.reset();
  out.rom_vcom_flag.reset();
}

}  // namespace

Args OwnCopy(const Args& args) {
  Args out = args;
  own_parses(out, args);
  return out;
}

std::shared_ptr<Args> DeepCopy(const Args& args) { return DeepCopy(args, args); }

std::shared_ptr<Args> DeepCopy(const Configuration& config, const Request& request) {
  auto copy = std::make_shared<Args>(Args{config, request});
  own_configuration(*copy, config);
  own_request(*copy, request);
  return copy;
}

std::shared_ptr<const Configuration> ConfigurationOf(const Configuration& args) {
  auto out = std::make_shared<Configuration>(args);
  own_configuration(*out, args);
  return out;
}

std::shared_ptr<const Request> RequestOf(const Args& args) {
  auto out = std::make_shared<Request>(args);
  own_request(*out, args);
  return out;
}

std::shared_ptr<Args> Args::DeepCopy() const {
  auto out = args::DeepCopy(*this);
  // The host's copy keeps the record's open ports and its decision on them.
  out->ser = ser;
  out->snd_ass_ser = snd_ass_ser;
  out->rom_vcom_flag = rom_vcom_flag;
  return out;
}

const TrAssoParaClass& Configuration::AssoPara() const {
  if (!tTransPara) throw support::AttributeError("'NoneType' object has no attribute 'GetAssoPara'");
  return tTransPara->GetAssoPara();
}

corrand::PkgRgMdSynCtl& Request::SynCtl() const {
  if (!tRgMdSynCtl) throw support::AttributeError("'Args' object has no attribute 'tRgMdSynCtl'");
  return *tRgMdSynCtl;
}

WrapCallCtxClass& Request::WrapCall(const char* op) const {
  if (!tWrapCallCtx) throw support::AttributeError(std::string("'NoneType' object has no attribute '") + op + "'");
  return *tWrapCallCtx;
}

}  // namespace args
