/*
 * Lets a command work on private copies of the host's records and hand its results back at the
 * end. Construction swaps the pointers and queues closures: one list puts the host's pointers
 * back, the other writes a copy's answers into the host's record. Reads and writes of host records
 * run inside under_host, while putting pointers back does not. The burn-agent record has its own
 * class, which tracks changes by field name.
 */
#include "flash/dispatch/own_records.h"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "product/corrand.h"
#include "support/host_boundary.h"
#include "support/record_members.h"

namespace torvane {

using args::Args;
using support::Value;

namespace {

// The attributes the line code reads of the host's burn-agent record, and
// the bag the command reads and sets instead; what it set is answered.
constexpr std::array kBurnAgInfoFields{"step0_brompream_glbrst_brk", "mului_burnag"};

class OwnBag : public support::MapHostArgs {
 public:
  // Noting the name here lets answer() send back only the fields the command set, not those merely
  // copied in.
  void set(const std::string& name, const Value& value) override {
    MapHostArgs::set(name, value);
    written.insert(name);
  }
  std::set<std::string> written;
};

// tBurnAgInfo is absent because OwnHostBag handles it; with none of these set, the constructor
// never enters under_host.
bool carries_host_records(const Args& a) {
  return a.tQueryAgDld || a.tRst2DldInfo || a.tLdCallPara || a.tdldinfo || a.tWrapCallCtx || a.tRgMdSynCtl ||
         a.tTransPara;
}

}  // namespace

template <class T>
void OwnRecords::swapped(std::shared_ptr<T> Args::*field, const std::shared_ptr<T>& held,
                         const std::shared_ptr<T>& own) {
  // Capturing both pointers keeps the copy alive, so the comparison cannot match a newer record at
  // a reused address.
  restores_.push_back([field, held, own](Args& a) {
    if (a.*field == own) a.*field = held;
  });
}

OwnRecords::OwnRecords(Args& a) {
  if (!carries_host_records(a)) return;
  support::under_host([&] {
    listed(&Args::tQueryAgDld, a);
    listed(&Args::tRst2DldInfo, a);
    listed(&Args::tLdCallPara, a);
    listed(&Args::tdldinfo, a);
    listed(&Args::tWrapCallCtx, a);
    listed(&Args::tRgMdSynCtl, a);
    // Read only: the command's own copy.
    if (auto held = a.tTransPara) {
      // No answer is queued for this copy, so changes to it never reach the host.
      a.tTransPara = std::make_shared<args::TransParaClass>(*held);
      swapped(&Args::tTransPara, held, a.tTransPara);
    }
  });
}

OwnHostBag::OwnHostBag(Args& a) : held_(a.tBurnAgInfo) {
  if (!held_) return;
  auto own = std::make_shared<OwnBag>();
  // The qualified call bypasses OwnBag::set, so these initial values do not count as written.
  support::under_host([&] {
    for (const char* name : kBurnAgInfoFields)
      if (held_->has(name)) own->MapHostArgs::set(name, held_->get(name));
  });
  own_ = own;
  a.tBurnAgInfo = own;
}

void OwnHostBag::restore(Args& a) {
  if (own_ && a.tBurnAgInfo == own_) a.tBurnAgInfo = held_;
}

void OwnHostBag::answer() {
  // Emptying own_ makes a second call do nothing, but also disables restore(), which must
  // therefore run first.
  auto own = std::static_pointer_cast<OwnBag>(std::exchange(own_, nullptr));
  if (!own || own->written.empty()) return;
  support::under_host([&] {
    for (const std::string& name : own->written) held_->set(name, own->get(name));
  });
}

OwnRecords::OwnRecords(std::shared_ptr<args::QueryAgDldClass>& rec) {
  if (rec) support::under_host([&] { own(rec); });
}

// Under the host's lock.
template <support::ListedRecord T>
void OwnRecords::own(std::shared_ptr<T>& rec) {
  auto held = rec;
  if (!held) return;
  auto taken = std::make_shared<const support::Taken<T>>(support::Take(*held));
  rec = taken->own;
  answers_.push_back([held, taken] { support::Answer(*held, *taken); });
}

template <support::ListedRecord T>
void OwnRecords::listed(std::shared_ptr<T> Args::*field, Args& a) {
  auto held = a.*field;
  if (!held) return;
  own(a.*field);
  swapped(field, held, a.*field);
}

void OwnRecords::restore(Args& a) {
  for (const auto& f : restores_) f(a);
  restores_.clear();
}

void OwnRecords::answer() {
  // Taking the list out first means no answer can run twice, even if one throws.
  std::vector<std::function<void()>> answers = std::move(answers_);
  answers_.clear();
  if (answers.empty()) return;
  support::under_host([&] {
    for (const auto& f : answers) f();
  });
}

}  // namespace torvane
