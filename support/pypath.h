#pragma once
// Path rules of the host's path module, accepting both '/' and '\\' as
// separators on input (paths written for the other system keep working).
// Results that name a file on this machine use '/'.
#include <string>
#include <string_view>
#include <utility>

namespace support::pypath {

bool is_sep(char c);
// splitext: (root, ext); leading dots of the last component are no extension.
std::pair<std::string, std::string> splitext(std::string_view p);
// split: (head, tail) at the last separator; head keeps a lone root.
std::pair<std::string, std::string> split(std::string_view p);
std::string basename(std::string_view p);
std::string dirname(std::string_view p);
bool isabs(std::string_view p);
// One name inside a folder: not empty, not "." or "..", no separator.
bool is_plain_component(std::string_view p);
// join(a, b): b when absolute, else a and b with one separator between.
std::string join(std::string_view a, std::string_view b);
// '\\' turned into '/'.
std::string to_native(std::string_view p);
// normpath on the native form: "." and ".." resolved, doubled separators folded.
std::string normpath(std::string_view p);
std::string abspath(std::string_view p);
// A configured path against `base`: empty stays empty; an absolute one is
// taken as written, only in native form; any other is joined to `base` and
// normalised. Every backslash is a separator either way.
std::string resolve(std::string_view base, std::string_view f);

}  // namespace support::pypath
