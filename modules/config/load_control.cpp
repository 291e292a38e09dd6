// Section "control" (and "test"): board reset, detection, trace, link timing,
// the protocol test switch and the download features.
#include <optional>

#include "args/defaults.h"
#include "config/load_read.h"
#include "config/load_sections.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;

// Serial trace flags: the whole text as a hexadecimal number, not masked; 0
// when it is none.
int64_t trc_ser_flags(const std::string& text) {
  try {
    return py::parse_int(text, 16);
  } catch (const support::HostError&) {
    return 0;
  }
}

// "atreset" must name at, qvrst and delay once each; "atreset_cust" only at.
std::string at_reset_cmd(const SectionReader& r) {
  auto ch = channel();
  if (r.Has("atreset")) {
    const std::string cmd = r.GetStr("atreset");
    if (CountSub(cmd, "at") != 1 || CountSub(cmd, "qvrst") != 1 || CountSub(cmd, "delay") != 1) {
      ch->logError(py::fmt("invalid config, atreset:%s , should config like at+qvrst=delay,200", cmd));
      return "";
    }
    return CountSub(cmd, "\r\n") == 1 ? cmd : DoubleAtCmd(cmd);
  }
  if (!r.Has("atreset_cust")) return "";
  const std::string cmd = r.GetStr("atreset_cust");
  ch->log(py::fmt("config atreset_cust :%s ", cmd));
  if (CountSub(cmd, "at") != 1) {
    ch->logError(
        py::fmt("invalid config, atreset:%s , should config atrest_cust like at+qvrst=delay,200", cmd));
    return "";
  }
  return DoubleAtCmd(cmd);
}

// A present key's value brought into [lo, hi] with a line for each bound
// crossed; the absent value otherwise.
int64_t clamped(const SectionReader& r, const char* key, int64_t absent, int64_t lo, int64_t hi,
                std::optional<int64_t> over = std::nullopt) {
  if (!r.Has(key)) return absent;
  int64_t v = r.GetInt(key, 0);
  if (v < lo) {
    channel()->logError(py::fmt("%s too small %d, set to %d", key, v, lo));
    v = lo;
  }
  if (v > hi) {
    channel()->logError(py::fmt("%s too large %d, set to %d", key, v, over.value_or(hi)));
    v = over.value_or(hi);
  }
  return v;
}

}  // namespace

void LoadRstDetTrcCfg(const LoadCtx& ctx) {
  TControl& c = ctx.rec.control;
  const SectionReader r{ctx.conf, corrand::kSectControl};
  c.detect = r.Int("detect", 0, 0);
  c.detect_support_tips = std::string();
  if (c.detect != 0 && r.Has("detect_support_tips")) c.detect_support_tips = r.GetStr("detect_support_tips");
  c.dtr_logic = r.Str("dtr_logic", "", "");
  c.rts_logic = r.Str("rts_logic", "", "");
  c.reset = r.Has("reset") ? r.GetInt("reset", 0) : (c.detect != 0 ? 2 : 0);
  c.premptest = r.Int("premptest", -1, 0);
  c.prmptime = r.Has("prmptime") ? std::max<int64_t>(r.GetInt("prmptime", 0), 10) : -1;
  c.trace = r.Str("trace", "0", "0");
  c.trc_ser_int = trc_ser_flags(r.Str("trc_ser", "0", "0"));
  c.genhead = r.Int("genhead", 0, 0);
  c.externreset = r.Str("externreset", "", "");
  c.atreset = at_reset_cmd(r);
  c.atbaud = r.Int("atbaud", 9600, 9600);
  c.detcnt = r.Int("detcnt", 3, 3);
}

void LoadLinkDldCfg(const LoadCtx& ctx) {
  TControl& c = ctx.rec.control;
  c.test_protocol = SectionReader{ctx.conf, corrand::kSectTest}.Str("test_protocol", "", "");
  const SectionReader r{ctx.conf, corrand::kSectControl};
  c.max_preamble_cnt = clamped(r, "max_preamble_cnt", kDefaultMaxPreambleCnt, 8, 16);
  c.msg_waittime = clamped(r, "msg_waittime", 5, 2, 5);
  c.lpc_recover_en = r.Int("lpc_recover_en", 0, 0);
  // Above the range the time falls back to its lower bound.
  c.prempt_detect_time = clamped(r, "prempt_detect_time", 6, 6, 60, 6);
  c.pullup_qspi = r.Int("pullup_qspi", 0, 0, "bool");
  c.remap_dld_addr = r.Int("remap_dld_addr", 0, 0);
  c.dribble_dld_en = r.Int("dribble_dld_en", 0, 0);
}

}  // namespace quillet
