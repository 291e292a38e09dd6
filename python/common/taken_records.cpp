#include "python/common/taken_records.h"

#include <array>
#include <memory>
#include <set>
#include <utility>

#include <pybind11/pybind11.h>

#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/rst2dld_info.h"
#include "args/trans_para.h"
#include "args/wrap_call_ctx.h"
#include "product/corrand.h"
#include "python/common/py_bytes.h"
#include "support/host_args.h"

namespace flashpy {

using support::Value;

namespace {

namespace py = pybind11;

// The command's bag in the host object's place: what the command set is
// answered.
class OwnBag : public support::MapHostArgs {
 public:
  void set(const std::string& name, const Value& value) override {
    MapHostArgs::set(name, value);
    written.insert(name);
  }
  std::set<std::string> written;
};

// The host's object of a record of the system, when the host made it.
template <class T>
py::object host_object_of(const T& rec) {
  const auto* type = py::detail::get_type_info(typeid(T));
  if (!type) return py::object();
  return py::reinterpret_borrow<py::object>(py::detail::get_object_handle(&rec, type));
}

// The bag as a request value.
class BagObject : public support::HostObject {
 public:
  BagObject(std::string type, std::shared_ptr<support::HostArgs> bag) : type_(std::move(type)), bag_(std::move(bag)) {}
  std::string type_name() const override { return type_; }
  std::shared_ptr<support::HostArgs> as_args() const override { return bag_; }

 private:
  std::string type_;
  std::shared_ptr<support::HostArgs> bag_;
};

// Only the load-call record's answer may be carried by a later word's.
template <class T>
bool answer_due(const T& own) {
  if constexpr (std::is_same_v<T, args::LdCallParaClass>)
    return own.AnswerDue();
  else
    return true;
}

}  // namespace

void answer_record(args::WrapCallCtxClass& held, const args::WrapCallCtxClass& before,
                   const args::WrapCallCtxClass& own, const support::Origin& origin) {
  py::object host = host_object_of(held);
  if (!host || own.CallRspBytes == before.CallRspBytes) return support::AnswerChanged(held, before, own, origin);
  args::WrapCallCtxClass rows = own;
  rows.CallRspBytes = before.CallRspBytes;
  support::AnswerChanged(held, before, rows, origin);
  host.attr("SetCallRspBytes")(to_pybytes(own.CallRspBytes));
}

void answer_record(args::QueryAgDldClass& held, const args::QueryAgDldClass& before, const args::QueryAgDldClass& own,
                   const support::Origin& origin) {
  py::object host = host_object_of(held);
  if (!host || own.AgDownloadStatusVar == before.AgDownloadStatusVar)
    return support::AnswerChanged(held, before, own, origin);
  py::setattr(host, "AgDownloadStatusVar", py::int_(own.AgDownloadStatusVar));
}

template <class T>
std::shared_ptr<T> TakenRecords::listed(const std::shared_ptr<T>& held) {
  if (!held) return held;
  auto taken = std::make_shared<const support::Taken<T>>(support::Take(*held));
  if constexpr (std::is_same_v<T, args::LdCallParaClass>) taken->own->link.to = held->Decisions();
  answers_.push_back([held, taken] {
    if (answer_due(*taken->own)) answer_record(*held, *taken->before, *taken->own, taken->origin);
  });
  return taken->own;
}

std::shared_ptr<support::HostArgs> TakenRecords::bag(const std::shared_ptr<support::HostArgs>& held,
                                                     std::span<const char* const> fields) {
  if (!held) return held;
  auto own = std::make_shared<OwnBag>();
  for (const char* name : fields)
    if (held->has(name)) own->MapHostArgs::set(name, held->get(name));
  answers_.push_back([held, own] {
    for (const std::string& name : own->written) held->set(name, own->get(name));
  });
  return own;
}

Value TakenRecords::own(const std::string& name, const Value& v) {
  if (auto r = support::record_of<args::QueryAgDldClass>(v)) return support::record_value(listed(r));
  if (auto r = support::record_of<args::Rst2DldInfoClass>(v)) return support::record_value(listed(r));
  if (auto r = support::record_of<args::LdCallParaClass>(v)) return support::record_value(listed(r));
  if (auto r = support::record_of<args::DldInfoClass>(v)) return support::record_value(listed(r));
  if (auto r = support::record_of<args::WrapCallCtxClass>(v)) return support::record_value(listed(r));
  if (auto r = support::record_of<corrand::PkgRgMdSynCtl>(v)) return support::record_value(listed(r));
  // Read only: the command's own copy.
  if (auto r = support::record_of<args::TransParaClass>(v))
    return support::record_value(std::make_shared<args::TransParaClass>(*r));
  if (name == "tBurnAgInfo") {
    auto held = v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
    return held ? Value(std::shared_ptr<support::HostObject>(
                      std::make_shared<BagObject>(v.as_object()->type_name(), bag(held, args::kBurnAgInfoFields))))
                : v;
  }
  return v;
}

template <class T>
void TakenRecords::swapped(std::shared_ptr<T> args::Args::*field, args::Args& a, std::shared_ptr<T> own) {
  auto held = a.*field;
  if (!held || own == held) return;
  a.*field = own;
  restores_.push_back([field, held, own](args::Args& x) {
    if (x.*field == own) x.*field = held;
  });
}

void TakenRecords::own(args::Args& a) {
  swapped(&args::Args::tQueryAgDld, a, listed(a.tQueryAgDld));
  swapped(&args::Args::tRst2DldInfo, a, listed(a.tRst2DldInfo));
  swapped(&args::Args::tLdCallPara, a, listed(a.tLdCallPara));
  swapped(&args::Args::tdldinfo, a, listed(a.tdldinfo));
  swapped(&args::Args::tWrapCallCtx, a, listed(a.tWrapCallCtx));
  swapped(&args::Args::tRgMdSynCtl, a, listed(a.tRgMdSynCtl));
  if (a.tTransPara) swapped<args::TransParaClass>(&args::Args::tTransPara, a, std::make_shared<args::TransParaClass>(*a.tTransPara));
  swapped(&args::Args::tBurnAgInfo, a, bag(a.tBurnAgInfo, args::kBurnAgInfoFields));
}

void TakenRecords::restore(args::Args& a) {
  for (const auto& f : restores_) f(a);
  restores_.clear();
}

void TakenRecords::answer() {
  std::vector<std::function<void()>> answers = std::move(answers_);
  answers_.clear();
  for (const auto& f : answers) f();
}

}  // namespace flashpy
