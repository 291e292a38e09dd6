#pragma once
// The boot-detection parameter of a loaded parameter set.
#include <cstdint>

namespace args {

// Modes 1 and 2 watch the port for the board's boot; the others do not.
constexpr bool IsBootDetectPara(int64_t detect_para) { return detect_para == 1 || detect_para == 2; }

}  // namespace args
