#include "python/common/args_rows.h"

#include <memory>
#include <tuple>
#include <type_traits>

#include "args/cfg_diff.h"
#include "product/halvery.h"
#include "python/common/host_frames.h"
#include "python/common/host_lists.h"
#include "python/common/record_members.h"

namespace args {

// Every member by its host name, in the record's order.
constexpr auto RecordMembers(const Args*) {
#define ARGS_ROW_CFG(atype, aname, adefault, rtype, rname, rdefault, norm, dump) RECORD_MEMBER(Args, aname),
#define ARGS_ROW_OWN(type, name, init) RECORD_MEMBER(Args, name),
  return flashpy::Members{ARGS_EACH_FIELD(ARGS_ROW_CFG) ARGS_EACH_OWN_MEMBER(ARGS_ROW_OWN)};
#undef ARGS_ROW_CFG
#undef ARGS_ROW_OWN
}

}  // namespace args

namespace flashpy {

namespace {

template <class F>
void each_row(F f) {
  std::apply([&](const auto&... m) { (f(m), ...); }, support::MembersOf<args::Args>().list);
}

// The members holding records that copies of a record share unchanged.
constexpr auto kShared = std::tuple{&args::Args::appended_resimg_list, &args::Args::flexlist, &args::Args::pkgflx_list,
                                    &args::Args::tHalvery, &args::Args::tXPKPRFrm};

// A shared member's records as copies of its own.
template <class M>
M owned(const M& m) {
  if constexpr (const_records<M>)
    return own_records(m);
  else
    return own_record(m);
}

// A member answered holds the call's records, which the system may keep.
template <class M>
void own_answered(M& held, const M& before, const M& own) {
  if (!support::SameValue(before, own)) held = owned(held);
}

}  // namespace

void answer_args(args::Args& held, const args::Args& before, const args::Args& own) {
  flashpy::AnswerChanged(held, before, own);
  std::apply([&](auto... m) { (own_answered(held.*m, before.*m, own.*m), ...); }, kShared);
  own_answered(held.lineconfig.tLineList, before.lineconfig.tLineList, own.lineconfig.tLineList);
  // A transfer record the call put in holds records the system may keep.
  if (own.tTransPara && own.tTransPara != before.tTransPara && held.tTransPara == own.tTransPara)
    held.tTransPara = own_trans_para(*own.tTransPara);
}

void own_parts(args::TrAssoParaClass& r) {
  r.tHalvery = own_record(r.tHalvery);
  r.tXPKPRFrm = own_record(r.tXPKPRFrm);
  r.ext_stor_dict = own_records(r.ext_stor_dict);
}

void own_parts(args::Args& a) {
  std::apply([&](auto... m) { ((a.*m = owned(a.*m)), ...); }, kShared);
  own_parts(a.lineconfig);
}

void own_shared(args::Args& a) {
  own_parts(a);
  if (a.tTransPara) a.tTransPara = own_trans_para(*a.tTransPara);
}

args::Args snapshot_of(const args::Args& held) {
  args::Args taken = args::OwnCopy(held);
  own_parts(taken);
  return taken;
}

std::vector<const char*> changed_members(const args::Args& before, const args::Args& own) {
  std::vector<const char*> out;
  each_row([&](const auto& m) {
    if (!support::SameValue(before.*(m.ptr), own.*(m.ptr))) out.push_back(m.name);
  });
  return out;
}

void unset_members(args::Args& a, std::span<const std::string> names) {
  each_row([&](const auto& m) {
    using T = std::remove_cvref_t<decltype(a.*(m.ptr))>;
    if constexpr (requires(T& t) { t.reset(); *t; })
      for (const std::string& name : names)
        if (name == m.name) a.*(m.ptr) = T();
  });
}

}  // namespace flashpy
