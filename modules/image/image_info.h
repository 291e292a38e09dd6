#pragma once
// ImageInfo: one firmware image of a run. All production lines share the
// descriptors of the image lists, so what a line may change while others read
// (the header record, the loaded bytes, the two paths, sizes, flags and the
// download state) sits behind accessors: a new header or new loaded bytes are
// built aside and swapped in whole, never changed in place.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/tessary.h"
#include "args/args.h"
#include "image/body_store.h"
#include "image/choice_flx.h"
#include "image/image_head.h"
#include "keys/keyfile.h"
#include "support/process_lock.h"
#include "support/joined_bytes.h"
#include "support/lifecycle.h"
#include "support/member_list.h"

namespace image {

class Snapshot;

// What a header made for an image is made from, beside the settings: the
// identifier it goes under and its burn address (none: the configured one).
struct HeadInputs {
  int64_t imgid = 0;
  std::optional<int64_t> burnaddr;
};

// The key files a header made for `head` is signed with or carries, as they
// are now (none for an image no key signs).
kerrow::KeyFileContents HeaderKeyContents(const args::Configuration& args, const HeadInputs& head);

class ImageInfo {
 public:
  using Args = args::Args;
  using Configuration = args::Configuration;
  using Request = args::Request;

  // Download states, as the constants module gives them.
  static constexpr int64_t dldidle = tessary::gdldidle;
  static constexpr int64_t dldstart = tessary::gdldstart;
  static constexpr int64_t dldsuccess = tessary::gdldsuccess;
  static constexpr int64_t dldfail = tessary::gdldfail;
  static constexpr int64_t dldskip = tessary::gdldskip;

  ImageInfo();
  // A deep copy: own header record, own choice list (a line binds a chip id
  // on such a copy); the loaded bytes and the body store are shared.
  ImageInfo(const ImageInfo& other);
  ImageInfo& operator=(const ImageInfo&) = delete;
  std::shared_ptr<ImageInfo> DeepCopy() const { return std::make_shared<ImageInfo>(*this); }

  // ---- fields set while the image lists are built, read by every line
  int64_t imgid = 0;
  std::string sign_rawhd;
  int64_t headcfgsrc = 0;
  std::string imgtype = "Normal";
  std::string alias_imgtype;
  std::string bindtype;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  int64_t bl2_headaddr_check_flag = 0;

  // ---- chip-id choice state
  std::string DbgGetAttrForFlxChocStat;
  int64_t flxchoc_allow_getattr_dbg = 0;
  std::optional<std::string> flx_choice_info_stat;
  int64_t choice_universal_data_size = 0;
  std::shared_ptr<FlxChoiceItemList> flx_choice_item_list = std::make_shared<FlxChoiceItemList>();
  int64_t flx_choice_bind_cid_succ = 0;
  std::string flx_choice_binded_chipid;

  // ---- shared state behind accessors
  // The header record in force (never null). Reading it passes the debug
  // hook once that is installed; imghd_raw() does not.
  std::shared_ptr<ImageHead> imghd() const;
  std::shared_ptr<ImageHead> imghd_raw() const;
  void set_imghd(std::shared_ptr<ImageHead> hd);
  // Header bytes followed by body bytes after a load; null before the first.
  // The body part is the bytes its file gave, shared with every descriptor
  // and copy that read the same file unchanged.
  std::shared_ptr<const support::JoinedBytes> data() const;
  void set_data(std::shared_ptr<const support::JoinedBytes> d);
  // Body files are read through `store` from now on (the store of the set
  // this descriptor belongs to); a descriptor that has one keeps it.
  void ShareBodiesIn(const std::shared_ptr<BodyStore>& store);
  std::string bodypath() const;
  void set_bodypath(std::string p);
  std::string headpath() const;
  void set_headpath(std::string p);

  int64_t totalsize() const { return totalsize_; }
  void set_totalsize(int64_t v) { totalsize_ = v; }
  int64_t processize() const { return processize_; }
  void set_processize(int64_t v) { processize_ = v; }
  int64_t size() const { return size_; }
  void set_size(int64_t v) { size_ = v; }
  int64_t dldstate() const { return dldstate_; }
  int64_t dlderrval() const { return dlderrval_; }
  void set_dlderrval(int64_t v) { dlderrval_ = v; }

  // ---- descriptor
  // From the paths of the host's request, or from paths given.
  void InitInfo(const Request& args, const std::string& imgtype);
  void InitPaths(const std::string& headpath, const std::string& bodypath, const std::optional<std::string>& sign_rawhd,
                 const std::string& imgtype);
  void UpdateID(const std::string& imgtype);
  void SetAliasApndResImgType(const std::string& imgtype) { alias_imgtype = alias_apnd_resimg_prefix + imgtype; }
  void SetOptStorTypeStr(std::string s) { opt_storage_type_str = std::move(s); }
  const std::string& GetOptStorTypeStr() const { return opt_storage_type_str; }
  int64_t IsOptStorTypeForCP() const { return opt_storage_type_str == "cp_flash" ? 1 : 0; }
  int64_t IsOptStorTypeForAP() const { return opt_storage_type_str == "ap_flash" || opt_storage_type_str.empty() ? 1 : 0; }
  void SetBindType(const std::string& bindtype);
  void SetBurnAddr(int64_t addr) { burnaddr = addr; }
  void SetBl2HdAddrChkFlag(int64_t flag) { bl2_headaddr_check_flag = flag; }
  int64_t ChkImgTypeAg() const { return imgtype == "agentboot" ? 1 : 0; }
  int64_t GetImgHdCfgSrc() const { return headcfgsrc; }
  Bytes GetAgImgBodyHash() const { return imghd_raw()->imgbody.hashv; }
  Bytes GetImgBodyHash() const { return imghd_raw()->imgbody.hashv; }
  Bytes GetEcdsaSign() const { return imghd_raw()->GetEcdsaSign(); }
  Bytes GetPubkExtHd() const { return imghd_raw()->imgbody.GetPubkey(); }
  int64_t ChkAgHdForSecVerifyCond() const;
  int64_t GetImgBodyDldDribLen() const;
  void SetDLDState(int64_t stat) { dldstate_ = stat; }
  void SetDLDStart();
  void SetDLDSuccess();
  void SetDLDFail(int64_t err);
  void SetDLDIdle();
  void SetDLDSkip() { dldstate_ = dldskip; }
  void ResetDLD();
  static Bytes ShaBytesOverWrite(Bytes sha_bytes, int64_t is224) { return WidenSha(std::move(sha_bytes), is224, "imgbd"); }
  // Decodes the header from the front of the loaded bytes.
  void LoadImghd();

  // ---- chip-id choice state
  void ClrFlxAllChoiceInfo();
  void ClrFlxChoiceInfoStat() { flx_choice_info_stat.reset(); }
  void SetFlxChoiceInfoStatOn() { flx_choice_info_stat = "choice_on"; }
  int64_t ChkFlxChocInfoOnNoRaise() const { return flx_choice_info_stat == "choice_on" ? 1 : 0; }
  // 1 when the choice is on, 0 when off; RuntimeError when inconsistent.
  int64_t ChkFlxChoiceInfoOn() const;
  void ClrFlxChoiceBindCid();
  void SetFlxChoiceBindCid(const std::string& bind_chipid);
  int64_t ChkFlxChoiceBindCidSuc() const { return flx_choice_bind_cid_succ; }
  // RuntimeError when the choice is on and no chip id is bound.
  void ChkRaiseFlxChocOnNoBind() const;
  void ChkDbgFlxChocOnNoBind() const;
  void ClrDbgGetAttrForFlxChocCfg();
  int64_t ChkDbgGetAttrForFlxChocCfg() const { return DbgGetAttrForFlxChocStat == "DbgOn" ? 1 : 0; }
  int64_t GetFlxChocUniDataSz() const { return choice_universal_data_size; }

  // ---- the accepted snapshot
  // `snap` accepted by a check or a send: the descriptor holds it. While it
  // is held, the loaded bytes, the body file they came from and both flags
  // are read from it; setting any of them here leaves it for the
  // descriptor's own. The header stays the descriptor's own copy, made from
  // the snapshot's at install, so a caller may change it in place. A copy
  // holds none.
  void Install(std::shared_ptr<const Snapshot> snap);
  // The header file the accepted bytes were read with, while they are held
  // or since they were left (a copy takes the original's; none before any
  // was accepted).
  std::optional<support::FileIdentity> AcceptedHeadId() const;
  // The key files the accepted header was made from, the same way (none
  // when it was not made by a preparation).
  std::optional<kerrow::KeyFileContents> AcceptedKeys() const;

  // ---- loading and sizes
  void SetLoadImgFlag(int64_t v);
  int64_t GetLoadImgFlag() const;
  void SetGenImgHdFlag(int64_t v);
  int64_t GetGenImgHdFlag() const;
  // The identity of the body file the loaded bytes were read from.
  support::FileIdentity LoadedBodyId() const;
  void SetLoadedBodyId(const support::FileIdentity& id);
  // The body file's identity now, and whether bytes loaded before are of
  // another version of it (a file replaced since: read and prepare again).
  struct BodyNow {
    support::FileIdentity id;
    bool stale = false;
  };
  BodyNow CheckBody() const;
  int64_t GetTotalSize() const;
  int64_t LoadImage(const Configuration& args);
  // The body file's bytes as one read gives them; null when it cannot be read.
  std::shared_ptr<const Bytes> ReadBody() const;
  // GenImghd and LoadImage over body bytes read once, so that a header made
  // and the body loaded are of one version of the file.
  int64_t GenImghdFromBody(const Configuration& args, const HeadInputs& head, const Bytes& body) {
    return GenImghdOf(args, head, &body);
  }
  int64_t LoadImageFromBody(const Configuration& args, std::shared_ptr<const Bytes> body);
  int64_t LoadImageFile(const Configuration& args);
  int64_t ReCfgBodyPath(const std::string& bodypath);

  // ---- header files and key presence
  int64_t GenHeadBin(const ImageHead& imghd);
  int64_t GenHeadBinSkip(const ImageHead& imghd);
  int64_t IsBlKeyExist(const Configuration& args) const;
  int64_t IsSysKeyExist(const Configuration& args) const;

  // ---- header generation
  // Each is made from `head` and the settings of `args`; the forms without
  // `head` take it from the host's request (its `imgid` and `burnaddr`).
  static HeadInputs HeadOfRequest(const Request& args) { return {args.imgid, args.burnaddr}; }
  int64_t GenImgHdBuf(const Args& args) { return GenImgHdBufFor(args, HeadOfRequest(args)); }
  int64_t GenImgHdBufFor(const Configuration& args, const HeadInputs& head);
  int64_t GenImgHdBufFRSign(const Args& args) { return GenImgHdBufFRSignFor(args, HeadOfRequest(args)); }
  int64_t GenImgHdBufFRSignFor(const Configuration& args, const HeadInputs& head);
  int64_t GenAgImghd(const Args& args) { return GenAgImghdFor(args, HeadOfRequest(args)); }
  int64_t GenAgImgHdBuf(const Args& args) { return GenAgImghdFor(args, HeadOfRequest(args)); }
  int64_t GenAgImghdFor(const Configuration& args, const HeadInputs& head);
  int64_t GenExtAgHdFileStub();
  int64_t GenImghd(const Args& args) { return GenImghdOf(args, HeadOfRequest(args), nullptr); }
  int64_t GenImghdFor(const Configuration& args, const HeadInputs& head) { return GenImghdOf(args, head, nullptr); }
  int64_t GenImghdForce(const Args& args) { return GenImghdForceFor(args, HeadOfRequest(args)); }
  int64_t GenImghdForceFor(const Configuration& args, const HeadInputs& head);

  // ---- verification
  int64_t VerifyImage(const Configuration& args) const;
  int64_t VerifyAgHdHashExtHd(const Configuration& args, int64_t is224) const;
  int64_t VerifyImgHdHashExtHd(const Configuration& args, int64_t is224) const;
  int64_t VerifyImgBodyHashExtHd(const Configuration& args, int64_t is224) const;
  // (0, body bytes) of a loaded image, else (FileCheckErr, empty).
  std::pair<int64_t, Bytes> GetImgBodyDataRetPair() const;
  int64_t VerifyImgBodyJoinHashExtHd(const Configuration& args, int64_t is224, std::span<const uint8_t> additional_join_data) const;
  int64_t VerifyImgSignExtHdEPubk(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) const;
  int64_t VerifySignUseExtPubkProc(int64_t is224, std::span<const uint8_t> pubkey_bytes) const;
  static Bytes ExtHdAssPubKeyStubTest();
  int64_t VerifyPflxImgHdBodyMergeTp(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) const;

  // ---- flexible images chosen by chip id
  void SetDbgGetAttrForFlxChocCfg();
  // RuntimeError for a record that is no flexible image or has no choice.
  void InitFlxInfoByChoice(const ChoiceFlxFileInfo& tFlxChoiceInfo);
  int64_t BindPathFrFlxChoiceByCid(const std::string& chipid_hex_str);

 private:
  // `body`: the bytes read once, or null to read the file here.
  int64_t GenImgHdBufOf(const Configuration& args, const HeadInputs& head, const Bytes* body);
  int64_t GenImghdOf(const Configuration& args, const HeadInputs& head, const Bytes* body);
  int64_t LoadImageOf(const Configuration& args, std::shared_ptr<const Bytes> body);
  // The body file's bytes, through the store when there is one; null when
  // it cannot be opened as a file; a failing read throws OSError.
  std::shared_ptr<const Bytes> BodyBytes(const std::string& native_path) const;
  int64_t VerifyHdHash(const Configuration& args, int64_t is224, bool agent_form) const;
  // The loaded body (the bytes behind the header), empty when not loaded;
  // in place, or copied into `scratch`.
  std::span<const uint8_t> BodyOf(const support::JoinedBytes& data, const ImageHead& hd, Bytes& scratch) const;

  // The held snapshot's values become the descriptor's own (under mutex_).
  void LeaveSnapshot();
  void SetFlag(int64_t& flag, int64_t v);
  int64_t Flag(const int64_t& flag) const;

  mutable support::ProcessMutex mutex_;
  std::shared_ptr<const Snapshot> installed_;
  std::optional<support::FileIdentity> left_head_id_;
  std::optional<kerrow::KeyFileContents> left_keys_;
  std::shared_ptr<ImageHead> imghd_ = std::make_shared<ImageHead>();
  std::shared_ptr<const support::JoinedBytes> data_;
  std::shared_ptr<BodyStore> store_;
  std::string bodypath_;
  std::string headpath_;
  support::FileIdentity loaded_body_id_;
  std::atomic<int64_t> totalsize_{0};
  std::atomic<int64_t> processize_{0};
  std::atomic<int64_t> size_{0};
  std::atomic<int64_t> dldstate_{0};
  std::atomic<int64_t> dlderrval_{0};
  int64_t loadimgflag_ = 0;
  int64_t genimghdflag_ = 0;
  friend constexpr auto RecordMembers(const ImageInfo*);
};

// The host sees the descriptor's latest version: each field it reads and
// sets, the header and the choice list as its own copies, the state behind
// accessors through the accessors (the binding's). The rest is the
// descriptor's own.
constexpr auto RecordMembers(const ImageInfo*) {
  using C = ImageInfo;
  using support::bound_apart, support::unbound;
  return support::Members{RECORD_MEMBER(C, imgid),
                          RECORD_MEMBER(C, sign_rawhd),
                          RECORD_MEMBER(C, headcfgsrc),
                          RECORD_MEMBER(C, imgtype),
                          RECORD_MEMBER(C, alias_imgtype),
                          RECORD_MEMBER(C, bindtype),
                          RECORD_MEMBER(C, burnaddr),
                          RECORD_MEMBER(C, opt_storage_type_str),
                          RECORD_MEMBER(C, bl2_headaddr_check_flag),
                          RECORD_MEMBER(C, DbgGetAttrForFlxChocStat),
                          RECORD_MEMBER(C, flxchoc_allow_getattr_dbg),
                          RECORD_MEMBER(C, flx_choice_info_stat),
                          RECORD_MEMBER(C, choice_universal_data_size),
                          RECORD_MEMBER(C, flx_choice_item_list, bound_apart),
                          RECORD_MEMBER(C, flx_choice_bind_cid_succ),
                          RECORD_MEMBER(C, flx_choice_binded_chipid),
                          RECORD_MEMBER(C, mutex_, unbound),
                          RECORD_MEMBER(C, installed_, unbound),
                          RECORD_MEMBER(C, left_head_id_, unbound),
                          RECORD_MEMBER(C, left_keys_, unbound),
                          RECORD_MEMBER(C, imghd_, bound_apart),
                          RECORD_MEMBER(C, data_, bound_apart),
                          RECORD_MEMBER(C, store_, unbound),
                          RECORD_MEMBER(C, bodypath_, bound_apart),
                          RECORD_MEMBER(C, headpath_, bound_apart),
                          RECORD_MEMBER(C, loaded_body_id_, unbound),
                          RECORD_MEMBER(C, totalsize_, bound_apart),
                          RECORD_MEMBER(C, processize_, bound_apart),
                          RECORD_MEMBER(C, size_, bound_apart),
                          RECORD_MEMBER(C, dldstate_, bound_apart),
                          RECORD_MEMBER(C, dlderrval_, bound_apart),
                          RECORD_MEMBER(C, loadimgflag_, bound_apart),
                          RECORD_MEMBER(C, genimghdflag_, bound_apart)};
}
static_assert(support::ListsEveryMember<ImageInfo>());

// One preparation of an image: a copy of its descriptor with the header and
// the bytes to send, and the files they came from. Never changed.
class Snapshot {
 public:
  Snapshot(std::shared_ptr<ImageInfo> image, support::FileIdentity body_id, support::FileIdentity head_id,
           std::optional<kerrow::KeyFileContents> keys = std::nullopt)
      : image_(std::move(image)), body_id_(body_id), head_id_(head_id), keys_(std::move(keys)) {}
  // The header and the bytes to send (header, then body).
  const ImageInfo& Image() const { return *image_; }
  // The same, for a download view; nothing changes it.
  const std::shared_ptr<ImageInfo>& ImagePtr() const { return image_; }
  // The body file the bytes came from.
  const support::FileIdentity& BodyId() const { return body_id_; }
  // The header file read with it (none when the header is made).
  const support::FileIdentity& HeadId() const { return head_id_; }
  // The key files its header was made from (none when it was not made here).
  const std::optional<kerrow::KeyFileContents>& Keys() const { return keys_; }
  // SHA-256 of the bytes to send, made once at its first use.
  const Bytes& Digest() const;

 private:
  const std::shared_ptr<ImageInfo> image_;
  const support::FileIdentity body_id_;
  const support::FileIdentity head_id_;
  const std::optional<kerrow::KeyFileContents> keys_;
  mutable support::ProcessMutex digest_mutex_;
  mutable Bytes digest_;
};
using SnapshotPtr = std::shared_ptr<const Snapshot>;

// "key file <path> <why>" for the first configured file of the bootloader's
// (or the system image's) signing key that cannot serve as a key file, or
// nothing when every configured file can. No file configured is no fault.
std::optional<std::string> SigningKeyFault(const args::Configuration& args, bool bootloader);

// The debug hook for reads of a descriptor's members: logs reads of "imghd"
// once some descriptor has installed it (SetDbgGetAttrForFlxChocCfg).
void DbgGetAttrForFlxChocImg(const ImageInfo& self, std::string_view item);
bool DbgGetAttrHookInstalled();

}  // namespace image
