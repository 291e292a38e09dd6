// The package controller's state, its check-result log, digest texts, the
// external-storage checks, the package format rule and the regeneration
// directory.
#include <cmath>

#include "common/tessary.h"
#include "package/vlog.h"
#include "support/hex.h"
#include "support/pypath.h"
#include "common/sallow.h"

namespace vantrel {

namespace py = support::py;

CVantrel::CVantrel() : pkginfo(CPkgInfo::Create()), pkg_chkresult(std::make_shared<CPkgCheckResult>()) {}

// The packer steps set this to 1 once a run has succeeded. The target-synchronisation step of a
// roll-back is refused while GetExtUpdated() gives 0, so the flag must not be raised before the
// extraction has really happened.
void CVantrel::SetExtUpdated(int64_t val) {
  extract_update = val;
  vlog()->logDebug(fmt("SetExtUpdated %d", val));
}

void CVantrel::SetRgMdExtTgtChked(int64_t val) {
  ext_tgt_chked = val;
  vlog()->logDebug(fmt("SetRgMdExtTgtChked %d", val));
}

void CVantrel::LogChkRstSyncBins() const {
  std::string all;
  for (const auto& s : pkg_chkresult->chk_sync_bins_str_list) all += s;
  vlog()->logDebug(fmt("%s", all));
}

void CVantrel::LogChkRstTgtBins() const {
  for (const auto& s : pkg_chkresult->chk_loc_target_str_list) vlog()->logDebug(fmt("LogChkRstTgtBins %s ", s));
}

// ---- digest texts and external storages ----------------------------------------

Bytes CVantrel::HashStrToByte(const std::string& strval) const {
  // A digest is 64 hexadecimal characters, giving 32 bytes. A shorter or longer text throws
  // ValueError, and the image loaders rely on that exception to stop a load before an item is
  // filled.
  if (strval.size() != 64) {
    vlog()->logError(fmt("Input hash str len %d not match 64", strval.size()));
    throw support::ValueError(fmt("%s too tong", strval));
  }
  return support::from_hex(strval);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cuts an EFID type down to its storage name: EFID01 stays as it is and EFID01_A gives EFID01.
// EFID1 has too few digits and EFID001 has a third one, so both give the empty string, which
// callers take as a refusal.
std::string conv_efid(const std::string& t) {
  if (t.size() < 6 || !is_digit(t[4]) || !is_digit(t[5])) return "";
  if (t.size() == 6) return t;
  if (is_digit(t[6])) {
    vlog()->logError("ConvPrimBindToEFIdOnly fail, EFID01 is legal, but EFID001 unlegal");
    return "";
  }
  return t.substr(0, 6);
}

// The storage record is shared: it stays valid while the check uses it.
std::shared_ptr<const args::StorResClass> find_ext_stor(const Configuration& args, const std::string& stor_type) {
  if (!args.tTransPara) return nullptr;
  return args.tTransPara->GetAssoPara().GetExtStorByType(stor_type);
}

}  // namespace

// The order of the tests matters. A bare EF and the EFID names are settled first, otherwise EFID1
// would fall through to the last line and be accepted as EF. EFAPP0 ends as EF, while EF0 is
// refused.
std::string CVantrel::ConvPrimBindToEFIdOnly(const std::string& t) const {
  if (t == "EF") return "EF";
  if (t.starts_with("EFID")) return conv_efid(t);
  if (t.size() < 2) {
    vlog()->logError("ConvPrimBindToEFIdOnly fail, prim_bindtype too short");
    return "";
  }
  if (!t.starts_with("EF")) {
    vlog()->logError("ConvPrimBindToEFIdOnly fail, prim_bindtype not startwith EF");
    return "";
  }
  // Index 2 exists here: the text starts with EF and is not EF alone, so it has at least three
  // characters.
  if (is_digit(t[2])) {
    vlog()->logError("ConvPrimBindToEFIdOnly fail, EFAPP0 legal is unlegal, but EF0 unlegal");
    return "";
  }
  return "EF";
}

int64_t CVantrel::ChkStorTypeForExtStor(const Configuration& args, const std::string& stor_type) const {
  if (!find_ext_stor(args, stor_type)) {
    vlog()->logDebug(fmt("ChkStorTypeForExtStor 0, stor_type %s", stor_type));
    return 0;
  }
  vlog()->logDebug(fmt("ChkStorTypeForExtStor 1, stor_type %s", stor_type));
  return 1;
}

int64_t CVantrel::ChkExtStorImgAreaLegal(const Configuration& args, const std::string& stor_type, int64_t lna_addr,
                                         int64_t maxsz) const {
  auto s = find_ext_stor(args, stor_type);
  if (!s) {
    vlog()->logError("ChkExtStorImgAreaLegal 0");
    return 0;
  }
  // Worked out in 128 bits: the host's integers do not wrap.
  using wide = __int128;
  const wide start = s->base_lna, end = wide(s->base_lna) + s->base_size;
  const int fault = sallow::ExtStorAreaFault(*s, lna_addr, maxsz);
  // Fault 1 concerns the first address of the image, fault 2 its last one. The logged file_end is
  // inclusive: address 0x1000 with size 0x200 ends at 0x11ff.
  if (fault == 1) {
    vlog()->logError(fmt("ChkExtStorImgAreaLegal 0,  stor %s (%s, %s), lna_addr %x out of range", stor_type,
                         py::hex_wide(start), py::hex_wide(end), lna_addr));
    return 0;
  }
  if (fault == 2) {
    vlog()->logError(fmt("ChkExtStorImgAreaLegal 0, stor %s (%s, %s), file_end %s out of range", stor_type,
                         py::hex_wide(start), py::hex_wide(end), py::hex_wide(wide(lna_addr) + maxsz - 1)));
    return 0;
  }
  vlog()->logDebug("ChkExtStorImgAreaLegal 1");
  return 1;
}

// The result -1 stands for both an unknown storage and an address outside it, so a caller has to
// test for a negative value before using the offset; 0 is a valid offset.
int64_t CVantrel::GetExtStorImgOffstFrLNA(const Configuration& args, const std::string& stor_type,
                                          int64_t lna_addr) const {
  auto s = find_ext_stor(args, stor_type);
  if (!s) {
    vlog()->logError("GetExtStorImgOffstFrLNA 0");
    return -1;
  }
  const int64_t off = sallow::ExtStorOffstFrLNA(*s, lna_addr);
  if (off < 0) {
    const __int128 end = __int128(s->base_lna) + s->base_size;  // the host's integers do not wrap
    vlog()->logError(fmt("GetExtStorImgOffstFrLNA  stor %s (%x, %s), lna_addr %x out of range", stor_type, s->base_lna,
                         py::hex_wide(end), lna_addr));
    return -1;
  }
  vlog()->logDebug(fmt("GetExtStorImgOffstFrLNA 0x%x", off));
  return off;
}

int64_t CVantrel::GetExtStorImgLNAFrOffst(const Configuration& args, const std::string& stor_type,
                                          int64_t offst) const {
  auto s = find_ext_stor(args, stor_type);
  if (!s) {
    vlog()->logError("GetExtStorImgLNAFrOffst 0");
    return -1;
  }
  const int64_t addr = sallow::ExtStorLNAFrOffst(*s, offst);
  vlog()->logDebug(fmt("GetExtStorImgLNAFrOffst 0x%x", addr));
  return addr;
}

// ---- package format rule, regeneration directory -------------------------------

int64_t CVantrel::PkgChkRuleOldOrNew(const Configuration&, int64_t log_on) const {
  // The answer depends on what PkgLoadToolVerInfo and PkgLoadCargInfo put into pkginfo, so both
  // must have run. A log_on of 0 silences the lines but does not change the answer.
  auto say = [&](bool error, const std::string& text) {
    if (!log_on) return;
    if (error) vlog()->logError(text);
    else vlog()->log(text);
  };
  int64_t ver = pkginfo->GetPToolVerNumber();
  // Each test can only end in the old format. The answer 1 needs all four to pass: a configured
  // tool version, one that counts as new, configured carried arguments, and a sync mode other than
  // SynIniCfgBinsDrawFromPkg.
  if (pkginfo->GetPToolVerCfgStat() == 0) {
    say(false, "PkgChkRuleOldOrNew tool ver not configured, old format pkg");
    return 0;
  }
  if (pkginfo->ChkPToolVerOldOrNewFmt() == 0) {
    say(false, fmt("PkgChkRuleOldOrNew tool ver %d, old format pkg", ver));
    return 0;
  }
  if (pkginfo->GetCargCfgStat() == 0) {
    say(false, fmt("PkgChkRuleOldOrNew tool ver %d, carg not config, old format pkg", ver));
    return 0;
  }
  if (pkginfo->GetCargSyncMode() == tessary::SynIniCfgBinsDrawFromPkg) {
    say(true, fmt("PkgChkRuleOldOrNew tool ver %d, carg pkgmode illegal 0, old format pkg", ver));
    return 0;
  }
  say(false, fmt("PkgChkRuleOldOrNew tool ver %d, new format pkg", ver));
  return 1;
}

// Guard for the start of an operation: 0 means go on, anything else is returned by the caller as
// its own result. Only the value 1 counts as configured, and a null log falls back to the module's
// own channel.
int64_t RefuseNoPkgFlag(const Configuration& args, const std::string& op, const std::shared_ptr<ventry::Channel>& log) {
  if (args.pkgflag == 1) return 0;
  (log ? log : vlog())->logError(fmt("%s failed, pkgflag not configured, ret = 0x%x", op, tessary::ParameterError));
  return tessary::ParameterError;
}

// Has to run before a caller dereferences tRgMdSynCtl, as PkgPostExtDrawRollMd does soon after it.
int64_t RefuseNoSynCtl(const Request& args, const std::string& op) {
  if (args.tRgMdSynCtl) return 0;
  return refuse(op + " failed, tRgMdSynCtl para not exist", tessary::ParameterError);
}

// Any value but 1 counts as no support. The product checks below then answer 0, so a configuration
// without product selection passes them.
int64_t CVantrel::PkgChkSelProdSup(const Configuration& args) const {
  return args.AssoPara().GetSelProdSupport() == 1 ? 1 : 0;
}

int64_t CVantrel::PkgChkRgMdSelProdChged(const Configuration& args) const {
  if (!PkgChkSelProdSup(args)) return 0;
  const std::string& sel = args.AssoPara().GetSelProdName();
  const std::string& carried = pkginfo->pkgcarg->GetProdName();
  if (carried == sel) return 0;
  vlog()->logError(fmt("PkgChkRgMdSelProdChged True, pkg product %s, ini sel product %s.", carried, sel));
  return 1;
}

// Unlike PkgChkRgMdSelProdChged this compares two values of the arguments and does not read
// pkginfo, so it needs no loaded package.
int64_t CVantrel::PkgChkDrMdSelProdMisMatch(const Configuration& args) const {
  if (!PkgChkSelProdSup(args)) return 0;
  const std::string& sel = args.AssoPara().GetSelProdName();
  const std::string& declared = args.AssoPara().GetOldPkgDefinedProd();
  if (declared == sel) return 0;
  vlog()->logError(fmt("PkgChkDrMdSelProdMisMatch True, %s, %s.", declared, sel));
  return 1;
}

int64_t CVantrel::PkgChkSelProdNotFinded(const Configuration& args) const {
  if (!PkgChkSelProdSup(args) || args.AssoPara().GetSelProdFinded() == 1) return 0;
  vlog()->logError(fmt("PkgChkSelProdNotFinded True, selected product %s not found.", args.AssoPara().GetSelProdName()));
  return 1;
}

int64_t CVantrel::PkgChkSelPrStorOvwrSup(const Configuration& args) const {
  if (!PkgChkSelProdSup(args)) return 0;
  int64_t v = args.AssoPara().GetPrSelStorOvwrSup();
  vlog()->logDebug(fmt("PkgChkSelPrStorOvwrSup True, %d.", v));
  return v;
}

// With directory D, product ABC and postfix _rg the result is D joined with abc_rg; the product
// name is lowered, the postfix is not. Unless both flags are 1, the configured directory is
// returned alone.
std::string CVantrel::PkgGetSelRgFullTgtDir(const Configuration& args, const std::string& selected_product) const {
  const auto& a = args.AssoPara();
  std::string dir = a.GetSelRegenTgtDir();
  if (a.GetSelProdSupport() == 1 && a.GetSelRgSubDirFlg() == 1)
    dir = support::pypath::join(dir, py::lower(selected_product) + a.GetSelRgSubPostfix());
  return dir;
}

// ---- JSON values as the host's int() reads them --------------------------------

int64_t JsonToInt(support::JsonView v) {
  if (v.is_bool()) return v.is_true() ? 1 : 0;
  if (v.is_string()) return py::parse_int(v.as_string(), 10);
  if (!v.is_number()) throw support::TypeError("int() argument must be a string or a number");
  // A number without point or exponent is parsed from its text, so 9007199254740993 keeps its last
  // digit, which a double would lose. Others are cut toward zero: 2.9 gives 2, -2.9 gives -2 and
  // 1e3 gives 1000.
  std::string text = v.number_text();
  if (text.find_first_of(".eE") == std::string::npos) return py::parse_int(text, 10);
  double d = std::trunc(v.as_number());
  // The limits lie just inside the 64-bit range, because casting a double outside that range is
  // undefined. NaN and infinity are refused by the same test.
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) throw support::OverflowError("number out of range");
  return static_cast<int64_t>(d);
}

}  // namespace vantrel
