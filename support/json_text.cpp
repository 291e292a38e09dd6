// The host's grammar of JSON text, checked before the text reaches cJSON:
// UTF-8 only, no byte-order mark, no control characters inside strings, no
// leading zeros, nothing but blanks after the value; and, unlike the host,
// no \u0000 in a string (cJSON would cut the string there).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace support {
namespace {

constexpr int kMaxDepth = 900;

class TextCheck {
 public:
  TextCheck(std::string_view t, std::vector<std::string_view>* numbers) : t_(t), numbers_(numbers) {}

  void run() {
    check_utf8();
    skip_ws();
    value(0);
    skip_ws();
    if (pos_ != t_.size()) fail("extra data");
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw JsonParseError(why + " at offset " + std::to_string(pos_), pos_);
  }

  int peek() const { return pos_ < t_.size() ? static_cast<unsigned char>(t_[pos_]) : -1; }

  void skip_ws() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }

  void check_utf8() {
    size_t i = 0;
    while (i < t_.size()) {
      unsigned char c = t_[i];
      size_t n = 0;
      uint32_t cp = 0;
      if (c < 0x80) {
        ++i;
        continue;
      } else if (c >= 0xC2 && c <= 0xDF) {
        n = 1, cp = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2, cp = c & 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3, cp = c & 0x07;
      } else {
        pos_ = i;
        fail("invalid UTF-8");
      }
      if (i + n >= t_.size()) {
        pos_ = i;
        fail("invalid UTF-8");
      }
      for (size_t k = 1; k <= n; ++k) {
        unsigned char d = t_[i + k];
        if ((d & 0xC0) != 0x80) {
          pos_ = i;
          fail("invalid UTF-8");
        }
        cp = (cp << 6) | (d & 0x3F);
      }
      if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        pos_ = i;
        fail("invalid UTF-8");
      }
      i += n + 1;
    }
    // A byte-order mark is not a blank: the value check refuses it.
  }

  void literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) fail("expecting value");
    pos_ += word.size();
  }

  void value(int depth) {
    if (depth > kMaxDepth) fail("nesting too deep");
    switch (peek()) {
      case '{': object(depth); return;
      case '[': array(depth); return;
      case '"': string(); return;
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      default: number(); return;
    }
  }

  void object(int depth) {
    ++pos_;
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_ws();
      if (peek() != '"') fail("expecting property name enclosed in double quotes");
      string();
      skip_ws();
      if (peek() != ':') fail("expecting ':' delimiter");
      ++pos_;
      skip_ws();
      value(depth + 1);
      skip_ws();
      if (peek() == '}') {
        ++pos_;
        return;
      }
      if (peek() != ',') fail("expecting ',' delimiter");
      ++pos_;
    }
  }

  void array(int depth) {
    ++pos_;
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_ws();
      value(depth + 1);
      skip_ws();
      if (peek() == ']') {
        ++pos_;
        return;
      }
      if (peek() != ',') fail("expecting ',' delimiter");
      ++pos_;
    }
  }

  uint32_t hex4() {
    if (pos_ + 4 > t_.size()) fail("invalid \\uXXXX escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail("invalid \\uXXXX escape");
    }
    return v;
  }

  void string() {
    ++pos_;
    for (;;) {
      int c = peek();
      if (c < 0) fail("unterminated string");
      if (c < 0x20) fail("invalid control character");
      ++pos_;
      if (c == '"') return;
      if (c != '\\') continue;
      int e = peek();
      ++pos_;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          uint32_t u = hex4();
          // cJSON's strings end at a NUL: "EF\u0000x" would be read as "EF".
          if (u == 0) fail("\\u0000 in a string");
          // cJSON keeps no lone surrogate, so neither is accepted here.
          if (u >= 0xDC00 && u <= 0xDFFF) fail("lone surrogate");
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (t_.substr(pos_, 2) != "\\u") fail("lone surrogate");
            pos_ += 2;
            uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate");
          }
          break;
        }
        default: fail("invalid \\escape");
      }
    }
  }

  bool digit() const { return peek() >= '0' && peek() <= '9'; }

  void number() {
    size_t start = pos_;
    scan_number();
    if (numbers_) numbers_->push_back(t_.substr(start, pos_ - start));
  }

  void scan_number() {
    if (peek() == '-') ++pos_;
    if (!digit()) fail("expecting value");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (peek() == '.' && pos_ + 1 < t_.size() && t_[pos_ + 1] >= '0' && t_[pos_ + 1] <= '9') {
      ++pos_;
      while (digit()) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      size_t save = pos_;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit()) {
        pos_ = save;  // the host stops before it; what follows is extra data
        return;
      }
      while (digit()) ++pos_;
    }
  }

  std::string_view t_;
  std::vector<std::string_view>* numbers_;
  size_t pos_ = 0;
};

}  // namespace

void check_json_text(std::string_view text) { TextCheck(text, nullptr).run(); }

std::vector<std::string_view> check_json_text_numbers(std::string_view text) {
  std::vector<std::string_view> numbers;
  TextCheck(text, &numbers).run();
  return numbers;
}

}  // namespace support
