// ImageInfo: header generation, signing and the header preparation flow.
// Every header is built aside and installed whole once it is complete.
#include "common/sallow.h"
#include "image/image_info.h"
#include "image/image_io.h"
#include "keys/kerrow.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace image {
namespace {

using support::py::fmt;

// Any name other than curve_224 counts as not 224 here. An unknown curve is refused only in
// sign_field, so an unsigned header never reports it.
bool is224_of(const args::Configuration& args) { return args.curve_type == "curve_224"; }

// Burn address rule shared by the generators: the head's own when it has
// one, else the configured address of the system or bootloader image.
void set_burn_addr(ImageHead& hd, const args::Configuration& args, const HeadInputs& head) {
  // An address that is present wins even when its value is 0. With no address and neither of the
  // two ids, hd keeps what it had: 0 in a fresh header, the file's address in one decoded from a
  // raw signed header.
  if (!head.burnaddr) {
    if (head.imgid == DKBIDENTIFIER)
      hd.imgbody.SetBurnAddr(args.sysburnaddr);
    else if (head.imgid == OBMIDENTIFIER)
      hd.imgbody.SetBurnAddr(args.blburnaddr);
  } else {
    hd.imgbody.SetBurnAddr(*head.burnaddr);
  }
}

// The signature field: r then s at the curve's width, padded to 64 bytes.
Bytes sign_field(const kerrow::Signature& sig, const std::string& curve_type, std::string& label) {
  if (curve_type == "curve_256") {
    label = "GenImgHdBuf ECC 256 Sign:%s";
    return sig.raw(32);
  }
  // Two 28-byte halves make 56 bytes, so 8 zero bytes follow to fill the 64-byte field.
  // ImagebodyInfo writes the field at its actual length, and a shorter one would shift the public
  // key behind it.
  if (curve_type == "curve_224") {
    label = "GenImgHdBuf ECC 224 Sign:%s";
    Bytes b = sig.raw(28);
    b.resize(64, 0);
    return b;
  }
  throw support::ValueError(fmt("curve_type %s not match ", curve_type));
}

// The system image's public key file a signed bootloader header carries.
const std::string& sys_pubkey_file(const args::Configuration& args) {
  // With use_key_union at 1 the key file itself is used in place of a separate public key file.
  return args.use_key_union == 1 ? args.keyfile : args.pubkeyfile;
}

}  // namespace

// Collects the contents of the files whose keys go into this header. A bootloader header also
// depends on the system image's public key, which GenImgHdBufOf embeds, so that file is appended
// after the signing files. Other image ids give an empty file list.
kerrow::KeyFileContents HeaderKeyContents(const args::Configuration& args, const HeadInputs& head) {
  std::vector<std::string> files;
  if (head.imgid == DKBIDENTIFIER) files = kerrow::SigningKeyFiles(args, "appkey");
  if (head.imgid == OBMIDENTIFIER) {
    files = kerrow::SigningKeyFiles(args, "blkey");
    files.push_back(sys_pubkey_file(args));
  }
  return kerrow::KeyFileContentsOf(files);
}

// The null body makes GenImgHdBufOf read the image from bodypath().
int64_t ImageInfo::GenImgHdBufFor(const Configuration& args, const HeadInputs& head_in) {
  return GenImgHdBufOf(args, head_in, nullptr);
}

// Builds a fresh header from the configuration and the body: hash, optional signature, control
// word, then the header's own hash. Error codes and exceptions leave before set_imghd, so the
// header installed earlier stays as it was.
int64_t ImageInfo::GenImgHdBufOf(const Configuration& args, const HeadInputs& head_in, const Bytes* body_bytes) {
  try {
    ChkRaiseFlxChocOnNoBind();
  } catch (const std::exception&) {
    Log().logError("GenImgHdBuf ChkRaiseFlxChocOnNoBind except");
    return tessary::ParameterError;
  }
  std::string body = bodypath();
  // The path must exist even when the caller hands over the bytes.
  if (!support::path_exists(FsPath(body))) {
    Log().logError(fmt("genimghd failed, src bin body path: %s does not exist", body));
    return tessary::FileNotExistErr;
  }
  // Holds the loaded bytes for as long as data refers to them; it stays empty when the caller
  // supplied the body.
  std::shared_ptr<const Bytes> own;
  if (!body_bytes && !(own = BodyBytes(FsPath(body)))) return tessary::FileNotExistErr;
  const Bytes& data = body_bytes ? *body_bytes : *own;

  auto hd = std::make_shared<ImageHead>();
  bool is224 = is224_of(args);
  hd->reserved0.set_is_sha224(is224);
  Bytes fbinhash = DigestWiden(data, is224, "imgbd");

  // The key is taken from the key module right after loading it, so another
  // line's load or check cannot change what this header is signed with.
  std::shared_ptr<const kerrow::PrivateKey> key;
  // Without a matching key the header is left unsigned: signature and public key keep their zero
  // bytes, and no error is returned.
  if (head_in.imgid == DKBIDENTIFIER && IsSysKeyExist(args)) {
    key = kerrow::ECCInit(args, "appkey", true);
  } else if (head_in.imgid == OBMIDENTIFIER && IsBlKeyExist(args)) {
    key = kerrow::ECCInit(args, "blkey", true);
  }

  // The burn address has to be set first, because UpdateRsv0DribbleCfg derives its bits from it
  // and does nothing but warn while it is 0.
  set_burn_addr(*hd, args, head_in);
  hd->UpdateRsv0DribbleCfg(args.dribble_dld_en);
  if (head_in.imgid == OBMIDENTIFIER) {
    // Flag 0 does not store the null pointer. It zeroes the default control and turns it off, so
    // the encoded word comes from reserve0 unless the block below enables a new control.
    hd->imgbody.SetBRDldUpgCtrl(nullptr, 0);
    if (args.dld_upg_ctrl_valid == 1) {
      auto ctl = std::make_shared<BRDldUpgCtrl>();
      ctl->SetWait100msCnt(args.dld_upg_connwait_100ms_cnt, args.dld_upg_ctrlwait_100ms_cnt);
      Log().log("BRDldUpgCtrl valid");
      int64_t ret = hd->imgbody.SetBRDldUpgCtrl(ctl, 1);
      if (ret != 0) {
        Log().logError("genimghd SetBRDldUpgCtrl failed");
        return ret;
      }
    }
  }
  hd->imgbody.SetIdentifier(head_in.imgid);
  if (imgid == OBSIDENTIFIER) {
    hd->SetNornamlBl2RamHdFlgToRsv1();
    Log().logError("genimghd SetNornamlBl2RamHdFlgToRsv1");
  }
  hd->imgbody.SetHashValue(fbinhash);
  Log().log(fmt("Update Image Body Hash  %s", trans(fbinhash)));

  // The signature covers the body hash, not the header, so it can be made before the remaining
  // header fields are filled in.
  if (key) {
    kerrow::Signature sig = key->sign_digest(fbinhash);
    std::string label;
    Bytes sign = sign_field(sig, args.curve_type, label);
    hd->imgbody.SetSign(sign);
    Log().log(fmt(label, trans(sign)));
    if (head_in.imgid == OBMIDENTIFIER) {
      std::optional<Bytes> pub =
          kerrow::GetPubkeyGeneral(args, sys_pubkey_file(args));
      // The width is checked on the unpadded key: twice the coordinate size, 64 bytes for a
      // 32-byte curve and 56 for a 28-byte one. PubKeyBytesOverWrite then pads the 56 bytes to 64.
      // If no key is returned, the field stays zero.
      if (pub) {
        kerrow::CheckKeyWidth(key->curve(), pub->size(), 2 * key->curve().num_bytes);
        hd->imgbody.SetPubkey(ImagebodyInfo::PubKeyBytesOverWrite(std::move(*pub), is224));
      }
    }
  }
  hd->imgbody.imagesize = static_cast<int64_t>(data.size());
  // The patch bytes and the reserved area that announces them are part of the hashed encoding, so
  // they must be in place before UpdateHashIH.
  if (args.gpppkg == 1 && head_in.imgid == OBMIDENTIFIER) hd->UpdateGpp();
  // Must stay the last change to the header; a field changed after it would no longer match the
  // stored hash.
  hd->UpdateHashIH(args.ghash, is224_of(args));
  set_imghd(std::move(hd));
  return 0;
}

// Takes an already signed header from sign_rawhd and adapts it to the configuration. Body hash,
// signature, public key and image size come from that file and are not recomputed; the header hash
// is, because the fields set here change the encoding.
int64_t ImageInfo::GenImgHdBufFRSignFor(const Configuration& args, const HeadInputs& head_in) {
  std::string body = bodypath();
  if (!support::path_exists(FsPath(body))) {
    Log().logError(fmt("genimghd failed, src bin body path: %s does not exist", body));
    return tessary::FileNotExistErr;
  }
  // The body is only opened, to prove that it can be; its content is not used.
  if (!CanOpen(FsPath(body))) return tessary::FileNotExistErr;
  if (!support::path_exists(FsPath(sign_rawhd))) {
    Log().logError(fmt("genimghd from raw sign failed, sign_rawhd path: %s does not exist", sign_rawhd));
    return tessary::FileNotExistErr;
  }
  Bytes raw;
  int64_t ret = ReadHeaderFile(sign_rawhd, raw);
  if (ret != 0) return ret;

  ImageHead raw_hd;
  raw_hd.from_bytes(raw);
  auto hd = std::make_shared<ImageHead>();
  // A decoded upgrade-control word sits in reserve0 while the fresh header's set flags are 0, so
  // it passes through the re-encoding unchanged. Bytes behind the header and its announced patch
  // are dropped.
  hd->from_bytes(raw_hd.to_bytes());
  hd->reserved0.set_is_sha224(is224_of(args));
  set_burn_addr(*hd, args, head_in);
  hd->UpdateRsv0DribbleCfg(args.dribble_dld_en);
  hd->imgbody.SetIdentifier(head_in.imgid);
  Log().log(fmt("Update Image Body Hash  %s", trans(hd->imgbody.hashv)));
  if (args.gpppkg == 1 && head_in.imgid == OBMIDENTIFIER) hd->UpdateGpp();
  hd->UpdateHashIH(args.ghash, is224_of(args));
  set_imghd(std::move(hd));
  return 0;
}

int64_t ImageInfo::GenExtAgHdFileStub() { return 0; }

// Prepares the agent variant of the header, either loaded from the head file or built from the
// body with an AgDldUpgCtrl word. No signature is made on either path, and both mark the header as
// generated.
int64_t ImageInfo::GenAgImghdFor(const Configuration& args, const HeadInputs& head_in) {
  std::string body = bodypath();
  if (!support::path_exists(FsPath(body))) {
    Log().logError(fmt("GenAgImgHdBuf failed, src bin body path: %s does not exist", body));
    return tessary::FileNotExistErr;
  }
  try {
    int64_t r = GenExtAgHdFileStub();
    // A nonzero result is only logged and the work goes on; an exception ends it.
    if (r != 0) Log().logError(fmt("GenExtAgHdFileStub error %x", r));
  } catch (const std::exception& e) {
    support::print_trace(e);
    Log().logError("GenExtAgHdFileStub except");
    return tessary::UnknownExceptError;
  }
  bool pullup = args.pullup_qspi.value_or(0) != 0;
  int64_t agbaud = args.agbaud;
  std::string head = headpath();
  // With headcfgsrc 1 and a head path, the file supplies the hash and size, so the body is not
  // read, although its path had to exist.
  if (headcfgsrc == 1 && !head.empty()) {
    Log().logDebug("GenAgImgHdBuf Branch1");
    if (!support::path_exists(FsPath(head))) {
      Log().logError(fmt("GenAgImgHdBuf failed, head path: %s does not exist", head));
      return tessary::FileNotExistErr;
    }
    Bytes hddata;
    int64_t ret = ReadHeaderFile(head, hddata);
    if (ret != 0) return ret;
    auto hd = std::make_shared<ImageHead>();
    hd->from_bytes(hddata);
    if (pullup) {
      hd->reserved0.set_pullup_qspi(1);
      Log().log(fmt("pullup_qspi %d", args.pullup_qspi.value_or(0)));
    }
    if (agbaud != 0 && head_in.imgid == OBMIDENTIFIER) hd->SetBaud(agbaud);
    Log().log(fmt("GenAgImgHdBuf load buf from head path: %s exist", head));
    set_imghd(std::move(hd));
    SetGenImgHdFlag(1);
    return 0;
  }

  Log().logDebug("GenAgImgHdBuf Branch2");
  const auto data = BodyBytes(FsPath(body));
  if (!data) return tessary::FileNotExistErr;
  bool is224 = is224_of(args);
  Bytes fbinhash = DigestWiden(*data, is224, "imgbd");
  auto hd = std::make_shared<ImageHead>();
  if (pullup) {
    hd->reserved0.set_pullup_qspi(1);
    Log().log(fmt("pullup_qspi %d", args.pullup_qspi.value_or(0)));
  }
  auto ctl = std::make_shared<AgDldUpgCtrl>();
  // The size must be a nonzero whole number of MB: 0x400000 is stored as 4, while 0x480000 is
  // refused.
  int64_t ret = ctl->SetAPFlhSize(args.ap_flash_size);
  if (ret != 0) {
    Log().logError("genimghd SetAPFlhSzM failed");
    return ret;
  }
  if (args.opt_storage_list)
    Log().log(fmt("genimghd args id 0x%x, opt_storage_list refcnt %d, id 0x%x ",
                  reinterpret_cast<uintptr_t>(&args), 1, reinterpret_cast<uintptr_t>(&*args.opt_storage_list)));
  // The size stays 0 unless the storage check returns 1. SetCPFlhSize turns 0 into the no-space
  // value 15, so 0 is valid here, unlike for the AP size.
  int64_t cp_size = 0;
  if (sallow::CheckOptStorCpFlashSup(args.opt_storage_list) == 1) {
    cp_size = args.cp_flash_size;
  } else if (args.opt_storage_list) {
    Log().log(fmt("genimghd opt_storage_list %s ", *args.opt_storage_list));
  }
  ret = ctl->SetCPFlhSize(cp_size);
  if (ret != 0) {
    Log().logError(fmt("genimghd SetCPFlhSize 0x%x failed", cp_size));
    return ret;
  }
  // The new header's boot-ROM flag is still 0, which is what lets this control claim the shared
  // word.
  ret = hd->imgbody.SetAgDldUpgCtrl(ctl, 1);
  if (ret != 0) {
    Log().logError("genimghd SetAgDldUpgCtrl failed");
    return ret;
  }
  hd->imgbody.SetIdentifier(head_in.imgid);
  hd->imgbody.SetHashValue(fbinhash);
  hd->imgbody.imagesize = static_cast<int64_t>(data->size());
  if (agbaud != 0 && head_in.imgid == OBMIDENTIFIER) hd->SetBaud(agbaud);
  hd->UpdateHashIH(args.ghash, is224);
  set_imghd(std::move(hd));
  SetGenImgHdFlag(1);
  return 0;
}

// Chooses between loading the header file and building a header. Flexible images are built in
// memory only and never touch a header file.
int64_t ImageInfo::GenImghdOf(const Configuration& args, const HeadInputs& head_in, const Bytes* body) {
  if (head_in.imgid == FLEXIDENTIFIER) {
    int64_t ret = GenImgHdBufOf(args, head_in, body);
    if (ret == 0) SetGenImgHdFlag(1);
    return ret;
  }
  std::string head = headpath();
  if (headcfgsrc == 1 && !head.empty()) {
    Log().logDebug("GenImghd Branch1");
    if (!support::path_exists(FsPath(head))) {
      Log().logError(fmt("genimghd failed, head path: %s does not exist", head));
      return tessary::FileNotExistErr;
    }
    Bytes hddata;
    int64_t ret = ReadHeaderFile(head, hddata);
    if (ret != 0) return ret;
    // Decoding works on a copy because from_bytes can fail halfway; the installed header then
    // stays intact.
    auto hd = std::make_shared<ImageHead>(*imghd_raw());
    hd->from_bytes(hddata);
    if (hd->imgbody.imageid == OBSIDENTIFIER) {
      int64_t addr = hd->GetSecBl2BnHdAdFrRsv1();
      // An address of 0 passes only while bl2_headaddr_check_flag is 0. A nonzero address is
      // checked whatever the flag says.
      if (bl2_headaddr_check_flag == 0 && addr == 0) {
        Log().logDebug(fmt("genimghd bl2_headaddr_check_flag0, bl2_sec_burn_headaddr %x, no check", addr));
      } else if (ImageHead::ChkSecBl2BnHdAdValidFrRsv1(addr) == 0) {
        Log().logError(fmt("genimghd ChkSecBl2BnHdAdValidFrRsv1 bl2 burn_headaddr:0x%x invalid ", addr));
        return tessary::FileCheckErr;
      } else {
        Log().log(fmt("genimghd GetSecBl2BnHdAdFrRsv1 burn_headaddr:0x%x", addr));
      }
    }
    Log().log(fmt("genimghd load buf from head path: %s exist", head));
    set_imghd(std::move(hd));
    SetGenImgHdFlag(1);
    return 0;
  }
  Log().logDebug("GenImghd Branch2");
  int64_t ret = GenImgHdBufOf(args, head_in, body);
  if (ret != 0) return ret;
  // No genhead at all: the header file is skipped and the header kept.
  if (!args.genhead) {
    GenHeadBinSkip(*imghd_raw());
    SetGenImgHdFlag(1);
    return 0;
  }
  // genhead 0 keeps the header in memory only and prepares it again next time.
  if (*args.genhead == 0) return 0;
  ret = GenHeadBin(*imghd_raw());
  if (ret == 0) SetGenImgHdFlag(1);
  return ret;
}

// Builds the header anew without looking at headcfgsrc. Here headpath() is where the result is
// written, whereas GenImghdOf may read from it.
int64_t ImageInfo::GenImghdForceFor(const Configuration& args, const HeadInputs& head_in) {
  if (head_in.imgid == FLEXIDENTIFIER) {
    Log().log("genimghd skip,  file with imgid FLEXIDENTIFIER does not need genimghd file");
    return 0;
  }
  int64_t ret;
  if (!sign_rawhd.empty()) {
    Log().log(fmt("GenImgHdBufFRSign %s", sign_rawhd));
    ret = GenImgHdBufFRSignFor(args, head_in);
  } else {
    ret = GenImgHdBufFor(args, head_in);
  }
  if (ret != 0) return ret;
  // Fetched only now, since the generator above has just installed a new object.
  auto hd = imghd_raw();
  std::string head = headpath();
  if (!head.empty()) {
    std::string native = FsPath(head);
    if (support::is_directory(native)) {
      Log().logWarn(fmt("path %s is dir, will be ignored!!!", head));
    } else {
      // Making the path absolute first gives a bare file name the current directory as its parent
      // instead of an empty string.
      std::string dir = support::pypath::dirname(support::pypath::abspath(head));
      if (!support::is_directory(dir)) {
        Log().logWarn(fmt("%s do not exist , will be ignored!!!", dir));
      } else {
        if (!WriteHeaderFile(head, hd->to_bytes())) return tessary::FileNotExistErr;
        Log().log(fmt("GenImghdForce file %s success", head));
        return 0;
      }
    }
  }
  // Reached when there is no head path, or when it is a directory or its parent does not exist. A
  // failed write to a usable path returns above instead.
  return GenHeadBin(*hd);
}

}  // namespace image
