// Section "config": the production lines with their ports, the serial rates
// and the host's port filter.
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

// The line indexes looked at. A count above what the line table holds
// stays as it is, but only the table's indexes are read: the lines past it
// could never run, and the warning says so.
int64_t line_count(const SectionReader& r, LineConfig& lc) {
  lc.linenum = r.Has("linenum") ? r.GetInt("linenum", 1) : tessary::gMaxLineNum;
  if (*lc.linenum <= tessary::gMaxLineNum) return *lc.linenum;
  channel()->logWarn(py::fmt("section[config] option[linenum] value[%d]: the line table holds %d lines, lines %d and "
                             "above are not read; set linenum to %d or less to silence this",
                             *lc.linenum, tessary::gMaxLineNum, tessary::gMaxLineNum, tessary::gMaxLineNum));
  return tessary::gMaxLineNum;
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
  const int64_t count = line_count(r, lc);
  std::string summary;
  for (int64_t n = 0; n < count; ++n)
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
