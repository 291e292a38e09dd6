/*
 * Reads numbers from text, formats values by % conversions and writes them as literals, by the
 * rules of the Python host rather than those of the C library. The integer readers share one
 * parser that keeps the value modulo 2^64 with an overflow flag, and each then applies its own
 * range. format() reads a conversion into a Spec, takes the next argument and hands both to a
 * helper for that kind; %s and %r go through str() and repr(). Widths count UTF-8 characters, and
 * the case mapping of non-ASCII text goes through ICU. Bad input is reported by throwing
 * ValueError, TypeError or OverflowError.
 */
#include "support/pytext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/errors.h"

#include <unicode/ustring.h>

namespace support::py {
namespace {

// |value| modulo 2^64, with a flag for values of 2^64 and more.
struct RawInt {
  bool negative = false;
  uint64_t low = 0;
  // Once set it stays set, while low goes on wrapping, so the low bits remain right for a caller
  // that masks.
  bool big = false;
};

// The zero of each run of ten decimal digits the host's int() reads.
constexpr uint32_t kDecimalZeros[] = {
    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,
    0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,
    0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450,
    0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0,
    0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};
// The blanks of str.isspace() beyond ASCII.
constexpr uint32_t kWideBlanks[] = {0x85,   0xA0,   0x1680, 0x2000,
                                    0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// What int() and float() parse: every decimal digit as its ASCII digit and
// every blank as a space; other characters as they are.
std::string ascii_number(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(s);
  std::u32string wide;
  try {
    wide = decode_utf8(s);
  } catch (const ValueError&) {
    return std::string(s);
  }
  std::string out;
  for (char32_t cp : wide) {
    uint32_t c = static_cast<uint32_t>(cp);
    // U+0663 lies 3 above the zero U+0660 and so becomes '3'.
    for (uint32_t zero : kDecimalZeros)
      if (c >= zero && c < zero + 10) c = '0' + (c - zero);
    for (uint32_t blank : kWideBlanks)
      if (c == blank) c = ' ';
    out += utf8_of(c);
  }
  return out;
}

// int() and float() skip only the C blanks, not every character str.strip() drops.
std::string strip_number(std::string_view text) {
  const std::string ascii = ascii_number(text);
  std::string_view s = ascii;
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// 99 is above every base up to 36, so the one test d >= b refuses both foreign characters and
// digits too large for the base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads an optional sign, an optional base prefix and digits with single underscores between them,
// and throws ValueError unless the whole stripped text has that form. Overflow is no error here:
// it is recorded in big for the caller to judge.
RawInt parse_raw(std::string_view text, int base) {
  if (base != 0 && (base < 2 || base > 36)) throw ValueError("int() base must be >= 2 and <= 36, or 0");
  auto fail = [&]() -> RawInt {
    throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
                     repr_str(text));
  };
  std::string s = strip_number(text);
  size_t i = 0;
  RawInt r;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
  int b = base;
  bool prefixed = false;
  if (i + 1 < s.size() && s[i] == '0') {
    char p = static_cast<char>(s[i + 1] | 0x20);
    int pb = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    // A prefix counts only when the base is 0 or agrees with it. In base 16 "0b1" has no prefix:
    // the b is a digit, and the value is 11 * 16 + 1 = 177.
    if (pb && (base == 0 || base == pb)) {
      b = pb;
      prefixed = true;
      i += 2;
    }
  }
  bool zeros_only_rule = false;
  if (b == 0) {
    b = 10;
    // With base 0 and no prefix, a leading zero permits zeros alone: "00" is 0, while "010" is
    // refused.
    zeros_only_rule = i < s.size() && s[i] == '0';
  }
  if (i == s.size()) return fail();
  bool prev_digit = prefixed;  // an underscore may follow the prefix directly
  bool any_digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!prev_digit) return fail();
      prev_digit = false;
      continue;
    }
    int d = digit_value(c);
    if (d >= b) return fail();
    if (zeros_only_rule && d != 0) return fail();
    uint64_t next;
    // The step is tried in next before low changes: multiplying or adding past 2^64 - 1 sets big.
    // 18446744073709551615 still fits, and one more sets the flag.
    if (!r.big && (__builtin_mul_overflow(r.low, static_cast<uint64_t>(b), &next) ||
                   __builtin_add_overflow(next, static_cast<uint64_t>(d), &next))) {
      r.big = true;
    }
    r.low = r.low * static_cast<uint64_t>(b) + static_cast<uint64_t>(d);
    prev_digit = true;
    any_digit = true;
  }
  if (!any_digit || !prev_digit) return fail();
  return r;
}

// The case numbers follow the order of the types in FmtArg, so a change to that variant must be
// carried into this switch and the one in repr().
const char* type_name(const FmtArg& v) {
  switch (v.index()) {
    case 0: return "int";
    case 1: return "bool";
    case 2: return "float";
    case 3: return "str";
    default: return "bytes";
  }
}


// One parsed conversion. A precision of -1 means none was given, which differs from 0: "%.0f"
// prints no decimals, "%f" prints six.
struct Spec {
  bool left = false, zero = false, space = false, plus = false, alt = false;
  int width = 0;
  int precision = -1;
  char conv = 0;
};

// Width and precision count characters, as the host's text does; the
// formatted text is UTF-8, so only lead bytes count.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The bytes of the first `n` characters of `s`.
size_t char_prefix(std::string_view s, size_t n) {
  // Each round steps over one lead byte and the continuation bytes behind it, so a cut does not
  // split a character: the first two characters of "héllo" are 3 bytes.
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k)
    for (++i; i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;) ++i;
  return i;
}

std::string pad(std::string body, const Spec& sp) {
  const size_t n = char_count(body);
  if (static_cast<int64_t>(n) >= sp.width) return body;
  std::string fill(static_cast<size_t>(sp.width) - n, ' ');
  return sp.left ? body + fill : fill + body;
}

// Sign, prefix, precision zeros and width around the magnitude's digits.
std::string format_digits(bool neg, std::string digits, std::string prefix, const Spec& sp) {
  // Precision zeros come first; then the zero flag fills what the width still lacks after sign and
  // prefix, unless the text is left-aligned. "%#06x" of 255 has len 4, gains two zeros and gives
  // "0x00ff".
  if (sp.precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(sp.precision) - digits.size(), '0');
  std::string sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  size_t len = sign.size() + prefix.size() + digits.size();
  if (!sp.left && sp.zero && static_cast<int>(len) < sp.width)
    digits.insert(0, static_cast<size_t>(sp.width) - len, '0');
  return pad(sign + prefix + digits, sp);
}

std::string format_integer(int64_t v, const Spec& sp) {
  bool neg = v < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64_t, whose
  // positive does not fit the signed type. The sign is written apart, so "%x" of -255 is "-ff".
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int base = 10;
  std::string prefix;
  if (sp.conv == 'x' || sp.conv == 'X') {
    base = 16;
    if (sp.alt) prefix = sp.conv == 'x' ? "0x" : "0X";
  } else if (sp.conv == 'o') {
    base = 8;
    if (sp.alt) prefix = "0o";
  }
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, res.ptr);
  if (sp.conv == 'X')
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return format_digits(neg, std::move(digits), std::move(prefix), sp);
}

// %d of a float beyond 64 bits: the exact integer it holds (every such
// double is whole, and the C library prints it exactly).
std::string format_big_float(double d, const Spec& sp) {
  const int n = std::snprintf(nullptr, 0, "%.0f", std::fabs(d));
  std::string digits(static_cast<size_t>(n), '\0');
  std::snprintf(digits.data(), digits.size() + 1, "%.0f", std::fabs(d));
  return format_digits(d < 0, std::move(digits), "", sp);
}

// From a magnitude of 2^63 on, a double may not fit int64_t, and casting it would be undefined.
// format() therefore asks this first and prints such values through format_big_float. Infinity and
// NaN answer false and reach as_integer, which throws.
bool beyond_int64(const FmtArg& v, const Spec& sp) {
  auto* d = std::get_if<double>(&v);
  return d && (sp.conv == 'd' || sp.conv == 'i' || sp.conv == 'u') && std::isfinite(*d) &&
         std::fabs(std::trunc(*d)) >= 9223372036854775808.0;
}

// Builds a C conversion from the Spec and lets snprintf apply it, once to measure and once to
// fill. Width is handled there too, so the result needs no pad().
std::string format_floating(double d, const Spec& sp) {
  std::string cfmt = "%";
  if (sp.left) cfmt += '-';
  if (sp.plus) cfmt += '+';
  if (sp.space) cfmt += ' ';
  if (sp.alt) cfmt += '#';
  if (sp.zero && std::isfinite(d)) cfmt += '0';
  cfmt += std::to_string(sp.width);
  cfmt += '.';
  cfmt += std::to_string(sp.precision < 0 ? 6 : sp.precision);
  cfmt += sp.conv;
  int n = std::snprintf(nullptr, 0, cfmt.c_str(), d);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, cfmt.c_str(), d);
  return out;
}

// Decimal conversions accept a float and cut it toward zero, so "%d" of -3.7 is -3; octal and
// hexadecimal ones refuse it with TypeError. The caller must have sent doubles beyond 64 bits
// elsewhere, since the cast here has no range check.
int64_t as_integer(const FmtArg& v, const Spec& sp) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* d = std::get_if<double>(&v)) {
    if (sp.conv == 'd' || sp.conv == 'i' || sp.conv == 'u') {
      if (!std::isfinite(*d)) throw OverflowError("cannot convert float infinity to integer");
      return static_cast<int64_t>(std::trunc(*d));
    }
    throw TypeError(std::string("%") + sp.conv + " format: an integer is required, not float");
  }
  if (sp.conv == 'd' || sp.conv == 'i' || sp.conv == 'u')
    throw TypeError(std::string("%") + sp.conv + " format: a real number is required, not " + type_name(v));
  throw TypeError(std::string("%") + sp.conv + " format: an integer is required, not " + type_name(v));
}

double as_floating(const FmtArg& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* d = std::get_if<double>(&v)) return *d;
  throw TypeError(std::string("must be real number, not ") + type_name(v));
}

// An integer is taken as a code point; a string must hold exactly one character, counted by lead
// bytes, so "é" passes with its two bytes.
std::string format_char(const FmtArg& v) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    if (*i < 0 || *i > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    return utf8_of(static_cast<uint32_t>(*i));
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    size_t chars = 0;
    for (unsigned char c : *s) chars += (c & 0xC0) != 0x80;
    if (chars == 1) return *s;
  }
  throw TypeError("%c requires int or char");
}

std::string quote(std::string_view s, bool is_bytes) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are chosen only when the text holds a single quote and no double one, as in
  // "it's". With both kinds present, single quotes enclose it and the inner single ones are
  // escaped.
  char q = has_single && !has_double ? '"' : '\'';
  std::string out = is_bytes ? "b" : "";
  out += q;
  for (unsigned char c : s) {
    if (c == static_cast<unsigned char>(q) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f || (is_bytes && c >= 0x80)) {
      // High bytes are escaped only for bytes values; in a str they are parts of UTF-8 characters
      // and pass through unchanged.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += q;
  return out;
}

}  // namespace

int64_t parse_int(std::string_view text, int base) {
  RawInt r = parse_raw(text, base);
  uint64_t limit = r.negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (r.big || r.low > limit) throw OverflowError("Python int too large to convert to C long");
  return r.negative ? static_cast<int64_t>(0 - r.low) : static_cast<int64_t>(r.low);
}

// Keeps the low 32 bits in two's complement and does not throw for size: "-1" gives 0xFFFFFFFF and
// "4294967301" gives 5. Ignoring big is correct because low is exact modulo 2^64.
uint32_t parse_int_mask32(std::string_view text, int base) {
  RawInt r = parse_raw(text, base);
  uint64_t v = r.negative ? 0 - r.low : r.low;
  return static_cast<uint32_t>(v);
}

uint64_t parse_uint64(std::string_view text, int base) {
  RawInt r = parse_raw(text, base);
  // "-0" passes, as its value is 0; testing big as well catches a negative multiple of 2^64, whose
  // low is 0.
  if (r.negative && (r.low != 0 || r.big)) throw ValueError("negative int for 64 unsigned bits: " + repr_str(text));
  if (r.big) throw OverflowError("int too large to convert to 64 unsigned bits");
  return r.low;
}

// Checks the text against the grammar while copying it without underscores into clean, then lets
// strtod convert that copy. The check is needed because strtod by itself accepts hexadecimal
// floats and stops quietly at trailing characters.
double parse_float(std::string_view text) {
  auto fail = [&]() -> double { throw ValueError("could not convert string to float: " + repr_str(text)); };
  std::string s = strip_number(text);
  std::string clean;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  std::string rest = lower(std::string_view(s).substr(i));
  if (rest == "inf" || rest == "infinity" || rest == "nan") return std::strtod((clean + rest).c_str(), nullptr);
  // digits with single underscores between them, optional fraction and exponent
  auto digits = [&](bool required) {
    size_t start = i;
    bool prev_digit = false;
    while (i < s.size()) {
      if (std::isdigit(static_cast<unsigned char>(s[i]))) {
        clean += s[i++];
        prev_digit = true;
      } else if (s[i] == '_' && prev_digit && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
        // An underscore is skipped only between two digits; any other one ends the run and makes a
        // later check fail.
        ++i;
        prev_digit = false;
      } else {
        break;
      }
    }
    if (required && i == start) fail();
    return i > start;
  };
  bool int_part = digits(false);
  bool frac_part = false;
  if (i < s.size() && s[i] == '.') {
    clean += s[i++];
    frac_part = digits(false);
  }
  if (!int_part && !frac_part) fail();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    digits(true);
  }
  if (i != s.size()) fail();
  return std::strtod(clean.c_str(), nullptr);
}

// Arguments are used strictly in order, one for each conversion except "%%", and the count must
// match: too few throws TypeError at the conversion that lacks one, too many throws it after the
// whole text is done.
std::string format(std::string_view f, const std::vector<FmtArg>& args) {
  std::string out;
  out.reserve(f.size() + 32);
  size_t next = 0;
  auto take = [&]() -> const FmtArg& {
    if (next >= args.size()) throw TypeError("not enough arguments for format string");
    return args[next++];
  };
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      // The text up to the next conversion, whole.
      const size_t end = std::min(f.find('%', i), f.size());
      out.append(f.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (++i >= f.size()) throw ValueError("incomplete format");
    Spec sp;
    // Flags may come in any order and repeat. A '0' is a flag only before the width starts, so
    // "%05d" has zero fill and width 5, while "%10d" has width 10 and no zero fill.
    for (;; ++i) {
      if (i >= f.size()) throw ValueError("incomplete format");
      char c = f[i];
      if (c == '-') sp.left = true;
      else if (c == '0') sp.zero = true;
      else if (c == ' ') sp.space = true;
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.alt = true;
      else break;
    }
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) sp.width = sp.width * 10 + (f[i++] - '0');
    if (i < f.size() && f[i] == '.') {
      sp.precision = 0;
      ++i;
      while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
        sp.precision = sp.precision * 10 + (f[i++] - '0');
    }
    while (i < f.size() && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L')) ++i;
    if (i >= f.size()) throw ValueError("incomplete format");
    sp.conv = f[i];
    switch (sp.conv) {
      case '%':
        out += '%';
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
        const FmtArg& v = take();
        out += beyond_int64(v, sp) ? format_big_float(std::get<double>(v), sp) : format_integer(as_integer(v, sp), sp);
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        out += format_floating(as_floating(take()), sp);
        break;
      case 'c':
        out += pad(format_char(take()), sp);
        break;
      case 's': case 'r': case 'a': {
        std::string s = sp.conv == 's' ? str(take()) : repr(take());
        // Precision limits characters, and repr text is cut after quoting, so "%.3r" of "abc"
        // gives 'ab without its closing quote.
        if (sp.precision >= 0) s.resize(char_prefix(s, static_cast<size_t>(sp.precision)));
        out += pad(std::move(s), sp);
        break;
      }
      default: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu", sp.conv,
                      static_cast<unsigned char>(sp.conv), i);
        throw ValueError(buf);
      }
    }
  }
  if (next < args.size()) throw TypeError("not all arguments converted during string formatting");
  return out;
}

namespace {
[[noreturn]] void bad_utf8(std::string_view s, size_t at) {
  throw ValueError(fmt("'utf-8' codec can't decode byte 0x%02x in position %d", static_cast<uint8_t>(s[at]),
                       static_cast<int64_t>(at)));
}
}  // namespace

// Decodes strictly: a stray continuation byte, a cut sequence, an overlong form, a surrogate or a
// value above 0x10FFFF throws, and the position named is that of the lead byte.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len;
    char32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      bad_utf8(s, i);
    }
    if (i + len > s.size()) bad_utf8(s, i);
    for (int k = 1; k < len; ++k) {
      uint8_t cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) bad_utf8(s, i);
      cp = (cp << 6) | (cc & 0x3F);
    }
    // min is the smallest value that needs this length. 0xE0 0x80 0x80 decodes to 0, below 0x800,
    // and is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad_utf8(s, i);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Splits the code point into groups of six bits, the lowest in the last byte: U+20AC becomes 0xE2
// 0x82 0xAC. The value is not checked, so a caller must keep it at 0x10FFFF or below.
std::string utf8_of(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string hex_wide(__int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX) return fmt("%x", static_cast<int64_t>(v));
  // Negation in the unsigned type also holds for the smallest __int128. The value cannot be 0
  // here, so the loop below writes at least one digit.
  unsigned __int128 u = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string out;
  for (; u; u >>= 4) out.insert(out.begin(), "0123456789abcdef"[static_cast<int>(u & 15)]);
  return (v < 0 ? "-" : "") + out;
}

// to_chars gives the fewest digits that read back as the same double. They are laid out plainly
// for exponents from -4 to 15 and in scientific form outside that range, so 1e15 prints as
// "1000000000000000.0" and 1e16 as "1e+16".
std::string repr_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // e.g. "-1.2345e+02"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (exp >= -4 && exp < 16) {
    std::string out;
    if (exp < 0) {
      // With 0.00012 the digits are "12" and exp is -4, so three zeros follow the point.
      out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
      out = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
    }
    return sign + out;
  }
  std::string mant = digits.substr(0, 1);
  if (digits.size() > 1) mant += "." + digits.substr(1);
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  return sign + mant + ebuf;
}

std::string repr_str(std::string_view s) { return quote(s, false); }
std::string repr_bytes(std::span<const uint8_t> b) {
  return quote(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), true);
}

std::string str(const FmtArg& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return repr(v);
}

std::string repr(const FmtArg& v) {
  switch (v.index()) {
    case 0: return std::to_string(std::get<int64_t>(v));
    case 1: return std::get<bool>(v) ? "True" : "False";
    case 2: return repr_float(std::get<double>(v));
    case 3: return repr_str(std::get<std::string>(v));
    default: return repr_bytes(std::get<Bytes>(v));
  }
}

// Counts the separators 0x1c to 0x1f as blanks, which the number readers do not. Bytes from 0x80
// up answer false, so stripping or splitting on blanks cannot cut a UTF-8 character apart.
bool isspace(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r') || (u >= 0x1c && u <= 0x1f);
}

std::string lstrip(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && isspace(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string rstrip(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && isspace(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string strip(std::string_view s) { return lstrip(rstrip(s)); }

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Runs ICU's call twice: once to learn the length, once to fill.
template <typename Out, typename Fn>
bool icu_fill(Out& out, Fn fn) {
  UErrorCode st = U_ZERO_ERROR;
  int32_t n = fn(nullptr, 0, &st);
  // The measuring call is expected to report a buffer overflow, which is how ICU answers when
  // asked for the length; only other failures end the work.
  if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
  out.resize(static_cast<size_t>(n));
  st = U_ZERO_ERROR;
  fn(out.data(), n, &st);
  // The buffer holds exactly n units with no room for a NUL, so ICU's not-terminated warning is a
  // good result.
  return U_SUCCESS(st) || st == U_STRING_NOT_TERMINATED_WARNING;
}

// The full case mapping of the host's str.lower()/str.upper(), which are
// locale-free: U+0130 lowers to "i" and a combining dot, a final sigma
// lowers to U+03C2, "ß" uppers to "SS". Text that is not UTF-8 keeps the
// ASCII mapping.
std::string map_case(std::string_view s, CaseMap map, char from, int shift) {
  std::string out(s);
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // ASCII text skips ICU and takes the loop below. The size limit keeps the lengths within the
  // int32_t that ICU takes, even where mapping makes the text longer.
  if (!ascii && s.size() < (size_t{1} << 28)) {
    std::u16string u16, mapped;
    std::string res;
    const bool ok =
        icu_fill(u16, [&](UChar* d, int32_t n, UErrorCode* e) {
          int32_t len = 0;
          u_strFromUTF8(d, n, &len, s.data(), static_cast<int32_t>(s.size()), e);
          return len;
        }) &&
        icu_fill(mapped, [&](UChar* d, int32_t n, UErrorCode* e) {
          return map(d, n, u16.data(), static_cast<int32_t>(u16.size()), "", e);
        }) &&
        icu_fill(res, [&](char* d, int32_t n, UErrorCode* e) {
          int32_t len = 0;
          u_strToUTF8(d, n, &len, mapped.data(), static_cast<int32_t>(mapped.size()), e);
          return len;
        });
    if (ok) return res;
  }
  for (char& c : out)
    if (c >= from && c < from + 26) c = static_cast<char>(c + shift);
  return out;
}

}  // namespace

std::string lower(std::string_view s) { return map_case(s, u_strToLower, 'A', 32); }

std::string upper(std::string_view s) { return map_case(s, u_strToUpper, 'a', -32); }

bool isdigit(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A run of blanks acts as one separator and those at the ends yield nothing, so blank text gives
// an empty list.
std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isspace(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !isspace(s[i])) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  // An empty separator would match at b every time, and the loop would not advance.
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(sep, b);
    if (e == std::string_view::npos) break;
    out.emplace_back(s.substr(b, e - b));
    b = e + sep.size();
  }
  // What follows the last separator is added even when empty: "a,," split at "," gives "a", "" and
  // "", and empty text gives one empty string.
  out.emplace_back(s.substr(b));
  return out;
}

std::string repr_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + repr_str(items[i]);
  return out + "]";
}

}  // namespace support::py
