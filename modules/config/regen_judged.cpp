// A product rewrite of config.ini kept for the next load to judge: the file
// as it stood before, in the private area of its folder, and a record of
// what the rewrite wrote.
#include <unistd.h>

#include "config/paths.h"
#include "config/regen.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/name_walk.h"
#include "support/pypath.h"
#include "support/pytext.h"
#include "support/site_area.h"

namespace quillet {
namespace {

using support::py::fmt;
namespace pp = support::pypath;

// A config.ini larger than this is not kept to be put back.
constexpr uint64_t kCfgKeepLimit = 16 << 20;
constexpr uint64_t kRecordLimit = 1 << 20;

struct Names {
  std::string cfg, dir, record, kept;
};

Names names_of(const std::string& cfgfile) {
  const std::string cfg = support::placed_path(cfgfile);
  const std::string dir = pp::dirname(cfg), area = support::site_area::Of(dir), leaf = pp::basename(cfg);
  return {cfg, dir, pp::join(area, leaf + ".rewrite.json"), pp::join(area, leaf + ".before-rewrite")};
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  return support::to_hex(support::digest_of(support::DigestAlg::Sha256, bytes));
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The rewritten lines that say what the rewrite was for.
std::string rewritten_lines(const IniDocument& cf) {
  std::string lines;
  for (const char* key : {"selected_product", "selected_xpk_prmgrcfg_rec"})
    if (auto v = cf.get_raw("package_info", key)) lines += (lines.empty() ? "" : "; ") + std::string(key) + " = " + *v;
  return lines;
}

void forget(const Names& n) {
  ::unlink(n.record.c_str());
  ::unlink(n.kept.c_str());
}

}  // namespace

void StoreProductRewrite(const IniDocument& cf, const std::string& cfgfile) {
  const Names n = names_of(cfgfile);
  const std::string text = cf.write();
  const support::Bytes before = ReadCfgToKeep(n.cfg, kCfgKeepLimit).bytes;
  support::site_area::Make(n.dir);
  // The copy first, then the record naming it, then the rewrite: a process
  // killed in between leaves a record the next load finds stale.
  support::write_file_atomic(n.kept, before, 0600);
  StoreCfgBytes(bytes_of(text), n.cfg, {}, [&](const CfgFileId& file) {
    support::Json rec = support::Json::object();
    rec.add("config", support::Json::string(n.cfg));
    rec.add("written", support::Json::string(sha256_hex(bytes_of(text))));
    rec.add("kept", support::Json::string(sha256_hex(before)));
    rec.add("lines", support::Json::string(rewritten_lines(cf)));
    rec.add("file", support::Json::string(file.path));
    rec.add("device", support::Json::string(std::to_string(file.dev)));
    rec.add("inode", support::Json::string(std::to_string(file.ino)));
    support::write_file_atomic(n.record, bytes_of(rec.print()), 0600);
  });
}

std::optional<ProductRewrite> PendingProductRewrite() {
  const std::optional<std::string> top = GetTopCfgFile();
  if (!top) return std::nullopt;
  const Names n = names_of(*top);
  if (!support::path_exists(n.record)) return std::nullopt;
  ProductRewrite p{n.cfg, n.dir, n.record, n.kept, "", "", {}};
  std::string written, dev, ino;
  try {
    const support::Json doc = support::Json::parse(support::read_text_file(n.record, kRecordLimit));
    for (auto [key, into] : {std::pair{"written", &written}, {"kept", &p.kept_sha256}, {"lines", &p.lines},
                             {"file", &p.written.path}, {"device", &dev}, {"inode", &ino}}) {
      const support::JsonView v = doc.get(key);
      if (!v.is_string()) throw support::ValueError(fmt("no %s", key));
      *into = v.as_string();
    }
    p.written.dev = support::py::parse_uint64(dev);
    p.written.ino = support::py::parse_uint64(ino);
  } catch (const std::exception& e) {
    // Nothing can be judged by it: it goes, the copy stays for the operator.
    ::unlink(n.record.c_str());
    throw support::ValueError(fmt("%s removed, %s; config.ini as it stood before the rewrite is kept in %s", n.record,
                                  e.what(), n.kept));
  }
  // The record holds only while config.ini holds what the rewrite wrote.
  if (CfgFileDigestHex(n.cfg) == written) return p;
  forget(n);
  return std::nullopt;
}

void ForgetProductRewrite(const ProductRewrite& p) { forget(names_of(p.cfg)); }

support::Bytes KeptConfig(const ProductRewrite& p) {
  support::Bytes kept = support::read_file_bounded(p.kept, kCfgKeepLimit);
  if (sha256_hex(kept) != p.kept_sha256) throw support::ValueError(fmt("%s is not the copy kept", p.kept));
  return kept;
}

void CheckProductRewriteFile(const ProductRewrite& p) {
  OnlyOnto(p.cfg, p.written, "the file the rewrite wrote")(support::walk_name(p.cfg));
}

void PutBackProductRewrite(const ProductRewrite& p, const support::Bytes& kept) {
  StoreCfgBytes(kept, p.cfg, OnlyOnto(p.cfg, p.written, "the file the rewrite wrote"));
  forget(names_of(p.cfg));
}

}  // namespace quillet
