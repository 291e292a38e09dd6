#pragma once
// The command's own copies of the host's records: made under the GIL before
// the call takes any lock of the system, answered under it after the call
// let every one go (also when it raised). A host's own object in a record's
// place is read into a bag or a record of the system and answered from it.
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "python/common/call_ends.h"
#include "python/common/pyhost.h"
#include "python/common/record_rows.h"
#include "python/common/value.h"

namespace flashpy {

// Whether the object is a bag own() made of a host's own object.
bool IsCallBag(const flashpy::HostObject& obj);

class TakenRecords {
 public:
  TakenRecords() = default;
  TakenRecords(const TakenRecords&) = delete;
  TakenRecords& operator=(const TakenRecords&) = delete;
  // All under the GIL. The call's own copy of the request field `name`
  // holding `v` (a record of the system, or the host's own object), else `v`.
  flashpy::Value own(const std::string& name, const flashpy::Value& v);
  // Every host record `a` holds swapped for the call's own copy; restore
  // puts the host's back where `a` still holds the copies.
  void own(args::Args& a);
  void restore(args::Args& a);
  // The call's own download-size record for the host's object `rec`, null
  // when `rec` takes no sizes.
  std::shared_ptr<args::DldInfoClass> sizes(const std::string& field, pybind11::handle rec);
  // Once: the answers. One the host's object refuses ends them, its
  // request field left in `refused`.
  void answer(std::string* refused = nullptr);

 private:
  struct Answer {
    std::string field;
    std::function<void()> f;
  };
  // `host`: the host's object `held` was read from.
  template <class T>
  std::shared_ptr<T> listed(const std::string& field, const std::shared_ptr<T>& held, HostKept host = nullptr);
  std::shared_ptr<flashpy::HostArgs> bag(const std::string& field, const std::shared_ptr<flashpy::HostArgs>& held,
                                         std::span<const char* const> fields);
  // The diverse context a host's own wrap-call record holds (its tag read
  // once, here); any other object a context of no kind.
  flashpy::Value dvs_ctx(const std::string& field, const flashpy::Value& v);
  std::shared_ptr<args::BurnAgInfo> burn_ag_info(const std::string& field,
                                                 const std::shared_ptr<flashpy::HostObject>& held);
  template <class T>
  void swapped(std::type_identity_t<std::shared_ptr<T> args::Args::*> field, args::Args& a, std::shared_ptr<T> own);
  std::vector<Answer> answers_;
  std::vector<std::function<void(args::Args&)>> restores_;
};

// f(own) on the call's own record for the host's download-size record
// `rec` (the parameter `param`), answered after f; one taking no sizes refused.
template <class F>
auto on_sizes(pybind11::handle rec, const char* param, F&& f) {
  TakenRecords taken;
  std::shared_ptr<args::DldInfoClass> own = taken.sizes(param, rec);
  if (!own)
    throw pybind11::type_error(std::string(param) + ": expected DldInfoClass, got " + type_name_of(rec));
  return answered(taken, [&] { return f(*own); });
}

}  // namespace flashpy
