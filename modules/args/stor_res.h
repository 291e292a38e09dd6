#pragma once
// One external storage of the storage layout: a record the parameter records
// embed, so it lives below the module (Sallow) whose checks read it.
#include <cstdint>
#include <string>

#include "support/member_list.h"

namespace args {

// The addresses base_lna up to, not including, base_lna + base_size.
class StorResClass {
 public:
  std::string name;  // "EF" or "EFID" with two digits
  int64_t base_lna = 0;
  int64_t base_size = 0;

  int64_t GetSize() const { return base_size; }
  int64_t GetBaseLNA() const { return base_lna; }
  bool operator==(const StorResClass&) const = default;
};
constexpr auto RecordMembers(const StorResClass*) {
  using C = StorResClass;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, name), RECORD_MEMBER(C, base_lna), RECORD_MEMBER(C, base_size)};
}
static_assert(support::ListsEveryMember<StorResClass>());

}  // namespace args
