#pragma once
// A list of records that copies of its holder share: a listed record is
// never changed in place, so a copy of the holder behaves as a deep copy;
// a change replaces a record, or the list, whole.
#include <memory>
#include <vector>

namespace args {

template <class T>
using SharedRecords = std::vector<std::shared_ptr<const T>>;

// Records of the values of `values`, in order.
template <class C>
SharedRecords<typename C::value_type> SharedRecordsOf(const C& values) {
  SharedRecords<typename C::value_type> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(std::make_shared<const typename C::value_type>(v));
  return out;
}

}  // namespace args
