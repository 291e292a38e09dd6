// Relative paths of a product's base file made absolute where the file declares it.
#include "common/tessary.h"
#include "config/cfg_reader.h"
#include "config/paths.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "support/ini.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;
namespace pp = support::pypath;
namespace py = support::py;

// Null means the section was not declared; a section declared with no keys gives a pointer to an
// empty list. The pointer leads into the map and must not outlive a change to it.
const std::vector<std::string>* list_of(const SectKeyMap& m, const std::string& section) {
  for (const auto& [s, keys] : m)
    if (s == section) return &keys;
  return nullptr;
}

std::string map_text(const SectKeyMap& m) {
  std::string out = "{";
  for (size_t i = 0; i < m.size(); ++i)
    out += (i ? ", " : "") + py::repr_str(m[i].first) + ": " + py::repr_list(m[i].second);
  return out + "}";
}

}  // namespace

// The path is taken unchecked; DoConvPath demands an absolute one only when a key has to be
// resolved against it.
BaseIniPathConvPara::BaseIniPathConvPara(std::string path) : base_cfg_abspath(std::move(path)) {}

// Blank pieces are dropped and the rest trimmed, so " a, ,b," gives a and b. Order and duplicates
// are kept.
std::vector<std::string> BaseIniPathConvPara::ConvKeyStrs2List(const std::string& sectkeys_str) const {
  std::vector<std::string> out;
  auto pieces = py::split(sectkeys_str, ",");
  for (size_t i = 0; i < pieces.size(); ++i) {
    channel()->logDebug(fmt("ConvKeyStrs2List pathconv_sectkeylist[%d] =%s ", static_cast<int64_t>(i), pieces[i]));
    std::string k = py::strip(pieces[i]);
    if (!k.empty()) out.push_back(k);
  }
  return out;
}

int64_t BaseIniPathConvPara::MatchOneInSectKeyList(const std::string& keyval, const std::vector<std::string>& list) {
  for (const auto& k : list)
    if (k == keyval) return 1;
  return 0;
}

// Reads text such as "s1:k1,k2;s2:k3" into s1 with k1 and k2, and s2 with k3. A missing item is no
// error and leaves `out` as it was. A pair without a colon ends the parse, with the pairs before
// it already in `out`.
int64_t BaseIniPathConvPara::parse_pairs(const IniDocument& basecf, const char* item, const char* which,
                                         SectKeyMap& out) {
  if (!basecf.has_option("config", item)) return 0;
  std::string text = CfgTryGetText(basecf, "config", item).value_or(std::string());
  for (const std::string& raw : py::split(text, ";")) {
    std::string pair = py::strip(raw);
    // Lets a trailing or doubled semicolon pass.
    if (pair.empty()) continue;
    size_t colon = pair.find(':');
    if (colon == std::string::npos) {
      channel()->logError(fmt("LPrSelGenFrBaseCfg failed, pathconv_to_%s_basedir_pairs_val pairx(%s) err", which, pair));
      return tessary::ParameterError;
    }
    std::string section = py::strip(pair.substr(0, colon));
    std::vector<std::string> keys = ConvKeyStrs2List(pair.substr(colon + 1));
    // A section named again replaces its earlier list but keeps its place: "a:x;b:y;a:z" ends as a
    // with z, then b with y.
    bool replaced = false;
    for (auto& [s, list] : out)
      if (s == section) list = keys, replaced = true;
    if (!replaced) out.emplace_back(section, std::move(keys));
  }
  return 0;
}

// Has to run before DoConvPath, which relies on the switch and the two maps filled here. Without
// path_convert_cfg_avail the switch is 0; when the item is there but yields no number, it counts
// as 1.
int64_t BaseIniPathConvPara::ParsePathConvCfg(const IniDocument& basecf) {
  auto ch = channel();
  path_convert_cfg_avail_val = 0;
  if (basecf.has_option("config", "path_convert_cfg_avail")) {
    path_convert_cfg_avail_val = CfgTryGetNum(basecf, "config", "path_convert_cfg_avail", "int").value_or(1);
  }
  if (path_convert_cfg_avail_val == 1) {
    if (int64_t r = parse_pairs(basecf, "pathconv_to_file_basedir_pairs", "file", pathconv_to_file_basedir_pairs_dict))
      return r;
    ch->logError(fmt("LPrSelGenFrBaseCfg pathconv_to_file_basedir_pairs_dict (%s) ",
                     map_text(pathconv_to_file_basedir_pairs_dict)));
    if (int64_t r = parse_pairs(basecf, "pathconv_to_tool_basedir_pairs", "tool", pathconv_to_tool_basedir_pairs_dict))
      return r;
  }
  ch->logError(fmt("LPrSelGenFrBaseCfg pathconv_to_tool_basedir_pairs_dict (%s) ",
                   map_text(pathconv_to_tool_basedir_pairs_dict)));
  return 0;
}

// Returns 1 for a key of section config that begins with the filter prefix; rfind from position 0
// matches at the start only.
int64_t BaseIniPathConvPara::ChkCfgKeyForPathConv(const std::string& section, const std::string& key) const {
  if (section != "config" || key.rfind(path_convert_filter2_starts, 0) != 0) return 0;
  channel()->logDebug(fmt("ChkCfgKeyForPathConv config[%s] path convert filtered", key));
  return 1;
}

std::string BaseIniPathConvPara::GetBaseIniBsAbsFile(const std::string& fname) const {
  return pp::resolve(pp::dirname(base_cfg_abspath), fname);
}

// The return value is only a status; the text is left in pathconv_result_val. On an error that
// member still holds the result of an earlier call, so the status must be looked at first.
int64_t BaseIniPathConvPara::DoConvPath(const IniDocument& basecf, const std::string& section, const std::string& key) {
  auto ch = channel();
  // The result is stored text: an item kept as written, a converted path
  // with its percent signs escaped.
  const std::string raw = basecf.get_raw(section, key).value_or("");
  if (path_convert_cfg_avail_val == 0) {
    pathconv_result_val = raw;
    return 0;
  }
  const std::string value = basecf.get(section, key);
  // The tool list is asked first, so a key declared in both lists is resolved against the tool's
  // folder.
  const auto* tool = list_of(pathconv_to_tool_basedir_pairs_dict, section);
  if (tool && MatchOneInSectKeyList(key, *tool)) {
    pathconv_result_val = support::ini_escape_percent(GetDefaultAbsFile(value));
    ch->logDebug(fmt("DoConvPath conv to tool basedir suc (%s) ", pathconv_result_val));
    return 0;
  }
  const auto* file = list_of(pathconv_to_file_basedir_pairs_dict, section);
  if (file && MatchOneInSectKeyList(key, *file)) {
    // A relative base path would make the result hang on the working directory, so the conversion
    // is refused.
    if (!pp::isabs(base_cfg_abspath)) {
      ch->logError(fmt("DoConvPath error, self.base_cfg_abspath(%s) not abspath", base_cfg_abspath));
      return tessary::ParameterError;
    }
    // The escaping doubles percent signs, so a folder "50%" is stored as "50%%" and reads back as
    // "50%".
    pathconv_result_val = support::ini_escape_percent(GetBaseIniBsAbsFile(value));
    ch->logDebug(fmt("DoConvPath conv to file basedir suc (%s) ", pathconv_result_val));
    return 0;
  }
  // A key in neither list keeps its stored text. Escaping it here would double percent signs that
  // are already escaped.
  pathconv_result_val = raw;
  return 0;
}

}  // namespace quillet
