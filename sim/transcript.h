#pragma once
// The burn transcript: one line per step that the host's burn and single
// commands make the chip take, in the order the chip took them, as
// "<what> key=value key=value ..." in "transcript.log" of the store folder.
// Numbers are written "0x%x"; tests parse the lines into records.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace sim {

class Transcript {
 public:
  using Field = std::pair<std::string_view, std::string>;

  explicit Transcript(const std::string& path);
  void record(std::string_view what, std::initializer_list<Field> fields = {});

  static std::string hex(int64_t v);

 private:
  std::ofstream out_;
};

}  // namespace sim
