/*
 * Appends each record to a log file as one line of space-separated key=value fields.
 */
#include "sim/transcript.h"

#include "support/pytext.h"

namespace sim {

Transcript::Transcript(const std::string& path) : out_(path, std::ios::app) {}

std::string Transcript::hex(int64_t v) { return support::py::fmt("0x%x", v); }

void Transcript::record(std::string_view what, std::initializer_list<Field> fields) {
  std::string line(what);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  }
  // std::endl flushes, so the line can be read straight away.
  out_ << line << std::endl;
}

}  // namespace sim
