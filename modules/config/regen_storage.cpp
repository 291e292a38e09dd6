// Storage items of the selected product, or of the package's record.
#include <algorithm>

#include "common/tessary.h"
#include "config/regen.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quillet {
namespace {

using support::py::fmt;

}  // namespace

// Missing product support is an error here, whereas PrSelGenProdSelCfg treats it as a skip and
// returns 0 before it gets this far.
int64_t PrSelGenFrPrMgr(Args& args, IniDocument& cf, const SelGenBaseCfgPara& para) {
  if (args.AssoPara().GetSelProdSupport() == 0) {
    channel()->logDebug("PrSelGenFrPrMgr fail,  GetSelProdSupport False.");
    return tessary::ParameterError;
  }
  return PrSelGenStorageCfg(args, cf, para);
}

int64_t PrSelGenStorageCfg(Args& args, IniDocument& cf, const SelGenBaseCfgPara& para) {
  auto ch = channel();
  // RegenStorageCfg makes the opposite test on the same setting: at 0 the package's own storage
  // items are written there, otherwise the product's format path is written here. For one setting
  // only one of the two touches "storage_cfg".
  if (args.AssoPara().GetPrSelStorOvwrSup() == 0) {
    ch->logDebug("PrSelGenStorageCfg skip, GetPrSelStorOvwrSup 0.");
    return 0;
  }
  if (!args.tRgMdSynCtl) {
    ch->logError("PrSelGenStorageCfg failed, tRgMdSynCtl para not exist");
    return tessary::ParameterError;
  }
  halvery::SelPrFrMSFCallPara sel;
  sel.selected_product = para.selected_product;
  // Looks the product up by name in the two loaded frames, so package_frame must have run before.
  // A zero result and an empty product pointer are both taken as an unknown product.
  if (halvery::GetSelProdFrLX(sel, args::HeldFrame(args.tXPKPRFrm, "'Args' object has no attribute 'tXPKPRFrm'"),
                             args::HeldFrame(args.tHalvery, "'Args' object has no attribute 'tHalvery'")) == 0 ||
      !sel.tProductSel) {
    ch->logWarn(fmt("PrSelGenStorageCfg, tProductSel %s not  exist, ", para.selected_product));
    return tessary::ParameterError;
  }
  // The only item written here; the other storage items in cf keep their values.
  if (RegenItemTestAndSetVal(cf, "storage_cfg", "format_path", sel.tProductSel->GetFmtPath()) == 1) {
    args.tRgMdSynCtl->pkg_rgcfginfo->SetCfgChged();
    ch->log(fmt("PrSelGenStorageCfg %s update", "format_path"));
  }
  ch->logDebug("PrSelGenStorageCfg suc");
  return 0;
}

// Copies five known storage items from the package record into cf. Other keys the record may hold
// in this section are ignored.
int64_t RegenStorageCfg(Args& args, IniDocument& cf) {
  auto ch = channel();
  if (args.AssoPara().GetPrSelStorOvwrSup() != 0) {
    ch->logDebug("RegenStorageCfg skip, GetPrSelStorOvwrSup True.");
    return 0;
  }
  if (!args.tRgMdSynCtl) {
    ch->logError("RegenStorageCfg failed, tRgMdSynCtl para not exist");
    return tessary::ParameterError;
  }
  corrand::PkgRgCfgInfo& rec = *args.tRgMdSynCtl->pkg_rgcfginfo;
  const char* sect = "storage_cfg";
  auto keys = rec.GetCfgKeys();
  // An unlisted section and a listed one without items are told apart only in the log; both return
  // the same error.
  if (std::find(keys.begin(), keys.end(), sect) == keys.end()) {
    ch->logError(fmt("RegenStorageCfg section %s not exist", sect));
    return tessary::ParameterError;
  }
  const corrand::SectionItems* items = rec.GetSectionItems(sect);
  if (!items) {
    ch->logError(fmt("RegenStorageCfg section %s item none", sect));
    return tessary::ParameterError;
  }
  // The flag marks a required item. Keys are handled in this order, so if "ap_flash_size" is
  // missing, the three before it have already been applied to cf when the error returns.
  const std::pair<const char*, bool> order[] = {{"opt_storage_list", true},
                                                {"ap_flash_spec_images", false},
                                                {"cp_flash_spec_images", false},
                                                {"ap_flash_size", true},
                                                {"cp_flash_size", false}};
  for (const auto& [key, required] : order) {
    // A plain copy for the lambda, since a structured binding cannot be captured before C++20. The
    // comparison is still by text, because the item's key is a std::string.
    const char* name = key;
    auto it = std::find_if(items->begin(), items->end(), [name](const auto& kv) { return kv.first == name; });
    if (it != items->end()) {
      if (RegenItemTestAndSetVal(cf, sect, key, it->second) == 1) {
        rec.SetCfgChged();
        ch->log(fmt("RegenStorageCfg %s update", key));
      }
    } else if (required) {
      ch->logError(fmt("RegenStorageCfg key %s  not exist", key));
      return tessary::ParameterError;
    } else if (cf.has_section(sect) && cf.remove_option(sect, key)) {
      ch->log(fmt("RegenStorageCfg key %s removed", key));
      rec.SetCfgChged();
    }
  }
  ch->logDebug("RegenStorageCfg suc");
  return 0;
}

}  // namespace quillet
