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

// Each step answers false at the first fault, which stays in why_ and at_;
// the entry throws it once (an exception through every nesting level costs
// far more than the check).
class TextCheck {
 public:
  TextCheck(std::string_view t, std::vector<std::string_view>* numbers) : t_(t), numbers_(numbers) {}

  void run() {
    bool ok = check_utf8();
    if (ok) {
      skip_ws();
      ok = value(0);
    }
    if (ok) {
      skip_ws();
      if (pos_ != t_.size()) ok = fail("extra data");
    }
    if (!ok) throw JsonParseError(std::string(why_) + " at offset " + std::to_string(at_), at_);
  }

 private:
  bool fail(const char* why) {
    why_ = why;
    at_ = pos_ < t_.size() ? pos_ : t_.size();
    return false;
  }

  int peek() const { return pos_ < t_.size() ? static_cast<unsigned char>(t_[pos_]) : -1; }

  void skip_ws() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }

  bool bad_utf8(size_t i) {
    pos_ = i;
    return fail("invalid UTF-8");
  }

  bool check_utf8() {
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
        return bad_utf8(i);
      }
      if (i + n >= t_.size()) return bad_utf8(i);
      for (size_t k = 1; k <= n; ++k) {
        unsigned char d = t_[i + k];
        if ((d & 0xC0) != 0x80) return bad_utf8(i);
        cp = (cp << 6) | (d & 0x3F);
      }
      if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad_utf8(i);
      i += n + 1;
    }
    // A byte-order mark is not a blank: the value check refuses it.
    return true;
  }

  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return fail("expecting value");
    pos_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    ++pos_;
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (peek() != '"') return fail("expecting property name enclosed in double quotes");
      if (!string()) return false;
      skip_ws();
      if (peek() != ':') return fail("expecting ':' delimiter");
      ++pos_;
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expecting ',' delimiter");
      ++pos_;
    }
  }

  bool array(int depth) {
    ++pos_;
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expecting ',' delimiter");
      ++pos_;
    }
  }

  bool hex4(uint32_t& v) {
    if (pos_ + 4 > t_.size()) return fail("invalid \\uXXXX escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("invalid \\uXXXX escape");
    }
    return true;
  }

  bool string() {
    ++pos_;
    for (;;) {
      int c = peek();
      if (c < 0) return fail("unterminated string");
      if (c < 0x20) return fail("invalid control character");
      ++pos_;
      if (c == '"') return true;
      if (c != '\\') continue;
      int e = peek();
      ++pos_;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          uint32_t u = 0;
          if (!hex4(u)) return false;
          // cJSON's strings end at a NUL: "EF\u0000x" would be read as "EF".
          if (u == 0) return fail("\\u0000 in a string");
          // cJSON keeps no lone surrogate, so neither is accepted here.
          if (u >= 0xDC00 && u <= 0xDFFF) return fail("lone surrogate");
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (t_.substr(pos_, 2) != "\\u") return fail("lone surrogate");
            pos_ += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
          }
          break;
        }
        default: return fail("invalid \\escape");
      }
    }
  }

  bool digit() const { return peek() >= '0' && peek() <= '9'; }

  bool number() {
    size_t start = pos_;
    if (!scan_number()) return false;
    if (numbers_) numbers_->push_back(t_.substr(start, pos_ - start));
    return true;
  }

  bool scan_number() {
    if (peek() == '-') ++pos_;
    if (!digit()) return fail("expecting value");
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
        return true;
      }
      while (digit()) ++pos_;
    }
    return true;
  }

  std::string_view t_;
  std::vector<std::string_view>* numbers_;
  size_t pos_ = 0;
  const char* why_ = "";
  size_t at_ = 0;
};

}  // namespace

void check_json_text(std::string_view text) { TextCheck(text, nullptr).run(); }

std::vector<std::string_view> check_json_text_numbers(std::string_view text) {
  std::vector<std::string_view> numbers;
  TextCheck(text, &numbers).run();
  return numbers;
}

}  // namespace support
