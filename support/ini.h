#pragma once
// The INI document every configuration file is read into: section names kept
// verbatim, keys lower-cased, "=" and ":" delimiters, whole-line "#"/";"
// comments, indented continuation lines, a "DEFAULT" section seen by every
// other, "%(name)s" and "%%" resolved on fetch. Duplicate sections or keys,
// stray lines, a missing first section header and undecodable text fail the
// read. Writing keeps the order of sections and keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/same_value.h"

namespace support {

// The largest INI file read. A configuration holds a few KiB; thousands of
// image sections still fit several times over.
constexpr uint64_t kMaxIniFileSize = 4u << 20;

// A read that breaks the rules, or a fetch that cannot be resolved.
struct FLASH_API IniError : ValueError {
  using ValueError::ValueError;
  ~IniError() override;
};

// Names that write out and read back unchanged as a section name or key:
// letters, digits, "_", "-" and ".", not empty, not "DEFAULT".
bool ini_plain_name(std::string_view name);
// Plain text as a stored value: each "%" doubled.
std::string ini_escape_percent(std::string_view value);
// Text without a line break (a value written on one line).
bool ini_single_line(std::string_view value);
// A value read as a boolean the way the host's INI reader reads one: "1",
// "yes", "true", "on" and "0", "no", "false", "off" in any letter case;
// nullopt for every other text.
std::optional<bool> ini_boolean(std::string_view value);

class IniDocument {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;
  static constexpr std::string_view kDefaultSection = "DEFAULT";

  // Parses `text` into the document (sections already present are merged, as
  // a second read would). On failure the document is left as it was.
  // `source` names the text in error messages.
  void read_string(std::string_view text, std::string_view source = "<string>");
  // The file's bytes decoded as UTF-8; throws OSError when the file cannot be
  // read (not a regular file, larger than kMaxIniFileSize or without
  // permission), IniError when
  // its text breaks the rules.
  void read_file(const std::string& path);
  // read_file for a file that can be opened, as the host's reader reads one:
  // false, with the document unchanged, for a missing file, a folder or one
  // without permission to open.
  bool read(const std::string& path);
  // The text read_file parses, read as it reads it (the same OSError); and
  // the text read() parses, nullopt where read() answers false. A reader
  // that must not hold the document while it waits on the file reads the
  // text first and parses it into the document after.
  static std::string file_text(const std::string& path);
  static std::optional<std::string> readable_text(const std::string& path);

  // Section names in file order, without "DEFAULT".
  std::vector<std::string> sections() const;
  bool has_section(std::string_view section) const;
  // The key (any case) in the section or in "DEFAULT"; false for a missing section.
  bool has_option(std::string_view section, std::string_view option) const;
  // Keys of the section, then the "DEFAULT" keys it does not define.
  // Throws IniError for a missing section.
  std::vector<std::string> options(std::string_view section) const;
  // The interpolated value; throws IniError for a missing section or key or a
  // value whose percent signs cannot be resolved.
  std::string get(std::string_view section, std::string_view option) const;
  // The stored text, without interpolation; nullopt when absent.
  std::optional<std::string> get_raw(std::string_view section, std::string_view option) const;
  // The section's own keys and raw values, in order (not the defaults);
  // throws IniError for a missing section.
  const Options& section_items(std::string_view section) const;
  // The "DEFAULT" keys and raw values, in order.
  const Options& defaults() const { return defaults_; }

  // Editing, as the regeneration needs it. set() requires an existing section
  // (or "DEFAULT") and a value whose percent signs are valid.
  void add_section(std::string_view section);
  bool remove_section(std::string_view section);
  void set(std::string_view section, std::string_view option, std::string_view value);
  bool remove_option(std::string_view section, std::string_view option);

  // "[name]" lines, "key = value" lines (continuation lines indented by a tab)
  // and an empty line after each section; "DEFAULT" first when it has keys.
  std::string write() const;

  // The same sections, keys and raw values in the same order.
  bool operator==(const IniDocument&) const = default;

 private:
  struct Section {
    std::string name;
    Options options;
    bool operator==(const Section&) const = default;
  };
  const Section* find(std::string_view section) const;
  Section* find(std::string_view section);
  // The section, or "DEFAULT" itself; nullptr when missing.
  const Options* options_of(std::string_view section) const;
  void interpolate(std::string_view section, std::string_view option, std::string_view rest,
                   std::string& out, int depth) const;

  Options defaults_;
  std::vector<Section> sections_;
};

// A copy of a record holding a document holds its own document.
template <>
struct IsCopiedRecord<IniDocument> : std::true_type {};

}  // namespace support
