// Section "package_info": the package, its regeneration state, the packer's
// extraction arguments, the product sub-selection and the package's
// product-manager record.
#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/cfg_sections_util.h"
#include "config/paths.h"
#include "config/state.h"
#include "product/halvery.h"
#include "product/loader_sections.h"
#include "support/hex.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;
namespace pypath = support::pypath;
using sections::has;

constexpr const char* kSect = corrand::kSectPackage;
// A record with its path, hash and product all empty. LdPkgSubSelXPKRec compares the whole text
// with it, so a record with any one part filled in is not taken for the dummy.
constexpr const char* kDummyRec = "@hash:@SelPrd:";
// The packer beside the tool.
constexpr const char* kPackerName = "brenko";

// The default in absent applies only when the key is missing. For a key that is there, the result
// of read_text is taken as it comes, so check_extract_opts still has to look at the option texts.
std::string text_or(const IniDocument& conf, const std::string& key, const std::string& absent) {
  return has(conf, kSect, key) ? sections::read_text(conf, kSect, key) : absent;
}

int64_t flag_of(const IniDocument& conf, const std::string& key) {
  return has(conf, kSect, key) ? sections::read_num(conf, kSect, key, 0, "bool") : 0;
}

// Step 3: the regeneration state. 0 or PkgIniCfgRegenStateErr.
int64_t load_regen_state(const IniDocument& conf, PackageInfo& p) {
  // The default text goes through StoreAndTestRegenedV just like a configured one, so p holds a
  // stored state in both cases and a rejected text ends the load before later fields are read.
  auto ch = channel();
  std::string state_text = args::PkgInitialNoChgStateStrV;
  if (has(conf, kSect, "pkg_inicfg_regened_state")) {
    state_text = sections::read_text(conf, kSect, "pkg_inicfg_regened_state");
  } else {
    ch->logDebug("config, pkg_inicfg_regened_state default");
  }
  if (p.StoreAndTestRegenedV(state_text) != 1) {
    ch->logError(py::fmt("invalid config, pkg_inicfg_regened_state %s", state_text));
    return tessary::PkgIniCfgRegenStateErr;
  }
  return 0;
}

// Puts name in the package's own directory: with pkg "/img/fw.pkg" and name "imagedata.json" the
// result is "/img/imagedata.json". It works on the path text alone, so pkg must already be
// resolved.
std::string beside_package(const std::string& pkg, const char* name) {
  return pypath::normpath(pypath::join(pypath::dirname(pkg), name));
}

// Steps 12 and 13: info file, extraction directory and the argument vector.
void compose_extract_args(const LoadCtx& ctx, PackageInfo& p) {
  // Must run after arg_extract_opt, arg_pkg_path_opt and arg_pkg_path_val are set, because the
  // default paths are derived from the package path and the vector takes in all three.
  const IniDocument& conf = ctx.conf;
  if (p.valid_pkg() == 1) {
    p.arg_info_path_opt = text_or(conf, "arg_info_path_opt", "-info");
    p.arg_info_path_val = has(conf, kSect, "arg_info_path_val")
                              ? ctx.ImagePath(kSect, "arg_info_path_val", sections::read_text(conf, kSect, "arg_info_path_val"))
                              : beside_package(p.arg_pkg_path_val, "imagedata.json");
    p.arg_extract_dir_opt = text_or(conf, "arg_extract_dir_opt", "-dir");
    p.arg_extract_dir_val = has(conf, kSect, "arg_extract_dir_val")
                                ? ctx.ImagePath(kSect, "arg_extract_dir_val",
                                                sections::read_text(conf, kSect, "arg_extract_dir_val"))
                                : beside_package(p.arg_pkg_path_val, "pkg_extract_tmp");
  } else {
    // Without a valid package the four values are emptied, even those that are configured.
    // check_extract_opts relies on this when it lets the info and directory options be empty.
    p.arg_info_path_opt.clear();
    p.arg_info_path_val.clear();
    p.arg_extract_dir_opt.clear();
    p.arg_extract_dir_val.clear();
  }
  // The order is the packer's command line: the extract option, then three pairs of option and
  // value. Emptied values keep their places, so the list has seven entries with or without a valid
  // package.
  p.pkg_extract_para_list = {p.arg_extract_opt,   p.arg_pkg_path_opt,    p.arg_pkg_path_val,   p.arg_info_path_opt,
                             p.arg_info_path_val, p.arg_extract_dir_opt, p.arg_extract_dir_val};
}

// The packer is started with its own extraction options only: a configured
// option text of another meaning would change the command it runs. The info
// and directory options stay empty while there is no valid package.
int64_t check_extract_opts(const PackageInfo& p) {
  // The value member is a reference into the PackageInfo, so the table is only usable while p
  // lives. The check reads the fields as compose_extract_args left them.
  struct Opt {
    const char* key;
    const std::string& value;
    const char* want;
    bool may_be_empty;
  };
  const bool no_pkg = p.valid_pkg() == 0;
  const Opt opts[] = {{"arg_extract_opt", p.arg_extract_opt, "-E", false},
                      {"arg_pkg_path_opt", p.arg_pkg_path_opt, "-input", false},
                      {"arg_info_path_opt", p.arg_info_path_opt, "-info", no_pkg},
                      {"arg_extract_dir_opt", p.arg_extract_dir_opt, "-dir", no_pkg}};
  for (const Opt& o : opts) {
    // The match is exact. An arg_info_path_opt of "-Info" is refused, and an empty one passes only
    // when there is no valid package; the first two options may not be empty in either case.
    if (o.value == o.want || (o.may_be_empty && o.value.empty())) continue;
    channel()->logError(py::fmt("invalid config, %s %s, the packer's option is %s", o.key, o.value, o.want));
    return tessary::ParameterError;
  }
  return 0;
}

// Step 14, and a configured package that is missing fails the load.
int64_t report_validity(const PackageInfo& p) {
  auto ch = channel();
  // An invalid package is logged in both cases but fails the load only when pkgflag is 1; with
  // another pkgflag the load goes on to the sub-selection.
  if (p.valid_pkg() == 0) {
    ch->logError("invalid config, pkg extract pkg \"" + p.arg_pkg_path_val + "\"");
    return p.pkgflag == 1 ? tessary::PkgPathNotExistErr : 0;
  }
  // A bad packer path is only logged and does not change the result. It is not looked at when the
  // package itself is invalid, since the branch above has already returned.
  if (p.valid_exe() == 0) ch->logError("invalid config, pkg extract exe \"" + p.pkg_extract_exe + "\"");
  return 0;
}

// The package frame loaded from path (empty: an empty frame); the failure line
// names the path and the code.
int64_t load_xpk_frame(Configuration& args, const std::string& path, const char* fail_fmt) {
  // LdXPKPrMgrProc gets its path through args, so the field must be set before the call, and it
  // keeps the new path even when loading fails. fail_fmt must take the path first and the code
  // second.
  args.xpk_prmgrcfg_path = path;
  int64_t r = halvery::LdXPKPrMgrProc(args);
  if (r != 0) channel()->logError(py::fmt(fail_fmt, args.xpk_prmgrcfg_path, r));
  return r;
}

// Code points before byte offset pos (the host counts characters).
int64_t char_pos(const std::string& s, size_t pos) {
  // A marker that was not found is reported as -1. Otherwise UTF-8 continuation bytes, those of
  // the form 10xxxxxx, are left out of the count: a marker after one two-byte letter is at byte 2
  // but at character 1.
  if (pos == std::string::npos) return -1;
  int64_t n = 0;
  for (size_t i = 0; i < pos; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// The three parts of a record written as path, "@hash:", hash, "@SelPrd:", product.
struct XpkRec {
  std::string path, hash, product;
};

// h and p are the byte offsets of the two markers, and neither may be npos. The 6 and 8 are the
// marker lengths: "a.cfg@hash:12ab@SelPrd:P1" has h 5 and p 15, so the hash is the 4 bytes from 11
// and the product starts at 23.
XpkRec cut_record(const std::string& rec, size_t h, size_t p) {
  XpkRec r;
  r.path = rec.substr(0, h);
  // Without this test p - h - 6 could wrap around, as the offsets are unsigned. With nothing
  // between the markers the hash stays empty.
  if (h + 6 < p) r.hash = rec.substr(h + 6, p - h - 6);
  r.product = rec.substr(p + 8);
  return r;
}

// Steps 18 and 19: the selected product in the package frame, then the local one.
void look_up_product(const Configuration& args, SubSelInfo& sel) {
  auto ch = channel();
  halvery::SelPrFrMSFCallPara look;
  look.selected_product = sel.selected_product;
  // Stands in for a frame that is not loaded, so the lookup can run with either one missing. It
  // has to outlive the two references below, which may be bound to it.
  const halvery::HalveryClass empty;
  const auto& xpk = args.tXPKPRFrm ? *args.tXPKPRFrm : empty;
  const auto& local = args.tHalvery ? *args.tHalvery : empty;
  if (halvery::GetSelProdFrLX(look, xpk, local) == 1) {
    sel.select_product_finded = 1;
    ch->log(py::fmt("LoadPkgSubSel , tProductSel %s  exist, local or xpk %d", look.selected_product,
                    look.select_product_loc_or_xpk));
  } else {
    // A product that is not found is no load error: the outcome is kept in select_product_finded
    // and a warning is logged, and load_subsel_on still returns 0.
    sel.select_product_finded = 0;
    ch->logWarn(py::fmt("LoadPkgSubSel , tProductSel %s not  exist, ", sel.selected_product));
  }
}

// Steps 8 to 19 of the sub-selection, once sub-selection is on and the
// required keys are read.
int64_t load_subsel_on(Args& args, const LoadCtx& ctx, SubSelInfo& sel) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  // This comes first because look_up_product at the end searches the frame loaded here. It also
  // reads selected_product from the records, which LoadPkgSubSel has stored by then.
  if (int64_t r = LdPkgSubSelXPKRec(args, ctx.rec, conf); r != 0) return r;
  // Optional keys without an else branch keep the value left by sel.reset() in LoadPkgSubSel.
  if (has(conf, kSect, "select_ovwr_storcfg"))
    sel.select_ovwr_storcfg = sections::read_num(conf, kSect, "select_ovwr_storcfg", 1, "int");
  sel.selected_regen_sub_targedir =
      has(conf, kSect, "selected_regen_sub_targedir")
          ? sections::read_num(conf, kSect, "selected_regen_sub_targedir", 1, "int")
          : 1;
  if (has(conf, kSect, "selected_regen_subdir_postfix"))
    sel.selected_regen_subdir_postfix = sections::read_text(conf, kSect, "selected_regen_subdir_postfix");
  if (has(conf, kSect, "selected_base_inicfg_rec"))
    sel.selected_base_inicfg_rec = sections::read_text(conf, kSect, "selected_base_inicfg_rec");
  if (has(conf, kSect, "selected_base_inicfg_type"))
    sel.selected_base_inicfg_type = sections::read_text(conf, kSect, "selected_base_inicfg_type");
  // The test also runs when the key is absent, so it covers the value left by reset. The
  // comparison is case-sensitive: "USB" is refused.
  if (sel.selected_base_inicfg_type != "uart" && sel.selected_base_inicfg_type != "usb") {
    ch->logError(py::fmt("invalid config, selected_base_inicfg_type %s illegal, support uart or usb only",
                         sel.selected_base_inicfg_type));
    return tessary::ParameterError;
  }
  // Only stores the text for later use; LdPkgSubSelXPKRec has already read the same key from conf
  // and acted on it.
  if (has(conf, kSect, "selected_xpk_prmgrcfg_rec"))
    sel.selected_xpk_prmgrcfg_rec = sections::read_text(conf, kSect, "selected_xpk_prmgrcfg_rec");
  // A missing key gives 0 here, whereas a missing selected_regen_sub_targedir gives 1.
  sel.select_xpk_ovwrcfg_explicit =
      has(conf, kSect, "select_xpk_ovwrcfg_explicit")
          ? sections::read_num(conf, kSect, "select_xpk_ovwrcfg_explicit", 1, "int")
          : 0;
  sel.select_xpk_ovwrcfg_path = has(conf, kSect, "select_xpk_ovwrcfg_path")
                                    ? ctx.ImagePath(kSect, "select_xpk_ovwrcfg_path",
                                                    sections::read_text(conf, kSect, "select_xpk_ovwrcfg_path"))
                                    : std::string();
  look_up_product(args, sel);
  return 0;
}

}  // namespace

// Fills the record in a fixed order, since later steps use earlier fields: the package path feeds
// the argument vector, which is checked before validity is reported and the sub-selection is read.
// The first nonzero code ends the load and leaves the record partly filled. A configuration
// without the section is valid and just resets the record.
int64_t LoadPkgInfo(Args& args, const LoadCtx& ctx) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  PackageInfo& p = ctx.rec.package_info;
  if (!conf.has_section(kSect)) {
    p.reset();
    return 0;
  }
  p.pkgflag = flag_of(conf, "pkgflag");
  if (int64_t r = load_regen_state(conf, p); r != 0) return r;
  p.backward_cfg_restore_en = has(conf, kSect, "backward_cfg_restore_en") ? 1 : 0;  // presence alone counts
  p.pkg_drmd_burnaddr_nocompare = flag_of(conf, "pkg_drmd_burnaddr_nocompare");
  p.pkg_drmd_burnsize_nocheck = flag_of(conf, "pkg_drmd_burnsize_nocheck");
  p.pkg_extract_exe = GetDefaultAbsFile(text_or(conf, "pkg_extract_exe", kPackerName));
  p.arg_extract_opt = text_or(conf, "arg_extract_opt", "-E");
  p.arg_pkg_path_opt = text_or(conf, "arg_pkg_path_opt", "-input");
  p.arg_pkg_path_val = has(conf, kSect, "arg_pkg_path_val")
                           ? ctx.ImagePath(kSect, "arg_pkg_path_val", sections::read_text(conf, kSect, "arg_pkg_path_val"))
                           : std::string();
  // The test is made on the path returned by ImagePath, not on the configured text, and comes
  // before any other path is derived from it.
  if (chk_chinese_forbid() != 0 && find_chinese_bytes(p.arg_pkg_path_val)) {
    ch->setOn();
    ch->logError(py::fmt("LoadPara failed, arg_pkg_path_val  %s, contain chinese ", p.arg_pkg_path_val));
    return tessary::ChineseCharsErr;
  }
  p.support_products_list = has(conf, kSect, "pkg_product_support_list")
                                ? sections::read_text(conf, kSect, "support_products_list")
                                : std::string();
  compose_extract_args(ctx, p);
  if (int64_t r = check_extract_opts(p); r != 0) return r;
  if (int64_t r = report_validity(p); r != 0) return r;
  return LoadPkgSubSel(args, ctx);
}

// Starts from a reset sub-selection, so nothing survives from an earlier load. A missing
// select_product_support ends here with 0 and no further checks, while an explicit 0 also demands
// that the keys belonging to the selection are absent.
int64_t LoadPkgSubSel(Args& args, const LoadCtx& ctx) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  PackageInfo& p = ctx.rec.package_info;
  SubSelInfo& sel = p.selinfo;
  sel.reset();
  if (!has(conf, kSect, "select_product_support")) return 0;
  sel.select_product_support = sections::read_num(conf, kSect, "select_product_support", 0, "bool");
  if (sel.select_product_support == 0) {
    // Presence alone is the error, whatever the value: select_product_support 0 together with a
    // selected_product key gives ParameterError. Only the first such key in this order is named in
    // the log.
    for (const char* key : {"old_package_defined_product", "selected_product", "select_ovwr_storcfg",
                            "selected_base_inicfg_type", "selected_base_inicfg_rec"}) {
      if (!has(conf, kSect, key)) continue;
      ch->logError(py::fmt("invalid config, select_product_support 0, %s corrupt", key));
      return tessary::ParameterError;
    }
    return 0;
  }
  for (const char* key : {"pkg_bins_regen_targetdir", "old_package_defined_product", "selected_product"}) {
    if (has(conf, kSect, key)) continue;
    // key is a plain char pointer, so it is wrapped in a string_view to compare the characters and
    // not the addresses.
    const char* gap = std::string_view(key) == "pkg_bins_regen_targetdir" ? "  " : " ";
    ch->logError(py::fmt("invalid config, select_product_support 1,%s%s not configured", gap, key));
    return tessary::ParameterError;
  }
  p.pkg_bins_regen_targetdir =
      ctx.ImagePath(kSect, "pkg_bins_regen_targetdir", sections::read_text(conf, kSect, "pkg_bins_regen_targetdir"));
  sel.old_package_defined_product = sections::read_text(conf, kSect, "old_package_defined_product");
  sel.selected_product = sections::read_text(conf, kSect, "selected_product");
  // The loop above only proves that the key exists, so an empty value has to be refused separately
  // before it is used for the record comparison and the lookup.
  if (sel.selected_product.empty()) {
    ch->logError("invalid config, selected_product empty string");
    return tessary::ParameterError;
  }
  return load_subsel_on(args, ctx, sel);
}

// Decides which package frame to load from the recorded path, hash and product. No record or the
// dummy record gives an empty frame; a record lacking a marker is an error. A product or hash that
// does not match is fatal in the PrSelGen and PkgRegen steps, and in other steps falls back as
// described at each branch.
int64_t LdPkgSubSelXPKRec(Args& args, const StateRecords& records, const IniDocument& conf) {
  auto ch = channel();
  ch->log("LdPkgSubSelXPKRec entry");
  const char* absent_fail = "LdPkgSubSelXPKRec selected_xpk_prmgrcfg_rec not exist, LdXPKPrMgrProc %s failed 0x%x";
  if (!has(conf, kSect, "selected_xpk_prmgrcfg_rec")) return load_xpk_frame(args, "", absent_fail);
  const std::string rec = sections::read_text(conf, kSect, "selected_xpk_prmgrcfg_rec");
  const size_t h = rec.find("@hash:"), p = rec.find("@SelPrd:");
  if (h == std::string::npos || p == std::string::npos) {
    ch->logError(py::fmt("LdPkgSubSelXPKRec selected_xpk_prmgrcfg_rec invalid, hash pos %d, selprd pos 0x%x",
                         char_pos(rec, h), char_pos(rec, p)));
    return tessary::ParameterError;
  }
  if (rec == kDummyRec) {
    ch->logError("LdPkgSubSelXPKRec  selected_xpk_prmgrcfg_rec dummy");
    return load_xpk_frame(args, "", absent_fail);
  }
  const XpkRec r = cut_record(rec, h, p);
  const support::Bytes digest = halvery::GetCmnFileCfgDigest(r.path);
  const std::string& selected = records.package_info.selinfo.selected_product;
  // The product is compared before the hash, so a record made for another product is never loaded
  // from its path, even if the file is unchanged.
  if (r.product != selected) {
    if (sections::ld_step(args) == sections::LdStep::PrSelGen) {
      ch->logError("LdPkgSubSelXPKRec PrSelGenLdStep, product not match");
      ch->logError(py::fmt("LdPkgSubSelXPKRec %s %s ", r.product, selected));
      return tessary::ParameterError;
    }
    if (sections::ld_step(args) == sections::LdStep::PkgRegen) {
      ch->logError("LdPkgSubSelXPKRec PkgRgLdStep, product not match");
      return tessary::ParameterError;
    }
    return load_xpk_frame(args, "", "LdPkgSubSelXPKRec product not match ,LdXPKPrMgrProc %s failed 0x%x");
  }
  // A file that cannot be digested never matches its record.
  if (digest.empty()) ch->logError(py::fmt("LdPkgSubSelXPKRec %s digest not available", r.path));
  // The hash is compared as text with the output of to_hex, so letter case counts. The separate
  // test for an empty digest matters because a record may have an empty hash too, and the two
  // would then compare equal.
  if (digest.empty() || r.hash != support::to_hex(digest)) {
    if (sections::ld_step(args) == sections::LdStep::PrSelGen) {
      ch->logError("LdPkgSubSelXPKRec PrSelGenLdStep,  xpc_prmgr hash not match");
      return tessary::ParameterError;
    }
    if (sections::ld_step(args) == sections::LdStep::PkgRegen) {
      ch->logError("LdPkgSubSelXPKRec PkgRgLdStep, xpc_prmgr hash not match");
      return tessary::ParameterError;
    }
    const char* fail = "LdPkgSubSelXPKRec xpc_prmgr hash not match ,LdXPKPrMgrProc %s failed 0x%x";
    // A file that cannot be digested is not loaded: the frame stays empty.
    if (digest.empty()) return load_xpk_frame(args, "", fail);
    // Emptied first, then loaded again from the recorded path.
    if (int64_t ret = load_xpk_frame(args, "", fail); ret != 0) return ret;
  }
  return load_xpk_frame(args, r.path, "LdPkgSubSelXPKRec LdXPKPrMgrProc %s failed 0x%x");
}

// Makes sure that a frame exists and leaves one that is already loaded untouched. With
// select_product_support 1 the frame must come from the sub-selection load, so a missing one is an
// error and is not covered up by a default.
int64_t ChkAndLdDefaultXPK(Configuration& args, const StateRecords& rec, const IniDocument&) {
  auto ch = channel();
  if (args.tXPKPRFrm) return 0;
  if (rec.package_info.selinfo.select_product_support == 1) {
    ch->logError("ChkAndLdDefaultXPK failed, select_product_support 1, tXPKPRFrm not  exist");
    return tessary::ParameterError;
  }
  // A path left from an earlier load would otherwise be used by LdXPKPrMgrProc; the empty path
  // asks for the empty frame.
  args.xpk_prmgrcfg_path.clear();
  int64_t r = halvery::LdXPKPrMgrProc(args);
  if (r != 0) {
    ch->logError(py::fmt("ChkAndLdDefaultXPK LdXPKPrMgrProc failed 0x%x", r));
    return r;
  }
  return 0;
}

}  // namespace quillet
