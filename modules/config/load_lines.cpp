// Section "config": the production lines with their ports, the serial rates
// and the host's port filter.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tessary.h"
#include "config/load_read.h"
#include "config/load_sections.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;

constexpr const char* kSection = corrand::kSectConfig;

// The configured ids of the embedded USB port, "vid:pid" items separated by
// ";"; ParameterError at the first item that is not one pair.
int64_t load_hwid_list(const SectionReader& r, Tconfig& cfg) {
  cfg.embedusb_hwid_list.clear();
  if (!r.Has("embedusb_hwid_list")) {
    cfg.embedusb_hwid_list.push_back(std::make_shared<const args::USBHwidClass>(EmbedUsbDefVid, EmbedUsbDefPid));
    return 0;
  }
  const auto items = py::split(r.GetStr("embedusb_hwid_list"), ";");
  for (size_t i = 0; i < items.size(); ++i) {
    const auto pair = py::split(items[i], ":");
    if (pair.size() != 2) {
      channel()->logError(py::fmt("LoadPara embedusb_hwid_list_pair[%d] failed", static_cast<int64_t>(i)));
      return tessary::ParameterError;
    }
    cfg.embedusb_hwid_list.push_back(std::make_shared<const args::USBHwidClass>(pair[0], pair[1]));
    channel()->logDebug(py::fmt("LoadPara embedusb_hwid[%d]  %s success", static_cast<int64_t>(i), items[i]));
  }
  return 0;
}

// The index of a line key, "line_<N>_com" or "line_<N>_snd_ass_com" with N
// in decimal as the loop forms it (no sign, no leading zero); none for any
// other key.
std::optional<int64_t> line_key_index(std::string_view key) {
  constexpr std::string_view kHead = "line_";
  if (!key.starts_with(kHead)) return std::nullopt;
  key.remove_prefix(kHead.size());
  const size_t digits = key.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || digits > 10 || (digits > 1 && key[0] == '0'))
    return std::nullopt;
  const std::string_view tail = key.substr(digits);
  if (tail != "_com" && tail != "_snd_ass_com") return std::nullopt;
  return std::stoll(std::string(key.substr(0, digits)));
}

// The line indexes looked at: every index below linenum, which stays as it
// is read, gMaxLineNum or not (linenum -1 reads as 4294967295). An index no
// line key names holds no line: the indexes that hold one, in rising order.
std::vector<int64_t> line_indexes(const SectionReader& r, LineConfig& lc) {
  lc.linenum = r.Has("linenum") ? r.GetInt("linenum", 1) : tessary::gMaxLineNum;
  std::vector<int64_t> named;
  if (!r.conf.has_section(r.section)) return named;
  for (const std::string& key : r.conf.options(r.section))
    if (const std::optional<int64_t> n = line_key_index(key); n && *n < *lc.linenum) named.push_back(*n);
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

// Line N: its port, and its assist port when it has one. A port or a
// non-empty assist port already taken by an earlier line ends the load.
int64_t load_line(const SectionReader& r, LineConfig& lc, int64_t n, std::string& summary) {
  auto ch = channel();
  const std::string port_key = py::fmt("line_%d_com", n);
  const std::string ass_key = py::fmt("line_%d_snd_ass_com", n);
  std::string ass;
  if (r.Has(ass_key)) {
    ass = r.GetStr(ass_key);
    if (!ass.empty() && lc.IsSndAssPortExist(ass) == 1) {
      ch->logError(py::fmt("invalid config, %s: snd_ass_portname %s config more than once", port_key, ass));
      return tessary::LineParaPortCorruptError;
    }
  }
  if (!r.Has(port_key)) return 0;
  const std::string port = r.GetStr(port_key);
  if (port.empty()) {
    ch->logError(py::fmt("invalid config, %s: portname %s", port_key, port));
    summary += " ;";
    return 0;
  }
  if (lc.IsPortExist(port) == 1) {
    ch->logError(py::fmt("invalid config, %s: portname %s config more than once", port_key, port));
    return tessary::LineParaPortCorruptError;
  }
  LinePara line;
  line.port = port;
  line.snd_ass_port = ass;
  line.valid = 1;
  line.idx = n;
  lc.AddLine(line);
  summary += port + (ass.empty() ? "" : "&" + ass) + ";";
  return 0;
}

}  // namespace

int64_t LoadLineCfg(const LoadCtx& ctx) {
  StateRecords& st = ctx.rec;
  LineConfig& lc = st.lineconfig;
  const SectionReader r{ctx.conf, kSection};
  lc.Reset();
  std::string summary;
  for (int64_t n : line_indexes(r, lc))
    if (int64_t ret = load_line(r, lc, n, summary); ret != 0) return ret;
  channel()->logDebug(py::fmt("linelist.append(%s)", summary));
  st.config.baud = r.Int("baud", 115200, 115200);
  st.config.agbaud = r.Int("agbaud", 0, 0);
  st.config.snd_ass_port_baud = r.Int("snd_ass_port_baud", 115200, 0);
  return 0;
}

int64_t LoadPortFilterCfg(const LoadCtx& ctx) {
  Tconfig& cfg = ctx.rec.config;
  const SectionReader r{ctx.conf, kSection};
  cfg.filter_embedusb = r.Int("filter_embedusb", 0, 0, "bool");
  if (int64_t ret = load_hwid_list(r, cfg); ret != 0) return ret;
  cfg.filter_externcom = r.Int("filter_externcom", 0, 0, "bool");
  cfg.filter_explicitcom_list.clear();
  for (int64_t k = 0; k < tessary::MaxFilterExplicitCom; ++k) {
    const std::string key = "filter_explicitcom" + std::to_string(k);
    if (!r.Has(key)) continue;
    const std::string v = r.GetStr(key);
    if (v.empty()) continue;
    cfg.filter_explicitcom_list.push_back(v);
    channel()->logDebug(py::fmt("filter_explicitcom %s", v));
  }
  return 0;
}

}  // namespace quillet
