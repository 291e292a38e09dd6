/*
 * Gives a call its own copies of the host's records and bags, so the work runs on the copies and
 * its changes are carried back afterwards. One way in takes a single value by its field name; the
 * other swaps the shared pointers inside an Args. Each copy that is to be answered queues a
 * closure in answers_, which keeps the host's object and the copy alive until answer() runs the
 * closures in the order queued. Putting an Args' own pointers back is a separate step, restore(),
 * and neither calls the other.
 */
#include "python/common/taken_records.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "args/wrap_call_ctx.h"
#include "config/args_fields.h"
#include "python/common/args_rows.h"
#include "python/common/member_values.h"
#include "python/common/host_frames.h"
#include "python/common/host_gil.h"
#include "python/common/py_bytes.h"
#include "python/common/pyhost.h"
#include "python/common/set_log.h"
#include "python/common/host_args.h"

namespace flashpy {

namespace {

namespace py = pybind11;

// The command's bag in the host object's place: what it sets and appends is
// answered into the host's object.
class OwnBag : public flashpy::MapHostArgs {
 public:
  void set(const std::string& name, const Value& value) override {
    MapHostArgs::set(name, value);
    log_.set(name, value);
  }
  // The log gets only the new items, the bag's value the whole list: with [1, 2] read in and [3]
  // appended, the command reads [1, 2, 3] while the host's own list is sent just [3]. A name the
  // bag lacks is only logged.
  void append_items(const std::string& name, const flashpy::ValueList& items) override {
    log_.append(name, items);
    if (MapHostArgs::has(name)) MapHostArgs::set(name, flashpy::with_items(MapHostArgs::get(name), items));
  }
  void answer(flashpy::HostArgs& held) { log_.answer(held); }

 private:
  SetLog log_;
};

class BagObject : public flashpy::HostObject {
 public:
  BagObject(std::string type, std::shared_ptr<flashpy::HostArgs> bag) : type_(std::move(type)), bag_(std::move(bag)) {}
  std::string type_name() const override { return type_; }
  std::shared_ptr<flashpy::HostArgs> as_args() const override { return bag_; }

 private:
  std::string type_;
  std::shared_ptr<flashpy::HostArgs> bag_;
};

}  // namespace

// Tells a bag made here from a host's object by its class, since its type name is copied from the
// host's object.
bool IsCallBag(const flashpy::HostObject& obj) { return dynamic_cast<const BagObject*>(&obj) != nullptr; }

template <class T>
std::shared_ptr<T> TakenRecords::listed(const std::string& field, const std::shared_ptr<T>& held, HostKept host) {
  if (!held) return held;
  auto taken = std::make_shared<const flashpy::Taken<T>>(flashpy::Take(*held, host));
  // Only the load-call record's answer may be carried by a later word's.
  constexpr bool load_call = std::is_same_v<T, args::LdCallParaClass>;
  // Linked before the copy is handed out; whether this record still has to be answered is asked
  // only when the answer runs.
  if constexpr (load_call) taken->own->link.to = held->Decisions();
  answers_.push_back({field, [held, taken] {
                        if constexpr (load_call)
                          if (!taken->own->AnswerDue()) return;
                        flashpy::Answer(*held, *taken);
                      }});
  return taken->own;
}

std::shared_ptr<flashpy::HostArgs> TakenRecords::bag(const std::string& field,
                                                     const std::shared_ptr<flashpy::HostArgs>& held,
                                                     std::span<const char* const> fields) {
  if (!held) return held;
  auto own = std::make_shared<OwnBag>();
  // The base class's set is called by name to pass by the log, so values merely read in are not
  // answered as changes. Fields the host's object lacks stay absent from the bag.
  for (const char* name : fields)
    if (held->has(name))
      own->MapHostArgs::set(name, std::string_view(name) == "tWrapClDvsCtx" ? dvs_ctx(field, held->get(name))
                                                                           : held->get(name));
  // Queued after the loop, so a diverse context's answer, queued by dvs_ctx, runs before the bag's
  // own.
  answers_.push_back({field, [held, own] { own->answer(*held); }});
  return own;
}

Value TakenRecords::dvs_ctx(const std::string& field, const Value& v) {
  if (!v.is_object() || !v.as_object()) return v;
  std::shared_ptr<args::WrapCallDiverseCtxBase> own;
  if (auto held = flashpy::record_of<args::WrapCallDiverseCtxBase>(v)) {
    own = args::CopyOfDvsCtx(*held);
    // Copied from the copy, not from the host's record, so the comparison sees only what the call
    // changed, even if the host changes its record meanwhile.
    std::shared_ptr<const args::WrapCallDiverseCtxBase> before = args::CopyOfDvsCtx(*own);
    answers_.push_back({field, [held, before, own] { args::AnswerPart(*own, *before, *held); }});
  }
  // An object that holds no diverse context leaves own null, and the command gets a null record in
  // its place.
  return flashpy::record_value(own);
}

std::shared_ptr<args::DldInfoClass> TakenRecords::sizes(const std::string& field, py::handle rec) {
  if (py::isinstance<args::DldInfoClass>(rec))
    return listed(field, rec.cast<std::shared_ptr<args::DldInfoClass>>());
  // Asks the host's object for an attribute, so the GIL must be held. Null means there are no
  // sizes to take, and the caller goes on to its other cases.
  if (rec.is_none() || !py::hasattr(rec, "UpdImgDldSize")) return nullptr;
  // The host's own object starts from none.
  return listed(field, std::make_shared<args::DldInfoClass>(), keep_host(rec));
}

std::shared_ptr<args::BurnAgInfo> TakenRecords::burn_ag_info(const std::string& field,
                                                             const std::shared_ptr<flashpy::HostObject>& held) {
  auto bag = held ? held->as_args() : nullptr;
  if (!bag) return nullptr;
  // The answer goes through the host's object, as the record built here from its bag is not one
  // the host holds.
  return listed(field, BurnAgInfoOf(*bag, held), keep_host(to_py(Value(held))));
}

namespace {

// The attributes read into the call's bag of the host's own object in the
// field `name`; none where it has no bag.
std::optional<std::span<const char* const>> bag_fields(const std::string& name) {
  if (name == "tWrapCallCtx") return args::kWrapCallCtxFields;
  // An empty list still differs from none: the bag starts with no fields but is made, and what is
  // set in it is answered.
  if (name == "tQueryAgDld") return std::span<const char* const>();  // it is only answered
  return std::nullopt;
}

// f(record) for the record `v` holds, of a type the call's record holds
// and takes as `As`.
template <support::TakeAs As, class F>
std::optional<Value> on_taken(const Value& v, F f) {
  std::optional<Value> out;
  if (v.is_object())
    EachHeldRecord([&]<class T, bool>() {
      // The first type that matches wins; once out is filled, the later types are not tried.
      if constexpr (support::TakenAs<T>() == As)
        if (auto r = out ? nullptr : flashpy::record_of<T>(v)) out = f(std::move(r));
    });
  return out;
}

// The command's own copy of a record it only reads: nothing the host may
// change is read without the GIL.
std::optional<Value> read_copy(const Value& v) {
  return on_taken<support::TakeAs::read>(v, [](auto r) {
    return flashpy::record_value(std::make_shared<std::remove_cvref_t<decltype(*r)>>(owned_copy(*r)));
  });
}

// A list with each record the command's own copy, only read.
Value read_only_items(const Value& v) {
  flashpy::ValueList items = v.as_list();
  for (Value& item : items) {
    std::optional<Value> r = read_copy(item);
    // Kinds that are answered when passed singly are plain copies here: no closure is queued, so
    // changes to a list's items never reach the host.
    if (!r) r = on_taken<support::TakeAs::copied>(item, [](auto r) { return flashpy::record_value(CopyOf(*r)); });
    if (r) item = *std::move(r);
  }
  return Value(std::move(items));
}

}  // namespace

Value TakenRecords::own(const std::string& name, const Value& v) {
  // The system's download-size record in any field; the host's own in its
  // field only.
  if (name == "tdldinfo" || flashpy::record_of<args::DldInfoClass>(v))
    if (auto r = sizes(name, to_py(v))) return flashpy::record_value(r);
  // The order of cases matters: a record to be answered is tried before the read-only copy, which
  // would drop its changes. A value no case takes is returned as it came.
  if (auto r = on_taken<support::TakeAs::copied>(v, [&](auto r) { return flashpy::record_value(listed(name, r)); }))
    return *std::move(r);
  if (std::optional<Value> r = read_copy(v)) return *std::move(r);
  if (v.is_list()) return read_only_items(v);
  if (name == "tBurnAgInfo" && v.is_object())
    if (auto own = burn_ag_info(name, v.as_object())) return flashpy::record_value(std::move(own));
  const auto fields = bag_fields(name);
  auto held = fields && v.is_object() && v.as_object() ? v.as_object()->as_args() : nullptr;
  if (!held) return v;
  return Value(std::shared_ptr<flashpy::HostObject>(
      std::make_shared<BagObject>(v.as_object()->type_name(), bag(name, held, *fields))));
}

template <class T>
void TakenRecords::swapped(std::type_identity_t<std::shared_ptr<T> args::Args::*> field, args::Args& a,
                           std::shared_ptr<T> own) {
  auto held = a.*field;
  if (!held || own == held) return;
  a.*field = own;
  restores_.push_back([field, held, own](args::Args& x) {
    // Put back only if the field still holds the call's copy; a record the call itself placed
    // there stays.
    if (x.*field == own) x.*field = held;
  });
}

void TakenRecords::own(args::Args& a) {
  own_parts(a);
  swapped(&args::Args::tQueryAgDld, a, listed("tQueryAgDld", a.tQueryAgDld));
  swapped(&args::Args::tRst2DldInfo, a, listed("tRst2DldInfo", a.tRst2DldInfo));
  swapped(&args::Args::tLdCallPara, a, listed("tLdCallPara", a.tLdCallPara));
  swapped(&args::Args::tdldinfo, a, listed("tdldinfo", a.tdldinfo));
  swapped(&args::Args::tWrapCallCtx, a, listed("tWrapCallCtx", a.tWrapCallCtx));
  swapped(&args::Args::tRgMdSynCtl, a, listed("tRgMdSynCtl", a.tRgMdSynCtl));
  // The type is given outright, so the result of own_trans_para converts to the field's pointer
  // type rather than deciding it.
  if (a.tTransPara) swapped<args::TransParaClass>(&args::Args::tTransPara, a, own_trans_para(*a.tTransPara));
  if (a.tBurnAgInfo)
    if (auto own = burn_ag_info("tBurnAgInfo", held_host_object(a.tBurnAgInfo->host)))
      swapped(&args::Args::tBurnAgInfo, a, std::move(own));
}

void TakenRecords::restore(args::Args& a) {
  for (const auto& f : restores_) f(a);
  restores_.clear();
}

void TakenRecords::answer(std::string* refused) {
  // The queue is emptied before the first answer runs, so an answer that throws is not repeated by
  // a second call, and those after it are dropped. On a throw, refused keeps the name of the field
  // being answered; it is cleared only when all went through.
  for (const Answer& a : std::exchange(answers_, {})) {
    if (refused) *refused = a.field;
    a.f();
  }
  if (refused) refused->clear();
}

}  // namespace flashpy
