#pragma once
// Macro values of a firmware memory-map header: #define lines, macro
// expansion and an unsigned 64-bit expression evaluator.
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenko {

struct parse_error : std::runtime_error {
  parse_error(const std::string& what, int offset) : std::runtime_error(what), offset(offset) {}
  int offset;
};

struct ExprToken {
  std::string text;
  int count = 0;  // -1 number, 1 unary, 2 binary, "(" argument count
};

bool HasOperatorChar(const std::string& text);
std::vector<ExprToken> ParseExpression(const std::string& text);
uint64_t EvaluateRpn(const std::vector<ExprToken>& rpn);

class ExpressionCalc {
 public:
  virtual ~ExpressionCalc() = default;
  bool EvaluateMacro(const std::string& header, const std::string& name, uint32_t& value);
  // The expanded definition of `name` ("" when it has none).
  std::string ExpandMacro(std::istream& header, const std::string& name, int depth = 0);
};

bool EvalHeaderDefine(const std::vector<std::string>& headers, const std::string& name, uint32_t& value,
                      std::string& region);

}  // namespace brenko
