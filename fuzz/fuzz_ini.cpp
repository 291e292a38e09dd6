// The INI reader on any text: parses or refuses, never more.
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "support/errors.h"
#include "support/ini.h"

// Parses the input, then looks up each listed option of each section; a refused parse ends the
// run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  support::IniDocument doc;
  try {
    doc.read_string(text);
  } catch (const std::exception&) {
    return 0;
  }
  for (const std::string& s : doc.sections())
    for (const std::string& o : doc.options(s)) {
      // Caught per option, so one failing lookup does not stop the rest.
      try {
        (void)doc.get(s, o);
      } catch (const std::exception&) {
      }
    }
  return 0;
}
