#pragma once
// Package control: the model of one extracted package, its loading from the
// packer's image-information file and the copies of its images to their
// targets. One CVantrel serves the process; package commands reach it one
// at a time under the top module's global lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "args/args.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/member_list.h"
#include "support/name_walk.h"
#include "support/console.h"
#include "support/process_lock.h"
#include "product/corrand.h"

namespace ventry {
class Channel;
}

namespace vantrel {

inline constexpr char ModName[] = "Vantrel";
// A package tool version below this marks an old-format package.
inline constexpr int64_t kNewFmtToolVer = 111;
// From this size on a target sync log is emptied at the first copy of a run.
inline constexpr int64_t kSyncLogLimit = 8192;
// "No size limit" of an image.
inline constexpr int64_t kNoSizeLimit = 0xFFFFFFFF;
inline constexpr char kSyncLogName[] = ".img.sync.tmp";

// The host's record; a step that reads only configured fields takes the
// configuration it holds, one that reads only the request's the request.
using Args = args::Args;
using Configuration = args::Configuration;
using Request = args::Request;
using support::Bytes;

// Digest bytes as the host prints a bytes value of escapes: b'\x01\xab'.
std::string trans(const Bytes& s);

class CPkgInfo;

// Texts of the last synchronisation and target check.
class CPkgCheckResult {
 public:
  int64_t chkrst_need = 0;
  std::string chk_info_path;
  std::vector<std::string> chk_sync_bins_str_list;
  std::vector<std::string> chk_loc_target_str_list;
  std::string chk_image_dir;
  std::string chk_last_sync_timestr;

  void reset_chk_sync_bins_str() { chk_sync_bins_str_list.clear(); }
  void reset_chk_loc_tgt_str() { chk_loc_target_str_list.clear(); }
  void reset();
};

constexpr auto RecordMembers(const CPkgCheckResult*) {
  using C = CPkgCheckResult;
  return support::Members{RECORD_MEMBER(C, chkrst_need),
                          RECORD_MEMBER(C, chk_info_path),
                          RECORD_MEMBER(C, chk_sync_bins_str_list),
                          RECORD_MEMBER(C, chk_loc_target_str_list),
                          RECORD_MEMBER(C, chk_image_dir),
                          RECORD_MEMBER(C, chk_last_sync_timestr)};
}
static_assert(support::ListsEveryMember<CPkgCheckResult>());

// One image of an extracted package.
class CPkgImageItem {
 public:
  explicit CPkgImageItem(const std::shared_ptr<CPkgInfo>& owner) : pkginfo(owner) {}

  std::string ModName = vantrel::ModName;
  std::optional<int64_t> addr;
  std::string filename;
  std::optional<Bytes> hashv;
  std::string bindtype;
  int64_t ext_img_flag = 0;
  int64_t valid = 0;
  int64_t filemsize = kNoSizeLimit;
  std::weak_ptr<CPkgInfo> pkginfo;  // the owner; not owned

  void reset();
  const std::string& GetFileName() const { return filename; }
  const std::string& GetBindType() const { return bindtype; }
  int64_t GetExtImgFlag() const { return ext_img_flag; }
  std::optional<int64_t> GetAddr() const { return addr; }
  int64_t GetFileMSize() const { return filemsize; }
  // The file in the extraction directory that the owner's sync record names.
  std::string GetFullPath() const;
};

// The owner reaches the host as the model itself (or None), by the binding.
constexpr auto RecordMembers(const CPkgImageItem*) {
  using C = CPkgImageItem;
  return support::Members{RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, addr),
                          RECORD_MEMBER(C, filename),
                          RECORD_MEMBER(C, hashv),
                          RECORD_MEMBER(C, bindtype),
                          RECORD_MEMBER(C, ext_img_flag),
                          RECORD_MEMBER(C, valid),
                          RECORD_MEMBER(C, filemsize),
                          RECORD_MEMBER(C, pkginfo, support::bound_apart)};
}
static_assert(support::ListsEveryMember<CPkgImageItem>());
using ItemPtr = std::shared_ptr<CPkgImageItem>;

class CPkgToolVersion {
 public:
  explicit CPkgToolVersion(const std::shared_ptr<CPkgInfo>&) {}
  int64_t tool_version = 0;
  int64_t loaded = 0;
  int64_t cfg_stat = 0;

  void reset() { tool_version = loaded = cfg_stat = 0; }
  void SetLoaded() { loaded = 1; }
  int64_t GetLoaded() const { return loaded; }
  void SetCfgStat(int64_t val) { cfg_stat = val; }
  int64_t GetCfgStat() const { return cfg_stat; }
  int64_t GetVerNum() const { return tool_version; }
  void SetVerNum(int64_t vernum) { tool_version = vernum; }
};

constexpr auto RecordMembers(const CPkgToolVersion*) {
  using C = CPkgToolVersion;
  return support::Members{RECORD_MEMBER(C, tool_version),
                          RECORD_MEMBER(C, loaded),
                          RECORD_MEMBER(C, cfg_stat)};
}
static_assert(support::ListsEveryMember<CPkgToolVersion>());

// The parsed "kvdata" of the carried arguments.
class CPCArgKVData {
 public:
  int64_t kvdata_valid = 0;
  std::set<std::string> resident_img_set;

  void reset();
  int64_t LoadResImgSet(const std::string& resimg_set_str);
  int64_t LoadParseKVData(const std::string& kvdata_str);
  // The loader's entry: a value that is no text is a parse fault.
  int64_t LoadKVData(support::JsonView kvdata);
  int64_t LoadKVData(const std::string& kvdata_str);
  int64_t GetMatchResImgTp(const std::string& img_type) const { return resident_img_set.count(img_type) ? 1 : 0; }
};

constexpr auto RecordMembers(const CPCArgKVData*) {
  using C = CPCArgKVData;
  return support::Members{RECORD_MEMBER(C, kvdata_valid),
                          RECORD_MEMBER(C, resident_img_set)};
}
static_assert(support::ListsEveryMember<CPCArgKVData>());

class CPkgCarriedArg {
 public:
  explicit CPkgCarriedArg(const std::shared_ptr<CPkgInfo>& owner)
      : pkginfo(owner), tKVData(std::make_shared<CPCArgKVData>()) {}
  std::weak_ptr<CPkgInfo> pkginfo;
  int64_t pkg_sync_mode = -1;
  std::string product_name;
  std::shared_ptr<CPCArgKVData> tKVData;
  int64_t loaded = 0;
  int64_t cfg_stat = 0;

  void reset();
  void SetLoaded() { loaded = 1; }
  int64_t GetLoaded() const { return loaded; }
  void SetCfgStat(int64_t val) { cfg_stat = val; }
  int64_t GetCfgStat() const { return cfg_stat; }
  const std::string& GetProdName() const { return product_name; }
};

constexpr auto RecordMembers(const CPkgCarriedArg*) {
  using C = CPkgCarriedArg;
  return support::Members{RECORD_MEMBER(C, pkginfo, support::unbound),
                          RECORD_MEMBER(C, pkg_sync_mode),
                          RECORD_MEMBER(C, product_name),
                          RECORD_MEMBER(C, tKVData, support::read_only),
                          RECORD_MEMBER(C, loaded),
                          RECORD_MEMBER(C, cfg_stat)};
}
static_assert(support::ListsEveryMember<CPkgCarriedArg>());

// What the last extraction left: package path, size, time and digest.
class CPkgExtSyncRec {
 public:
  explicit CPkgExtSyncRec(const std::shared_ptr<CPkgInfo>& owner) : pkginfo(owner) {}
  std::string ModName = vantrel::ModName;
  int64_t last_sync_time = 0;
  int64_t last_sync_stat = 0;
  std::weak_ptr<CPkgInfo> pkginfo;
  std::string package_path;
  int64_t package_size = 0;
  int64_t package_mtime = 0;
  std::optional<Bytes> package_hashv;
  std::string pkg_extdir;
  int64_t loaded = 0;
  int64_t cfg_stat = 0;

  void reset();
  void SetLoaded() { loaded = 1; }
  int64_t GetLoaded() const { return loaded; }
  void SetCfgStat(int64_t val) { cfg_stat = val; }
  int64_t GetCfgStat() const { return cfg_stat; }
  int64_t ChkPkgSyncRec(const Configuration& args) const;
  int64_t ChkPkgUpdated(const Configuration& args) const;
  // (result, the "ExtractSyncRec" object); the object counts only with 0.
  std::pair<int64_t, support::Json> DumpSyncRecDict(const Args& args) const;
  std::string GetTimFormatStr() const;
};

constexpr auto RecordMembers(const CPkgExtSyncRec*) {
  using C = CPkgExtSyncRec;
  return support::Members{RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, last_sync_time),
                          RECORD_MEMBER(C, last_sync_stat),
                          RECORD_MEMBER(C, pkginfo, support::unbound),
                          RECORD_MEMBER(C, package_path),
                          RECORD_MEMBER(C, package_size),
                          RECORD_MEMBER(C, package_mtime),
                          RECORD_MEMBER(C, package_hashv),
                          RECORD_MEMBER(C, pkg_extdir),
                          RECORD_MEMBER(C, loaded),
                          RECORD_MEMBER(C, cfg_stat)};
}
static_assert(support::ListsEveryMember<CPkgExtSyncRec>());

// The model of one extracted package. Made through Create(), since every
// part keeps a (weak) reference back to it.
class CPkgInfo : public std::enable_shared_from_this<CPkgInfo> {
 public:
  static std::shared_ptr<CPkgInfo> Create();
  // A copy with copies of every part, each pointing back to the copy.
  std::shared_ptr<CPkgInfo> DeepCopy() const;

  std::string ModName = vantrel::ModName;
  std::string digest_type = "hash256";
  ItemPtr bl_image, bl2_image, ap_image, cp_image;
  std::vector<ItemPtr> apnd_resimg_list;
  std::vector<ItemPtr> pkgflx_img_list;
  int64_t pkgflx_img_valid_num = 0;
  std::vector<ItemPtr> xpkgd_img_list;
  int64_t xpkgd_imgs_valid_num = 0;
  std::shared_ptr<CPkgToolVersion> pkgtoolver;
  std::shared_ptr<CPkgCarriedArg> pkgcarg;
  std::shared_ptr<CPkgExtSyncRec> extract_sync_rec;
  int64_t prim_load_flag = 0;
  int64_t prim_xpk_load_flag = 0;

  void apnd_resimgs_init() { apnd_resimg_list.clear(); }
  void apnd_resimgs_reset() { apnd_resimg_list.clear(); }
  void pkgflx_imgs_init();
  void pkgflx_imgs_reset();
  int64_t get_valid_pkgflx_imgs_num() const { return pkgflx_img_valid_num; }
  void set_valid_pkgflx_imgs_num(int64_t n) { pkgflx_img_valid_num = n; }
  void xpkgd_imgs_init();
  void xpkgd_imgs_reset();
  int64_t get_valid_xpkgd_imgs_num() const { return xpkgd_imgs_valid_num; }
  void set_valid_xpkgd_imgs_num(int64_t n) { xpkgd_imgs_valid_num = n; }
  void prim_load_reset();
  void reset();

  int64_t GetPrimLoaded() const { return prim_load_flag; }
  void SetPrimLoaded() { prim_load_flag = prim_xpk_load_flag = 1; }
  int64_t GetPrimXpkLoaded() const { return prim_xpk_load_flag; }
  void SetPrimXpkLoaded() { prim_xpk_load_flag = 1; }
  int64_t GetPToolVerLoaded() const { return pkgtoolver->GetLoaded(); }
  void SetPToolVerLoaded() { pkgtoolver->SetLoaded(); }
  int64_t GetPToolVerCfgStat() const { return pkgtoolver->GetCfgStat(); }
  int64_t ChkPToolVerOldOrNewFmt() const { return pkgtoolver->GetVerNum() < kNewFmtToolVer ? 0 : 1; }
  int64_t GetPToolVerNumber() const { return pkgtoolver->GetVerNum(); }
  void SetPToolVerNumber(int64_t v) { pkgtoolver->SetVerNum(v); }
  void SetPToolVerCfgStat(int64_t v) { pkgtoolver->SetCfgStat(v); }
  int64_t GetCargLoaded() const { return pkgcarg->GetLoaded(); }
  void SetCargLoaded() { pkgcarg->SetLoaded(); }
  int64_t GetCargCfgStat() const { return pkgcarg->GetCfgStat(); }
  void SetCargCfgStat(int64_t v) { pkgcarg->SetCfgStat(v); }
  int64_t GetCargSyncMode() const { return pkgcarg->pkg_sync_mode; }
  void SetCargSyncMode(int64_t v) { pkgcarg->pkg_sync_mode = v; }
  int64_t GetExtSyncRecLoaded() const { return extract_sync_rec->GetLoaded(); }
  void SetExtSyncRecLoaded() { extract_sync_rec->SetLoaded(); }
  int64_t GetExtSyncRecCfgStat() const { return extract_sync_rec->GetCfgStat(); }
  void SetExtSyncRecCfgStat(int64_t v) { extract_sync_rec->SetCfgStat(v); }
  const std::string& GetExtSyncRecImgDir() const { return extract_sync_rec->pkg_extdir; }

 private:
  CPkgInfo() = default;
  void build();
};

// The model is the host's to read; its image lists are read-only lists the
// binding makes.
constexpr auto RecordMembers(const CPkgInfo*) {
  using C = CPkgInfo;
  return support::Members{RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, digest_type, support::read_only),
                          RECORD_MEMBER(C, bl_image, support::read_only),
                          RECORD_MEMBER(C, bl2_image, support::read_only),
                          RECORD_MEMBER(C, ap_image, support::read_only),
                          RECORD_MEMBER(C, cp_image, support::read_only),
                          RECORD_MEMBER(C, apnd_resimg_list, support::bound_apart),
                          RECORD_MEMBER(C, pkgflx_img_list, support::bound_apart),
                          RECORD_MEMBER(C, pkgflx_img_valid_num, support::read_only),
                          RECORD_MEMBER(C, xpkgd_img_list, support::bound_apart),
                          RECORD_MEMBER(C, xpkgd_imgs_valid_num, support::read_only),
                          RECORD_MEMBER(C, pkgtoolver, support::read_only),
                          RECORD_MEMBER(C, pkgcarg, support::read_only),
                          RECORD_MEMBER(C, extract_sync_rec, support::read_only),
                          RECORD_MEMBER(C, prim_load_flag, support::read_only),
                          RECORD_MEMBER(C, prim_xpk_load_flag, support::read_only)};
}
static_assert(support::ListsEveryMember<CPkgInfo, std::enable_shared_from_this<CPkgInfo>>());

// The package controller.
class CVantrel {
 public:
  CVantrel();

  std::string ModName = vantrel::ModName;
  std::shared_ptr<CPkgInfo> pkginfo;
  std::shared_ptr<CPkgCheckResult> pkg_chkresult;
  int64_t syncrec_file_start = 0;
  int64_t extract_update = 0;
  int64_t ext_tgt_chked = 0;

  // Serialises calls that come from the host directly (not through the top
  // module's lock). A lock of the system as the module lock is: while it is
  // held no call takes the host's lock (a print waits for its release, a
  // signal check is left for later).
  support::DeferringMutex& host_mutex() { return host_mutex_; }

  // Run flags and the check-result log.
  void ResetExtUpdated() { SetExtUpdated(0); }
  void ResetRgMdExtTgtChked() { SetRgMdExtTgtChked(0); }
  void SetExtUpdated(int64_t val);
  int64_t GetExtUpdated() const { return extract_update; }
  void SetRgMdExtTgtChked(int64_t val);
  int64_t GetRgMdExtTgtChked() const { return ext_tgt_chked; }
  void SetChkRstNeed(int64_t val) { pkg_chkresult->chkrst_need = val; }
  void ResetChkRstSyncBins() { pkg_chkresult->reset_chk_sync_bins_str(); }
  void AppendChkRstSyncBins(const std::string& s) { pkg_chkresult->chk_sync_bins_str_list.push_back(s); }
  void LogChkRstSyncBins() const;
  void AppendChkRstTgtBins(const std::string& s) { pkg_chkresult->chk_loc_target_str_list.push_back(s); }
  void LogChkRstTgtBins() const;
  void SetChkRstInfoPath(const std::string& p) { pkg_chkresult->chk_info_path = p; }
  void SetChkRstLstSynTm() { pkg_chkresult->chk_last_sync_timestr = GetLastTmFStr(); }
  std::string GetLastTmFStr() const { return pkginfo->extract_sync_rec->GetTimFormatStr(); }

  // Digest texts and external storages.
  Bytes HashStrToByte(const std::string& strval) const;
  std::string ConvPrimBindToEFIdOnly(const std::string& prim_bindtype) const;
  int64_t ChkStorTypeForExtStor(const Configuration& args, const std::string& stor_type) const;
  int64_t ChkExtStorImgAreaLegal(const Configuration& args, const std::string& stor_type, int64_t lna_addr,
                                 int64_t maxsz) const;
  int64_t GetExtStorImgOffstFrLNA(const Configuration& args, const std::string& stor_type, int64_t lna_addr) const;
  int64_t GetExtStorImgLNAFrOffst(const Configuration& args, const std::string& stor_type, int64_t offst) const;

  // Image-information loading.
  int64_t LoadXPKGDItem(const Configuration& args, support::JsonView item_n);
  int64_t LoadApndResImgItem(const Configuration& args, support::JsonView item_n);
  int64_t LoadImgPkgFlxItem(const Configuration& args, support::JsonView item_n);
  int64_t LoadImageItem(const Configuration& args, support::JsonView item_n);
  int64_t LoadCarriedArg(support::JsonView pkgcarg_data);
  int64_t PkgLoadExtSyncRec(const Configuration& args);
  int64_t PkgLoadCargInfo(const Configuration& args);
  int64_t PkgLoadToolVerInfo(const Configuration& args);
  int64_t PkgLoadPrimXPKGOnly(const Configuration& args);
  int64_t PkgLoadPrimInfo(const Configuration& args);
  int64_t DumpExtSyncRec(const Args& args);
  void PkgInfoReset() { pkginfo->reset(); }
  void PkgChkRstReset() { pkg_chkresult->reset(); }

  // Target synchronisation.
  void PkgTgtSyncRecFileReset() { syncrec_file_start = 0; }
  int64_t PkgTgtSyncRecFileStart(const Configuration& args, const std::string& target_file);
  int64_t PkgGenTgtSyncRecFile(const Configuration& args, const std::string& src_file, const std::string& target_file);
  int64_t PkgSyncOneBin(const Args& args, const std::string& src_file, const std::string& target_file);
  std::string PkgGetExtImgPath(const Configuration& args, const CPkgImageItem& img) const;
  std::string GetTgtImgAbsFile(const std::string& regen_full_tgtdir, const std::string& fname) const;
  int64_t PkgSyncBurnResImgRgMd(const Args& args);
  int64_t PkgSyncBurnPkgFlxsRgMd(const Args& args);
  int64_t PkgSyncXPKGDLpCmn(const Args& args);
  int64_t PkgSyncBinsDrMdCoherentChk(const Request& args) const;
  int64_t PkgSyncBurnBinsDrMd(const Args& args);
  int64_t PkgSyncBurnBinsRgMd(const Args& args);
  int64_t PkgSyncXPGDCmnMd(const Args& args);

  // Post-extraction load sequences.
  int64_t PkgPrSelGenExtLoad(const Configuration& args);
  int64_t PkgPreExtractLoad(const Configuration& args);
  int64_t PkgPostExtLoad(const Configuration& args);

  // Product selection and the regeneration directory.
  int64_t PkgChkSelProdSup(const Configuration& args) const;
  int64_t PkgChkRgAndDrRollSup(const Configuration& args) const { return PkgChkSelProdSup(args); }
  int64_t PkgChkRgMdSelProdChged(const Configuration& args) const;
  int64_t PkgChkDrMdSelProdMisMatch(const Configuration& args) const;
  int64_t PkgChkSelProdNotFinded(const Configuration& args) const;
  int64_t PkgChkSelPrStorOvwrSup(const Configuration& args) const;
  std::string PkgGetSelRgFullTgtDir(const Configuration& args, const std::string& selected_product) const;

  // Target checks. The size limit of a check is the item's unless one is given.
  int64_t PkgChkOneTgtBin(const Configuration& args, const CPkgImageItem& imageitem, const std::string& target_file,
                          std::optional<int64_t> max_size = std::nullopt) const;
  int64_t PkgNeedCmpBnAddrDrMd(const Configuration& args) const {
    return args.pkg_drmd_burnaddr_nocompare == 1 ? 0 : 1;
  }
  int64_t PkgNeedCmpBnSizeDrMd(const Configuration& args) const { return args.pkg_drmd_burnsize_nocheck == 1 ? 0 : 1; }
  int64_t PkgChkTgtResImgRgMd(const Configuration& args);
  int64_t PkgChkTgtPkgFlxsRgMd(const Configuration& args);
  int64_t PkgChkTgtXPKAllBins(const Configuration& args);
  int64_t PkgChkTgtBinsDrMd(const Configuration& args);
  // The package images, their addresses and the extracted files as
  // PkgChkTgtBinsDrMd takes them: checked before a draw copies anything.
  int64_t PkgChkDrMdPlaces(const Configuration& args);
  int64_t PkgChkTgtBinsRgMd(const Configuration& args);
  int64_t PkgChkTgtBinsXPK(const Configuration& args);
  int64_t PkgImgTgtDrMdChk(const Configuration& args);
  int64_t PkgImgTgtRgMdChk(const Configuration& args);
  int64_t PkgXPKTgtCmnMdChk(const Configuration& args);

  // Package format rule and extraction decisions.
  int64_t PkgInICfgRegenNeeded(const Configuration&) const { return 1; }
  int64_t PkgChkRuleOldOrNew(const Configuration& args, int64_t log_on) const;
  int64_t PkgPrSelGenExtNeeded(const Configuration& args);
  int64_t PkgPreExtNeeded(const Configuration& args);
  int64_t PkgDrMdPostExtNeeded(const Configuration& args);
  int64_t PkgRgMdPostExtNeeded(const Configuration& args, const std::shared_ptr<corrand::PkgRgMdSynCtl>& tRgMdSynCtl);
  int64_t PkgChkOnlyDrMdCoherentChk(const Configuration& args) const;
  // The check-only command. It works on a controller of its own, so a
  // package run in progress keeps its model and check texts; a failed
  // target check clears the targets-checked flag, so that the run's
  // target synchronisation copies and checks again.
  int64_t PkgChkExtOnly(const Args& args);

  // Regeneration-mode step flow and its work (regen_*.cpp).
  bool PkgModelAnyLoaded() const;  // one of the four parts of the model is loaded
  int64_t PkgPostExtRegenMode(const Args& args);
  int64_t PkgPostExtRgMdProc(const Args& args);
  int64_t PkgExtRgMdSync(const Args& args);
  int64_t PkgExtRgMdChkTgt(const Configuration& args);
  int64_t PkgExtRgMdDumpRec(const Args& args);
  int64_t PkgRgMdRegenData(const Args& args);
  int64_t PkgRgRegenStateCfg(const Request& args);
  int64_t PkgRgSelProdCfg(const Args& args);
  int64_t PkgRgStorageCfg(const Configuration& args);
  int64_t PkgRgBinAndCfg(const Args& args);
  int64_t PkgRgRESBinAndCfg(const Args& args, const std::string& section_x);
  int64_t PkgRgApndResBinAndCfg(const Args& args);
  // Every valid resident image of the package can be configured and loaded
  // again; checked before a regeneration collects or copies anything.
  int64_t PkgRgApndResPlaceChk(const Configuration& args);
  int64_t PkgRgPkgFlexsBinAndCfg(const Args& args);
  // The regeneration step's copies, after its items are collected: every
  // image that will stand in the regeneration folder (the package's file
  // when the step copies, else the target) is checked as the target check
  // checks it (empty, size, digest) and every copy judged before the first
  // target is written.
  int64_t PkgRgMdPlaceImages(const Args& args);
  // The package's product-manager file (loads, and it or the site's defines
  // the selected product) and the selected product's base file, parsed in
  // the extraction folder before the product-selection step copies them: a
  // file no load or configuration rewrite can take is refused.
  int64_t PkgPrSelXPKUsableChk(const Configuration& args);
  // Every image the information file lists, in the extraction folder, before
  // a run writes anything of the site: one of each fixed type, not empty,
  // within its size and of its digest (as the target checks check them).
  int64_t PkgAdmitImages(const Configuration& args);
  // Step-machine forwarders: each makes one call on args.tRgMdSynCtl
  // (AttributeError when the request carries none).
  void PkgResetDumpExtNeed(const Request& args);
  void PkgIncDumpExtNeed(const Request& args);
  int64_t PkgGetDumpExtNeed(const Request& args);
  int64_t PkgSetPrGenCfgPhase(const Request& args);
  int64_t PkgSetPostGenCfgPhase(const Request& args);
  int64_t PkgSetPrGenCfgMasked(const Request& args);
  int64_t PkgClrPrGenCfgMask(const Request& args);
  int64_t PkgChkRdyForPrSelGen(const Request& args);
  int64_t PkgChkRdyForPostGen(const Request& args);

  // ---- Step entry, pre-extraction, product selection, draw mode and draw
  // roll-back. One step of the host's run per call; the caller serialises.
  int64_t Pkg2Img(const Args& args);
  int64_t PkgPreExtract(const Args& args);
  int64_t PkgPreExtProc(const Args& args);
  int64_t PkgPreExtDrMdCoherentChk() const;
  int64_t PkgProdSelFlow(const Args& args);
  int64_t PkgProdSelGen(const Args& args);
  int64_t PkgProdSelLoad(const Configuration&) const { return 0; }
  int64_t PkgPrSelGenData(const Args& args);
  int64_t PkgPrSelGenProdCfg(const Args& args);
  int64_t PkgPrSelGenXPKNeed(const Configuration&) const { return pkginfo->get_valid_xpkgd_imgs_num() > 0 ? 1 : 0; }
  // The first valid "XPKGDPRM" item, or null.
  ItemPtr PkgPrSelGenXPKDPRM(const Configuration& args) const;
  int64_t PkgPostExtDrawMode(const Args& args);
  int64_t PkgPostExtDrRollProc(const Args& args);
  int64_t PkgDrRollMdSync(const Args& args);
  int64_t PkgDrRollMdDumpRec(const Args& args);
  int64_t PkgPostExtDrawRollMd(const Args& args);
  int64_t PkgDrRollMdGenData(const Request& args);
  int64_t PkgDrRollMdGenStateCfg(const Request& args);
  int64_t PkgDrRollMdGenStorCfg(const Configuration&) const { return 0; }
  std::pair<int64_t, corrand::BackupMap> PkgBackupDictFill(const Configuration& args) const;
  int64_t PkgRgRegenBkupCfg(const Args& args);
  int64_t PkgDrRollMdGenBkupCfg(const Args& args);

 private:
  int64_t Pkg2ImgPostExt(const Args& args);
  // One step, under the site lock.
  int64_t Pkg2ImgStep(const Args& args);
  void RestoreRunConfig(const Request& args);
  int64_t PkgPreExtRules(const Args& args);
  int64_t PkgPreExtDrawRules(const Args& args);
  int64_t PkgBkupHandOver(const Args& args, const char* name);
  int64_t PkgDrawModeExtract(const Args& args);
  int64_t PkgDrawModeApply(const Args& args);
  int64_t PkgDrawSyncGuarded(const Args& args, const char* name);
  int64_t PkgDrRollStep(const Args& args);
  // The product checks of a roll-back: 0, ParameterError (another product) or
  // PkgProdSelectNotFindError.
  int64_t PkgDrRollProdChk(const Configuration& args);
  int64_t LoadCarriedArgBody(support::JsonView pkgcarg_data);
  // PkgSyncOneBin for the draw copy of `section` (nullptr: any other copy).
  // Its checks alone (source, ledger, target) come first. `walked` gets the
  // walk of the target judged (its last link kept), the one the copy is put
  // at; none where a folder on the way is not made yet (nothing stands there).
  int64_t PkgSyncOneBinChk(const Args& args, const std::string& src_file, const std::string& target_file,
                           const char* section, std::optional<support::WalkedName>& walked);
  int64_t PkgSyncOneBinFor(const Args& args, const std::string& src_file, const std::string& target_file,
                           const char* section);
  // One copy of a sync run: the package's file, its target and, for a draw
  // copy, the target's section.
  struct SyncCopy {
    std::string src, tgt;
    const char* section = nullptr;
    bool image = true;  // an image a burn sends, never empty (not a data file)
  };
  // A sync set: its copies, and the tests and summary entries that run, in
  // order, once every copy stands in place.
  struct SyncPlan {
    std::vector<SyncCopy> copies;
    std::vector<std::function<int64_t()>> then;
  };
  // Every copy is judged (PkgSyncOneBinChk) before the first target is
  // touched; then all are staged beside their targets and put in place
  // together (run_record::CopySet), and `then` runs. A staging or a test
  // that fails leaves every old target as it was. 0, or the first failure.
  int64_t PkgSyncCopies(const Args& args, const SyncPlan& plan);
  // Item i of a regeneration family over configured file i, which must be
  // the package's file in the regeneration directory; `op` and `cfg_name`
  // name the operation and its configured-name line in the log.
  int64_t PkgPlanFamily(const Configuration& args, const char* op, const char* cfg_name, const std::vector<ItemPtr>& items,
                        const std::vector<std::string>& cfgs, SyncPlan& plan);
  // The resident and flexible families of a regen-mode sync added to `plan`.
  int64_t PkgPlanResImgRgMd(const Configuration& args, SyncPlan& plan);
  int64_t PkgPlanPkgFlxsRgMd(const Configuration& args, SyncPlan& plan);
  int64_t RegenModeTgtSyn(const Args& args);
  int64_t ChkExtOnlyOn(Args& args);
  int64_t ChkFixedRgMd(const Configuration& args, const CPkgImageItem& item, const std::string& cfg, const char* cfg_tag,
                       const char* fail_text, const std::string& dir);
  support::DeferringMutex host_mutex_{support::LockRank::kPackage};
  friend constexpr auto RecordMembers(const CVantrel*);
};

// The controller's state, the host's to read; its lock is its own.
constexpr auto RecordMembers(const CVantrel*) {
  using C = CVantrel;
  return support::Members{RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, pkginfo, support::read_only),
                          RECORD_MEMBER(C, pkg_chkresult, support::read_only),
                          RECORD_MEMBER(C, syncrec_file_start, support::read_only),
                          RECORD_MEMBER(C, extract_update, support::read_only),
                          RECORD_MEMBER(C, ext_tgt_chked, support::read_only),
                          RECORD_MEMBER(C, host_mutex_, support::unbound)};
}
static_assert(support::ListsEveryMember<CVantrel>());

// A same-file test that cannot be made (a file missing): the regen-mode sync
// step above these operations turns it into FileCheckErr.
struct SameFileError : support::OSError {
  using support::OSError::OSError;
  ~SameFileError() override;
};

// int() of a JSON value as the host computes it: integer literals exactly,
// other numbers cut to their integer part, decimal texts, true and false.
// Throws TypeError, ValueError or OverflowError.
// The one package-flag gate of every package flow: ParameterError, with
// "<op> failed, pkgflag not configured, ret = 0x2" on `log` (the package
// channel by default), unless the configuration names a package; else 0.
int64_t RefuseNoPkgFlag(const Configuration& args, const std::string& op,
                        const std::shared_ptr<ventry::Channel>& log = nullptr);

int64_t JsonToInt(support::JsonView v);

// The packer's image-information file, read with a size bound and parsed.
// Throws OSError or JsonParseError.
support::Json ReadPkgInfoDoc(const std::string& path);

}  // namespace vantrel
