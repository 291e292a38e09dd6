// Package-model records: check result, image items, tool version, carried
// arguments with their key-value data, the extraction sync record and the
// package information record.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <typeinfo>

#include "common/tessary.h"
#include "config/paths.h"
#include "package/run_ledger.h"
#include "package/vlog.h"
#include "support/console.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/kv_text.h"
#include "support/pypath.h"

namespace vantrel {

namespace pp = support::pypath;
namespace py = support::py;

std::string trans(const Bytes& s) { return quillet::trans(s); }

// The host's time zone decides the text, so it serves for messages; ChkPkgSyncRec compares the
// seconds themselves. An empty string comes back when the time cannot be broken down or the text
// does not fit the buffer.
std::string local_time_text(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "";
  return buf;
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool stat_path(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

SameFileError::~SameFileError() = default;

// ---- check result, image item ---------------------------------------------------

void CPkgCheckResult::reset() {
  chkrst_need = 0;
  chk_info_path.clear();
  chk_image_dir.clear();
  chk_last_sync_timestr.clear();
  reset_chk_sync_bins_str();
  reset_chk_loc_tgt_str();
}

// The link to the owning record is left in place, so GetFullPath still finds its folder after a
// reset. With `valid` at 0 the regeneration steps pass the slot over, which matters because its
// burn address is now unset and reading it there throws.
void CPkgImageItem::reset() {
  addr.reset();
  hashv.reset();
  filename.clear();
  bindtype.clear();
  filemsize = kNoSizeLimit;
  ext_img_flag = 0;
  valid = 0;
}

std::string CPkgImageItem::GetFullPath() const {
  auto owner = pkginfo.lock();
  std::string dir = owner ? owner->GetExtSyncRecImgDir() : std::string();
  return pp::normpath(pp::join(dir, filename));
}

// ---- key-value data --------------------------------------------------------------

namespace {

bool fixed_img_type(const std::string& t) { return t == "BL" || t == "BL2" || t == "AP" || t == "CP"; }

}  // namespace

void CPCArgKVData::reset() {
  kvdata_valid = 0;
  resident_img_set.clear();
  vlog()->logDebug("CPCArgKVData reset @@@@@@@");
}

// Adds to what the set already holds; LoadParseKVData does the clearing. With "BL, RES1,,RES2" the
// pieces are "BL", " RES1", "" and "RES2": the first is ignored as a fixed type, the empty one is
// skipped, and RES1 and RES2 go in without their blanks. The logged index counts skipped pieces
// too, so RES2 shows as 3.
int64_t CPCArgKVData::LoadResImgSet(const std::string& resimg_set_str) {
  auto parts = py::split(resimg_set_str, ",");
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string t = py::strip(parts[i]);
    if (t.empty()) continue;
    if (fixed_img_type(t)) {
      vlog()->logDebug(fmt("LoadResImgSet  [%d] %s, known img type  ignored", i, t));
      continue;
    }
    resident_img_set.insert(t);
    vlog()->logDebug(fmt("LoadResImgSet add [%d] %s ", i, t));
  }
  return 0;
}

// The items the parser returned are applied first and its fault is judged afterwards. After a
// ParameterError the resident set may therefore already hold names; kvdata_valid, still 0, is the
// sign that the load failed. A key given twice adds to the same set.
int64_t CPCArgKVData::LoadParseKVData(const std::string& kvdata_str) {
  kvdata_valid = 0;
  resident_img_set.clear();
  vlog()->log("LoadParseKVData @@@@@@@@@@@@@@@");
  const support::KvText kv = support::ParseKvText(kvdata_str);
  for (const support::KvItem& item : kv.items) {
    if (item.key == "resident_img_set") {
      if (LoadResImgSet(item.value) != 0) {
        vlog()->logError(fmt("LoadKVData LoadResImgSet(%s) fail", item.value));
        return tessary::ParameterError;
      }
    } else {
      vlog()->logWarn(fmt("LoadKVData %s=%s ignored", item.key, item.value));
    }
  }
  switch (kv.fault) {
    case support::KvText::Fault::NotPair:
      vlog()->logError(fmt("LoadKVData splited key=val, string '%s' not match ", kv.bad));
      return tessary::ParameterError;
    case support::KvText::Fault::KeyEmpty:
      vlog()->logError("LoadKVData splited key=val, string '' key empty ");
      return tessary::ParameterError;
    case support::KvText::Fault::ValueEmpty:
      vlog()->logError("LoadKVData splited key=val, string '' val empty ");
      return tessary::ParameterError;
    case support::KvText::Fault::None:
      break;
  }
  kvdata_valid = 1;
  return 0;
}

int64_t CPCArgKVData::LoadKVData(const std::string& kvdata_str) { return LoadParseKVData(kvdata_str); }

// The value must be JSON text. A std::exception from the type test or the parsing is caught and
// ends as FileNotExistErr, whereas badly formed text comes back from LoadParseKVData as
// ParameterError.
int64_t CPCArgKVData::LoadKVData(support::JsonView kvdata) {
  try {
    if (!kvdata.is_string()) throw support::TypeError("kvdata is not text");
    return LoadParseKVData(kvdata.as_string());
  } catch (const std::exception& e) {
    std::string shown = kvdata.valid() ? support::Json::copy_of(kvdata).print(false) : "None";
    vlog()->logError(fmt("LoadKVData(%s) except", shown));
    print_trace(e);
    return tessary::FileNotExistErr;
  }
}

void CPkgCarriedArg::reset() {
  pkg_sync_mode = -1;
  product_name.clear();
  loaded = 0;
  cfg_stat = 0;
  // The key-value object is cleared in place, not replaced, so other holders of the pointer see
  // the cleared data too.
  tKVData->reset();
}

// ---- extraction sync record ----------------------------------------------------

void CPkgExtSyncRec::reset() {
  // With the status at 0, ChkPkgUpdated reports the package as changed without looking at the
  // file.
  last_sync_time = last_sync_stat = 0;
  package_path.clear();
  package_size = package_mtime = 0;
  package_hashv.reset();
  pkg_extdir.clear();
  loaded = cfg_stat = 0;
}

std::string CPkgExtSyncRec::GetTimFormatStr() const { return local_time_text(last_sync_time); }

namespace {

// SHA-256 of a regular file in a stream; nullopt when it cannot be read or
// its byte count is not `size`.
std::optional<Bytes> package_digest(const std::string& path, uint64_t size) {
  if (!support::is_regular_file(path)) return std::nullopt;
  try {
    uint64_t count = 0;
    Bytes d = support::digest_file(support::DigestAlg::Sha256, path, &count);
    // The size came from an earlier stat. A different count means that the file changed in
    // between, and its digest would not belong to the size already compared.
    if (count != size) return std::nullopt;
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The checks run from cheap to costly: path, time and size need one stat, and the file is read for
// its SHA-256 only when they agree. The code tells the stage: FileCheckErr for path or time,
// ImageSizeErr for size, InvalidBodyKeyHashError for the digest, FileNotExistErr when the file is
// missing or cannot be read.
int64_t CPkgExtSyncRec::ChkPkgSyncRec(const Configuration& args) const {
  const std::string& p = args.arg_pkg_path_val;
  struct stat st {};
  if (!stat_path(p, st)) {
    vlog()->logError(fmt("ChkPkgSyncRec failed, path: %s does not exist", p));
    return tessary::FileNotExistErr;
  }
  // The paths are compared as text, so another spelling of the same file, such as a relative path,
  // counts as another package.
  if (package_path != p) {
    vlog()->logWarn(fmt("ChkPkgSyncRec chk , ExtSyncRec pkg path %s", package_path));
    vlog()->logWarn(fmt("ChkPkgSyncRec chk failed, New selected pkg path %s not mach", p));
    return tessary::FileCheckErr;
  }
  int64_t size = static_cast<int64_t>(st.st_size), mtime = mtime_seconds(st);
  if (package_mtime != mtime) {
    vlog()->logWarn(fmt("ChkPkgSyncRec failed, mtime %s !=  pakcage mtime %s", local_time_text(mtime),
                        local_time_text(package_mtime)));
    vlog()->logWarn(fmt("ChkPkgSyncRec failed, mtime value for %s does not match", p));
    return tessary::FileCheckErr;
  }
  if (!S_ISREG(st.st_mode)) {
    vlog()->logError(fmt("ChkPkgSyncRec chk failed, path: %s open except", p));
    return tessary::FileNotExistErr;
  }
  if (size != package_size) {
    vlog()->logWarn(fmt("ChkPkgSyncRec failed, size %d !=  pakcage size %d", size, package_size));
    vlog()->logWarn(fmt("ChkPkgSyncRec failed, szie value for %s does not match", p));
    return tessary::ImageSizeErr;
  }
  auto digest = package_digest(p, static_cast<uint64_t>(size));
  if (!digest) {
    // Unreadable, or its length changed while it was read.
    vlog()->logError(fmt("ChkPkgSyncRec chk failed, path: %s open except", p));
    return tessary::FileNotExistErr;
  }
  // A record without a digest counts as a mismatch, so an incomplete record cannot pass; testing
  // it first also keeps the empty optional from being read.
  if (!package_hashv || *digest != *package_hashv) {
    vlog()->logWarn(fmt("ChkPkgSyncRec failed, hashcal %s != hashsrc %s", trans(*digest),
                        package_hashv ? trans(*package_hashv) : std::string("None")));
    vlog()->logWarn(fmt("ChkPkgSyncRec failed, hash value for %s does not match", p));
    return tessary::InvalidBodyKeyHashError;
  }
  vlog()->logDebug("ChkPkgSyncRec done");
  return 0;
}

// The answer is 1 for a package to be taken as changed and 0 for one that matches its record. A
// missing file gives 1 as well, so a caller who needs the reason must call ChkPkgSyncRec itself.
int64_t CPkgExtSyncRec::ChkPkgUpdated(const Configuration& args) const {
  if (last_sync_stat != 1) return 1;
  return ChkPkgSyncRec(args) != 0 ? 1 : 0;
}

namespace {

// The sync record names the package the run extracted (outside a run: the
// last extraction into the folder, a package step's or the packer's by
// hand), and only while the file `now` still is that package. 0, or the
// refusal after its line.
int64_t judge_recorded_package(const Args& args, const std::optional<RunLedger::Package>& now) {
  const std::string& p = args.arg_pkg_path_val;
  // Without a run controller the record kept for the extraction folder decides; within a run the
  // run's own ledger does. In both cases a missing record is refused before the comparison, which
  // needs one to compare with.
  if (!args.tRgMdSynCtl) {
    const std::optional<RunLedger::Package> recorded = support::package_record::ExtractedInto(args.pkg_extract_dir);
    if (!recorded)
      return refuse(fmt("DumpSyncRecDict failed, no extraction into %s recorded the package it read: extract the "
                        "package %s into it again",
                        args.pkg_extract_dir, p),
                    tessary::FileCheckErr);
    if (!support::package_record::Holds(now, *recorded))
      return refuse(fmt("DumpSyncRecDict failed, the package %s is not the one extracted into %s (SHA-256 %s, %d "
                        "bytes): put it back, or extract the new package (or run it from its first step)",
                        p, args.pkg_extract_dir, support::to_hex(recorded->sha256), recorded->id.size),
                    tessary::FileCheckErr);
    return 0;
  }
  const std::optional<RunLedger::Package> carried = RunLedger::Of(args)->package();
  if (!carried)
    return refuse(fmt("DumpSyncRecDict failed, no step of this run extracted the package %s: run the package "
                      "again from its first step",
                      p),
                  tessary::FileCheckErr);
  if (!support::package_record::Holds(now, *carried))
    return refuse(fmt("DumpSyncRecDict failed, the package %s is no longer the one this run extracted "
                      "(SHA-256 %s, %d bytes): the site holds that package's images; put it back and run this "
                      "step again, or run the new package from its first step",
                      p, support::to_hex(carried->sha256), carried->id.size),
                  tessary::FileCheckErr);
  return 0;
}

}  // namespace

// The JSON is complete only beside code 0. On failure it comes back with just LastSyncTime and
// LastSyncStat, the latter already 1, so a caller must look at the code before storing it.
std::pair<int64_t, support::Json> CPkgExtSyncRec::DumpSyncRecDict(const Args& args) const {
  using support::Json;
  const std::string& p = args.arg_pkg_path_val;
  Json rec = Json::object();
  rec.add("LastSyncTime", Json::integer(now_seconds()));
  rec.add("LastSyncStat", Json::integer(1));
  struct stat st {};
  if (!stat_path(p, st)) {
    vlog()->logError(fmt("DumpSyncRecDict failed, path: %s does not exist", p));
    return {tessary::FileNotExistErr, std::move(rec)};
  }
  // Size, time and digest below come from this one result, not from the earlier stat, so the
  // values written belong together.
  const std::optional<RunLedger::Package> extracted = support::package_record::At(p);
  if (int64_t ret = judge_recorded_package(args, extracted); ret != 0) return {ret, std::move(rec)};
  if (!extracted) {
    vlog()->logError(fmt("DumpSyncRecDict failed, path: %s open except", p));
    return {tessary::FileNotExistErr, std::move(rec)};
  }
  rec.add("PackagePath", Json::string(p));
  rec.add("PackageExtDir", Json::string(args.pkg_extract_dir));
  // Nanoseconds are cut to whole seconds: 1700000000987654321 becomes 1700000000. ChkPkgSyncRec
  // compares whole seconds, so the units must stay the same.
  rec.add("PackageModTime", Json::integer(extracted->id.mtime_ns / 1000000000));
  rec.add("PackageSize", Json::integer(extracted->id.size));
  rec.add("PackageHash", Json::string(support::to_hex(extracted->sha256)));
  return {0, std::move(rec)};
}

// ---- package information record ------------------------------------------------

std::shared_ptr<CPkgInfo> CPkgInfo::Create() {
  // Construction takes two steps because build() calls shared_from_this(), which needs a
  // shared_ptr that already owns the object; from the constructor it would throw.
  std::shared_ptr<CPkgInfo> info(new CPkgInfo());
  info->build();
  return info;
}

namespace {

ItemPtr item_copy(const ItemPtr& item, const std::shared_ptr<CPkgInfo>& owner) {
  // Copying the item copies its link to the old record too, so the link is turned to the new
  // owner; otherwise the copy's GetFullPath would use the old record's folder.
  auto c = std::make_shared<CPkgImageItem>(*item);
  c->pkginfo = owner;
  return c;
}

std::vector<ItemPtr> items_copy(const std::vector<ItemPtr>& items, const std::shared_ptr<CPkgInfo>& owner) {
  std::vector<ItemPtr> out;
  for (const auto& i : items) out.push_back(item_copy(i, owner));
  return out;
}

}  // namespace

std::shared_ptr<CPkgInfo> CPkgInfo::DeepCopy() const {
  // This copy still shares its parts with the old record, and the lines below replace them one at
  // a time. A part held by shared pointer that is added to the class needs a line here as well, or
  // a change in one record would show in the other.
  std::shared_ptr<CPkgInfo> c(new CPkgInfo(*this));
  c->bl_image = item_copy(bl_image, c);
  c->bl2_image = item_copy(bl2_image, c);
  c->ap_image = item_copy(ap_image, c);
  c->cp_image = item_copy(cp_image, c);
  c->apnd_resimg_list = items_copy(apnd_resimg_list, c);
  c->pkgflx_img_list = items_copy(pkgflx_img_list, c);
  c->xpkgd_img_list = items_copy(xpkgd_img_list, c);
  c->pkgtoolver = std::make_shared<CPkgToolVersion>(*pkgtoolver);
  c->pkgcarg = std::make_shared<CPkgCarriedArg>(*pkgcarg);
  c->pkgcarg->pkginfo = c;
  // The carried arguments copied above still point at the old key-value object, so it needs a copy
  // of its own.
  c->pkgcarg->tKVData = std::make_shared<CPCArgKVData>(*pkgcarg->tKVData);
  c->extract_sync_rec = std::make_shared<CPkgExtSyncRec>(*extract_sync_rec);
  c->extract_sync_rec->pkginfo = c;
  return c;
}

void CPkgInfo::build() {
  auto self = shared_from_this();
  bl_image = std::make_shared<CPkgImageItem>(self);
  bl2_image = std::make_shared<CPkgImageItem>(self);
  ap_image = std::make_shared<CPkgImageItem>(self);
  cp_image = std::make_shared<CPkgImageItem>(self);
  apnd_resimgs_init();
  pkgflx_imgs_init();
  xpkgd_imgs_init();
  pkgtoolver = std::make_shared<CPkgToolVersion>(self);
  pkgcarg = std::make_shared<CPkgCarriedArg>(self);
  extract_sync_rec = std::make_shared<CPkgExtSyncRec>(self);
  prim_load_flag = prim_xpk_load_flag = 0;
}

namespace {

// The slots of a list live in one block: each pointer shares the block's
// lifetime, so a model costs a few allocations rather than one per slot.
std::vector<ItemPtr> new_items(const std::shared_ptr<CPkgInfo>& owner, int64_t n) {
  auto block = std::make_shared<std::vector<CPkgImageItem>>();
  // The space must be reserved in full before the first slot is made: the list keeps addresses
  // into the block, and a growing vector would move its elements and leave those addresses
  // dangling.
  block->reserve(static_cast<size_t>(n));
  std::vector<ItemPtr> out;
  out.reserve(block->capacity());
  for (int64_t i = 0; i < n; ++i) out.emplace_back(block, &block->emplace_back(owner));
  return out;
}

}  // namespace

void CPkgInfo::pkgflx_imgs_init() {
  pkgflx_img_list = new_items(shared_from_this(), tessary::gMaxPkgFlxNum);
  pkgflx_img_valid_num = 0;
}

// Slots are cleared, not remade, so the list keeps its length and pointers held elsewhere stay
// good.
void CPkgInfo::pkgflx_imgs_reset() {
  for (auto& item : pkgflx_img_list) item->reset();
  pkgflx_img_valid_num = 0;
}

void CPkgInfo::xpkgd_imgs_init() {
  xpkgd_img_list = new_items(shared_from_this(), tessary::gMaxXPKGDNum);
  xpkgd_imgs_valid_num = 0;
}

void CPkgInfo::xpkgd_imgs_reset() {
  for (auto& item : xpkgd_img_list) item->reset();
  xpkgd_imgs_valid_num = 0;
}

// Clears the images and both load flags but leaves the tool version, the carried arguments and the
// sync record alone; reset() clears those as well.
void CPkgInfo::prim_load_reset() {
  for (auto* item : {&bl_image, &bl2_image, &ap_image, &cp_image}) (*item)->reset();
  apnd_resimgs_reset();
  pkgflx_imgs_reset();
  xpkgd_imgs_reset();
  prim_load_flag = prim_xpk_load_flag = 0;
}

void CPkgInfo::reset() {
  prim_load_reset();
  pkgtoolver->reset();
  pkgcarg->reset();
  extract_sync_rec->reset();
  vlog()->logDebug("pkginfo reset~~~~~~~~~~~");
}

}  // namespace vantrel
