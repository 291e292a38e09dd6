#pragma once
// Text rules of the host language, kept in one place: int() parsing, the %
// operator, repr of text and bytes, and the ASCII string predicates.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/bytes.h"

namespace support::py {

// int(text, base) as the host computes it (base 0 or 2..36; blanks, sign,
// prefixes, underscores; any decimal digit, any blank). Throws ValueError with the host's
// message, OverflowError when the value does not fit 64 signed bits.
int64_t parse_int(std::string_view text, int base = 10);
// int(text, base) & 0xFFFFFFFF, exact for numbers of any length.
uint32_t parse_int_mask32(std::string_view text, int base = 10);
// int(text, base) where it lies in 0 .. 2**64 - 1; ValueError for a negative
// number, OverflowError beyond.
uint64_t parse_uint64(std::string_view text, int base = 10);
// float(text), digits and blanks as int() reads them; throws ValueError with the host's message.
double parse_float(std::string_view text);

// An argument of the % operator.
using FmtArg = std::variant<int64_t, bool, double, std::string, Bytes>;

// fmt % (args...): conversions d i u o x X e E f F g G c s r a and %%, with
// flags, width and precision. A negative %x prints "-1". Mismatches throw
// TypeError with the host's message.
std::string format(std::string_view fmt, const std::vector<FmtArg>& args);

// str() and repr() of one argument.
std::string str(const FmtArg& v);
std::string repr(const FmtArg& v);
std::string repr_str(std::string_view s);
std::string repr_bytes(std::span<const uint8_t> b);
// repr() of a list of texts: ['a', 'b'].
std::string repr_list(const std::vector<std::string>& items);
std::string repr_float(double d);
// "%x" % v of a value that may lie beyond 64 bits, as the host prints it.
std::string hex_wide(__int128 v);

// The UTF-8 bytes of one code point.
std::string utf8_of(uint32_t cp);
// bytes.decode("utf-8"): overlong forms, surrogates and truncated sequences
// throw ValueError with the host's message.
std::u32string decode_utf8(std::string_view s);

bool isspace(char c);
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// str.lower() and str.upper() of the host: the full Unicode case mapping.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// str.isdigit() on ASCII text: not empty, every character 0-9.
bool isdigit(std::string_view s);
// str.split() with no separator: runs of blanks separate, none empty.
std::vector<std::string> split(std::string_view s);
std::vector<std::string> split(std::string_view s, std::string_view sep);

// Conversions used by fmt(); integral types become int64_t.
inline FmtArg to_fmt_arg(bool v) { return v; }
inline FmtArg to_fmt_arg(double v) { return v; }
inline FmtArg to_fmt_arg(float v) { return static_cast<double>(v); }
inline FmtArg to_fmt_arg(const char* v) { return std::string(v); }
inline FmtArg to_fmt_arg(std::string_view v) { return std::string(v); }
inline FmtArg to_fmt_arg(const std::string& v) { return v; }
inline FmtArg to_fmt_arg(std::string&& v) { return std::move(v); }
inline FmtArg to_fmt_arg(const Bytes& v) { return v; }
inline FmtArg to_fmt_arg(const FmtArg& v) { return v; }
template <typename T>
  requires std::is_integral_v<std::remove_cvref_t<T>> && (!std::is_same_v<std::remove_cvref_t<T>, bool>)
FmtArg to_fmt_arg(T v) {
  return static_cast<int64_t>(v);
}

template <typename... A>
std::string fmt(std::string_view f, A&&... args) {
  return format(f, std::vector<FmtArg>{to_fmt_arg(std::forward<A>(args))...});
}

}  // namespace support::py
