#pragma once
// The text of a result code found by an equality of the caller's own (the
// host's, for a value of any kind).
#include <cstdint>
#include <functional>
#include <string>

namespace tessary {

// The text of the first result code, in the module's order, whose value
// `equals` accepts; "" when none does (and for success).
std::string ErrorInfoWhere(const std::function<bool(int64_t)>& equals);

}  // namespace tessary
