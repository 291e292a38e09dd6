/*
 * Works out the value of a macro defined in a C header. ExpandMacro replaces names by their
 * definitions and literals by decimal numbers, ParseExpression puts the resulting text in postfix
 * order, and EvaluateRpn computes it in unsigned 64-bit arithmetic. Errors found on the way are
 * thrown, and EvaluateMacro turns them into a printed message and a false result. Parser and
 * evaluator share one operator table, so precedence and function of an operator sit in the same
 * entry.
 */
#include "packer/expr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <functional>

#include "packer/common.h"

namespace brenko {

namespace {

// `unary` steers the parser and `arity` the evaluator, so the two must agree: a unary operator is
// emitted with count 1 and finds its function just when its arity is 1.
struct OperatorInfo {
  std::string text;
  bool unary;
  int precedence;
  bool rightAssoc;
  int arity;
  std::function<uint64_t(const std::vector<uint64_t>&)> body;
};

// Stops macros that refer to each other, such as A defined as B and B as A, which would otherwise
// recurse until the stack ran out.
constexpr int kMaxExpansionDepth = 64;

// Integer division by zero is undefined behaviour in C++, so it becomes an exception that
// EvaluateMacro can report.
uint64_t Checked(uint64_t b, const char* op) {
  if (b == 0) throw std::domain_error(std::string("Division by zero in '") + op + "'");
  return b;
}

// Ordered by text, like the operator table of the evaluator.
const std::vector<OperatorInfo>& Operators() {
  // A higher precedence binds tighter, in the order C uses: 1|2&4 is 1|(2&4), which gives 1. Minus
  // has no unary entry, so a leading "-5" is rejected as an unknown token.
  static const std::vector<OperatorInfo> table = {
      {"%", false, 6, false, 2, [](const auto& a) { return a[0] % Checked(a[1], "%"); }},
      {"&", false, 3, false, 2, [](const auto& a) { return a[0] & a[1]; }},
      {"*", false, 6, false, 2, [](const auto& a) { return a[0] * a[1]; }},
      {"+", false, 5, false, 2, [](const auto& a) { return a[0] + a[1]; }},
      {"-", false, 5, false, 2, [](const auto& a) { return a[0] - a[1]; }},
      {"/", false, 6, false, 2, [](const auto& a) { return a[0] / Checked(a[1], "/"); }},
      {"^", false, 2, false, 2, [](const auto& a) { return a[0] ^ a[1]; }},
      {"|", false, 1, false, 2, [](const auto& a) { return a[0] | a[1]; }},
      {"~", true, 7, true, 1, [](const auto& a) { return ~a[0]; }},
  };
  return table;
}

const OperatorInfo* FirstEntry(const std::string& text) {
  for (const auto& op : Operators()) {
    if (op.text == text) return &op;
  }
  return nullptr;
}

// A count of 1 asks for the unary entry and 2 for the binary one. Parentheses are not in the table
// and give null.
const OperatorInfo* EntryOfKind(const std::string& text, int count) {
  for (const auto& op : Operators()) {
    if (op.text == text && (op.unary ? 1 : 2) == count) return &op;
  }
  return nullptr;
}

bool IsOperatorName(const std::string& text) { return FirstEntry(text) != nullptr; }

void PopOperatorsFor(const OperatorInfo& m, std::vector<ExprToken>& stack, std::vector<ExprToken>& out) {
  while (!stack.empty()) {
    const ExprToken& t = stack.back();
    const OperatorInfo* e = EntryOfKind(t.text, t.count);
    bool move;
    if (e) {
      // Equal precedence pops for left-associative operators: 8-3-2 becomes 8 3 - 2 - and gives 3.
      // In 2+3*4 the weaker plus stays on the stack, so the product is computed first.
      move = e->precedence > m.precedence || (!m.rightAssoc && e->precedence == m.precedence);
    } else {
      // An open parenthesis is no operator, so it stops the popping and shields what was stacked
      // before it.
      move = IsOperatorName(t.text);
    }
    if (!move) break;
    out.push_back(t);
    stack.pop_back();
  }
}

}  // namespace

// These characters mirror the operator table. An operator added there must be added here too, or a
// value that uses it is taken for a plain number or name.
bool HasOperatorChar(const std::string& text) { return text.find_first_of("%&*+-/^|~") != std::string::npos; }

// In the tokens a count of -1 marks a number, while an operator carries its number of operands.
// `last` holds the previous token, which decides what may follow.
std::vector<ExprToken> ParseExpression(const std::string& text) {
  std::vector<ExprToken> out, stack;
  ExprToken last{"", 0};
  size_t p = 0;
  while (p < text.size()) {
    char c = text[p];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++p;
      continue;
    }
    if (c >= '0' && c <= '9') {
      size_t e = p;
      while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
      if (last.text == ")" || last.count == -1) throw parse_error("Missing operator", static_cast<int>(p));
      last = {text.substr(p, e - p), -1};
      out.push_back(last);
      p = e;
      continue;
    }
    bool operand_pos = last.text.empty() || last.text == "(" || last.text == ",";
    if (!operand_pos && last.count != -1) {
      const OperatorInfo* f = FirstEntry(last.text);
      if (f && (!f->unary || !f->rightAssoc)) operand_pos = true;
    }
    const OperatorInfo* m = nullptr;
    for (const auto& op : Operators()) {
      if (text.compare(p, op.text.size(), op.text) == 0 && (op.unary == operand_pos || (op.unary && op.rightAssoc))) {
        m = &op;
        break;
      }
    }
    if (m) {
      if (operand_pos) {
        last = {m->text, 1};
        stack.push_back(last);
      } else if (m->unary && m->rightAssoc) {
        while (!stack.empty()) {
          const ExprToken& t = stack.back();
          const OperatorInfo* u = nullptr;
          for (const auto& op : Operators()) {
            if (op.text == t.text && op.unary) {
              u = &op;
              break;
            }
          }
          bool move = u ? u->precedence > m->precedence : IsOperatorName(t.text);
          if (!move) break;
          out.push_back(t);
          stack.pop_back();
        }
        last = {m->text, 1};
        out.push_back(last);
      } else {
        PopOperatorsFor(*m, stack, out);
        last = {m->text, 2};
        stack.push_back(last);
      }
      p += m->text.size();
      continue;
    }
    if (c == ',') {
      if (last.text == "(" || last.text == ",") throw parse_error("Missing argument", static_cast<int>(p));
      // Operators of the finished argument are flushed back to the open parenthesis. A list such
      // as "(1,2)" parses, but it leaves two values, which EvaluateRpn refuses.
      while (!stack.empty() && stack.back().text != "(") {
        out.push_back(stack.back());
        stack.pop_back();
      }
      if (stack.empty()) throw parse_error("Found ',' not inside function arguments", static_cast<int>(p));
      ++stack.back().count;
      last = {",", 0};
      ++p;
      continue;
    }
    if (c == '(') {
      // A parenthesis right after a number or a closing one means multiplication: 2(3+4) becomes 2
      // 3 4 + * and gives 14. The implied operator pops like a written one, so 8/2(3) is (8/2)*3 =
      // 12. The lookup relies on "*" staying in the table.
      if (last.count == -1 || last.text == ")") {
        const OperatorInfo* mul = EntryOfKind("*", 2);
        PopOperatorsFor(*mul, stack, out);
        stack.push_back({"*", 2});
      }
      last = {"(", 1};
      stack.push_back(last);
      ++p;
      continue;
    }
    if (c == ')') {
      if (last.text == "(" || last.text == ",") throw parse_error("Missing argument", static_cast<int>(p));
      while (!stack.empty() && stack.back().text != "(") {
        out.push_back(stack.back());
        stack.pop_back();
      }
      if (stack.empty()) throw parse_error("Found excess '('", static_cast<int>(p));
      stack.pop_back();
      last = {")", 0};
      ++p;
      continue;
    }
    throw parse_error("Unknown token found", static_cast<int>(p));
  }
  while (!stack.empty()) {
    // A trailing operator passes here: "2+" becomes 2 + and fails in EvaluateRpn, which finds one
    // value where two are wanted.
    if (stack.back().text == "(") throw parse_error("Found unclosed '('", static_cast<int>(text.size()));
    out.push_back(stack.back());
    stack.pop_back();
  }
  return out;
}

uint64_t EvaluateRpn(const std::vector<ExprToken>& rpn) {
  std::vector<uint64_t> st;
  for (const auto& t : rpn) {
    if (t.count == -1) {
      st.push_back(StoullDec(t.text));
      continue;
    }
    size_t n = static_cast<size_t>(t.count < 0 ? 0 : t.count);
    if (st.size() < n) {
      throw std::runtime_error("Not enough arguments (have " + std::to_string(st.size()) + ") for function '" +
                               t.text + "' (want " + std::to_string(n) + ")");
    }
    // The slice keeps the order of pushing, so a[0] is the left operand: 8 3 - calls the function
    // with {8, 3} and gives 5. The size test above must come first, or the slice would start
    // before the stack.
    std::vector<uint64_t> args(st.end() - static_cast<std::ptrdiff_t>(n), st.end());
    st.resize(st.size() - n);
    bool accepted = false;
    for (const auto& op : Operators()) {
      if (op.text == t.text && static_cast<size_t>(op.arity) == n) {
        st.push_back(op.body(args));
        accepted = true;
        break;
      }
    }
    if (!accepted) {
      std::string list;
      for (size_t i = 0; i < args.size(); ++i) list += (i ? ", " : "") + std::to_string(args[i]);
      throw std::runtime_error("Unacceptable arguments (" + list + ") for function '" + t.text + "'");
    }
  }
  if (st.size() != 1) throw std::runtime_error("No single result found");
  return st[0];
}

std::string ExpressionCalc::ExpandMacro(std::istream& header, const std::string& name, int depth) {
  if (depth > kMaxExpansionDepth) throw std::runtime_error("Macro '" + name + "' expands too deeply");
  // An earlier search may have run to the end of the stream, and seekg fails while the fail bit is
  // set. Nested calls may move the shared stream because the caller has already copied its line
  // into `value`.
  header.clear();
  header.seekg(0);
  std::string line, value;
  bool found = false;
  while (std::getline(header, line)) {
    if (line.find(name) == std::string::npos) continue;
    // Only "#define NAME ..." lines define a macro.
    std::vector<std::string> f = SplitString(line, " \t");
    if (f.size() < 2 || f[0] != "#define" || f[1] != name) continue;
    size_t at = line.find("#define");
    // The search starts past the seven characters of "#define", so a name such as "fin" is not
    // found inside the directive itself.
    at = line.find(name, at + 7);
    size_t start = at + name.size() + 1;
    if (start > line.size()) throw std::out_of_range("invalid string position");
    value = line.substr(start);
    found = true;
    break;
  }
  // An unknown name gives an empty string, which EvaluateMacro turns into false without a message.
  // A macro that is defined without a value throws instead.
  if (!found) return "";
  // Comments go before the operator test below, since their slashes and stars would make a plain
  // number look like an expression.
  size_t cut = value.find("//");
  if (cut != std::string::npos) value.resize(cut);
  cut = value.find("/*");
  if (cut != std::string::npos) value.resize(cut);
  value = TrimWhite(value);
  if (value.empty()) throw std::out_of_range("invalid string position");
  if (value.size() >= 2 && value.front() == '(' && value.back() == ')') value = TrimWhite(value.substr(1, value.size() - 2));

  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (HasOperatorChar(value) || value.find("<<") != std::string::npos || value.find(">>") != std::string::npos) {
    std::string result;
    size_t i = 0;
    while (i < value.size()) {
      char c = value[i];
      if (is_alpha(c)) {
        size_t e = i;
        while (e < value.size() && (is_alpha(value[e]) || is_digit(value[e]) || value[e] == '_')) ++e;
        std::string sub = ExpandMacro(header, value.substr(i, e - i), depth + 1);
        if (sub.empty()) return "";
        // The parentheses keep a nested macro whole: with A as 2+3, A*4 becomes (2+3)*4 = 20,
        // where bare text would give 14.
        result += "(" + sub + ")";
        i = e;
      } else if (is_digit(c)) {
        size_t e = i;
        while (e < value.size() && (is_alpha(value[e]) || is_digit(value[e]))) ++e;
        // ParseExpression reads decimal digits alone, so literals are rewritten here: 0x100+4
        // becomes 256+4. The letters are part of the run so that the hex prefix and digits stay
        // together.
        result += std::to_string(StoulAuto(value.substr(i, e - i)));
        i = e;
      } else {
        result.push_back(c);
        ++i;
      }
    }
    return result;
  }
  double d = 0;
  // The first character is tested as well because sscanf also accepts "inf" and "nan", so a macro
  // name such as INFO_SIZE would pass for a number.
  if (std::sscanf(value.c_str(), "%lf", &d) == 1 && (is_digit(value[0]) || value[0] == '.')) {
    return std::to_string(StoulAuto(value));
  }
  // What remains is taken as the name of another macro and followed: A defined as B, and B as
  // 0x20, yields "32".
  return ExpandMacro(header, value, depth + 1);
}

bool ExpressionCalc::EvaluateMacro(const std::string& header_path, const std::string& name, uint32_t& value) {
  if (header_path.empty() || name.empty()) {
    PrintLine("file or value name is null, please check!");
    return false;
  }
  std::istringstream header;
  if (!ReadTextInput(header_path, header)) {
    PrintLine("Open file " + header_path + " code:" + std::to_string(errno));
    return false;
  }
  try {
    std::string text = ExpandMacro(header, name);
    if (text.empty()) return false;
    if (HasOperatorChar(text) || text.find("<<") != std::string::npos || text.find(">>") != std::string::npos) {
      // The cast keeps the low 32 bits: 3-5 wraps in 64 bits and comes out as 0xFFFFFFFE. `value`
      // is left untouched when a step throws.
      value = static_cast<uint32_t>(EvaluateRpn(ParseExpression(text)));
    } else {
      value = StoulAuto(text);
    }
    return true;
  } catch (const std::exception& e) {
    PrintLine(std::string("Calc error, ") + e.what());
  }
  return false;
}

// The value needs exactly one header; with none or several, the list is printed and the result is
// false. `region` is derived from the name alone and is set even then, so callers must test the
// result before using `value`.
bool EvalHeaderDefine(const std::vector<std::string>& headers, const std::string& name, uint32_t& value,
                      std::string& region) {
  static ExpressionCalc calc;
  bool ok = false;
  if (headers.size() == 1) {
    ok = calc.EvaluateMacro(headers[0], name, value);
  } else {
    PrintError("The defined header file is %d", static_cast<int>(headers.size()));
    for (const auto& h : headers) PrintLine(h);
  }
  std::vector<std::string> pieces = SplitString(name, "_");
  if (!pieces.empty()) {
    std::string first = pieces[0];
    StrToUpper(first);
    // FLASH_BOOT_ADDR gives "BOOT" and psram_base gives "PSRAM". The piece after FLASH keeps its
    // own case, and FLASH alone gives an empty region.
    region = first == "FLASH" ? (pieces.size() > 1 ? pieces[1] : "") : first;
  }
  return ok;
}

}  // namespace brenko
