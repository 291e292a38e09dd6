/*
 * Hands out the product line through a registered source function; until one is set, asking for it
 * throws RuntimeError.
 */
#include "flash/handoff/load_lines.h"

#include "support/errors.h"

namespace torvane {

namespace {
std::shared_ptr<LoadLines> (*g_source)() = nullptr;
}  // namespace

std::shared_ptr<LoadLines> ProductLines() {
  if (!g_source) throw support::RuntimeError("no product line");
  return g_source();
}

void SetProductLinesSource(std::shared_ptr<LoadLines> (*source)()) { g_source = source; }

}  // namespace torvane
