// Secure-download control: the bootloader header's public key and the digest
// and signature checks of the agent, bootloader, AP+CP and secure
// package-flex images. Images are prepared (header made, body loaded) and
// copied under the image lock; digests and signatures are checked on the
// copies after it is released.
#include <sys/stat.h>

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

enum class HeadGen { Image, Agent };

// Steps 3 to 5 of the preparation, with the lock held by the caller.
int64_t PrepareLocked(Args& args, ImageInfo& info, HeadGen gen, bool agent_id_only) {
  if (agent_id_only) {
    args.imgid = image::OBMIDENTIFIER;
  } else {
    args.imgid = info.imgid;
    args.burnaddr = info.burnaddr;
  }
  // As the burn prepares: a body file replaced since its bytes were loaded
  // is prepared again, and the bytes are marked with the file they came from.
  const auto [body_id, stale] = info.CheckBody();
  if (info.GetGenImgHdFlag() == 0 || stale) {
    const int64_t ret = gen == HeadGen::Agent ? info.GenAgImghd(args) : info.GenImghd(args);
    if (ret != 0) return ret;
  }
  if (info.GetLoadImgFlag() == 0 || stale) {
    if (const int64_t ret = info.LoadImage(args)) return ret;
    info.SetLoadedBodyId(body_id);
  }
  return 0;
}

// Prepared and copied under one hold of the image lock: (code, copy).
std::pair<int64_t, ImageInfoPtr> PrepareCopy(SecureGate& op, LineSession& line, Args& args, ImageInfo& info,
                                             HeadGen gen, bool agent_id_only) {
  ImageLockScope lock(line);
  const int64_t ret = PrepareLocked(args, info, gen, agent_id_only);
  if (ret != 0) return {ret, nullptr};
  return {0, op.CheckedCopy(info)};
}

HeadGen gen_of(bool agent) { return agent ? HeadGen::Agent : HeadGen::Image; }

// The descriptor of a kind, or null after an error line.
ImageInfoPtr Lookup(SecureGate& op, const std::string& imgtype) {
  ImageInfoPtr info = GLImgByType(*op.Set().lists, imgtype);
  if (!info) op.ch()->logError(fmt("secure control: no image of type %s in the image lists", imgtype));
  return info;
}

}  // namespace

int64_t SecureGate::SecCtlPrepareImage(Args& args, ImageInfo& info, bool agent) {
  ImageLockScope lock(line_);
  return PrepareLocked(args, info, gen_of(agent), false);
}

// One copy per descriptor and run: every check of the run reads the same bytes.
ImageInfoPtr SecureGate::CheckedCopy(const ImageInfo& info) {
  ImageInfoPtr& copy = read_[&info];
  if (!copy) copy = info.DeepCopy();
  return copy;
}

// ---- the bootloader header's key

std::pair<int64_t, Bytes> SecureGate::SecCltGetPubKFrBLImg(Args& args, int64_t is224) {
  ImageInfoPtr bl = Lookup(*this, "bootloader");
  if (!bl) return {tessary::ParameterError, {}};
  const auto [ret, copy] = PrepareCopy(*this, line_, args, *bl, HeadGen::Image, false);
  if (ret != 0) return {ret, {}};
  const Bytes field = copy->GetPubkExtHd();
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

int64_t SecureGate::SecCtlVerifyAgImgHash(Args& args, int64_t is224) {
  ImageInfoPtr found = Lookup(*this, "agentboot");
  if (!found) return tessary::ParameterError;
  auto [ret, ag] = PrepareCopy(*this, line_, args, *found, HeadGen::Agent, true);
  if (ret != 0) return ret;
  ret = ag->VerifyAgHdHashExtHd(args, is224);
  if (ret != 0) return ret;
  ret = ag->VerifyImgBodyHashExtHd(args, is224);
  if (ret != 0) return ret;
  ch()->log(fmt("SecCtlVerifyAgImgHash verify success, imgtype %s", ag->imgtype));
  return 0;
}

int64_t SecureGate::SecCtlVerifyImgSign(Args& args, const std::string& imgtype, bool agent, int64_t is224,
                                            std::span<const uint8_t> pubkey_bytes, const char* success_text) {
  ImageInfoPtr found = Lookup(*this, imgtype);
  if (!found) return tessary::ParameterError;
  auto [ret, info] = PrepareCopy(*this, line_, args, *found, gen_of(agent), false);
  if (ret != 0) return ret;
  ret = info->VerifyImgSignExtHdEPubk(args, is224, pubkey_bytes);
  if (ret != 0) return ret;
  std::string text = success_text;
  ch()->log(text.find("%s") != std::string::npos ? fmt(text, info->imgtype) : text);
  return 0;
}

int64_t SecureGate::SecCtlVerifyAgImgSign(Args& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) {
  return SecCtlVerifyImgSign(args, "agentboot", true, is224, pubkey_bytes, "SecCtlVerifyAgImgSign success, imgtype %s");
}

int64_t SecureGate::SecCtlVerifyBLImgHash(Args& args, int64_t is224) {
  ImageInfoPtr found = Lookup(*this, "bootloader");
  if (!found) return tessary::ParameterError;
  auto [ret, bl] = PrepareCopy(*this, line_, args, *found, HeadGen::Image, false);
  if (ret != 0) return ret;
  ret = bl->VerifyImgHdHashExtHd(args, is224);
  if (ret != 0) return ret;
  ret = bl->VerifyImgBodyHashExtHd(args, is224);
  if (ret != 0) return ret;
  ch()->log(fmt("SecCtlVerifyBLImgHash verify success, imgtype %s", bl->imgtype));
  return 0;
}

int64_t SecureGate::SecCtlVerifyBLImgSign(Args& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) {
  return SecCtlVerifyImgSign(args, "bootloader", false, is224, pubkey_bytes, "SecCtlVerifyBLImgSign success, imgtype %s");
}

// The AP header carries one body digest over the AP body followed by the CP
// body; the CP image's own header is not checked.
int64_t SecureGate::SecCtlVerifyAPCPImgHash(Args& args, int64_t is224) {
  ch()->log("SecCtlVerifyAPCPImgHash start");
  ImageInfoPtr sys_found = Lookup(*this, "system");
  ImageInfoPtr cp_found = Lookup(*this, "cp_system");
  if (!sys_found || !cp_found) return tessary::ParameterError;
  ImageInfoPtr sys, cp;
  {
    ImageLockScope lock(line_);
    int64_t ret = PrepareLocked(args, *sys_found, HeadGen::Image, false);
    if (ret != 0) return ret;
    ret = PrepareLocked(args, *cp_found, HeadGen::Image, false);
    if (ret != 0) return ret;
    sys = CheckedCopy(*sys_found);
    cp = CheckedCopy(*cp_found);
  }
  int64_t ret = sys->VerifyImgHdHashExtHd(args, is224);
  if (ret != 0) return ret;
  auto [cp_ret, cp_body] = cp->GetImgBodyDataRetPair();
  if (cp_ret != 0) return cp_ret;
  ret = sys->VerifyImgBodyJoinHashExtHd(args, is224, cp_body);
  if (ret != 0) return ret;
  ch()->log("SecCtlVerifyAPCPImgHash success");
  return 0;
}

int64_t SecureGate::SecCtlVerifyAPCPImgSign(Args& args, int64_t is224, std::span<const uint8_t> pubkey_bytes) {
  return SecCtlVerifyImgSign(args, "system", false, is224, pubkey_bytes, "SecCtlVerifyAPCPImgSign success");
}

// ---- secure package-flex images

int64_t SecureGate::SecCtlVerifyOnePkgflxImg(Args& args, int64_t is224, ImageInfo& pkgflx_imginfo,
                                                 std::span<const uint8_t> pubkey_bytes) {
  auto [ret, copy] = PrepareCopy(*this, line_, args, pkgflx_imginfo, HeadGen::Image, false);
  if (ret != 0) return ret;
  ret = copy->VerifyPflxImgHdBodyMergeTp(args, is224, pubkey_bytes);
  if (ret != 0) return ret;
  ch()->log(fmt("SecCtlVerifyOnePkgflxImg verify success, imgtype %s", pkgflx_imginfo.imgtype));
  return 0;
}

int64_t SecureGate::SecCtlVerifyPkgflxSecImg(Args& args, int64_t is224, const std::string& cur_pkgflxsec_bindtp_prefix,
                                                 std::span<const uint8_t> pubkey_bytes) {
  auto mod = ModLog(TopModName);
  int64_t ret = 0;
  mod->logError(fmt("SecCtlVerifyPkgflxSecImg  prefix %s start ", cur_pkgflxsec_bindtp_prefix));
  // The command's set: a load meanwhile changes nothing of this walk.
  const auto lists = Set().lists;
  for (size_t idx = 0; idx < lists->pkgflximglist.size(); ++idx) {
    const ImageInfoPtr info = lists->pkgflximglist[idx];
    if (!info->bindtype.starts_with(cur_pkgflxsec_bindtp_prefix)) continue;
    mod->logError(fmt("SecCtlVerifyPkgflxSecImg idx 0x%x start ", idx));
    ret = SecCtlVerifyOnePkgflxImg(args, is224, *info, pubkey_bytes);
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
