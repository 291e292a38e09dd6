/*
 * Cuts text at ';' into stripped key=value pairs and stops at the first faulty item, which is
 * handed back beside the pairs read before it.
 */
#include "support/kv_text.h"

#include "support/pytext.h"

namespace support {

KvText ParseKvText(std::string_view text) {
  KvText out;
  for (const std::string& raw : py::split(text, ";")) {
    std::string item = py::strip(raw);
    if (item.empty()) continue;
    const auto kv = py::split(item, "=");
    KvItem pair;
    // A second '=' gives three parts, so "a=b=c" is NotPair and not a value "b=c". The pair then
    // stays blank, which is why the count is tested before the empty key.
    if (kv.size() == 2) pair = {py::strip(kv[0]), py::strip(kv[1])};
    out.fault = kv.size() != 2      ? KvText::Fault::NotPair
                : pair.key.empty()   ? KvText::Fault::KeyEmpty
                : pair.value.empty() ? KvText::Fault::ValueEmpty
                                     : KvText::Fault::None;
    if (out.fault != KvText::Fault::None) {
      out.bad = item;
      return out;
    }
    out.items.push_back(std::move(pair));
  }
  return out;
}

const char* KvFaultText(KvText::Fault f) {
  switch (f) {
    case KvText::Fault::NotPair:
      return "is not one key=value pair";
    case KvText::Fault::KeyEmpty:
      return "has an empty key";
    case KvText::Fault::ValueEmpty:
      return "has an empty value";
    case KvText::Fault::None:
      break;
  }
  return "is a key=value pair";
}

}  // namespace support
