// The storage layout: from section "storage_cfg" or from the selected product,
// with the external-storage windows checked before they reach a line.
#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "args/defaults.h"
#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/cfg_reader.h"
#include "config/cfg_sections_util.h"
#include "config/paths.h"
#include "config/regen_prsel.h"
#include "config/state.h"
#include "product/halvery.h"
#include "product/loader_sections.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;
using sections::has;

constexpr const char* kSect = corrand::kSectStorage;
// The first address past the space, held in 64 bits so that window ends can be compared without
// wrapping.
constexpr int64_t kAddrSpace = int64_t{1} << 32;

// Counts matches that do not overlap, resuming after each one. The pattern must not be empty,
// because the search would then never advance.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// CP flash counts as present when the name occurs exactly once; a list naming it twice gives
// false, just like one without it. The test is on substrings, not on whole words.
bool cp_flash_once(const std::string& opt_storage_list) { return count_of(opt_storage_list, "cp_flash") == 1; }

// Steps 2 to 8: the flash keys of the section.
void load_flash_keys(const LoadCtx& ctx, StorageCfg& s) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  // This key comes first because the presence of CP flash, worked out from it below, steers the CP
  // image list and the CP size. A key that is absent leaves the value set by the reset in
  // LoadStorCfg.
  if (has(conf, kSect, "opt_storage_list")) s.opt_storage_list = sections::read_text(conf, kSect, "opt_storage_list");
  s.ap_flash_spec_images.clear();
  if (has(conf, kSect, "ap_flash_spec_images"))
    s.ap_flash_spec_images = sections::split_blank(sections::read_text(conf, kSect, "ap_flash_spec_images"));
  const bool cp = cp_flash_once(s.opt_storage_list);
  if (has(conf, kSect, "cp_flash_spec_images")) {
    s.cp_flash_spec_images = sections::split_blank(sections::read_text(conf, kSect, "cp_flash_spec_images"));
  } else if (cp) {
    // Without a list of its own, a present CP flash gets the CP system image, appended to what the
    // list already holds. An explicit key replaces the list instead.
    s.cp_flash_spec_images.push_back("cp_system");
  }
  std::string fmt;
  if (has(conf, kSect, "format_path")) fmt = sections::read_text(conf, kSect, "format_path");
  s.format_path = ctx.ImagePath(kSect, "format_path", fmt);
  if (has(conf, kSect, "ap_flash_size")) s.ap_flash_size = sections::read_num(conf, kSect, "ap_flash_size", kDefaultApFlashSize, "hex");
  if (cp) {
    // Two defaults apply: 0x100000 when the key is there but cannot be read as a number, and the
    // common constant when the key is absent.
    s.cp_flash_size = has(conf, kSect, "cp_flash_size")
                          ? sections::read_num(conf, kSect, "cp_flash_size", 0x100000, "hex")
                          : tessary::CPFlashDefSize1M;
  } else {
    // Size 0 tells check_ext_windows to leave the CP window out of the overlap test, so a
    // "cp_flash_size" key has no effect without CP flash.
    s.cp_flash_size = 0;
    ch->logDebug("LoadStorFrIniCfg cp_flash_size 0");
  }
  if (has(conf, kSect, "cp_flash_base_addr"))
    s.cp_flash_base_addr = sections::read_num(conf, kSect, "cp_flash_base_addr", 0x8800000, "hex");
}

// One "key:value" pair per element, in the order first read; false after the line.
bool split_pairs(const std::string& item, std::vector<std::pair<std::string, std::string>>& kv) {
  auto ch = channel();
  int64_t index = 0;
  // Each piece needs exactly one colon, so "NAME:a:b" fails with three parts and a trailing comma
  // fails through the empty piece it leaves. An empty value passes here; an empty key does not.
  for (const std::string& pair : py::split(item, ",")) {
    auto parts = py::split(pair, ":");
    if (parts.size() != 2) {
      ch->logError(py::fmt("ParseIniExtStorItem item_pair_str %s, key_and_val_in_list %s invalid", pair,
                           py::repr_list(parts)));
      return false;
    }
    if (parts[0].empty()) {
      ch->logError("ParseIniExtStorItem key_and_val_in_list[0] emtpy");
      return false;
    }
    // A repeated key keeps its first position but takes the last value, as in a Python dict:
    // "NAME:a,NAME:b" yields one entry with b.
    auto it = std::find_if(kv.begin(), kv.end(), [&](const auto& e) { return e.first == parts[0]; });
    if (it == kv.end()) {
      kv.emplace_back(parts[0], parts[1]);
    } else {
      it->second = parts[1];
    }
    ch->logDebug(py::fmt("ParseIniExtStorItem [%d] [%s]=%s ", index, parts[0], parts[1]));
    ++index;
  }
  return true;
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged; null
// means the key was not given.
const std::string* value_of(const std::vector<std::pair<std::string, std::string>>& kv, const std::string& key) {
  for (const auto& e : kv)
    if (e.first == key) return &e.second;
  return nullptr;
}

// A window lies in the 32-bit address space, holds at least one byte and
// meets none of the flash windows or the other storages.
struct Window {
  std::string name;
  int64_t start;
  int64_t size;
};

// A window that runs past the 32-bit address space.
bool past_space(int64_t base, int64_t size) { return base > kAddrSpace - size; }

// Windows are half open, so neighbours may touch: 0x0 with size 0x1000 does not meet a window
// starting at 0x1000, but does meet one starting at 0xFFF.
bool overlap(const Window& a, const Window& b) { return a.start < b.start + b.size && b.start < a.start + a.size; }

// Collects the accepted windows in a list, starting with the flash windows, and tests each
// external storage against all of them. The AP and CP windows are not compared with each other
// here; ChkFlashWindows does that and runs before this in LoadStorCfg.
int64_t check_ext_windows(const StorageCfg& s) {
  auto ch = channel();
  std::vector<Window> taken = {{args::StorTpStrAp, s.ap_flash_base_addr, s.ap_flash_size}};
  if (s.cp_flash_size > 0) taken.push_back({args::StorTpStrCp, s.cp_flash_base_addr, s.cp_flash_size});
  for (const auto& [name, stor] : s.ext_stor_dict) {
    Window w{name, stor->GetBaseLNA(), stor->GetSize()};
    // The size is tested before past_space subtracts it from the address space, which keeps that
    // subtraction in range. A window may end exactly at the limit: 0xFFFF0000 with size 0x10000
    // passes, one byte more is refused.
    if (w.start < 0 || w.size <= 0 || past_space(w.start, w.size)) {
      ch->logError(py::fmt("invalid config, ext storage %s, base_lna 0x%x, base_size 0x%x out of address range", name,
                           w.start, w.size));
      return tessary::UnknownExtStorError;
    }
    for (const Window& t : taken) {
      if (!overlap(w, t)) continue;
      ch->logError(py::fmt("invalid config, ext storage %s (0x%x, 0x%x) overlaps %s (0x%x, 0x%x)", name, w.start,
                           w.start + w.size, t.name, t.start, t.start + t.size));
      return tessary::UnknownExtStorError;
    }
    // Adding the window makes later storages clash with this one too, so each pair is compared
    // once.
    taken.push_back(w);
  }
  return 0;
}

// The names of a product's specific-image text; none for the empty text.
std::vector<std::string> spec_names(const std::string& text) {
  // Splitting an empty text would yield one empty name instead of an empty list.
  if (text.empty()) return {};
  return sections::split_blank(text);
}

// The images a product places on the AP and the CP flash, as a load takes
// them from it: its own lists, and the CP system image on the CP flash of
// a product that has one and lists none there.
std::pair<std::vector<std::string>, std::vector<std::string>> product_spec_images(const halvery::ProductClass& prod) {
  std::vector<std::string> ap = spec_names(prod.GetApSpecImg()), cp = spec_names(prod.GetCpSpecImg());
  // The CP system image is added only if the AP list does not already name it, so this default
  // never places it on both flashes.
  if (prod.GetCpSpecImg().empty() && prod.GetOptStor(args::StorTpStrCp) &&
      std::find(ap.begin(), ap.end(), "cp_system") == ap.end())
    cp.push_back("cp_system");
  return {ap, cp};
}

// Step 3 of the product source: the defaults of a product found in no frame.
int64_t product_not_found(const Request& args, StorageCfg& s) {
  auto ch = channel();
  // In both package-to-image steps a missing product ends the load, while a normal load carries on
  // with defaults.
  switch (sections::ld_step(args)) {
    case sections::LdStep::PrSelGen:
      ch->logError("LoadStorFrPrCfg PrSelGenLdStep, product not finded yet");
      return tessary::PkgProdSelectNotFindError;
    case sections::LdStep::PkgRegen:
      ch->logError("LoadStorFrPrCfg PkgRgLdStep, product not finded yet");
      return tessary::PkgProdSelectNotFindError;
    default:
      break;
  }
  ch->logWarn("invalid config, LoadStorFrPrCfg selected_product not exist, load default value ");
  // The flash sizes and base addresses are not touched and keep their reset values. Returning 0
  // sends these defaults through the same window checks as any other layout, with result 0 marking
  // that no configured source supplied them.
  s.opt_storage_list.clear();
  s.ap_flash_spec_images = {"cp_system"};
  s.cp_flash_spec_images.clear();
  s.stor_cfg_src = args::StorFrDefCfgVal;
  s.stor_cfg_result = 0;
  return 0;
}

// Steps 8 to 13: the product's storages, specific images and format file.
int64_t fill_from_product(const LoadCtx& ctx, const halvery::ProductClass& prod, const std::string& selected,
                          StorageCfg& s) {
  auto ch = channel();
  // A product without an AP storage record leaves the AP size and base as the reset set them.
  if (auto ap = prod.GetOptStor(args::StorTpStrAp)) {
    s.ap_flash_size = ap->GetSize();
    s.ap_flash_base_addr = ap->GetBaseLNA();
    // The AP base is fixed: a product may choose the size, but any other base address is refused.
    // The record already holds the refused value at this point, so a caller must go by the return
    // code.
    if (s.ap_flash_base_addr != tessary::APFlashBaseAddr) {
      ch->logError(py::fmt("LoadStorFrPrCfg , ap_flash_base_addr %s not equal to 0x%x ", s.ap_flash_base_addr,
                           tessary::APFlashBaseAddr));
      return tessary::ParameterError;
    }
  }
  if (auto cp = prod.GetOptStor(args::StorTpStrCp)) {
    s.opt_storage_list = args::StorTpStrCp;
    s.cp_flash_size = cp->GetSize();
    s.cp_flash_base_addr = cp->GetBaseLNA();
    ch->logDebug(py::fmt("LoadStorFrPrCfg sel prod %s cp flash exist", selected));
  } else {
    s.opt_storage_list.clear();
    s.cp_flash_size = 0;
    ch->logDebug(py::fmt("LoadStorFrPrCfg sel prod %s cp flash not exist", selected));
  }
  std::tie(s.ap_flash_spec_images, s.cp_flash_spec_images) = product_spec_images(prod);
  s.ext_stor_dict.clear();
  // The product's own storage records, shared.
  const halvery::StorageDict ext = prod.GetExtStorDict();
  for (const auto& [name, stor] : ext.entries()) s.ext_stor_dict[name] = stor;
  s.format_path = ctx.AbsFile(prod.GetFmtPath());
  return 0;
}

}  // namespace

// Returns the reason why the product cannot go with the base file, or nullopt when no conflict is
// found. A base that cannot be read, has no CP system section or skips that image also gives
// nullopt, as there is then no image to place.
std::optional<std::string> ProductUnfitForBase(const halvery::ProductClass& prod, const std::string& product,
                                               const std::string& base) {
  IniDocument doc;
  if (!doc.read(base) || !doc.has_section(corrand::kSectCpSystem)) return std::nullopt;
  if (doc.has_option(corrand::kSectCpSystem, "cp_sysloadskip")) {
    try {
      if (CfgTryGetNum(doc, corrand::kSectCpSystem, "cp_sysloadskip", "int") == 1) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;  // the load refuses the value itself
    }
  }
  // The same helper fills the record during a load, so this early answer agrees with where the
  // load would put the image.
  const auto [ap, cp] = product_spec_images(prod);
  const auto names = [](const std::vector<std::string>& l) { return std::find(l.begin(), l.end(), "cp_system") != l.end(); };
  if (names(ap) || names(cp)) return std::nullopt;
  return py::fmt("the base file %s burns the image of its [cp_system] section, which product %s places on no "
                 "flash (its ap_flash_spec_images and cp_flash_spec_images name no cp_system, nor has it a CP "
                 "flash)",
                 base, product);
}

// Splits the item into pairs, requires the three keys and then converts the numbers; further keys
// are ignored. With an accepted name, "BASE_LNA:10000000,BASE_SIZE:800000" gives base 0x10000000
// and size 0x800000. The output is written only once all three keys are found, but a later failure
// leaves it partly filled, so it must be discarded on a nonzero return.
int64_t ParseIniExtStorItem(const std::string& ext_stor_item_str, args::StorResClass& tStorage) {
  auto ch = channel();
  std::vector<std::pair<std::string, std::string>> kv;
  if (!split_pairs(ext_stor_item_str, kv)) return tessary::ParameterError;
  const std::string* name = value_of(kv, "NAME");
  if (!name) {
    std::vector<std::string> keys;
    for (const auto& e : kv) keys.push_back(e.first);
    ch->logError(py::fmt("ParseIniExtStorItem NAME not exist, keys %s", py::repr_list(keys)));
    return tessary::ParameterError;
  }
  const std::string* lna = value_of(kv, "BASE_LNA");
  if (!lna) {
    ch->logError("ParseIniExtStorItem BASE_LNA not exist");
    return tessary::ParameterError;
  }
  const std::string* size = value_of(kv, "BASE_SIZE");
  if (!size) {
    ch->logError("ParseIniExtStorItem BASE_SIZE not exist");
    return tessary::ParameterError;
  }
  tStorage.name = *name;
  if (sallow::ChkEFStorTypeStrForExtStor(tStorage.name) != 1) {
    ch->logError(py::fmt("ChkEFStorTypeStrForExtStor tStorage.name %s not unlegal", tStorage.name));
    return tessary::ParameterError;
  }
  try {
    // These numbers are parsed directly, without the typed reader's mask, so a value too large for
    // 32 bits survives to be refused by check_ext_windows.
    tStorage.base_lna = py::parse_int(*lna, 16);
    tStorage.base_size = py::parse_int(*size, 16);
  } catch (const support::ValueError& e) {
    ch->logError(py::fmt("ParseIniExtStorItem except, storage  %s ", "NAME"));
    ch->logCritical(py::fmt("\n A fatal error occurred: %s", std::string(e.what())));
    return tessary::ParameterError;
  } catch (const std::exception&) {
    ch->logError(py::fmt("ParseIniExtStorItem unknown except, storage %s ", "NAME"));
    return tessary::ParameterError;
  }
  ch->logDebug(py::fmt("tStorage.name %s, base_lna 0x%x, base_size 0x%x", tStorage.name, tStorage.base_lna,
                       tStorage.base_size));
  return 0;
}

int64_t ChkFlashKeysFit(const IniDocument& conf, bool cp_size_read) {
  // Works on the raw text, because the typed value has already lost its upper bits. The first key
  // that does not fit ends the check.
  for (const char* key : {"ap_flash_size", "cp_flash_size", "cp_flash_base_addr"}) {
    // A CP size that the load ignores must not make it fail, so that key is passed over when it
    // was not read.
    if (!has(conf, kSect, key) || (!cp_size_read && std::string(key) == "cp_flash_size")) continue;
    const auto text = sections::try_text(conf, kSect, key);
    if (!text || !sections::masked_away(*text)) continue;
    channel()->logError(py::fmt("invalid config, storage_cfg %s %s not a 32-bit number", key, *text));
    return tessary::ParameterError;
  }
  return 0;
}

int64_t ChkFlashWindows(int64_t ap_base, int64_t ap_size, int64_t cp_base, int64_t cp_size, bool cp_present) {
  auto ch = channel();
  // Logs the reason with all four numbers and hands back the error code, which lets each test
  // below refuse in a single return.
  auto refuse = [&](const std::string& what) {
    ch->logError(py::fmt("invalid config, flash window %s: ap_flash 0x%x, 0x%x, cp_flash 0x%x, 0x%x", what, ap_base,
                         ap_size, cp_base, cp_size));
    return tessary::ParameterError;
  };
  if (ap_size <= 0) return refuse("ap_flash_size 0");
  // The agent's header carries the sizes in MiB: the AP size in a byte, the
  // CP size in four bits whose top value (15) means no CP flash.
  if ((ap_size >> 20) > 0xFF) return refuse("ap_flash_size past the agent header's 255 MiB");
  if (past_space(ap_base, ap_size)) return refuse("ap_flash past the address space");
  // This test stands before the presence test, so a CP base of 0 is refused even without CP flash;
  // the CP size and overlap tests apply only when it is present.
  if (cp_base <= 0) return refuse("cp_flash_base_addr 0");
  if (!cp_present) return 0;
  if (cp_size <= 0) return refuse("cp_flash_size 0");
  // 0xE00000 gives 14 and passes; 0xF00000 gives 15 and is refused.
  if ((cp_size >> 20) >= 15)
    return refuse("cp_flash_size past the agent header's 14 MiB");
  if (past_space(cp_base, cp_size)) return refuse("cp_flash past the address space");
  if (overlap({args::StorTpStrAp, ap_base, ap_size}, {args::StorTpStrCp, cp_base, cp_size}))
    return refuse("cp_flash overlaps ap_flash");
  return 0;
}

int64_t LoadStorFrIniCfg(const Request&, const LoadCtx& ctx) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  StorageCfg& s = ctx.rec.storage_cfg;
  ch->logDebug("LoadStorFrIniCfg Entry");
  load_flash_keys(ctx, s);
  // Runs after the keys are loaded, since the storage list just read decides whether the CP size
  // matters.
  if (int64_t r = ChkFlashKeysFit(conf, cp_flash_once(s.opt_storage_list)); r != 0) return r;
  s.ext_stor_dict.clear();
  if (has(conf, kSect, "ext_stor_info")) {
    const auto pieces = py::split(sections::read_text(conf, kSect, "ext_stor_info"), ";");
    for (size_t i = 0; i < pieces.size(); ++i) {
      // An empty piece is skipped, so a trailing or doubled semicolon does no harm.
      if (pieces[i].empty()) {
        ch->logDebug(py::fmt("ext_stor_cur_item_str[%d] empty, ignored", i));
        continue;
      }
      args::StorResClass stor;
      if (ParseIniExtStorItem(pieces[i], stor) != 0) {
        ch->logError(py::fmt("invalid config, ParseBsIniExtStorItem failed, return 0x%x", tessary::UnknownExtStorError));
        return tessary::UnknownExtStorError;
      }
      // The name is the key, so a later item with the same name replaces the earlier one without
      // an error.
      s.ext_stor_dict[stor.name] = std::make_shared<const args::StorResClass>(stor);
    }
  }
  // Source and result are set last, so a failure above leaves them as the reset made them.
  s.stor_cfg_src = args::StorFrIniCfgSrc;
  s.stor_cfg_result = 1;
  return 0;
}

int64_t LoadStorFrPrCfg(Args& args, const LoadCtx& ctx) {
  auto ch = channel();
  StorageCfg& s = ctx.rec.storage_cfg;
  const SubSelInfo& sel = ctx.rec.package_info.selinfo;
  ch->logDebug("LoadStorFrPrCfg Entry");
  if (sel.select_product_support != 1) {
    ch->logError("invalid config, LoadStorFrPrCfg failed, select_product_support not  exist");
    return tessary::ParameterError;
  }
  // Tested before the two frames, so the fallback for a product that was not found needs neither
  // of them.
  if (sel.select_product_finded == 0) return product_not_found(args, s);
  if (sel.select_ovwr_storcfg != 1) {
    ch->logError("invalid config, LoadStorFrPrCfg failed, select_ovwr_storcfg not  match");
    return tessary::ParameterError;
  }
  if (!args.tHalvery) {
    ch->logError("invalid config, LoadStorFrPrCfg failed, tHalvery not  exist");
    return tessary::ParameterError;
  }
  if (!args.tXPKPRFrm) {
    ch->logError("invalid config, LoadStorFrPrCfg failed, tXPKPRFrm not  exist");
    return tessary::ParameterError;
  }
  halvery::SelPrFrMSFCallPara look;
  look.selected_product = sel.selected_product;
  // The lookup takes the name from the call record and leaves the product in it; both the return
  // value and the pointer must confirm the find.
  if (halvery::GetSelProdFrLX(look, *args.tXPKPRFrm, *args.tHalvery) == 0 || !look.tProductSel) {
    ch->logError(py::fmt("LoadStorFrPrCfg , tProductSel %s not  exist, ", sel.selected_product));
    return tessary::ParameterError;
  }
  if (int64_t r = fill_from_product(ctx, *look.tProductSel, sel.selected_product, s); r != 0) return r;
  s.stor_cfg_src = args::StorFrPrCfgSrc;
  s.stor_cfg_result = 1;
  return 0;
}

int64_t LoadStorCfg(Args& args, const LoadCtx& ctx) {
  StorageCfg& s = ctx.rec.storage_cfg;
  // The reset comes before the section test, so a configuration without the section leaves a fresh
  // record and not the layout of an earlier load.
  s.reset();
  if (!ctx.conf.has_section(kSect)) return 0;
  const SubSelInfo& sel = ctx.rec.package_info.selinfo;
  // The product is the source only when both flags are 1. They come from the package section's
  // record, which must therefore be loaded before this call.
  const int64_t src = sel.select_product_support == 1 && sel.select_ovwr_storcfg == 1 ? args::StorFrPrCfgSrc
                                                                                       : args::StorFrIniCfgSrc;
  int64_t r = src == args::StorFrIniCfgSrc ? LoadStorFrIniCfg(args, ctx) : LoadStorFrPrCfg(args, ctx);
  // The flash windows are checked first because the external storages are then measured against
  // them. The first failing check stops the chain and leaves its code in r.
  if (r == 0 && ((r = ChkFlashWindows(s.ap_flash_base_addr, s.ap_flash_size, s.cp_flash_base_addr, s.cp_flash_size,
                                     cp_flash_once(s.opt_storage_list))) != 0 ||
                 (r = check_ext_windows(s)) != 0)) {
    // A refused layout loses its source and success marks, though its addresses and sizes stay in
    // the record.
    s.stor_cfg_src = args::StorFrDefCfgVal;
    s.stor_cfg_result = 0;
  }
  if (r != 0) {
    channel()->logError(py::fmt("invalid config, storage_config_source %d unvalid", src));
    return r;
  }
  return 0;
}

}  // namespace quillet
