/*
 * Parses INI text into sections and options kept in the order they first appear, looks values up
 * with their "%(name)s" references expanded, and turns the document back into text. read and
 * read_file both end in read_string, which works on a copy and replaces the document once the
 * whole text has parsed. The options of kDefaultSection live apart in defaults_, and lookups in a
 * named section fall back to them. Option keys are lowered when stored and when looked up, while
 * section names are compared exactly. Values are stored raw, so references are resolved on each
 * get and follow later changes.
 */
#include "support/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "support/files.h"
#include "support/pytext.h"

namespace support {

IniError::~IniError() = default;

namespace {

constexpr int kMaxInterpolationDepth = 10;

// Strict UTF-8 decoding; a failure is the reader's own error.
std::u32string decode_utf8(std::string_view s) {
  try {
    return py::decode_utf8(s);
  } catch (const IniError&) {
    // An IniError passes through unchanged; another ValueError is rethrown as an IniError with the
    // same message, so callers have one type to catch.
    throw;
  } catch (const ValueError& e) {
    throw IniError(e.what());
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) out += py::utf8_of(cp);
  return out;
}

// The host's white space (str.isspace / \s).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into `s`, so the text behind it must outlive it; text of nothing but white
// space gives an empty view.
std::u32string_view strip(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::u32string_view rstrip(std::u32string_view s) {
  size_t e = s.size();
  while (e > 0 && is_space(s[e - 1])) --e;
  return s.substr(0, e);
}

// Keys are compared and stored in lower case, as the host's str.lower().
std::string lower_key(std::string_view s) { return py::lower(s); }

// Universal newlines: "\r\n" and "\r" end a line like "\n".
std::vector<std::u32string> split_lines(const std::u32string& text) {
  std::vector<std::u32string> lines;
  size_t start = 0;  // each line is copied whole, not grown a character at a time
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c != U'\r' && c != U'\n') continue;
    lines.emplace_back(text, start, i - start);
    // Steps over the "\n" of a "\r\n" pair, which would otherwise count as an extra empty line and
    // shift the line numbers in errors.
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  // Keeps a last line without a newline; text that ends in one gets no empty line after it, so
  // "a\n" is one line.
  if (start < text.size()) lines.emplace_back(text, start, text.size() - start);
  return lines;
}

// A linear search that serves const and mutable lists alike. The pointer, null when the key is
// missing, goes stale once the list grows or shrinks. `key` must already be lowered.
template <typename Opts>
auto find_option(Opts& opts, std::string_view key) -> decltype(&opts.front()) {
  for (auto& kv : opts)
    if (kv.first == key) return &kv;
  return nullptr;
}

// A value holds only "%%" and "%(name)s" references.
void check_percent_syntax(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') continue;
    if (i + 1 < value.size() && value[i + 1] == '%') {
      ++i;
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '(') {
      size_t close = value.find(')', i + 2);
      // The name needs at least one character and the "s" must follow the bracket. In "%(a)s", i
      // is 0 and close is 3, so i moves to 4 and the loop goes on behind the reference. Whether
      // the name exists is not looked at here; get finds that out.
      if (close != std::string_view::npos && close > i + 2 && close + 1 < value.size() && value[close + 1] == 's') {
        i = close + 1;
        continue;
      }
    }
    throw IniError(py::fmt("invalid interpolation syntax in %r", std::string(value)));
  }
}

}  // namespace

// The default section's name is refused although its letters would pass, since it does not name an
// ordinary section.
bool ini_plain_name(std::string_view name) {
  if (name.empty() || name == IniDocument::kDefaultSection) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

bool ini_single_line(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

// The whole value must be one of the words in any case: "Yes" is true, while "" and " yes" give no
// answer.
std::optional<bool> ini_boolean(std::string_view value) {
  // No other letter lowers to one of these words' letters.
  const std::string v = support::py::lower(value);
  if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
  if (v == "0" || v == "no" || v == "false" || v == "off") return false;
  return std::nullopt;
}

const IniDocument::Section* IniDocument::find(std::string_view section) const {
  for (const auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

// Does not find kDefaultSection, whose options are not in sections_. The pointer is into the
// vector, so adding or removing a section makes it stale.
IniDocument::Section* IniDocument::find(std::string_view section) {
  for (auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

const IniDocument::Options* IniDocument::options_of(std::string_view section) const {
  if (section == kDefaultSection) return &defaults_;
  const Section* s = find(section);
  return s ? &s->options : nullptr;
}

// The inverse of what get does to "%%": "50%" becomes "50%%", which set accepts and get returns as
// "50%".
std::string ini_escape_percent(std::string_view value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string IniDocument::file_text(const std::string& path) { return read_text_file(path, kMaxIniFileSize); }

std::optional<std::string> IniDocument::readable_text(const std::string& path) {
  // This descriptor only tells whether the path opens and is a folder; the text is then read by
  // path. O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (folder) return std::nullopt;
  return file_text(path);
}

void IniDocument::read_file(const std::string& path) { read_string(file_text(path), path); }

// False means the path could not be opened or is a folder, and the document is untouched. Text
// that was read but does not parse still throws.
bool IniDocument::read(const std::string& path) {
  const std::optional<std::string> text = readable_text(path);
  if (text) read_string(*text, path);
  return text.has_value();
}

void IniDocument::read_string(std::string_view raw, std::string_view source) {
  const std::string src(source);
  const std::u32string text = decode_utf8(raw);
  IniDocument next = *this;  // committed only when the whole text parsed

  // Values are gathered as pieces and joined at the end. Sections are named
  // by index (-1: "DEFAULT") since the section list grows while reading.
  struct Pending {
    int sect;
    // An index and not a pointer, because the option list may reallocate as later lines add to it.
    size_t index;
    std::vector<std::u32string> pieces;
  };
  auto opts_at = [&next](int sect) -> Options& {
    return sect < 0 ? next.defaults_ : next.sections_[static_cast<size_t>(sect)].options;
  };
  std::vector<Pending> pending;
  // These two sets cover this text alone: a repeat within it is an error, while a section or
  // option from an earlier read is extended or overwritten.
  std::set<std::string> sections_added;
  std::set<std::pair<std::string, std::string>> options_added;
  std::optional<int> cursect;
  std::string sectname;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t cur_value = kNone;  // the pending option that continuation lines extend
  size_t indent_level = 0;
  int lineno = 0;
  std::string errors;

  for (const std::u32string& line : split_lines(text)) {
    ++lineno;
    const std::u32string_view stripped = strip(line);
    const bool comment = !stripped.empty() && (stripped.front() == U'#' || stripped.front() == U';');
    if (stripped.empty() || comment) {
      // A blank line inside a value is kept as an empty piece, since more of the value may follow;
      // a comment line leaves no trace. Blank pieces at the value's end go in the final rstrip.
      if (!comment && cursect && cur_value != kNone) pending[cur_value].pieces.emplace_back();
      continue;
    }
    size_t cur_indent = 0;
    while (cur_indent < line.size() && is_space(line[cur_indent])) ++cur_indent;
    // Compared with the indent of the option's own line, not of the previous continuation. This
    // comes before the header and option checks, so a deeper "[x]" or "a = b" is still part of the
    // value.
    if (cursect && cur_value != kNone && cur_indent > indent_level) {
      pending[cur_value].pieces.emplace_back(stripped);
      continue;
    }
    indent_level = cur_indent;
    // "[" name "]" with the name running to the last "]".
    size_t close = stripped.rfind(U']');
    // close >= 2 asks for a name of at least one character: "[a]" has close 2, while "[]" has 1
    // and is treated as an option line. Text behind the last "]" is ignored.
    if (stripped.front() == U'[' && close != std::u32string_view::npos && close >= 2) {
      sectname = encode_utf8(stripped.substr(1, close - 1));
      if (Section* s = next.find(sectname)) {
        if (sections_added.count(sectname))
          throw IniError(py::fmt("While reading from %r [line %2d]: section %r already exists", src, lineno,
                                 sectname));
        cursect = static_cast<int>(s - next.sections_.data());
        sections_added.insert(sectname);
      } else if (sectname == kDefaultSection) {
        // Not entered in sections_added, so this header may come several times in one text; its
        // options still may not repeat.
        cursect = -1;
      } else {
        next.sections_.push_back({sectname, {}});
        cursect = static_cast<int>(next.sections_.size() - 1);
        sections_added.insert(sectname);
      }
      // No option is open after a header, so an indented first line below it starts an option and
      // is not taken as a continuation.
      cur_value = kNone;
      continue;
    }
    if (!cursect)
      throw IniError(py::fmt("File contains no section headers.\nfile: %r, line: %d\n%r", src, lineno,
                             encode_utf8(line)));
    // The first of either sign splits the line, so "a:b=c" is key "a" with value "b=c".
    size_t delim = stripped.find_first_of(U"=:");
    if (delim == std::u32string_view::npos || rstrip(stripped.substr(0, delim)).empty()) {
      // Such lines are gathered so that one error names them all, whereas a missing header or a
      // duplicate throws at once.
      errors += py::fmt("\n\t[line %2d]: %r", lineno, encode_utf8(line));
      continue;
    }
    std::string key = lower_key(encode_utf8(rstrip(stripped.substr(0, delim))));
    // The key is already lowered, so "Key" and "key" in one section clash.
    if (!options_added.insert({sectname, key}).second)
      throw IniError(py::fmt("While reading from %r [line %2d]: option %r in section %r already exists", src,
                             lineno, key, sectname));
    Options& opts = opts_at(*cursect);
    size_t index;
    if (auto* kv = find_option(opts, key)) {
      index = static_cast<size_t>(kv - opts.data());
    } else {
      opts.emplace_back(key, std::string());
      index = opts.size() - 1;
    }
    pending.push_back({*cursect, index, {std::u32string(strip(stripped.substr(delim + 1)))}});
    cur_value = pending.size() - 1;
  }
  // Thrown before anything is committed, so a failed read leaves the document as it was.
  if (!errors.empty()) throw IniError(py::fmt("Source contains parsing errors: %r", src) + errors);

  for (const Pending& p : pending) {
    std::u32string joined;
    for (size_t i = 0; i < p.pieces.size(); ++i) {
      if (i) joined.push_back(U'\n');
      joined += p.pieces[i];
    }
    // The indexes still hold, as reading only appends options. Pieces "a", "", "b", "" join to
    // "a\n\nb\n" and are stored as "a\n\nb". Percent syntax is not checked here, so a bad
    // reference shows up in get.
    opts_at(p.sect)[p.index].second = encode_utf8(rstrip(joined));
  }
  *this = std::move(next);
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

bool IniDocument::has_section(std::string_view section) const { return find(section) != nullptr; }

bool IniDocument::has_option(std::string_view section, std::string_view option) const {
  std::string key = lower_key(option);
  if (section == kDefaultSection) return find_option(defaults_, key) != nullptr;
  const Section* s = find(section);
  // An unknown section has no options, even when the defaults hold the key.
  if (!s) return false;
  return find_option(s->options, key) || find_option(defaults_, key);
}

// The section's own keys come first, then the defaults it does not override. kDefaultSection
// throws here like an unknown section.
std::vector<std::string> IniDocument::options(std::string_view section) const {
  const Section* s = find(section);
  if (!s) throw IniError(py::fmt("No section: %r", std::string(section)));
  std::vector<std::string> keys;
  for (const auto& kv : s->options) keys.push_back(kv.first);
  for (const auto& kv : defaults_)
    if (!find_option(s->options, kv.first)) keys.push_back(kv.first);
  return keys;
}

// Gives the stored text unexpanded. Nothing is returned for an unknown section as for an unknown
// option; get tells the two apart by checking the section first.
std::optional<std::string> IniDocument::get_raw(std::string_view section, std::string_view option) const {
  const Options* opts = options_of(section);
  if (!opts) return std::nullopt;
  std::string key = lower_key(option);
  if (auto* kv = find_option(*opts, key)) return kv->second;
  if (auto* kv = find_option(defaults_, key)) return kv->second;
  return std::nullopt;
}

std::string IniDocument::get(std::string_view section, std::string_view option) const {
  if (!options_of(section)) throw IniError(py::fmt("No section: %r", std::string(section)));
  auto raw = get_raw(section, option);
  if (!raw)
    throw IniError(py::fmt("No option %r in section: %r", lower_key(option), std::string(section)));
  std::string out;
  interpolate(section, lower_key(option), *raw, out, 1);
  return out;
}

void IniDocument::interpolate(std::string_view section, std::string_view option, std::string_view rest,
                              std::string& out, int depth) const {
  // Ends circular references: a value that refers to itself is expanded at depths 1 to 10 and
  // throws at 11.
  if (depth > kMaxInterpolationDepth)
    throw IniError(py::fmt("Recursion limit exceeded in value substitution: option %r in section %r",
                           std::string(option), std::string(section)));
  while (!rest.empty()) {
    size_t p = rest.find('%');
    if (p == std::string_view::npos) {
      out += rest;
      return;
    }
    out += rest.substr(0, p);
    rest.remove_prefix(p);
    // A "%" at the very end yields '\0' here and so reaches the error branch.
    char c = rest.size() > 1 ? rest[1] : '\0';
    if (c == '%') {
      out += '%';
      rest.remove_prefix(2);
    } else if (c == '(') {
      size_t close = rest.find(')', 2);
      if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
        throw IniError(py::fmt("bad interpolation variable reference %r", std::string(rest)));
      std::string var = lower_key(rest.substr(2, close - 2));
      // For "%(a)s/x", close is 3, so var is "a" and five characters go, leaving "/x".
      rest.remove_prefix(close + 2);
      // Looked up from the section asked for, even when the value came from the defaults, so a
      // default can refer to a name that each section sets for itself.
      auto v = get_raw(section, var);
      if (!v)
        throw IniError(py::fmt("Bad value substitution: option %r in section %r contains an interpolation key %r "
                               "which is not a valid option name",
                               std::string(option), std::string(section), var));
      // Text without "%" is appended directly and uses up no depth.
      if (v->find('%') != std::string::npos)
        interpolate(section, var, *v, out, depth + 1);
      else
        out += *v;
    } else {
      throw IniError(py::fmt("'%%' must be followed by '%%' or '(', found: %r", std::string(rest)));
    }
  }
}

// The section's own options, raw and without the defaults. The reference is into the document and
// does not survive a change to its section list.
const IniDocument::Options& IniDocument::section_items(std::string_view section) const {
  const Section* s = find(section);
  if (!s) throw IniError(py::fmt("No section: %r", std::string(section)));
  return s->options;
}

void IniDocument::add_section(std::string_view section) {
  if (section == kDefaultSection) throw IniError(py::fmt("Invalid section name: %r", std::string(section)));
  if (find(section)) throw IniError(py::fmt("Section %r already exists", std::string(section)));
  sections_.push_back({std::string(section), {}});
}

bool IniDocument::remove_section(std::string_view section) {
  auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == section; });
  if (it == sections_.end()) return false;
  sections_.erase(it);
  return true;
}

void IniDocument::set(std::string_view section, std::string_view option, std::string_view value) {
  // Checked before the section is looked up, so a bad value changes nothing; a literal "%" has to
  // come in as "%%".
  check_percent_syntax(value);
  Options* opts = section == kDefaultSection ? &defaults_ : nullptr;
  if (!opts) {
    Section* s = find(section);
    if (!s) throw IniError(py::fmt("No section: %r", std::string(section)));
    opts = &s->options;
  }
  std::string key = lower_key(option);
  if (auto* kv = find_option(*opts, key))
    kv->second = std::string(value);
  else
    opts->emplace_back(key, std::string(value));
}

// Removes the section's own entry only, so a default of the same key shows through afterwards. A
// missing option gives false, but a missing section throws.
bool IniDocument::remove_option(std::string_view section, std::string_view option) {
  Options* opts = section == kDefaultSection ? &defaults_ : nullptr;
  if (!opts) {
    Section* s = find(section);
    if (!s) throw IniError(py::fmt("No section: %r", std::string(section)));
    opts = &s->options;
  }
  std::string key = lower_key(option);
  auto it = std::find_if(opts->begin(), opts->end(), [&](const auto& kv) { return kv.first == key; });
  if (it == opts->end()) return false;
  opts->erase(it);
  return true;
}

std::string IniDocument::write() const {
  std::string out;
  auto section = [&out](std::string_view name, const Options& opts) {
    out += "[";
    out += name;
    out += "]\n";
    for (const auto& [k, v] : opts) {
      out += k;
      out += " = ";
      for (char c : v) {
        out += c;
        // The tab makes the rest of the value deeper than its key, so read_string takes it as a
        // continuation: "a\nb" is written as "k = a", then a tab and "b".
        if (c == '\n') out += '\t';
      }
      out += "\n";
    }
    out += "\n";
  };
  if (!defaults_.empty()) section(kDefaultSection, defaults_);
  for (const auto& s : sections_) section(s.name, s.options);
  return out;
}

}  // namespace support
