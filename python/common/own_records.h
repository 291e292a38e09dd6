#pragma once
// Records of their own in place of those the system shares (SharedRecords,
// SharedRecordMap, the product frames), so no record the host changes is
// one a record of the system holds.
#include <memory>

#include "args/args.h"
#include "args/cfg_diff.h"

namespace flashpy {

// The host may change a shared record (it is handed out with const dropped).
template <class T>
std::shared_ptr<const T> own_record(const std::shared_ptr<const T>& p) {
  return p ? std::make_shared<T>(*p) : nullptr;
}

// A list of shared records, or a map of them by name.
template <class C>
concept const_records = requires(const C& c) { own_record(*c.begin()); } ||
                        requires(const C& c) { own_record(c.begin()->second); };

template <const_records C>
C own_records(C records) {
  for (auto& r : records)
    if constexpr (requires { r.second; })
      r.second = own_record(r.second);
    else
      r = own_record(r);
  return records;
}

// The shared records a record holds, each replaced by a copy of its own.
inline void own_parts(args::LineConfig& r) { r.tLineList = own_records(r.tLineList); }
inline void own_parts(args::Tconfig& r) { r.embedusb_hwid_list = own_records(r.embedusb_hwid_list); }
inline void own_parts(args::StorageCfg& r) { r.ext_stor_dict = own_records(r.ext_stor_dict); }
inline void own_parts(args::TransSubAParaClass& r) { r.embedusb_hwid_list = own_records(r.embedusb_hwid_list); }
// Its frames too.
void own_parts(args::TrAssoParaClass& r);
inline void own_parts(args::TransParaClass& r) {
  own_parts(r.tAssoPara);
  own_parts(r.tTransSubAPara);
}
inline void own_parts(args::CfgDiffCls& r) {
  for (auto* doc : {&r.cfg_old, &r.cfg_new})
    if (*doc) *doc = std::make_shared<support::IniDocument>(**doc);
}
// Its transfer record: own_shared.
void own_parts(args::Args& a);

template <class T>
T owned_copy(const T& r) {
  T out = r;
  if constexpr (requires { own_parts(out); }) own_parts(out);
  return out;
}
inline std::shared_ptr<args::TransParaClass> own_trans_para(const args::TransParaClass& t) {
  return std::make_shared<args::TransParaClass>(owned_copy(t));
}

}  // namespace flashpy
