#pragma once
// What a parameter load asks of the running lines: whether the product line
// is working, which lines are busy, and the reset of their download states.
// The product line answers; it names itself as the source when its module
// is loaded, so the loads need nothing above this folder.
#include <cstdint>
#include <memory>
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

// The product line as the loads see it (made on the first request).
std::shared_ptr<LoadLines> ProductLines();
// Names the function that returns the product line.
void SetProductLinesSource(std::shared_ptr<LoadLines> (*source)());

}  // namespace torvane
