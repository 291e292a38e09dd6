/*
 * Looks up sections and symbols in the text of a linker map, scanning line by line until the first
 * usable match. Each lookup loads the map anew through OpenMap, so they share no state and need no
 * order of calls. A false return without a message means that nothing matched. A malformed section
 * line raises an exception that is left to the caller, while GetMapProvideValue catches what its
 * number conversion raises.
 */
#include "packer/mapfile.h"

#include <sstream>
#include <stdexcept>

namespace brenko {

namespace {
bool OpenMap(const std::string& map, std::istringstream& in) {
  if (!ReadTextInput(map, in)) {
    PrintErrorWithCode("Open map file %s failed", map.c_str());
    return false;
  }
  return true;
}

// Compares whole fields, so that .data is not found in .data.rel.
bool HasField(const std::vector<std::string>& fields, const std::string& key) {
  for (const auto& f : fields) {
    if (f == key) return true;
  }
  return false;
}
}  // namespace

// Takes text such as "0x1000 0x200 load address 0x8000" apart into origaddr 0x1000, origlen 0x200
// and addr 0x8000. It returns true or throws, and fields set before a throw stay set.
bool ParseMapSectionLine(const std::string& text, SectionInfo& info) {
  std::string t = TrimWhite(text);
  size_t sp = t.find(' ');
  info.origaddr = StoulAuto(t.substr(0, sp));
  std::string rest = TrimWhite(sp == std::string::npos ? t : t.substr(sp + 1));
  sp = rest.find(' ');
  info.origlen = StoulAuto(rest.substr(0, sp));
  rest = TrimWhite(sp == std::string::npos ? rest : rest.substr(sp + 1));
  size_t la = rest.find("load address");
  if (la == std::string::npos) throw std::invalid_argument("no load address in map line");
  // 13 is the 12 characters of "load address" plus one space, clamped to the end of the text.
  info.addr = StoulAuto(TrimWhite(rest.substr(la + 13 <= rest.size() ? la + 13 : rest.size())));
  return true;
}

bool GetMapSectionInfo(const std::string& map, const std::string& name, SectionInfo& info) {
  std::istringstream in;
  if (!OpenMap(map, in)) return false;
  std::string key = "." + TrimWhite(name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(key) == std::string::npos) continue;
    if (!HasField(SplitString(line, " "), key)) continue;
    std::string value;
    std::string trimmed = TrimWhite(line);
    // A long name can stand alone on its line, with its values on the next one.
    if (trimmed == key) {
      if (!std::getline(in, value)) value.clear();
    } else {
      // Skips the name and one separator; a line that ends with the name throws here.
      size_t at = line.find(key) + key.size() + 1;
      if (at > line.size()) throw std::out_of_range("invalid string position");
      value = line.substr(at);
    }
    if (TrimWhite(value).empty()) {
      PrintLine("Can't get expected value after " + name);
      return false;
    }
    return ParseMapSectionLine(value, info);
  }
  return false;
}

bool GetMapProvideValue(const std::string& map, const std::string& name, const std::string& keyword, uint32_t& value) {
  std::istringstream in;
  if (!OpenMap(map, in)) return false;
  try {
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(name) == std::string::npos) continue;
      size_t k = line.find(keyword);
      if (k == std::string::npos) continue;
      // The value stands before the keyword, so the text to the left of it is read as the number.
      value = StoulAuto(TrimWhite(line.substr(0, k)));
      return true;
    }
  } catch (const std::exception& e) {
    PrintLine(std::string("std error:") + e.what());
  }
  return false;
}

bool GetMapSymbolValue(const std::string& map, const std::string& name, uint32_t& value) {
  std::istringstream in;
  if (!OpenMap(map, in)) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(name) == std::string::npos) continue;
    std::vector<std::string> f = SplitString(line, " ");
    size_t i = 0;
    while (i < f.size() && f[i] != name) ++i;
    if (i == f.size()) continue;
    std::string field;
    if (f.size() == 1) {
      std::string next;
      if (!std::getline(in, next)) next.clear();
      std::vector<std::string> nf = SplitString(next, " ");
      if (nf.empty()) {
        PrintError("Can't find value with %s", name.c_str());
        return false;
      }
      field = nf[0];
    } else if (i == 0) {
      continue;  // the name leads its line: no address before it
    } else {
      // In "0x20000400 sym" the name is field 1 and its value is field 0.
      field = f[i - 1];
    }
    value = StoulAuto(field);
    return true;
  }
  return false;
}

}  // namespace brenko
