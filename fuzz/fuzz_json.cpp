// The JSON wrapper: parse, walk every node, print and parse again.
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "support/json.h"

namespace {

// Walks the parsed input, then checks that its print, parsed again, prints the same.
void walk(support::JsonView v, int depth) {
  // The root is depth 0; levels past 64 are not visited, which bounds the recursion.
  if (!v || depth > 64) return;
  if (v.is_array() || v.is_object())
    for (support::JsonView item : v.items()) walk(item, depth + 1);
  if (v.is_string()) (void)v.as_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    support::Json doc = support::Json::parse(text);
    walk(doc.view(), 0);
    std::string printed = doc.print(false);
    support::Json again = support::Json::parse(printed);
    // Compared with the first print, not with the input, whose spacing may differ.
    if (again.print(false) != printed) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
