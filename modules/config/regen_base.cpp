// The configuration generated from the selected product's base file: old
// sections cleared, base items copied with paths converted, the overwrite
// file applied and the base file's record written.
#include <algorithm>
#include <set>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/paths.h"
#include "config/regen.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;
using Names = std::vector<std::string>;

// The reference points into the record held by the run's step machine, so a mark set through it
// outlives the call. The functions here use it for SetCfgChged(), called when an edit of cf really
// changed something.
corrand::PkgRgCfgInfo& record(const Request& args) {
  return *args.SynCtl().pkg_rgcfginfo;
}

bool contains(const Names& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }
// A name that is not in the list is no error: copy_section() erases base keys that cf may never
// have had.
void erase(Names& v, const std::string& s) {
  if (auto it = std::find(v.begin(), v.end(), s); it != v.end()) v.erase(it);
}

using KeepTable = std::vector<std::pair<std::string, Names>>;

// Items of cf that win over the base file's values while the base file and the product are
// unchanged. The names must match the stored keys exactly; line numbers run from 0 to gMaxLineNum
// - 1.
KeepTable keep_table() {
  Names config;
  for (int64_t i = 0; i < tessary::gMaxLineNum; ++i) {
    config.push_back(fmt("line_%d_com", i));
    config.push_back(fmt("line_%d_snd_ass_com", i));
  }
  config.push_back("snd_ass_port_baud");
  config.push_back("agbaud");
  return {{"config", config},
          {"storage_cfg", {"format_path"}},
          {"bootloader", {"blpath", "burnaddr", "blloadskip"}},
          {"system", {"syspath", "sysloadskip", "burnaddr"}},
          {"cp_system", {"cp_syspath", "cp_sysloadskip", "burnaddr"}}};
}

// A section without an entry gives an empty list, and so does the empty table of a changed base:
// nothing is then held back from the base's values.
Names keep_list(const KeepTable& t, const std::string& section) {
  for (const auto& [s, keys] : t)
    if (s == section) return keys;
  return {};
}

// A missing section gives no keys, so a base section that is new to cf starts without leftovers to
// remove.
Names own_keys(const IniDocument& doc, const std::string& section) {
  Names out;
  if (!doc.has_section(section)) return out;
  for (const auto& kv : doc.section_items(section)) out.push_back(kv.first);
  return out;
}

// What one generation works with.
struct BaseRun {
  // The members up to keep are references to objects of PrSelGenFrBaseCfg() or its caller, so a
  // BaseRun must not outlive that call.
  const Request& args;
  IniDocument& cf;
  const IniDocument& basecf;
  BaseIniPathConvPara& conv;
  const KeepTable& keep;
  // True when the product came from a package and not from the local set; program paths in the
  // base file are then ignored.
  bool from_package;
};

// Steps 16.5 and 16.6 for one base section. 0 or the conversion's code.
int64_t copy_section(BaseRun& run, const std::string& section) {
  auto ch = channel();
  // Starts as the keys cf has now and loses those that are dealt with; what remains is stale and
  // is removed at the end. With a, b, c in cf and plain items b, c, d in the base, a is left over
  // and removed, while d is added.
  Names reft = own_keys(run.cf, section);
  const Names filtered = keep_list(run.keep, section);
  for (const std::string& key : own_keys(run.basecf, section)) {
    // Such a key is not copied, and it is not erased from reft either, so an old copy of it in cf
    // is removed below.
    if (run.conv.ChkCfgKeyForPathConv(section, key) == 1) continue;
    // Both tests are needed: a listed item is held back only if cf already has it, otherwise the
    // base's value is still copied in as a starting value.
    if (contains(filtered, key) && RegenItemTestMiss(run.cf, section, key) == 0) {
      ch->logDebug(fmt("PrSelGenFrBaseCfg %s[%s] filtered", section, key));
      erase(reft, key);
      continue;
    }
    if (run.from_package && PrSelProgramPathItem(section, key)) {
      // A package never names a program the tool starts.
      ch->logWarn(fmt("PrSelGenFrBaseCfg %s[%s] program path from package ignored", section, key));
      // Taking the key off the leftovers keeps the value cf already has: the package can neither
      // set a program path nor cause one to be removed.
      erase(reft, key);
      continue;
    }
    if (int64_t r = run.conv.DoConvPath(run.basecf, section, key); r != 0) {
      ch->logError("PrSelGenFrBaseCfg DoConvPath failed");
      return r;
    }
    // The result is handed over in a member of conv, so it is copied before the next key is
    // converted.
    const std::string value = run.conv.pathconv_result_val;
    // The value is written as stored text, so a "%%" is not escaped a second time. The answer 1
    // means cf differed, and an identical item leaves the change mark alone.
    if (RegenItemTestAndSetRaw(run.cf, section, key, value) == 1) {
      record(run.args).SetCfgChged();
      ch->logDebug(fmt("PrSelGenFrBaseCfg %s[%s]=%s update", section, key, value));
    }
    erase(reft, key);
  }
  if (!reft.empty()) record(run.args).SetCfgChged();
  for (const std::string& key : reft) {
    auto value = run.cf.has_section(section) ? run.cf.get_raw(section, key) : std::nullopt;
    if (!value) continue;
    ch->logWarn(fmt("PrSelGenFrBaseCfg remove old %s[%s]=%s ", section, key, *value));
    run.cf.remove_option(section, key);
  }
  return 0;
}

// Step 16: every base section; flexible sections of the base are kept from clearing.
int64_t copy_base(BaseRun& run, Names& reserved) {
  // A failing section ends the walk at once, with the sections before it already copied into cf.
  for (const std::string& section : run.basecf.sections()) {
    if (section.rfind("flexfile", 0) == 0) reserved.push_back(section);
    if (section == "package_info") {
      channel()->logWarn("PrSelGenFrBaseCfg section 'package_info' ignored");
      continue;
    }
    if (int64_t r = copy_section(run, section); r != 0) return r;
  }
  return 0;
}

// Step 14: the sections the base file lacks.
Names sections_to_remove(const IniDocument& cf, const IniDocument& basecf, int64_t sync_mode, bool keep,
                         const std::set<std::string>& resimg) {
  // Names are only collected here; the removal follows in PrSelGenClrCmnSects(), so cf is not
  // altered while its sections are walked.
  Names out;
  const Names base = basecf.sections();
  for (const std::string& name : cf.sections()) {
    if (name == "package_info") continue;
    if (sync_mode == tessary::SynPkgBinsRegenIniCfgFile) {
      // In this mode pkgflx sections stay even if the base changed, while resident images and
      // bootld2 stay only with keep. Given pkgflx0, bootld2 and old, none of them in the base,
      // keep removes just old; without keep bootld2 goes too.
      if (name.rfind("pkgflx", 0) == 0) continue;
      if (keep && (resimg.count(name) || name == "bootld2")) continue;
    }
    if (!contains(base, name)) out.push_back(name);
  }
  return out;
}

// Steps 1 to 7: the product and the resolved path of its base file.
int64_t find_base(const Configuration& args, const SelGenBaseCfgPara& para, halvery::SelPrFrMSFCallPara& sel, std::string& path,
                  std::string& abspath) {
  auto ch = channel();
  const TrAssoParaClass& asso = args.AssoPara();
  if (asso.GetSelProdSupport() == 0) {
    ch->logDebug("PrSelGenFrBaseCfg fail,  GetSelProdSupport False.");
    return tessary::ParameterError;
  }
  const halvery::HalveryClass* xpk = &asso.GetXPKPRFrm();
  // After a change of the package manager's configuration the frame held by args is searched
  // instead of the one the association record gives.
  if (para.GetXPKPrMgrCfgChg() == 1) {
    xpk = &args::HeldFrame(args.tXPKPRFrm, "'Args' object has no attribute 'tXPKPRFrm'");
  }
  sel.selected_product = para.selected_product;
  // The lookup fills sel: tProductSel gives the base paths below, and select_product_loc_or_xpk
  // tells the caller later whether a package supplied the product.
  if (halvery::GetSelProdFrLX(sel, *xpk, asso.GetHalvery()) == 0) {
    ch->logError(fmt("PrSelGenFrBaseCfg , tProductSel %s not  exist", para.selected_product));
    return tessary::PkgProdSelectNotFindError;
  }
  ch->log(fmt("PrSelGenFrBaseCfg , tProductSel %s  exist, local or xpk  %d", para.selected_product,
              sel.select_product_loc_or_xpk));
  if (!sel.tProductSel) {
    ch->logError(fmt("PrSelGenFrBaseCfg GetSelProd , new_selected_product %s not  exist", para.selected_product));
    return tessary::PkgProdSelectNotFindError;
  }
  // 0 selects the UART base file, any other value the USB one. The path as the product gives it is
  // returned beside the resolved one, because the record in [package_info] is built from the
  // former.
  path = para.select_uart_or_usb == 0 ? sel.tProductSel->GetBaseUartCfgPath() : sel.tProductSel->GetBaseUsbCfgPath();
  abspath = GetDefaultAbsFile(path);
  if (!support::path_exists(abspath)) {
    ch->logError(fmt("LPrSelGenFrBaseCfg failed, base_cfg_file_path(%s) not exist", abspath));
    return tessary::ParameterError;
  }
  return 0;
}

// Taken before cf is edited, as a set for the lookups in sections_to_remove().
std::set<std::string> resident_sections(const IniDocument& cf) {
  std::set<std::string> out;
  for (const std::string& name : ApndResImgSects(cf)) {
    out.insert(name);
    channel()->logDebug(fmt("LPrSelGenFrBaseCfg , cf_resimg_exist_sect_set add %s", name));
  }
  return out;
}

// Items lent to every section cannot be copied as a section of their own;
// a file without a section of its own is no configuration.
std::optional<std::string> base_doc_unusable(const IniDocument& basecf, const std::string& abspath) {
  if (!basecf.defaults().empty()) return fmt("base file %s defines DEFAULT items", abspath);
  const Names sections = basecf.sections();
  // package_info does not count, since copy_base() skips it. Without this test a base holding
  // nothing else would have the other sections of cf listed for removal with nothing to replace
  // them.
  if (std::none_of(sections.begin(), sections.end(), [](const std::string& s) { return s != "package_info"; }))
    return fmt("base file %s holds no configuration section", abspath);
  return std::nullopt;
}

// Steps 10 to 12: the parsed base file and its declarations.
int64_t read_base(const std::string& abspath, IniDocument& basecf, BaseIniPathConvPara& conv) {
  auto ch = channel();
  basecf.read_file(abspath);
  if (auto why = base_doc_unusable(basecf, abspath)) {
    ch->logError(fmt("PrSelGenFrBaseCfg %s, not taken", *why));
    return tessary::ParameterError;
  }
  ch->logDebug("BaseIniPathConvPara init");
  // The path declarations are parsed before copy_section() puts its questions about keys to conv.
  if (int64_t r = conv.ParsePathConvCfg(basecf); r != 0) {
    ch->logError("PrSelGenFrBaseCfg ParsePathConvCfg failed");
    return r;
  }
  if (int64_t r = BaseIniCoherentChk(basecf); r != 0) {
    ch->logError("PrSelGenFrBaseCfg BaseIniCoherentChk failed");
    return r;
  }
  return 0;
}

}  // namespace

// Answers the reason as text, or nothing when the file passes. Reader exceptions become text too,
// so a caller can test a file without catching. Path declarations and coherence are not judged
// here, so read_base() can still refuse a file that passes.
std::optional<std::string> BaseCfgFileUnusable(const std::string& abspath) {
  IniDocument doc;
  try {
    doc.read_file(abspath);
  } catch (const std::exception& e) {
    return fmt("base file %s cannot be read as a configuration (%s)", abspath, std::string(e.what()));
  }
  return base_doc_unusable(doc, abspath);
}

OvwrBaseIniPara::OvwrBaseIniPara(int64_t en, std::string path) : cfg_ovwr_baseini_abspath(std::move(path)) {
  if (en == 0 || !support::path_exists(cfg_ovwr_baseini_abspath)) return;
  // A file that cannot be opened gives an empty document; one that breaks the
  // reader's rules fails here, before anything is edited.
  auto doc = std::make_shared<IniDocument>();
  // A failed open is only warned about: the empty document is still taken, and ProcOvwrItems()
  // then finds no items.
  if (!doc->read(cfg_ovwr_baseini_abspath))
    channel()->logWarn(fmt("OvwrBaseIniPara %s cannot be opened, no items", cfg_ovwr_baseini_abspath));
  // DEFAULT items would show up in every section of the file and be written into cf as if each
  // section had set them.
  if (!doc->defaults().empty())
    throw support::IniError("overwrite file " + cfg_ovwr_baseini_abspath + " defines DEFAULT items");
  // The document is set before the ready mark, because ProcOvwrItems() follows the pointer
  // whenever the mark is not 0.
  ovwr_basecf = doc;
  cfg_ovwr_inst_rdy = 1;
  channel()->logDebug(fmt("OvwrBaseIniPara path[%s] ", cfg_ovwr_baseini_abspath));
}

// Runs after the base copy, so its values win over the base's and over the items keep_table() held
// back. It sets items and never removes any.
void OvwrBaseIniPara::ProcOvwrItems(const Request& args, IniDocument& cf) const {
  if (cfg_ovwr_inst_rdy == 0) return;
  auto ch = channel();
  ch->logWarn("ProcOvwrItems start");
  for (const std::string& section : ovwr_basecf->sections()) {
    if (section == "package_info") {
      ch->logWarn("ProcOvwrItems section 'package_info' ignored");
      continue;
    }
    // Items are carried as written: a "%%" stays escaped.
    for (const auto& [key, raw] : ovwr_basecf->section_items(section)) {
      if (PrSelProgramPathItem(section, key)) {
        ch->logWarn(fmt("ProcOvwrItems %s[%s] program path ignored", section, key));
        continue;
      }
      if (RegenItemTestAndSetRaw(cf, section, key, raw) == 1) {
        record(args).SetCfgChged();
        ch->logDebug(fmt("ProcOvwrItems %s[%s]=%s update", section, key, raw));
      }
    }
  }
}

// The bit map serves the log line alone: removing flexfile0 and flexfile3 gives 0x9. One bit
// stands for one index, so gMaxDldFileNum must not exceed 64.
int64_t PrSelGenClearFlexs(const Request& args, IniDocument& cf, const Names& reserved) {
  int64_t bits = 0;
  for (int64_t n = 0; n < tessary::gMaxDldFileNum; ++n) {
    const std::string name = "flexfile" + std::to_string(n);
    if (!cf.has_section(name) || contains(reserved, name)) continue;
    bits |= int64_t{1} << n;
    cf.remove_section(name);
    record(args).SetCfgChged();
  }
  channel()->logDebug(fmt("PrSelGenClearFlexs flexs bits map 0x%x ", bits));
  return 0;
}

int64_t PrSelGenClrCmnSects(const Request& args, IniDocument& cf, const Names& remove) {
  auto ch = channel();
  for (const std::string& name : remove) {
    // The list must come from this cf and name a section once: a second mention would no longer be
    // found and would fail, with the earlier removals already done.
    if (!cf.has_section(name)) {
      ch->logError(fmt("PrSelGenClrCmnSects %s error", name));
      return tessary::ParameterError;
    }
    cf.remove_section(name);
    record(args).SetCfgChged();
    ch->logDebug(fmt("PrSelGenClrCmnSects %s remove", name));
  }
  return 0;
}

// The product lookup, the base file's checks and the loading of the overwrite file come before the
// first section is removed, so their failures cost cf no section. A later failure leaves cf partly
// edited, and the caller should not store it after a nonzero code.
int64_t PrSelGenFrBaseCfg(Args& args, IniDocument& cf, const SelGenBaseCfgPara& para) {
  auto ch = channel();
  halvery::SelPrFrMSFCallPara sel;
  std::string path, abspath;
  if (int64_t r = find_base(args, para, sel, path, abspath); r != 0) return r;
  const std::set<std::string> resimg = resident_sections(cf);
  bool keep = false;
  // Old items and sections are kept only if the base file and the selected product are both
  // unchanged; either change means a full take-over of the base.
  if (PrSelChkBsIniCfgChg(args, cf, path) == 0 && para.select_product_changed == 0) {
    ch->logDebug("LPrSelGenFrBaseCfg , base_cfg_file_path no change");
    keep = true;
  }
  const KeepTable table = keep ? keep_table() : KeepTable();
  IniDocument basecf;
  BaseIniPathConvPara conv(abspath);
  if (int64_t r = read_base(abspath, basecf, conv); r != 0) return r;
  const bool from_package = sel.select_product_loc_or_xpk != 0;
  // Only a package's product brings an overwrite file; for a local product the object stays idle
  // and ProcOvwrItems() returns at once.
  OvwrBaseIniPara ovwr(from_package ? 1 : 0, para.GetXPKOvwrCfgPath());
  ch->logDebug(fmt("PrSelGenFrBaseCfg tSelGenBaseCfgPara.GetCargSyncMode() %d", para.GetCargSyncMode()));
  const Names remove = sections_to_remove(cf, basecf, para.GetCargSyncMode(), keep, resimg);
  if (int64_t r = PrSelGenClrCmnSects(args, cf, remove); r != 0) {
    ch->logError("PrSelGenFrBaseCfg, PrSelGenClrCmnSects failed");
    return r;
  }
  Names reserved;
  BaseRun run{args, cf, basecf, conv, table, from_package};
  if (int64_t r = copy_base(run, reserved); r != 0) return r;
  // Must follow copy_base(), which fills reserved; with an empty list the flexible sections just
  // copied from the base would be removed again.
  if (int64_t r = PrSelGenClearFlexs(args, cf, reserved); r != 0) {
    ch->logError("PrSelGenFrBaseCfg, PrSelGenClearFlexs failed");
    return r;
  }
  ovwr.ProcOvwrItems(args, cf);
  // Written last, so a run that failed earlier does not record this base as taken. The digest is
  // of the file's content, so the record changes when the file is edited under the same path.
  const std::string rec = path + "@hash:" + CfgFileDigestHex(abspath);
  // The plain-value form is used here, not the raw one, because a percent sign in the path still
  // has to be escaped for storage.
  if (RegenItemTestAndSetVal(cf, "package_info", "selected_base_inicfg_rec", rec) == 1) {
    record(args).SetCfgChged();
    ch->logDebug(fmt("PrSelGenFrBaseCfg %s[%s]=%s update", "package_info", "selected_base_inicfg_rec", rec));
  }
  return 0;
}

}  // namespace quillet
