// Secure-download control: the bootloader header's public key and the digest
// and signature checks of the agent, bootloader, AP+CP and secure
// package-flex images. Each image is prepared once into a snapshot under
// the image lock; digests and signatures are checked on the snapshot after
// it is released.
#include <sys/stat.h>

#include <algorithm>

#include "common/tessary.h"
#include "flash/secure/secure_gate.h"
#include "flash/lines/line_log.h"
#include "flash/handoff/published_lists.h"
#include "image/image_io.h"
#include "image/image_util.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;
using image::ImageInfo;

namespace {

HeadKind kind_of(bool agent) { return agent ? HeadKind::Agent : HeadKind::Image; }

// The slot of the main list that holds each kind the checks judge: the
// slots the burns and the agent download send, whatever type name a
// descriptor carries now.
struct JudgedSlot {
  const char* kind;
  int64_t slot;
};
constexpr JudgedSlot kJudgedSlots[] = {
    {"agentboot", imgidx_ag}, {"bootloader", imgidx_bl}, {"system", imgidx_sys}, {"cp_system", imgidx_cp_sys}};

// The descriptor of a kind, or null after an error line.
ImageInfoPtr Lookup(SecureGate& op, const std::string& kind) {
  for (const JudgedSlot& s : kJudgedSlots) {
    if (kind != s.kind) continue;
    ImageInfoPtr info = ImgAtIdx(*op.Set().lists, s.slot);
    if (!info) op.ch()->logError(fmt("secure control: no %s image in slot %d of the image list", kind, s.slot));
    return info;
  }
  op.ch()->logError(fmt("secure control: %s is no kind the checks judge", kind));
  return nullptr;
}

}  // namespace

bool SecureGate::Judges(const CommandSet& set, const args::Configuration& args, const image::ImageInfo& info) {
  // the agent runs from memory: no plan burns it
  for (const JudgedSlot& s : kJudgedSlots)
    if (s.slot != imgidx_ag && ImgAtIdx(*set.lists, s.slot).get() == &info) return true;
  if (args.secure_pubkey_policy != 1) return false;
  const ImageLabel* label = LabelOf(*set.lists, info);
  return label && label->list == ImageLabel::List::Pkgflx && label->bindtype.starts_with(kSecPkgflxPrefix);
}

// One snapshot per descriptor and run: every check of the run reads the
// same bytes. A new one is installed only when the run verifies.
std::pair<int64_t, SnapshotPtr> SecureGate::Judged(const Configuration& args, const ImageInfoPtr& info, bool agent,
                                                   bool agent_id_only) {
  // An agent header has no burn address. The host's record keeps the
  // values of the last image judged, read before or not (the line's runtime
  // answers them); no step reads them back.
  const HeadInputs head = agent_id_only ? HeadInputs{image::OBMIDENTIFIER, std::nullopt} : HeadOf(*info);
  RecordKept& kept = line_.Runtime().kept;
  if (agent_id_only)
    kept.imgid = head.imgid;
  else
    kept.Image(head);
  if (const auto it = read_.find(info.get()); it != read_.end()) return {0, it->second.snap};
  auto [ret, snap] = PrepareSnapshot(line_, args, info, kind_of(agent), head);
  if (ret != 0) return {ret, nullptr};
  read_[info.get()] = {info, snap};
  return {0, snap};
}

// A check of `snap` answered `ret`: a refusal is kept for its bytes and the
// chip the run caught.
int64_t SecureGate::Judge(const Snapshot& snap, int64_t ret) {
  if (ret != 0) RefuseBytes(snap.Digest(), JudgedChip(), ret);
  return ret;
}

// ---- the bootloader header's key

std::pair<int64_t, Bytes> SecureGate::SecCltGetPubKFrBLImg(const Configuration& args, int64_t is224) {
  ImageInfoPtr bl = Lookup(*this, "bootloader");
  if (!bl) return {tessary::ParameterError, {}};
  const auto [ret, snap] = Judged(args, bl, false, false);
  if (ret != 0) return {ret, {}};
  const Bytes field = snap->Image().GetPubkExtHd();
  const auto key = is224 == 1 ? image::slice(field, 8, 64) : image::slice(field, 8, 41);
  return {0, Bytes(key.begin(), key.end())};
}

Bytes SecureGate::SecCtlAssPubKeyStubTest() {
  const std::string path = image::FsPath(".\\boot_test_uni_key_pair_test2.pem");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) support::throw_os_error(errno, path);
  if (!S_ISREG(st.st_mode)) support::throw_os_error(EISDIR, path);
  const Bytes key = support::read_file(path, 64);
  ModLog(TopModName)->log(fmt("SecCtlAssPubKeyStubTest pubkey %s, %s", image::getint_hex(image::slice(key, 0, 32)),
                    image::getint_hex(image::slice(key, 32, 64))));
  return key;
}

// ---- digest and signature checks of one image kind

int64_t SecureGate::SecCtlVerifyAgImgHash(const Configuration& args, int64_t is224) {
  ImageInfoPtr found = Lookup(*this, "agentboot");
  if (!found) return tessary::ParameterError;
  auto [ret, snap] = Judged(args, found, true, true);
  if (ret != 0) return ret;
  const ImageInfo& ag = snap->Image();
  ret = ag.VerifyAgHdHashExtHd(args, is224);
  if (ret == 0) ret = ag.VerifyImgBodyHashExtHd(args, is224);
  if (Judge(*snap, ret) != 0) return ret;
  ch()->log(fmt("SecCtlVerifyAgImgHash verify success, imgtype %s", ag.imgtype));
  return 0;
}

int64_t SecureGate::SecCtlVerifyImgSign(const Configuration& args, const std::string& imgtype, bool agent, int64_t is224,
                                            std::span<const uint8_t> pubkey_bytes, const char* success_text) {
  ImageInfoPtr found = Lookup(*this, imgtype);
  if (!found) return tessary::ParameterError;
  auto [ret, snap] = Judged(args, found, agent, false);
  if (ret != 0) return ret;
  ret = snap->Image().VerifyImgSignExtHdEPubk(args, is224, pubkey_bytes);
  if (Judge(*snap, ret) != 0) return ret;
  std::string text = success_text;
  ch()->log(text.find("%s") != std::string::npos ? fmt(text, snap->Image().imgtype) : text);
  return 0;
}

int64_t SecureGate::SecCtlVerifyAgImgSign(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) {
  return SecCtlVerifyImgSign(args, "agentboot", true, is224, pubkey_bytes, "SecCtlVerifyAgImgSign success, imgtype %s");
}

int64_t SecureGate::SecCtlVerifyBLImgHash(const Configuration& args, int64_t is224) {
  ImageInfoPtr found = Lookup(*this, "bootloader");
  if (!found) return tessary::ParameterError;
  auto [ret, snap] = Judged(args, found, false, false);
  if (ret != 0) return ret;
  const ImageInfo& bl = snap->Image();
  ret = bl.VerifyImgHdHashExtHd(args, is224);
  if (ret == 0) ret = bl.VerifyImgBodyHashExtHd(args, is224);
  if (Judge(*snap, ret) != 0) return ret;
  ch()->log(fmt("SecCtlVerifyBLImgHash verify success, imgtype %s", bl.imgtype));
  return 0;
}

int64_t SecureGate::SecCtlVerifyBLImgSign(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) {
  return SecCtlVerifyImgSign(args, "bootloader", false, is224, pubkey_bytes, "SecCtlVerifyBLImgSign success, imgtype %s");
}

// The AP header carries one body digest over the AP body followed by the CP
// body; the CP image's own header is not checked.
int64_t SecureGate::SecCtlVerifyAPCPImgHash(const Configuration& args, int64_t is224) {
  ch()->log("SecCtlVerifyAPCPImgHash start");
  ImageInfoPtr sys_found = Lookup(*this, "system");
  ImageInfoPtr cp_found = Lookup(*this, "cp_system");
  if (!sys_found || !cp_found) return tessary::ParameterError;
  auto [ret, sys] = Judged(args, sys_found, false, false);
  if (ret != 0) return ret;
  if (cp_found->bodypath().empty()) {
    // the configuration's stand-in for a CP image it lacks: no body to join
    ch()->logError(
        "SecCtlVerifyAPCPImgHash: no CP image is configured ([cp_system] cp_syspath); the system image's digest "
        "covers the AP body followed by the CP body, so a secure burn needs both");
    return tessary::FileNotExistErr;
  }
  const auto [cp_prep, cp] = Judged(args, cp_found, false, false);
  if (cp_prep != 0) return cp_prep;
  ret = sys->Image().VerifyImgHdHashExtHd(args, is224);
  if (Judge(*sys, ret) != 0) return ret;
  auto [cp_ret, cp_body] = cp->Image().GetImgBodyDataRetPair();
  if (Judge(*cp, cp_ret) != 0) return cp_ret;
  // one digest over both bodies: neither is accepted alone
  ret = sys->Image().VerifyImgBodyJoinHashExtHd(args, is224, cp_body);
  if (ret != 0) {
    Judge(*sys, ret);
    Judge(*cp, ret);
    return ret;
  }
  ch()->log("SecCtlVerifyAPCPImgHash success");
  return 0;
}

int64_t SecureGate::SecCtlVerifyAPCPImgSign(const Configuration& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) {
  return SecCtlVerifyImgSign(args, "system", false, is224, pubkey_bytes, "SecCtlVerifyAPCPImgSign success");
}

// ---- secure package-flex images

// A descriptor the caller holds for the call.
int64_t SecureGate::SecCtlVerifyOnePkgflxImg(const Configuration& args, int64_t is224, ImageInfo& pkgflx_imginfo,
                                                 std::span<const uint8_t> pubkey_bytes) {
  return VerifyOnePkgflx(args, is224, ImageInfoPtr(ImageInfoPtr(), &pkgflx_imginfo), pubkey_bytes);
}

int64_t SecureGate::VerifyOnePkgflx(const Configuration& args, int64_t is224, const ImageInfoPtr& pkgflx_imginfo,
                                    std::span<const uint8_t> pubkey_bytes) {
  auto [ret, snap] = Judged(args, pkgflx_imginfo, false, false);
  if (ret != 0) return ret;
  ret = snap->Image().VerifyPflxImgHdBodyMergeTp(args, is224, pubkey_bytes);
  if (Judge(*snap, ret) != 0) return ret;
  ch()->log(fmt("SecCtlVerifyOnePkgflxImg verify success, imgtype %s", pkgflx_imginfo->imgtype));
  return 0;
}

int64_t SecureGate::SecCtlVerifyPkgflxSecImg(const Configuration& args, int64_t is224,
                                             const std::string& cur_pkgflxsec_bindtp_prefix,
                                             std::span<const uint8_t> pubkey_bytes) {
  auto mod = ModLog(TopModName);
  int64_t ret = 0;
  mod->logError(fmt("SecCtlVerifyPkgflxSecImg  prefix %s start ", cur_pkgflxsec_bindtp_prefix));
  // The command's set: a load meanwhile changes nothing of this walk.
  const auto lists = Set().lists;
  for (size_t idx = 0; idx < lists->pkgflximglist.size(); ++idx) {
    const ImageInfoPtr info = lists->pkgflximglist[idx];
    // by the bind type the set was loaded with, whatever the field says now
    const ImageLabel* label = info ? LabelOf(*lists, *info) : nullptr;
    if (!label || !label->bindtype.starts_with(cur_pkgflxsec_bindtp_prefix)) continue;
    mod->logError(fmt("SecCtlVerifyPkgflxSecImg idx 0x%x start ", idx));
    ret = VerifyOnePkgflx(args, is224, info, pubkey_bytes);
    if (ret != 0) {
      mod->logError(fmt("SecCtlVerifyPkgflxSecImg idx 0x%x fail, ret 0x%x ", idx, ret));
      break;
    }
    mod->log(fmt("SecCtlVerifyPkgflxSecImg idx 0x%x finish ", idx));
  }
  mod->log(fmt("SecCtlVerifyPkgflxSecImg ret  0x%x ", ret));
  return ret;
}

}  // namespace torvane
