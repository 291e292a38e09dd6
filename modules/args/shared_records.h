#pragma once
// Lists and maps of records that copies of their holder share: a record
// held is never changed in place, so a copy of the holder behaves as a deep
// copy; a change replaces a record, or the list, whole.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace args {

template <class T>
using SharedRecords = std::vector<std::shared_ptr<const T>>;
// By name, in name order.
template <class T>
using SharedRecordMap = std::map<std::string, std::shared_ptr<const T>>;

// Records of the values of `values`, in order.
template <class C>
SharedRecords<typename C::value_type> SharedRecordsOf(const C& values) {
  SharedRecords<typename C::value_type> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(std::make_shared<const typename C::value_type>(v));
  return out;
}

}  // namespace args
