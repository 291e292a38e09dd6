#pragma once
// What a parameter load asks of the running lines: whether the product line
// is working, which lines are busy, and the reset of their download states.
// The caller of a load hands the product line in as this interface, so the
// loads need nothing above this folder.
#include <cstdint>
#include <set>

namespace torvane {

class LoadLines {
 public:
  virtual ~LoadLines() = default;
  virtual int64_t GetPLStat() = 0;
  virtual std::set<int64_t> GetBusyLineSet() = 0;
  virtual void ResetDldStat() = 0;
  virtual void ResetDldStatIdleLines() = 0;
};

}  // namespace torvane
