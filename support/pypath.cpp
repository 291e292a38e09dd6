/*
 * Takes paths apart and puts them together as text; only abspath asks the system anything, for the
 * working folder. splitext and split share one search for the last separator, and split in turn
 * gives basename and dirname. normpath works on the native form, component by component; abspath
 * and resolve end in it for relative input, after join has put the base in front. Links are not
 * followed, so "a/link/.." becomes "a" whatever link points to.
 */
#include "support/pypath.h"

#include <unistd.h>

#include <vector>

namespace support::pypath {

bool is_sep(char c) { return c == '/' || c == '\\'; }

namespace {
size_t last_sep(std::string_view p) {
  // i stays one above the index tested, so the unsigned counter stops at 0 without wrapping.
  for (size_t i = p.size(); i > 0; --i)
    if (is_sep(p[i - 1])) return i - 1;
  return std::string_view::npos;
}
}  // namespace

std::pair<std::string, std::string> splitext(std::string_view p) {
  size_t sep = last_sep(p);
  size_t dot = p.rfind('.');
  size_t name = sep == std::string_view::npos ? 0 : sep + 1;
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    // Some character of the name before its last dot must not be a dot: "d/a.tar.gz" gives ".gz",
    // while "d/.rc" has no extension.
    for (size_t i = name; i < dot; ++i)
      if (p[i] != '.') return {std::string(p.substr(0, dot)), std::string(p.substr(dot))};
  }
  return {std::string(p), ""};
}

std::pair<std::string, std::string> split(std::string_view p) {
  size_t sep = last_sep(p);
  if (sep == std::string_view::npos) return {"", std::string(p)};
  std::string_view head = p.substr(0, sep + 1), tail = p.substr(sep + 1);
  size_t end = head.size();
  while (end > 0 && is_sep(head[end - 1])) --end;
  // A head of separators alone is the root and stays whole: "/a" gives "/" and "a", "x//a" gives
  // "x" and "a".
  if (end > 0) head = head.substr(0, end);
  return {std::string(head), std::string(tail)};
}

std::string basename(std::string_view p) { return split(p).second; }
std::string dirname(std::string_view p) { return split(p).first; }

bool isabs(std::string_view p) { return !p.empty() && is_sep(p[0]); }

bool is_plain_component(std::string_view p) {
  if (p.empty() || p == "." || p == "..") return false;
  for (char c : p)
    if (is_sep(c)) return false;
  return true;
}

std::string join(std::string_view a, std::string_view b) {
  if (isabs(b) || a.empty()) return std::string(b);
  std::string out(a);
  if (!is_sep(out.back())) out += '/';
  out += b;
  return out;
}

std::string to_native(std::string_view p) {
  std::string out(p);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string normpath(std::string_view p) {
  std::string n = to_native(p);
  if (n.empty()) return ".";
  bool abs = n[0] == '/';
  // POSIX keeps exactly two leading slashes; three or more become one.
  std::string root = abs ? (n.size() > 1 && n[1] == '/' && (n.size() < 3 || n[2] != '/') ? "//" : "/") : "";
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < n.size()) {
    size_t j = n.find('/', i);
    if (j == std::string::npos) j = n.size();
    std::string comp = n.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      // Nothing lies above the root, so "/../a" is "/a"; a relative "../a" keeps its "..".
      if (abs) continue;
    }
    parts.push_back(comp);
  }
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string abspath(std::string_view p) {
  if (isabs(p)) return normpath(p);
  std::vector<char> buf(4096);
  std::string cwd = ::getcwd(buf.data(), buf.size()) ? buf.data() : ".";
  return normpath(join(cwd, to_native(p)));
}

std::string resolve(std::string_view base, std::string_view f) {
  if (f.empty()) return std::string();
  if (isabs(f)) return to_native(f);
  return normpath(join(base, f));
}

}  // namespace support::pypath
