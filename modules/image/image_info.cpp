// ImageInfo: descriptor, chip-id choice state, loading and sizes, header
// files, key presence and the chip-id binding.
#include "image/image_info.h"

#include <vector>

#include "image/image_io.h"
#include "keys/kerrow.h"
#include "keys/keyfile.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace image {
namespace {

using support::py::fmt;
// One flag for the whole process, not one per descriptor. SetDbgGetAttrForFlxChocCfg turns it on
// and nothing turns it off again, so once a single descriptor asks for the hook, imghd() on each
// descriptor goes through it.
std::atomic<bool> g_dbg_hook{false};

}  // namespace

ImageInfo::ImageInfo() { ClrFlxAllChoiceInfo(); }

ImageInfo::ImageInfo(const ImageInfo& o)
    : imgid(o.imgid),
      sign_rawhd(o.sign_rawhd),
      headcfgsrc(o.headcfgsrc),
      imgtype(o.imgtype),
      alias_imgtype(o.alias_imgtype),
      bindtype(o.bindtype),
      burnaddr(o.burnaddr),
      opt_storage_type_str(o.opt_storage_type_str),
      bl2_headaddr_check_flag(o.bl2_headaddr_check_flag),
      DbgGetAttrForFlxChocStat(o.DbgGetAttrForFlxChocStat),
      flxchoc_allow_getattr_dbg(o.flxchoc_allow_getattr_dbg),
      flx_choice_info_stat(o.flx_choice_info_stat),
      choice_universal_data_size(o.choice_universal_data_size),
      flx_choice_item_list(std::make_shared<FlxChoiceItemList>(*o.flx_choice_item_list)),
      flx_choice_bind_cid_succ(o.flx_choice_bind_cid_succ),
      flx_choice_binded_chipid(o.flx_choice_binded_chipid),
      totalsize_(o.totalsize_.load()),
      processize_(o.processize_.load()),
      size_(o.size_.load()),
      dldstate_(o.dldstate_.load()),
      dlderrval_(o.dlderrval_.load()) {
  // A copy holds no snapshot: it takes the values the original reads.
  std::lock_guard lock(o.mutex_);
  // The copy needs its own header record because a caller may change a header in place; sharing
  // the pointer would let that change reach the original.
  imghd_ = std::make_shared<ImageHead>(*o.imghd_);
  store_ = o.store_;
  bodypath_ = o.bodypath_;
  headpath_ = o.headpath_;
  if (const auto& snap = o.installed_) {
    data_ = snap->Image().data();  // never changed in place, so sharing the bytes is a copy
    loaded_body_id_ = snap->BodyId();
    left_head_id_ = snap->HeadId();
    left_keys_ = snap->Keys();
    // The flags are written as 1, not copied, because the original reads 1 for both while it holds
    // a snapshot, whatever its own two fields contain.
    loadimgflag_ = genimghdflag_ = 1;
  } else {
    data_ = o.data_;
    loaded_body_id_ = o.loaded_body_id_;
    left_head_id_ = o.left_head_id_;
    left_keys_ = o.left_keys_;
    loadimgflag_ = o.loadimgflag_;
    genimghdflag_ = o.genimghdflag_;
  }
}

// Computes the hash on first use under its own lock, so concurrent callers wait for one result.
// Once filled, digest_ is not written again, which keeps the returned reference valid for the life
// of the snapshot. If the image has no bytes the result is empty and the next call tries again.
const Bytes& Snapshot::Digest() const {
  std::lock_guard lock(digest_mutex_);
  if (digest_.empty()) {
    if (const auto data = image_->data()) digest_ = support::sha256(*data);
  }
  return digest_;
}

// ---- the accepted snapshot

std::optional<support::FileIdentity> ImageInfo::AcceptedHeadId() const {
  std::lock_guard lock(mutex_);
  return installed_ ? std::optional(installed_->HeadId()) : left_head_id_;
}

std::optional<kerrow::KeyFileContents> ImageInfo::AcceptedKeys() const {
  std::lock_guard lock(mutex_);
  return installed_ ? installed_->Keys() : left_keys_;
}

// Bytes loaded here already (the same body, the same bytes) keep the header
// they have, as a caller may have changed it.
void ImageInfo::Install(std::shared_ptr<const Snapshot> snap) {
  // The snapshot stays alive through the whole method, first by the parameter and then by
  // installed_, so this reference remains good after the move below.
  const ImageInfo& from = snap->Image();
  const auto bytes = from.data();
  std::lock_guard lock(mutex_);
  // Bytes are compared by pointer, not by content. Reading an unchanged file again into a new
  // JoinedBytes therefore counts as different, and the header is taken anew from the snapshot.
  // Without a held snapshot the descriptor's own bytes count only if its load flag is set.
  const bool same = installed_ ? installed_->BodyId() == snap->BodyId() && installed_->Image().data() == bytes
                               : loadimgflag_ != 0 && loaded_body_id_ == snap->BodyId() && data_ == bytes;
  if (!same) {
    // The header is copied, not shared, since a snapshot must not change while the descriptor's
    // header may be edited in place. The sizes go with it so that they describe the same bytes.
    imghd_ = std::make_shared<ImageHead>(*from.imghd_raw());
    size_ = from.size();
    totalsize_ = from.totalsize();
  }
  installed_ = std::move(snap);
  // From here on these values are read through installed_. Dropping the own ones frees bytes no
  // longer needed and leaves no older identities behind; LeaveSnapshot fills them again.
  data_.reset();
  left_head_id_.reset();
  left_keys_.reset();
}

// Does nothing when no snapshot is held, so setters can call it unconditionally. The values are
// copied out before the reset because this may be the last reference to the snapshot. The header
// is not touched, as it is already the descriptor's own.
void ImageInfo::LeaveSnapshot() {
  if (!installed_) return;
  data_ = installed_->Image().data();
  loaded_body_id_ = installed_->BodyId();
  left_head_id_ = installed_->HeadId();
  left_keys_ = installed_->Keys();
  loadimgflag_ = genimghdflag_ = 1;
  installed_.reset();
}

// A flag reads 1 while a snapshot is held; setting one leaves the snapshot.
void ImageInfo::SetFlag(int64_t& flag, int64_t v) {
  std::lock_guard lock(mutex_);
  // Leaving has to come first because it sets both flags to 1 and would overwrite the new value.
  // For example, SetLoadImgFlag(0) on a held snapshot ends with the load flag at 0 and the header
  // flag at 1.
  LeaveSnapshot();
  flag = v;
}

int64_t ImageInfo::Flag(const int64_t& flag) const {
  std::lock_guard lock(mutex_);
  return installed_ ? 1 : flag;
}

void ImageInfo::SetLoadImgFlag(int64_t v) { SetFlag(loadimgflag_, v); }
int64_t ImageInfo::GetLoadImgFlag() const { return Flag(loadimgflag_); }
void ImageInfo::SetGenImgHdFlag(int64_t v) { SetFlag(genimghdflag_, v); }
int64_t ImageInfo::GetGenImgHdFlag() const { return Flag(genimghdflag_); }

support::FileIdentity ImageInfo::LoadedBodyId() const {
  std::lock_guard lock(mutex_);
  return installed_ ? installed_->BodyId() : loaded_body_id_;
}

void ImageInfo::SetLoadedBodyId(const support::FileIdentity& id) {
  std::lock_guard lock(mutex_);
  // As in SetFlag, the snapshot is left before the write; the other way round its body identity
  // would replace the given one.
  LeaveSnapshot();
  loaded_body_id_ = id;
}

ImageInfo::BodyNow ImageInfo::CheckBody() const {
  // The identity is taken once and handed back with the verdict, so the caller can go on with
  // exactly the version that was compared. With the load flag at 0 nothing counts as stale, even
  // though the stored identity may differ.
  BodyNow now{support::identity_at(bodypath())};
  now.stale = GetLoadImgFlag() != 0 && LoadedBodyId() != now.id;
  return now;
}

// ---- shared state

std::shared_ptr<ImageHead> ImageInfo::imghd() const {
  // The hook runs before the lock is taken and only logs. The methods in this class read through
  // imghd_raw() instead, so their own reads do not fill the log.
  if (g_dbg_hook) DbgGetAttrForFlxChocImg(*this, "imghd");
  return imghd_raw();
}

std::shared_ptr<ImageHead> ImageInfo::imghd_raw() const {
  std::lock_guard lock(mutex_);
  return imghd_;
}

void ImageInfo::set_imghd(std::shared_ptr<ImageHead> hd) {
  // Rejecting null here keeps the rule that a header is present at any time, on which the
  // unchecked dereferences of imghd_raw() depend.
  if (!hd) throw support::TypeError("imghd must be an ImageHead");
  std::lock_guard lock(mutex_);
  imghd_ = std::move(hd);
}

std::shared_ptr<const support::JoinedBytes> ImageInfo::data() const {
  std::lock_guard lock(mutex_);
  return installed_ ? installed_->Image().data() : data_;
}

void ImageInfo::set_data(std::shared_ptr<const support::JoinedBytes> d) {
  std::lock_guard lock(mutex_);
  // Leaving the snapshot first keeps its body identity, key record and flags as the descriptor's
  // own; only the bytes are then replaced. A caller that puts in bytes of another file must set
  // the identity and flags itself.
  LeaveSnapshot();
  data_ = std::move(d);
}

void ImageInfo::ShareBodiesIn(const std::shared_ptr<BodyStore>& store) {
  std::lock_guard lock(mutex_);
  if (!store_) store_ = store;
}

std::shared_ptr<const Bytes> ImageInfo::BodyBytes(const std::string& native_path) const {
  std::shared_ptr<BodyStore> store;
  {
    // Only the pointer is copied under the lock. The file read happens after the lock is released,
    // so a slow read does not block other users of this descriptor.
    std::lock_guard lock(mutex_);
    store = store_;
  }
  if (store) return store->Read(native_path);
  Bytes out;
  if (!ReadOpenable(native_path, out)) return nullptr;
  return std::make_shared<const Bytes>(std::move(out));
}

std::string ImageInfo::bodypath() const {
  std::lock_guard lock(mutex_);
  return bodypath_;
}

void ImageInfo::set_bodypath(std::string p) {
  std::lock_guard lock(mutex_);
  bodypath_ = std::move(p);
}

std::string ImageInfo::headpath() const {
  std::lock_guard lock(mutex_);
  return headpath_;
}

void ImageInfo::set_headpath(std::string p) {
  std::lock_guard lock(mutex_);
  headpath_ = std::move(p);
}

// ---- descriptor

void ImageInfo::InitPaths(const std::string& headpath, const std::string& bodypath,
                          const std::optional<std::string>& sign_rawhd_, const std::string& imgtype_) {
  // Any earlier chip-id choice and binding is wiped here, so a caller that wants a choice must set
  // it after this call, as InitFlxInfoByChoice does. The paths are stripped of surrounding
  // whitespace, and headcfgsrc becomes 1 only if a header path remains after that: a path of
  // blanks counts as none.
  ClrFlxAllChoiceInfo();
  imgtype = imgtype_;
  std::string head = support::py::strip(headpath);
  set_headpath(head);
  set_bodypath(support::py::strip(bodypath));
  headcfgsrc = head.empty() ? 0 : 1;
  UpdateID(imgtype_);
  sign_rawhd = sign_rawhd_.value_or("");
}

void ImageInfo::InitInfo(const Request& args, const std::string& imgtype_) {
  InitPaths(args.headpath, args.bodypath, args.sign_rawhd, imgtype_);
}

void ImageInfo::UpdateID(const std::string& t) {
  // The name must go on after the prefix: "flexfile1" matches, plain "flexfile" does not. The
  // alias is looked at only when no name rule matched, and if that fails too, imgid keeps its
  // former value.
  auto longer_prefix = [&](std::string_view prefix) { return t.size() > prefix.size() && t.starts_with(prefix); };
  if (t == "agentboot" || t == "bootloader")
    imgid = OBMIDENTIFIER;
  else if (t == "bootld2")
    imgid = OBSIDENTIFIER;
  else if (t == "system")
    imgid = DKBIDENTIFIER;
  else if (t == "cp_system")
    imgid = CPBIDENTIFIER;
  else if (longer_prefix("flexfile"))
    imgid = FLEXIDENTIFIER;
  else if (longer_prefix("pkgflx"))
    imgid = PKGFLXIDENTIFIER;
  else if (!alias_imgtype.empty() && alias_imgtype.starts_with(alias_apnd_resimg_prefix))
    imgid = FLEXIDENTIFIER;
}

void ImageInfo::SetBindType(const std::string& b) { bindtype = support::py::upper(b); }

int64_t ImageInfo::ChkAgHdForSecVerifyCond() const {
  if (ChkImgTypeAg() == 1) return 1;
  Log().logError("ChkAgHdForSecVerifyCond ChkImgTypeAg  0");
  return 0;
}

// Gives the length of the first part of a body whose burn address is not on a 64 KiB boundary, or
// 0 if it is aligned or either header bit is clear. With burnaddr 0x12000 the offset is 0x2000, so
// a body of 0x30000 bytes gives 0x10000 - 0x2000 = 0xE000. A body shorter than 0x10000 gives its
// whole size.
int64_t ImageInfo::GetImgBodyDldDribLen() const {
  ChkRaiseFlxChocOnNoBind();
  const int64_t block = 0x10000;
  int64_t len = 0, enable = 1;
  auto hd = imghd_raw();
  if (hd->reserved0.byte0_bit1_dribble_dld_en == 0) enable = 0;
  if (hd->reserved0.byte0_bit1_dribble_cur_valid == 0) enable = 0;
  Log().logDebug(fmt("DldDribbleEnable %d", enable));
  int64_t offset = hd->imgbody.burnaddr & 0xFFFF;
  if (offset != 0 && enable == 1) len = hd->imgbody.imagesize < block ? hd->imgbody.imagesize : block - offset;
  Log().logDebug(fmt("DldDribbleLen %d", len));
  return len;
}

void ImageInfo::SetDLDStart() {
  dldstate_ = dldstart;
  dlderrval_ = 0;
}
void ImageInfo::SetDLDSuccess() {
  dldstate_ = dldsuccess;
  dlderrval_ = 0;
}
void ImageInfo::SetDLDFail(int64_t err) {
  dldstate_ = dldfail;
  dlderrval_ = err;
}
void ImageInfo::SetDLDIdle() {
  dldstate_ = dldidle;
  dlderrval_ = 0;
}
// Clears only the sizes and the download state; the loaded bytes, the header and the load flags
// stay as they are.
void ImageInfo::ResetDLD() {
  totalsize_ = 0;
  processize_ = 0;
  size_ = 0;
  dldstate_ = 0;
  dlderrval_ = 0;
}

void ImageInfo::LoadImghd() {
  ChkRaiseFlxChocOnNoBind();
  auto d = data();
  if (!d) throw support::AttributeError("'ImageInfo' object has no attribute 'data'");
  // Decoding goes into a copy that is swapped in at the end, so readers holding the current record
  // do not see it half filled, and an exception while decoding leaves it in force.
  auto hd = std::make_shared<ImageHead>(*imghd_raw());
  Bytes scratch;
  hd->from_bytes(d->view(0, d->size(), scratch));
  set_imghd(std::move(hd));
}

// ---- chip-id choice state

void ImageInfo::ClrFlxAllChoiceInfo() {
  ClrDbgGetAttrForFlxChocCfg();
  flx_choice_info_stat.reset();
  choice_universal_data_size = 0;
  // A new list is made instead of emptying the current one, because InitFlxInfoByChoice shares the
  // list with the record it came from; clearing in place would empty that record too.
  flx_choice_item_list = std::make_shared<FlxChoiceItemList>();
  ClrFlxChoiceBindCid();
}

int64_t ImageInfo::ChkFlxChoiceInfoOn() const {
  // The state has three cases: "choice_on" with a flexfile type gives 1, no value gives 0, and any
  // other stored string throws. "choice_on" on another image type throws as well.
  if (ChkFlxChocInfoOnNoRaise() == 1) {
    std::string head = imgtype.substr(0, 8);
    if (head != "flexfile") {
      std::string msg = fmt("ChkFlxChoiceInfoOn imgtype %s not valid", head);
      Log().logError(msg);
      throw support::RuntimeError(msg);
    }
    return 1;
  }
  if (flx_choice_info_stat) {
    Log().logError("ChkFlxChoiceInfoOn flx_choice_info_stat not valid");
    throw support::RuntimeError("ChkFlxChoiceInfoOn flx_choice_info_stat not valid, unexpected");
  }
  return 0;
}

void ImageInfo::ClrFlxChoiceBindCid() {
  flx_choice_bind_cid_succ = 0;
  flx_choice_binded_chipid.clear();
}

void ImageInfo::SetFlxChoiceBindCid(const std::string& bind_chipid) {
  flx_choice_bind_cid_succ = 1;
  flx_choice_binded_chipid = bind_chipid;
}

void ImageInfo::ChkRaiseFlxChocOnNoBind() const {
  // An image without a choice passes at once. With a choice on, the body path is not known until
  // BindPathFrFlxChoiceByCid has run, so methods that need the body or a final header call this
  // first.
  if (ChkFlxChocInfoOnNoRaise() == 0) return;
  if (ChkFlxChoiceBindCidSuc() == 0) {
    const char* msg = "ChkRaiseFlxChocOnNoBind ChkFlxChoiceBindCidSuc 0";
    Log().logError(msg);
    throw support::RuntimeError(msg);
  }
}

// The same test as ChkRaiseFlxChocOnNoBind, but it only warns, so a debug read of the header does
// not fail.
void ImageInfo::ChkDbgFlxChocOnNoBind() const {
  if (ChkFlxChocInfoOnNoRaise() == 0) return;
  if (ChkFlxChoiceBindCidSuc() == 0)
    Log().logWarn("XXXXXXXXXX ChkDbgFlxChocOnNoBind ChkFlxChoiceBindCidSuc 0,XXXXXXXXXX");
}

void ImageInfo::ClrDbgGetAttrForFlxChocCfg() {
  DbgGetAttrForFlxChocStat.clear();
  flxchoc_allow_getattr_dbg = 0;
}

// ---- loading and sizes

int64_t ImageInfo::GetTotalSize() const {
  // Before a chip id is bound there is no body file to measure, so the size all choices must share
  // stands in for it. Binding rejects a file of any other size, so the body part of the total
  // stays the same afterwards. This branch logs at error level but returns a usable size.
  if (ChkFlxChocInfoOnNoRaise() == 1 && ChkFlxChoiceBindCidSuc() == 0) {
    int64_t total = ImageHead().lenth() + GetFlxChocUniDataSz();
    Log().logError(fmt("GetTotalSize imgtype %s, bodysize GetFlxChocUniDataSz %d", imgtype, GetFlxChocUniDataSz()));
    return total;
  }
  std::string body = bodypath();
  if (!support::path_exists(FsPath(body))) {
    Log().logError(fmt("GetImageSize failed, imgtype %s, src bin body path: %s does not exist", imgtype, body));
    return 0;
  }
  return imghd_raw()->lenth() + static_cast<int64_t>(support::file_size(FsPath(body)));
}

int64_t ImageInfo::LoadImage(const Configuration& args) { return LoadImageOf(args, nullptr); }

// Passing null bytes makes this the same as LoadImage: the file is then read during the load.
int64_t ImageInfo::LoadImageFromBody(const Configuration& args, std::shared_ptr<const Bytes> body) {
  return LoadImageOf(args, std::move(body));
}

// A missing file and a failing read both end as null here, while BodyBytes itself lets a read
// error through as an exception.
std::shared_ptr<const Bytes> ImageInfo::ReadBody() const {
  const std::string native = FsPath(bodypath());
  if (!support::path_exists(native)) return nullptr;
  try {
    return BodyBytes(native);
  } catch (const std::exception&) {
    return nullptr;
  }
}

int64_t ImageInfo::LoadImageOf(const Configuration& args, std::shared_ptr<const Bytes> body_bytes) {
  try {
    ChkRaiseFlxChocOnNoBind();
  } catch (const std::exception&) {
    Log().logError("LoadImage ChkRaiseFlxChocOnNoBind except");
    return tessary::ParameterError;
  }
  std::string body = bodypath();
  // The path is checked even when the caller brings the bytes, so a body file removed in the
  // meantime still ends the load with FileNotExistErr.
  if (!support::path_exists(FsPath(body))) {
    Log().logError(fmt("LoadImage failed, src bin body path: %s does not exist", body));
    return tessary::FileNotExistErr;
  }
  // The header in force is serialized in front of the body, so it has to be made or set before
  // this call. LoadImageFile takes the opposite way and gets the header from a file.
  Bytes head = imghd_raw()->to_bytes();
  if (!body_bytes) body_bytes = BodyBytes(FsPath(body));
  if (!body_bytes) {
    // When the body cannot be opened, the data holds the header alone, and size_ and totalsize_
    // keep their former values.
    set_data(std::make_shared<const support::JoinedBytes>(std::move(head), nullptr));
    return tessary::FileNotExistErr;
  }
  auto loaded = std::make_shared<const support::JoinedBytes>(std::move(head), std::move(body_bytes));
  // The size is read before the pointer is moved into set_data; afterwards it would be null.
  int64_t total = static_cast<int64_t>(loaded->size());
  set_data(std::move(loaded));
  size_ = total;
  totalsize_ = total;
  int64_t ret = VerifyImage(args);
  // The load flag is set only after verification returns 0. The identity of the body file is not
  // recorded here; the caller does that with SetLoadedBodyId, otherwise CheckBody compares with an
  // older one.
  if (ret == 0) SetLoadImgFlag(1);
  return ret;
}

int64_t ImageInfo::LoadImageFile(const Configuration& args) {
  try {
    ChkRaiseFlxChocOnNoBind();
  } catch (const std::exception&) {
    Log().logError("LoadImageFile ChkRaiseFlxChocOnNoBind except");
    return tessary::ParameterError;
  }
  std::string body = bodypath(), head = headpath();
  if (!support::path_exists(FsPath(body))) {
    Log().logError(fmt("LoadImageFile failed, src bin body path: %s does not exist", body));
    return tessary::FileNotExistErr;
  }
  if (!support::path_exists(FsPath(head))) {
    Log().logError(fmt("LoadImageFile failed, head path: %s does not exist", head));
    return tessary::FileNotExistErr;
  }
  Bytes head_bytes;
  // Both files are read before anything is stored, so a failing header or body read leaves the
  // loaded data and sizes as they were.
  int64_t ret = ReadHeaderFile(head, head_bytes);
  if (ret != 0) return ret;
  auto body_bytes = BodyBytes(FsPath(body));
  if (!body_bytes) return tessary::FileNotExistErr;
  auto loaded = std::make_shared<const support::JoinedBytes>(std::move(head_bytes), std::move(body_bytes));
  int64_t total = static_cast<int64_t>(loaded->size());
  set_data(std::move(loaded));
  size_ = total;
  totalsize_ = total;
  // LoadImghd decodes from data(), so it must follow set_data, and it comes before VerifyImage so
  // that the header from the file is in force for the check. Unlike LoadImageOf, this method does
  // not set the load flag itself.
  LoadImghd();
  return VerifyImage(args);
}

int64_t ImageInfo::ReCfgBodyPath(const std::string& p) {
  if (!support::path_exists(FsPath(p))) {
    Log().logError(fmt("ReConfigBodyPapth failed,  body path: %s does not exist", p));
    return tessary::FileNotExistErr;
  }
  // Only the path changes. Bytes already loaded stay until the next load, and a path that does not
  // exist leaves the old one in place.
  set_bodypath(p);
  return 0;
}

// ---- header files and key presence

int64_t ImageInfo::GenHeadBin(const ImageHead& hd) {
  try {
    ChkRaiseFlxChocOnNoBind();
  } catch (const std::exception&) {
    Log().logError("GenHeadBin ChkRaiseFlxChocOnNoBind except");
    return tessary::ParameterError;
  }
  std::string body = bodypath();
  // The header file goes beside the body with the extension replaced: "out/app.bin" gives
  // "out/app_head.bin". The header path is switched to it only after the write succeeds.
  std::string name = support::pypath::splitext(body).first + "_head" + ".bin";
  Log().log(fmt("GenHeadBin bodypath %s", body));
  if (!WriteHeaderFile(name, hd.to_bytes())) return tessary::FileNotExistErr;
  set_headpath(name);
  Log().log(fmt("GenHeadBin %s success", name));
  return 0;
}

int64_t ImageInfo::GenHeadBinSkip(const ImageHead&) {
  Log().log("GenHeadBin skip");
  return 0;
}

namespace {

// Holds references into the Configuration it was built from, so it must not outlive that object;
// here it is used only as a short-lived argument.
struct KeyFiles {
  const std::string& combined;
  const std::string& pub;
  const std::string& priv;
  const char* who;  // "bl" or "sys"
};

// A directory does not count as a key file. An empty path is left to the path check.
bool present(const std::string& p) { return support::path_exists(FsPath(p)) && !support::is_directory(FsPath(p)); }

// The configured (non-empty) key files of one image's signing key.
std::vector<std::string> configured(const args::Configuration& args, const KeyFiles& k) {
  std::vector<std::string> out;
  // The union setting decides which fields count: with 1 only the combined file, otherwise the
  // public and private pair. Fields of the other form are ignored even when filled.
  for (const std::string* f : args.use_key_union == 1 ? std::vector{&k.combined} : std::vector{&k.pub, &k.priv})
    if (!f->empty()) out.push_back(*f);
  return out;
}

KeyFiles bl_keys(const args::Configuration& args) { return {args.keyfilebl, args.pubkeyfilebl, args.privkeyfilebl, "bl"}; }
KeyFiles sys_keys(const args::Configuration& args) { return {args.keyfile, args.pubkeyfile, args.privkeyfile, "sys"}; }

// The shared rule of the two key-presence checks; `pub_decides` is the
// bootloader's variant, where a present public key leaves the answer to the
// private key alone.
int64_t keys_exist(const args::Configuration& args, const KeyFiles& k, bool pub_decides) {
  if (args.use_key_union == 1) {
    if (present(k.combined)) return 1;
    Log().logWarn(fmt(" !!!!!warning %s key file %s does not exist!!!!!", k.who, k.combined));
    return 0;
  }
  if (pub_decides) {
    // With the public file present, a missing private file gives 0 without a warning, as this
    // returns before the messages below.
    if (present(k.pub)) return present(k.priv) ? 1 : 0;
  } else if (present(k.pub) && present(k.priv)) {
    return 1;
  }
  // Warnings are only for paths that were configured and do not exist. An empty path, or one that
  // names a directory, gives 0 silently.
  if (!k.pub.empty() && !support::path_exists(FsPath(k.pub)))
    Log().logWarn(fmt(" !!!!!warning %s public key file %s does not exist!!!!!", k.who, k.pub));
  if (!k.priv.empty() && !support::path_exists(FsPath(k.priv)))
    Log().logWarn(fmt(" !!!!!warning %s private key file %s does not exist!!!!!", k.who, k.priv));
  return 0;
}

}  // namespace

int64_t ImageInfo::IsBlKeyExist(const Configuration& args) const { return keys_exist(args, bl_keys(args), true); }

int64_t ImageInfo::IsSysKeyExist(const Configuration& args) const { return keys_exist(args, sys_keys(args), false); }

std::optional<std::string> SigningKeyFault(const args::Configuration& args, bool bootloader) {
  std::vector<std::string> files = configured(args, bootloader ? bl_keys(args) : sys_keys(args));
  // A signed bootloader header carries the system image's public key too.
  const std::string& sys_pub = args.use_key_union == 1 ? args.keyfile : args.pubkeyfile;
  // Added after the image's own files, so a fault in those is reported first. An unset system key
  // is skipped.
  if (bootloader && !sys_pub.empty()) files.push_back(sys_pub);
  for (const std::string& f : files)
    if (auto why = kerrow::KeyFileFault(f)) return fmt("key file %s %s", f, *why);
  // A key named whole signs the header: its files must hold that key.
  const size_t whole = args.use_key_union == 1 ? 1 : 2;
  // The configured files are counted anew because `files` may also hold the system key. With a
  // pair, content is checked only when both are named: a public file without a private one counts
  // 1, not 2, and gets only the file check above.
  if (configured(args, bootloader ? bl_keys(args) : sys_keys(args)).size() == whole)
    if (auto why = kerrow::SigningKeyContentFault(args, bootloader ? "blkey" : "appkey")) return why;
  if (bootloader && !sys_pub.empty()) return kerrow::PubKeyContentFault(args, sys_pub);
  return std::nullopt;
}

// ---- flexible images chosen by chip id

bool DbgGetAttrHookInstalled() { return g_dbg_hook; }

void DbgGetAttrForFlxChocImg(const ImageInfo& self, std::string_view item) {
  if (item != "imghd") return;
  // The hook is process-wide, so reads of descriptors that never asked for it arrive here too;
  // they are logged as ignored and skip the binding check.
  if (self.ChkDbgGetAttrForFlxChocCfg() == 0) {
    Log().logWarn(fmt("##DbgGetAttrForFlxChocImg: imgtype %s, ", self.imgtype) + std::string(item) +
                  " ignore for non cfg ##");
    return;
  }
  Log().logWarn(fmt("####DbgGetAttrForFlxChocImg: imgtype %s, ", self.imgtype) + std::string(item) + " ####");
  self.ChkDbgFlxChocOnNoBind();
}

void ImageInfo::SetDbgGetAttrForFlxChocCfg() {
  if (flxchoc_allow_getattr_dbg != 1) return;
  // The descriptor marks itself before trying the global flag, so a second one is still traced
  // although the hook was already on.
  if (DbgGetAttrForFlxChocStat != "DbgOn") DbgGetAttrForFlxChocStat = "DbgOn";
  bool expected = false;
  // The exchange succeeds for a single caller even when several lines get here together, so the
  // "valid once" message is logged one time.
  if (!g_dbg_hook.compare_exchange_strong(expected, true)) {
    Log().logWarn("SetDbgGetAttrForFlxChocCfg previously, just skip");
    return;
  }
  Log().log("############## SetDbgGetAttrForFlxChocCfg valid once ##############");
}

void ImageInfo::InitFlxInfoByChoice(const ChoiceFlxFileInfo& rec) {
  // Clearing before the checks means that a rejected record leaves the descriptor with no choice
  // at all, not with the previous one.
  ClrFlxAllChoiceInfo();
  std::string head = rec.imgtype.substr(0, 8);
  if (head != "flexfile") throw support::RuntimeError(fmt("tFlxChoiceInfo.imgtype %s not valid", head));
  if (rec.choose_path_by_chipid == 0)
    throw support::RuntimeError(fmt("tFlxChoiceInfo.choose_path_by_chipid %d not valid", rec.choose_path_by_chipid));
  // InitPaths clears the choice state again, so the choice fields have to be assigned below it.
  // Both paths start empty; the body path is filled when a chip id is bound.
  InitPaths("", "", std::nullopt, rec.imgtype);
  SetBindType(rec.bindtype);
  SetBurnAddr(rec.burnaddr);
  SetOptStorTypeStr(rec.opt_storage_type_str);
  choice_universal_data_size = rec.choice_universal_data_size;
  // The list is shared with the record here; a DeepCopy of the descriptor gets its own.
  flx_choice_item_list = rec.flx_choice_item_list;
  flxchoc_allow_getattr_dbg = rec.flxchoc_allow_getattr_dbg;
  SetDbgGetAttrForFlxChocCfg();
  // Turned on last, when the size and the list are in place. From now on ChkRaiseFlxChocOnNoBind
  // throws until a chip id is bound.
  SetFlxChoiceInfoStatOn();
}

// Looks up the chip id, checks the chosen file and only then writes anything, so each error return
// leaves the former body path and binding untouched.
int64_t ImageInfo::BindPathFrFlxChoiceByCid(const std::string& chipid_hex_str) {
  if (imgid != FLEXIDENTIFIER) {
    Log().logError(fmt("BindPathFrFlxChoiceByCid imgid %d not valid", imgid));
    return tessary::ParameterError;
  }
  try {
    ChkFlxChoiceInfoOn();
  } catch (const std::exception&) {
    Log().logError(fmt("BindPathFrFlxChoiceByCid imgtype(%s), ChkFlxChoiceInfoOn except", imgtype));
    return tessary::ParameterError;
  }
  const std::string* path = nullptr;
  for (const auto& item : *flx_choice_item_list) {
    // The match is exact, including letter case, and the first entry wins if an id is listed
    // twice.
    if (item.first == chipid_hex_str) {
      path = &item.second;
      break;
    }
  }
  if (!path) {
    Log().logError(fmt("BindPathFrFlxChoiceByCid chipid %s not match", chipid_hex_str));
    return tessary::UnknownImageError;
  }
  std::string choice = *path;
  if (!support::path_exists(FsPath(choice))) {
    Log().logError(fmt("BindPathFrFlxChoiceByCid chipid %s choice path %s not exist", chipid_hex_str, choice));
    return tessary::FileNotExistErr;
  }
  int64_t sz = static_cast<int64_t>(support::file_size(FsPath(choice)));
  // Sizes may already have been reported from choice_universal_data_size through GetTotalSize, so
  // a file that differs by even one byte is refused.
  if (sz != choice_universal_data_size) {
    Log().logError(fmt("BindPathFrFlxChoiceByCid choice path %s", choice));
    Log().logError(fmt("BindPathFrFlxChoiceByCid choice_size %d, not equal to choice_universal_data_size %d", sz,
                       choice_universal_data_size));
    return tessary::FileCheckErr;
  }
  // The path is stored before the binding is marked as done, because the mark is what lets the
  // load methods go on and read that path.
  set_bodypath(choice);
  SetFlxChoiceBindCid(chipid_hex_str);
  return 0;
}

}  // namespace image
