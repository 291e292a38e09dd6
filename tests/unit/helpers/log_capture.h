#pragma once
// Captures what the log channels write from now on (all levels).
#include <string>
#include <string_view>

namespace testing_host {

class LogCapture {
 public:
  LogCapture();
  // Everything logged since construction.
  std::string text() const;
  bool has(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  size_t count(std::string_view needle) const;

 private:
  size_t start_;
};

}  // namespace testing_host
