// Section "security": hash and curve of generated headers, secure-download
// policies and the signing keys.
#include "config/load_read.h"
#include "config/load_sections.h"
#include "config/paths.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/pytext.h"

namespace quillet {
namespace {

constexpr const char* kSection = corrand::kSectSecurity;

// The two union key files; a missing key leaves its field as it is.
void load_union_keys(const LoadCtx& ctx, const SectionReader& r, TSecurity& sec) {
  ctx.ch->logDebug("use_key_union");
  for (auto [key, field] : {std::pair{"keyfilebl", &sec.keyfilebl}, std::pair{"keyfile", &sec.keyfile}}) {
    if (r.Has(key)) *field = ctx.ImagePath(kSection, key, r.GetStr(key));
  }
}

void load_present(const LoadCtx& ctx, const SectionReader& r, TSecurity& sec) {
  sec.ghash = r.Int("hashtype", 1, 0, "bool");
  // An unreadable curve is the text "0": it names neither curve.
  sec.curve_type = r.Str("curve_type", "curve_256", "0");
  sec.extern_sec_head_used = r.Int("extern_sec_head_used", 0, 0, "bool");
  sec.secure_pubkey_policy = r.Int("secure_pubkey_policy", 0, 0, "bool");
  sec.gpppkg = r.Int("generate_package", 0, 0, "bool");
  // An unreadable switch is 0, which selects the key-pair files as any
  // value other than 1 does.
  if (r.Has("use_key_union")) sec.use_key_union = r.GetInt("use_key_union", 0, "bool");
  if (sec.use_key_union == 1) load_union_keys(ctx, r, sec);
  sec.pemfiletype_str = "encry_pem";
  if (r.Has("pemfiletype")) {
    sec.pemfiletype_str = r.GetStr("pemfiletype", "encry_pem");
    ctx.ch->log(support::py::fmt("security pemfiletype_str %s", sec.pemfiletype_str));
  }
  for (auto [key, field] : {std::pair{"privkeyfilebl", &sec.privkeyfilebl}, std::pair{"pubkeyfilebl", &sec.pubkeyfilebl},
                            std::pair{"privkeyfile", &sec.privkeyfile}, std::pair{"pubkeyfile", &sec.pubkeyfile}})
    *field = ctx.ImagePath(kSection, key, r.GetStr(key));
}

void load_missing(TSecurity& sec) {
  sec.ghash = 0;
  sec.gpppkg = 0;
  for (auto* f : {&sec.keyfilebl, &sec.keyfile, &sec.privkeyfilebl, &sec.pubkeyfilebl, &sec.privkeyfile,
                  &sec.pubkeyfile})
    *f = std::string();
  sec.extern_sec_head_used = 0;
  sec.secure_pubkey_policy = 0;
}

}  // namespace

void LoadSecurityCfg(const LoadCtx& ctx) {
  const support::IniDocument& conf = ctx.conf;
  // Made anew at every load: a key removed from the file takes its default
  // again instead of keeping an earlier load's value.
  TSecurity& sec = ctx.rec.security = TSecurity();
  if (conf.has_section(kSection)) {
    load_present(ctx, SectionReader{conf, kSection}, sec);
  } else {
    load_missing(sec);
  }
}

}  // namespace quillet
