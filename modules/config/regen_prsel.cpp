// Product selection of the package items into config.ini, the run record and
// the base file's change check.
#include <algorithm>

#include "common/tessary.h"
#include "config/paths.h"
#include "config/regen.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;
// Shared by the reading of the package record, the writing of cf and the program path test, so all
// three address the same section.
const char* const kPkgInfo = "package_info";

// Linear scan that returns the first match. The pointer refers into `items`, so it holds only
// while that list lives unchanged; an absent key gives nullptr.
const std::string* item_of(const corrand::SectionItems& items, const std::string& key) {
  for (const auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

// The product's name as one path component of the default overwrite file.
bool plain_component(const std::string& name) {
  // A name such as "a/b" or ".." would move the built file name into another folder, so
  // separators, dot names and the empty name are refused.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// `info` stays empty when there is no xpk_prmgrcfg item or the overwrite path is explicit;
// write_records takes the empty text as the order to remove the old record.
struct OvwrChoice {
  std::string path;  // the file applied
  std::string info;  // the [package_info] record of the default file
};

// Steps 8 and 9: the package's product-manager record, its frame, the overwrite file.
int64_t package_frame(Configuration& args, const std::string& product, const std::string& type,
                      const corrand::SectionItems& items, std::string& rec, OvwrChoice& ovwr) {
  auto ch = channel();
  const std::string* xpk = item_of(items, "xpk_prmgrcfg");
  args.xpk_prmgrcfg_path = xpk ? *xpk : std::string();
  // For path "p.cfg" and product "ab" the record reads "p.cfg@hash:<64 hex digits>@SelPrd:ab". If
  // the file does not exist the digest part is empty, and the load below decides whether the run
  // goes on.
  if (xpk) rec = *xpk + "@hash:" + CfgFileDigestHex(*xpk) + "@SelPrd:" + product;
  else {
    // Keeps the shape of a full record with its parts empty, so going from a configured file to
    // none still shows up as a changed value.
    rec = "@hash:@SelPrd:";
    ch->log("PrSelGenProdSelCfg xpk_ovwrcfg_ini_path branch3 ");
  }
  // Runs without an xpk_prmgrcfg item too, with an empty path. The path must be on `args` before
  // this call, since `args` is all the loader is given.
  if (int64_t r = halvery::LdXPKPrMgrProc(args); r != 0) {
    ch->logError(fmt("PrSelGenProdSelCfg LdXPKPrMgrProc %s failed 0x%x", args.xpk_prmgrcfg_path, r));
    return r;
  }
  if (!xpk) return 0;
  // A zero result from the loader is not enough: later steps look the product up in this frame, so
  // it must exist and report load state 1.
  if (!args.tXPKPRFrm || args.tXPKPRFrm->GetLoadStat() != 1) {
    ch->logError(fmt("PrSelGenProdSelCfg LdXPKPrMgrProc %s GetLoadStat 0", *xpk));
    return tessary::ParameterError;
  }
  // An explicit path is used as given and leaves `ovwr.info` empty, so the product name needs no
  // check on this branch.
  if (args.AssoPara().GetSelXPKOvwrCfgExplicit() == 1) {
    ovwr.path = args.AssoPara().GetSelXPKOvwrCfgPath();
    ch->log("PrSelGenProdSelCfg xpk_ovwrcfg_ini_path branch1 ");
    return 0;
  }
  if (!plain_component(product)) {
    ch->logError(fmt("PrSelGenProdSelCfg selected_product %s illegal in the overwrite file name", product));
    return tessary::ParameterError;
  }
  // Product "ab" with type "usb" gives "./product_sets/xpk_products/ab_ovwrcfg_usb.ini". This
  // relative form goes into the record, the absolute one into the run.
  ovwr.info = "./product_sets/xpk_products/" + product + "_ovwrcfg_" + type + ".ini";
  // The default file belongs to the tool folder, wherever the process runs.
  ovwr.path = GetDefaultAbsFile(ovwr.info);
  ch->log("PrSelGenProdSelCfg xpk_ovwrcfg_ini_path branch2 ");
  return 0;
}

// Steps 10 to 12: the two records in [package_info].
void write_records(corrand::PkgRgCfgInfo& rec, IniDocument& cf, const std::string& xpk_rec, const std::string& info) {
  auto ch = channel();
  // A result of 1 means the stored value differed; only then is the configuration marked as
  // changed.
  if (RegenItemTestAndSetVal(cf, kPkgInfo, "selected_xpk_prmgrcfg_rec", xpk_rec) == 1) {
    rec.SetCfgChged();
    ch->log(fmt("PrSelGenProdSelCfg xpk_prmgrcfg update %s", xpk_rec));
  }
  ch->log(fmt("PrSelGenProdSelCfg xpk_ovwrcfg_ini_path branch4, %s ", info));
  // Without a default file, an item left by an earlier run would name a file this run does not
  // apply. The change mark is set only if an item was really removed.
  if (info.empty()) {
    if (cf.has_section(kPkgInfo) && cf.remove_option(kPkgInfo, "selected_xpk_ovwrcfg_ini_info")) {
      rec.SetCfgChged();
      ch->log("PrSelGenProdSelCfg xpk_ovwrcfg_ini_info removed");
    }
  } else if (RegenItemTestAndSetVal(cf, kPkgInfo, "selected_xpk_ovwrcfg_ini_info", info) == 1) {
    rec.SetCfgChged();
    ch->log(fmt("PrSelGenProdSelCfg xpk_ovwrcfg_ini_info update %s", info));
  }
}

// Steps 3 to 6: the record's [package_info] items; nullptr after the line.
const corrand::SectionItems* record_items(const Request& args) {
  auto ch = channel();
  // Must come first, because the record is reached through this pointer.
  if (!args.tRgMdSynCtl) {
    ch->logError("PrSelGenProdSelCfg failed, tRgMdSynCtl para not exist");
    return nullptr;
  }
  const corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  auto keys = rec.GetCfgKeys();
  if (std::find(keys.begin(), keys.end(), kPkgInfo) == keys.end()) {
    ch->logError(fmt("PrSelGenProdSelCfg section %s not exist", kPkgInfo));
    return nullptr;
  }
  const corrand::SectionItems* items = rec.GetSectionItems(kPkgInfo);
  if (!items) {
    ch->logError(fmt("PrSelGenProdSelCfg section %s item none", kPkgInfo));
    return nullptr;
  }
  // Checked here so that the caller can dereference its own lookup of this key without a test.
  if (!item_of(*items, "selected_product")) {
    ch->logError(fmt("PrSelGenProdSelCfg key %s  not exist", "selected_product"));
    return nullptr;
  }
  return items;
}

}  // namespace

// The sync mode starts as drawing from the package, not as the 0 of the field's initializer;
// PrSelGenProdSelCfg then replaces it with the run's own mode.
SelGenBaseCfgPara::SelGenBaseCfgPara(std::string product, int64_t changed, int64_t uart_or_usb)
    : selected_product(std::move(product)),
      select_product_changed(changed),
      select_uart_or_usb(uart_or_usb),
      carg_pkg_sync_mode(tessary::SynIniCfgBinsDrawFromPkg) {}

std::string CfgFileDigestHex(const std::string& path) {
  if (!support::path_exists(path)) return "";
  return support::to_hex(support::digest_file(support::DigestAlg::Sha256, path));
}

bool PrSelProgramPathItem(const std::string& section, const std::string& key) {
  return (section == "control" && key == "externreset") || (section == kPkgInfo && key == "pkg_extract_exe");
}

// The tests run from cheap to costly: the file is hashed only when the recorded name matches and
// the file exists. Whatever cannot be compared counts as changed.
int64_t PrSelChkBsIniCfgChg(const Configuration& args, const IniDocument&, const std::string& select_base_inicfg_cur) {
  auto ch = channel();
  const std::string& rec = args.AssoPara().GetSelBsIniCfgRec();
  if (rec.empty()) {
    ch->logDebug("PrSelChkBsIniCfgChg True, selected_base_inicfg_rec empty");
    return 1;
  }
  auto pieces = support::py::split(rec, "@hash:");
  // "a.ini@hash:12" splits in two. "a.ini" gives one piece and a repeated separator three, and
  // neither can be compared.
  if (pieces.size() != 2) return 1;
  const std::string abspath = GetDefaultAbsFile(pieces[0]);
  // Compares the names as recorded, not the absolute paths, so the caller must pass the same form
  // that went into the record.
  if (select_base_inicfg_cur != pieces[0]) {
    ch->logDebug(fmt("PrSelChkBsIniCfgChg True, select_base_inicfg_cur %s udpate ", select_base_inicfg_cur));
    return 1;
  }
  if (!support::path_exists(abspath)) {
    ch->logDebug(fmt("PrSelChkBsIniCfgChg True, selected_base_inicfg_abspath(%s) not exist", abspath));
    return 1;
  }
  const std::string calc = CfgFileDigestHex(abspath);
  if (calc != pieces[1]) {
    ch->logDebug(fmt("PrSelChkBsIniCfgChg True, hash chg, rec(%s), calc (%s) ", calc, pieces[1]));
    return 1;
  }
  return 0;
}

// Changes cf step by step without rollback: after a nonzero return, cf may already hold the new
// product and records, and the change mark may be set.
int64_t PrSelGenProdSelCfg(Args& args, IniDocument& cf) {
  auto ch = channel();
  const TrAssoParaClass& asso = args.AssoPara();
  if (asso.GetSelProdSupport() == 0) {
    ch->logDebug("PrSelGenProdSelCfg skip, GetSelProdSupport False.");
    return 0;
  }
  const std::string type = asso.GetSelBsIniCfgType();
  // Later code relies on this check: the type becomes part of a file name and is mapped to 0 or 1.
  if (type != "uart" && type != "usb") {
    ch->logError(fmt("PrSelGenProdSelCfg selected_base_inicfg_type %s illegal", type));
    return tessary::ParameterError;
  }
  const corrand::SectionItems* items = record_items(args);
  if (!items) return tessary::ParameterError;
  corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  const std::string product = *item_of(*items, "selected_product");
  int64_t changed = 0;
  if (RegenItemTestAndSetVal(cf, kPkgInfo, "selected_product", product) == 1) {
    changed = 1;
    rec.SetCfgChged();
    ch->log(fmt("PrSelGenProdSelCfg selected_product update %s", product));
  }
  ch->logDebug("PrSelGenProdSelCfg suc");
  std::string xpk_rec;
  OvwrChoice ovwr;
  if (int64_t r = package_frame(args, product, type, *items, xpk_rec, ovwr); r != 0) return r;
  // Comes after package_frame, so a package whose frame fails to load leaves both records as they
  // were.
  write_records(rec, cf, xpk_rec, ovwr.info);
  // "uart" gives 0; the 1 can only mean "usb", since other types were refused above.
  SelGenBaseCfgPara run(product, changed, type == "uart" ? 0 : 1);
  // Set on each run that gets here, whether or not the record in cf differed.
  run.SetXPKPrMgrCfgChg(1);
  run.SetXPKOvwrCfgPath(ovwr.path);
  run.SetCargSyncMode(args.tRgMdSynCtl->GetCargSyncMode());
  // The base file goes first and the storage item is then set on its result; if this step fails,
  // the storage step does not run.
  if (int64_t r = PrSelGenFrBaseCfg(args, cf, run); r != 0) {
    ch->logError("PrSelGenProdSelCfg, PrSelGenFrBaseCfg failed");
    return r;
  }
  if (int64_t r = PrSelGenFrPrMgr(args, cf, run); r != 0) {
    ch->logError("PrSelGenProdSelCfg, PrSelGenFrPrMgr failed");
    return r;
  }
  return 0;
}

}  // namespace quillet
