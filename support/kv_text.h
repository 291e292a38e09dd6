#pragma once
// The key=value text a package carries (its "kvdata"): items separated by
// ';', blank items skipped, each item one key=value pair whose key and value
// are not empty once blanks around them are stripped.
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct KvItem {
  std::string key, value;
};

struct KvText {
  enum class Fault { None, NotPair, KeyEmpty, ValueEmpty };
  std::vector<KvItem> items;  // the pairs before the first fault
  Fault fault = Fault::None;
  std::string bad;  // the first item that is no pair, stripped
};

KvText ParseKvText(std::string_view text);

// What is wrong with the item of a fault, in words.
const char* KvFaultText(KvText::Fault f);

}  // namespace support
