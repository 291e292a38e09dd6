#pragma once
// What a call sets and appends on a host's object, kept for the answer:
// each name once, in the order first touched, with its last value; what it
// appended to the object's own list (the name never set) goes to that list.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/common/host_args.h"
#include "python/common/value.h"

namespace flashpy {

class SetLog {
 public:
  void set(const std::string& name, const flashpy::Value& value) {
    if (Entry* e = find(name)) {
      e->value = value;
      e->appended.reset();
    } else {
      log_.push_back({name, value, std::nullopt});
    }
  }
  void append(const std::string& name, const flashpy::ValueList& items) {
    Entry* e = find(name);
    if (!e) {
      log_.push_back({name, flashpy::Value(), items});
    } else if (e->appended) {
      e->appended->insert(e->appended->end(), items.begin(), items.end());
    } else {
      e->value = flashpy::with_items(e->value, items);
    }
  }
  // Into `held`, once; `field` names the entry being answered (the one
  // refused, where one is).
  void answer(flashpy::HostArgs& held, std::string* field = nullptr) {
    for (const Entry& e : std::exchange(log_, {})) {
      if (field) *field = e.name;
      if (e.appended)
        held.append_items(e.name, *e.appended);
      else
        held.set(e.name, e.value);
    }
  }

 private:
  struct Entry {
    std::string name;
    flashpy::Value value;
    std::optional<flashpy::ValueList> appended;  // what goes to the host's own list
  };
  Entry* find(const std::string& name) {
    for (Entry& e : log_)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::vector<Entry> log_;
};

}  // namespace flashpy
