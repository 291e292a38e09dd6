// Target checks: one target file against its package image, the family
// checks of draw and regeneration mode, the XPKGD data files, their guarded
// entries, and the decisions whether the package must be extracted again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "common/sallow.h"
#include "common/tessary.h"
#include "package/vlog.h"
#include "support/digest.h"
#include "support/errors.h"
#include "product/corrand.h"

namespace vantrel {

namespace {

// SHA-256 of an opened regular file in a stream, with the bytes counted.
// Nullopt when it cannot be opened as one.
std::optional<Bytes> stream_digest(const std::string& path, uint64_t& count) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat below then turns
  // away whatever is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  support::Digest d(support::DigestAlg::Sha256);
  char buf[1 << 16];
  count = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing, so it is simply repeated and neither
    // the digest nor the count changes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it before the error is raised.
      int e = errno;
      ::close(fd);
      support::throw_os_error(e, path);
    }
    if (n == 0) break;
    d.update({reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n)});
    count += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return d.finish();
}

// For callers that need the data and have no return code to give: a failing stat becomes an OS
// error carrying the path.
struct stat stat_or_throw(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) support::throw_os_error(errno, path);
  return st;
}

// Compares device and inode, so two spellings of one path, or a link and its target, count as the
// same file. Both paths must exist, or stat_or_throw raises.
bool same_file_of(const std::string& a, const std::string& b) {
  struct stat sa = stat_or_throw(a), sb = stat_or_throw(b);
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The hexadecimal text of a bitmap with the low n bits set.
std::string all_bits_hex(size_t n) {
  if (n == 0) return "0";
  std::string out;
  // The leading digit holds the n % 4 bits left over, and each full group of four adds an 'f'. For
  // n = 6 the index is (1 << 2) - 1 = 3, which gives "3f"; for n = 8 there is no leading digit and
  // the text is "ff".
  if (n % 4) out += "0123456789abcdef"[(1u << (n % 4)) - 1];
  out.append(n / 4, 'f');
  return out;
}

}  // namespace

// ---- one target ----------------------------------------------------------------

int64_t CVantrel::PkgChkOneTgtBin(const Configuration& args, const CPkgImageItem& imageitem, const std::string& target_file,
                                  std::optional<int64_t> max_size) const {
  // The tests run from cheap to costly: existence of both files, modification times, size, and
  // last the SHA-256 over the whole target. The first failure decides the return code. The
  // extracted source only lends its time stamp; the content is judged against the hash stored in
  // the package item.
  struct stat tst {};
  if (!stat_path(target_file, tst)) {
    vlog()->logError(fmt("PkgChkOneTgtBin fail %s not exist", target_file));
    return tessary::FileCheckErr;
  }
  std::string src = PkgGetExtImgPath(args, imageitem);
  struct stat sst {};
  if (!stat_path(src, sst)) {
    vlog()->logError(fmt("PkgChkOneTgtBin chk mtime, src fail %s not exist", src));
    return tessary::FileCheckErr;
  }
  int64_t src_mtime = mtime_seconds(stat_or_throw(src)), tgt_mtime = mtime_seconds(stat_or_throw(target_file));
  // The times are compared only while GetExtUpdated() is 0. A gap of 5 seconds in either direction
  // still passes, 6 does not.
  if (GetExtUpdated() == 0 && std::llabs(src_mtime - tgt_mtime) > 5) {
    vlog()->logWarn(fmt("PkgChkOneTgtBin chk mtime, target_file %s", target_file));
    vlog()->logWarn(fmt("PkgChkOneTgtBin src mtime %s", local_time_text(src_mtime)));
    vlog()->logWarn(fmt("PkgChkOneTgtBin target mtime %s", local_time_text(tgt_mtime)));
    return tessary::FileCheckErr;
  }
  int64_t size = static_cast<int64_t>(stat_or_throw(target_file).st_size);
  // A limit given by the caller replaces the item's own one. The draw check uses this to lift the
  // limit for the bootloader; callers that pass nothing get GetFileMSize().
  int64_t limit = max_size.value_or(imageitem.GetFileMSize());
  // A file of exactly the limit passes.
  if (size > limit) {
    vlog()->logWarn(fmt("PkgChkOneTgtBin target_file %s", target_file));
    vlog()->logError(fmt("PkgChkOneTgtBin 0x%x exceed max size 0x%x", size, limit));
    return tessary::ImageSizeErr;
  }
  uint64_t count = 0;
  auto digest = stream_digest(target_file, count);
  // A target that exists but is no regular file, such as a directory, also ends here with
  // FileNotExistErr. A read that fails halfway does not: it leaves stream_digest as an exception.
  if (!digest) {
    vlog()->logError(fmt("PkgChkOneTgtBin except open %s ", target_file));
    return tessary::FileNotExistErr;
  }
  if (count != static_cast<uint64_t>(size)) {
    // The file changed between its size and its bytes.
    vlog()->logError(fmt("PkgChkOneTgtBin target_file %s read 0x%x of 0x%x bytes", target_file, count, size));
    return tessary::ImageSizeErr;
  }
  // An item without a stored hash fails like a wrong one, and the log then shows "None" as the
  // expected value.
  if (!imageitem.hashv || *digest != *imageitem.hashv) {
    vlog()->logError(fmt("PkgChkOneTgtBin failed, hashcal %s != hashsrc %s", trans(*digest),
                         imageitem.hashv ? trans(*imageitem.hashv) : std::string("None")));
    vlog()->logError(fmt("PkgChkOneTgtBin failed, hash value for %s does not match", target_file));
    return tessary::InvalidBodyKeyHashError;
  }
  return 0;
}

// ---- draw mode -----------------------------------------------------------------

namespace {

// One image of draw mode with its settings and message texts, so that both draw checks can walk
// the same table. The pointers refer into the Configuration and the CPkgInfo given to draw_rows,
// and a row must not outlive either.
struct DrawRow {
  // Any value but 0 leaves the image out of the checks.
  int64_t skip;
  const CPkgImageItem* item;
  // 0 means that no address is compared; see draw_place.
  int64_t cfg_addr;
  int64_t stor_id;  // the flash the configuration burns the image into
  const std::string* target;
  const char *fail, *token, *addr_msg, *invalid_msg, *invalid_text;
  bool bootloader;
  const char* kind;  // the image in a refusal's text
};

// The rows come in the order BL, AP, CP, which is also the order in which failures surface and
// names appear in the summary. BL and AP are tied to the AP flash, while the storage of CP depends
// on the configured storage list and flash specification.
std::array<DrawRow, 3> draw_rows(const Configuration& args, const CPkgInfo& pkg) {
  const int64_t cp_stor = sallow::CpSystemStorId(args.opt_storage_list, args.cp_flash_spec_images);
  return {{{args.blskip, pkg.bl_image.get(), args.blburnaddr, tessary::StorIdApFlash, &args.bl_biname,
            "Check BL fail", " 'BL'", "PkgChkTgtBinsDrMd bl legacy_pkg_offst_addr0x%x, offst 0x%x",
            "PkgChkTargetBins fail, pkg bl not valid", "Check fail, BL in package not vaild", true, "bootloader"},
           {args.sysskip, pkg.ap_image.get(), args.sysburnaddr, tessary::StorIdApFlash, &args.sys_biname,
            "Check AP fail", " 'AP'", "PkgChkTgtBinsDrMd sys legacy_pkg_offst_addr0x%x, offst 0x%x",
            "PkgChkTargetBins fail, pkg ap not valid", "Check fail, AP in package not vaild", false, "system"},
           {args.cp_sysskip, pkg.cp_image.get(), args.cp_sysburnaddr, cp_stor, &args.cp_sys_biname,
            "Check CP fail", " 'CP'", "PkgChkTgtBinsDrMd cpsys legacy_pkg_offst_addr0x%x, offst 0x%x",
            "PkgChkTargetBins fail, pkg cp not valid", "Check fail, CP in package not vaild", false, "cp_system"}}};
}

// The package's address and the configured one name the same place: both
// read as the burner reads them (an address inside a flash window, or an
// offset below every window), as offsets in the configured flash.
bool same_place(const Configuration& args, const DrawRow& r, int64_t pkg_addr) {
  // Equal numbers need no window lookup.
  if (r.cfg_addr == pkg_addr) return true;
  const tessary::FlashWindowCfg windows = sallow::FlashWindowsOf(args);
  const int64_t cfg_off = sallow::GetFlashImgOffst(windows, r.stor_id, r.cfg_addr, 1);
  // A negative offset for the configured address means no match. Without that test, two addresses
  // that both fail to convert could compare equal.
  return cfg_off >= 0 && cfg_off == sallow::GetFlashImgOffst(windows, r.stor_id, pkg_addr, 1);
}

// The package holds the image and places it where the configuration does.
int64_t draw_place(CVantrel& v, const Configuration& args, const DrawRow& r) {
  // Without a valid image in the package the row's address and file mean nothing, so this comes
  // before the other tests.
  if (r.item->valid != 1) {
    vlog()->logError(r.invalid_msg);
    v.AppendChkRstTgtBins(r.invalid_text);
    return tessary::FileCheckErr;
  }
  // A missing address becomes -1, which keeps the comparison and the messages below in plain
  // numbers.
  const int64_t pkg_addr = r.item->GetAddr().value_or(-1);
  if (r.cfg_addr != 0 && !same_place(args, r, pkg_addr)) {
    vlog()->logWarn(fmt(r.addr_msg, pkg_addr, r.cfg_addr));
    // Whether a differing address is fatal depends on PkgNeedCmpBnAddrDrMd: 1 refuses with
    // ParameterError, any other answer leaves a warning and the row goes on as if it matched.
    if (v.PkgNeedCmpBnAddrDrMd(args) == 1) {
      vlog()->logError(fmt("PkgChkTgtBinsDrMd not match lna: %s at 0x%x in the package, 0x%x in config.ini", r.kind,
                           pkg_addr, r.cfg_addr));
      return tessary::ParameterError;
    }
    vlog()->logWarn("PkgChkTgtBinsDrMd burnaddr not match but ignored");
  }
  return 0;
}

}  // namespace

namespace {

// The size limit the draw check applies to a row's file.
std::optional<int64_t> draw_limit(const CVantrel& v, const Configuration& args, const DrawRow& r) {
  // Nullopt makes PkgChkOneTgtBin fall back on the item's own maximum size. Only the bootloader
  // row can get kNoSizeLimit, and only when PkgNeedCmpBnSizeDrMd answers 0.
  if (!r.bootloader || v.PkgNeedCmpBnSizeDrMd(args) != 0) return std::nullopt;
  vlog()->logWarn("PkgChkTgtBinsDrMd burnsize for bootloader no check");
  return kNoSizeLimit;
}

// A row's file of no bytes: every burn refuses an empty image, so the draw
// refuses it first (the package's as much as the configured copy).
int64_t draw_empty(CVantrel& v, const DrawRow& r, const std::string& file) {
  struct stat st {};
  // A missing file or one that is not regular returns 0 here because it is not an empty image;
  // PkgChkOneTgtBin, which the callers run next, reports it.
  if (!stat_path(file, st) || !S_ISREG(st.st_mode) || st.st_size != 0) return 0;
  vlog()->logError(fmt("PkgChkTgtBinsDrMd %s image %s is empty (0 bytes), an image that cannot be burned", r.kind,
                       file));
  v.AppendChkRstTgtBins(r.fail);
  return tessary::ImageSizeErr;
}

}  // namespace

// Checks the extracted package images themselves, where PkgChkTgtBinsDrMd checks the files named
// in the configuration. It uses the same rows and stops at the first failure, but writes no
// success entry to the result log.
int64_t CVantrel::PkgChkDrMdPlaces(const Configuration& args) {
  for (const DrawRow& r : draw_rows(args, *pkginfo)) {
    if (r.skip != 0) continue;
    if (int64_t ret = draw_place(*this, args, r); ret != 0) return ret;
    if (int64_t ret = draw_empty(*this, r, PkgGetExtImgPath(args, *r.item)); ret != 0) return ret;
    // The file to be drawn passes the check its copy will meet.
    if (int64_t ret = PkgChkOneTgtBin(args, *r.item, PkgGetExtImgPath(args, *r.item), draw_limit(*this, args, r));
        ret != 0) {
      AppendChkRstTgtBins(r.fail);
      return ret;
    }
  }
  return 0;
}

// For each image not skipped, the place is checked first, then that the configured file is not
// empty, then its time, size and hash. The first failure returns at once, so the success entry is
// written only when every row in use has passed.
int64_t CVantrel::PkgChkTgtBinsDrMd(const Configuration& args) {
  std::string summary = "Check ";
  for (const DrawRow& r : draw_rows(args, *pkginfo)) {
    if (r.skip != 0) continue;
    if (int64_t ret = draw_place(*this, args, r); ret != 0) return ret;
    // This has to come before PkgChkOneTgtBin, which has no lower size limit and would accept an
    // empty file whose hash matches the package's.
    if (int64_t ret = draw_empty(*this, r, *r.target); ret != 0) return ret;
    if (int64_t ret = PkgChkOneTgtBin(args, *r.item, *r.target, draw_limit(*this, args, r)); ret != 0) {
      AppendChkRstTgtBins(r.fail);
      return ret;
    }
    // The tokens bring their own leading blank. With AP skipped the entry reads "Check  'BL' 'CP'
    // Success.", and with all three skipped only "Check  Success." remains.
    summary += r.token;
  }
  AppendChkRstTgtBins(summary + " Success.");
  LogChkRstTgtBins();
  return 0;
}

// ---- regeneration mode: resident and flexible images --------------------------

namespace {

// The texts in which the resident and the flexible family differ, so that check_family can serve
// both with one loop.
struct FamilyText {
  const char* op;       // the check's name in its messages
  const char* word;     // "resimg" or "pkgflx" in the texts
  const char* fail;     // the head of a failed entry of the check-result log
  const char* tgt_tag;  // the tag of the package target's line
  const char* bitmap;   // the success entry's file word
};

// Item i of a family against configured record i: the file name in the
// regeneration folder, the bind type, the address (`address_ok`, which logs
// its own failure) and the target file itself. FileCheckErr at the first
// that fails.
template <class Rec, class AddressOk>
int64_t check_family(CVantrel& v, const Configuration& args, const FamilyText& t, const std::vector<ItemPtr>& items,
                     const args::SharedRecords<Rec>& cfgs, size_t n, AddressOk address_ok) {
  // The target folder follows from the package's product name and is the same for the whole
  // family, so it is worked out once before the loop.
  const std::string dir = v.PkgGetSelRgFullTgtDir(args, v.pkginfo->pkgcarg->GetProdName());
  size_t passed = 0;
  for (size_t i = 0; i < n; ++i) {
    // Neither list is checked against n here. The caller must make sure that both hold at least n
    // entries, as the two callers do by comparing the counts first.
    const CPkgImageItem& p = *items[i];
    const Rec& c = *cfgs[i];
    if (p.valid != 1) {
      vlog()->logError(fmt("%s %d valid stat not match", t.op, i));
      v.AppendChkRstTgtBins(fmt("%s, %d stat not valid", t.fail, i));
      break;
    }
    std::string tgt = v.GetTgtImgAbsFile(dir, p.GetFileName());
    // This compares path texts, not files, so the configured name has to be spelled just as
    // GetTgtImgAbsFile builds it. An unset filepath never equals a text and counts as a mismatch.
    if (c.filepath != tgt) {
      vlog()->log(fmt("%s %s %s", t.op, t.tgt_tag, tgt));
      vlog()->log(fmt("%s tgt_%s_cfg_name %s", t.op, t.word, c.filepath.value_or("None")));
      vlog()->logError(fmt("%s %s filename not match", t.op, t.word));
      break;
    }
    if (p.GetBindType() != c.bindtype) {
      vlog()->log(fmt("%s %s_extract_bindtype %s", t.op, t.word, p.GetBindType()));
      vlog()->log(fmt("%s %s_config_bindtype %s", t.op, t.word, c.bindtype));
      vlog()->logError(fmt("%s %s%d bindtype not match", t.op, t.word, i));
      break;
    }
    // The address test needs no file access and so comes before the target is read and hashed.
    if (!address_ok(i, p, c)) break;
    if (v.PkgChkOneTgtBin(args, p, tgt) != 0) {
      vlog()->logError(fmt("%s  idx %d, %s fail", t.op, i, tgt));
      v.AppendChkRstTgtBins(fmt("%s, %d, %s", t.fail, i, tgt));
      break;
    }
    ++passed;
  }
  // The loop leaves at the first failure, so passed is then the index of the failing item: if item
  // 1 of 3 fails, the log says 1 in total 3. The particular cause was logged before the break; the
  // caller gets FileCheckErr whatever it was.
  if (passed != n) {
    vlog()->logError(fmt("%s passed  %d in total %d", t.op, passed, n));
    return tessary::FileCheckErr;
  }
  // The bitmap has one bit per image, so 5 images give 0x1f. An empty family passes too and
  // reports 0x0.
  v.AppendChkRstTgtBins("Check " + fmt(" %s bitmap 0x%s Success.", t.bitmap, all_bits_hex(n)));
  return 0;
}

// A resident image's configured storage and offset lead back to its address.
bool res_address_ok(const Configuration& args, size_t i, const CPkgImageItem& p, const args::TResidentImg& c) {
  int64_t pkg_addr = p.GetAddr().value_or(-1);
  // The configuration holds a storage name and an offset, the package a logical address. The
  // offset is converted rather than the address, so that both sides can be compared as logical
  // addresses.
  int64_t cfg_addr = sallow::GetLNAFromStorOffst(sallow::FlashWindowsOf(args), c.opt_storage_type_str, c.burnaddr);
  if (c.opt_storage_type_str.empty()) {
    vlog()->logError(fmt("PkgChkTgtResImgRgMd resimg%d storage type empty", i));
    return false;
  }
  if (cfg_addr != pkg_addr) {
    vlog()->logError(
        fmt("PkgChkTgtResImgRgMd lna0x%x, offst 0x%x, storage %s", pkg_addr, c.burnaddr, c.opt_storage_type_str));
    vlog()->logError(fmt("PkgChkTgtResImgRgMd resimg%d calculated address 0x%x not match lna", i, cfg_addr));
    return false;
  }
  return true;
}

}  // namespace

int64_t CVantrel::PkgChkTgtResImgRgMd(const Configuration& args) {
  const auto& items = pkginfo->apnd_resimg_list;
  const auto& cfgs = args.appended_resimg_list;
  size_t n = items.size();
  // Equal counts are what allow check_family to index both lists with the same i.
  if (cfgs.size() != n) {
    vlog()->logError(fmt("PkgChkTgtResImgRgMd apnd_resimg_valid_num %d , appended_resimg_list len %d not equal", n,
                         cfgs.size()));
    return tessary::FileCheckErr;
  }
  return check_family(*this, args,
                      {"PkgChkTgtResImgRgMd", "resimg", "Check resimg fail", "tgt_resimg_name", "ResImg files"},
                      items, cfgs, n, [&](size_t i, const CPkgImageItem& p, const args::TResidentImg& c) {
                        // The lambda carries args along, since check_family hands over just the
                        // index and the two records.
                        return res_address_ok(args, i, p, c);
                      });
}

namespace {

// The storage and address of a flexible image: 0 when they lead back to the
// image's logical address, else the first failing test has been logged.
bool flx_address_ok(const CVantrel& v, const Configuration& args, size_t i, const CPkgImageItem& p,
                    const args::TPkgFlximg& c) {
  int64_t a = p.GetAddr().value_or(-1), o = c.burnaddr;
  const std::string& s = c.opt_storage_type_str;
  // Flag 0 takes the way through the flash windows, as resident images do. Any other value goes to
  // the external storage tests below, which use a conversion of their own.
  if (p.GetExtImgFlag() == 0) {
    int64_t l = sallow::GetLNAFromStorOffst(sallow::FlashWindowsOf(args), s, o);
    if (s.empty()) {
      vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd pkgflx%d storage type empty", i));
      return false;
    }
    if (l != a) {
      vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd lna0x%x, offst 0x%x, storage %s", a, o, s));
      vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd pkgflx%d calculated address 0x%x not match lna", i, l));
      return false;
    }
    return true;
  }
  // Only for storage types that answer 1 here must the bind type lead to the configured storage.
  // For others the address comparison further down decides alone.
  if (v.ChkStorTypeForExtStor(args, s) == 1) {
    // The first six characters of the bind type are cut off and the rest is converted: eight
    // characters leave the last two. The length test matters because substr(6) throws on a shorter
    // text; such a bind type gives an empty string instead.
    std::string e = p.GetBindType().size() > 6 ? p.GetBindType().substr(6) : std::string();
    std::string name = v.ConvPrimBindToEFIdOnly(e);
    if (name.empty()) {
      vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd image ConvPrimBindToEFIdOnly prim_bindtype %s failed, bindtype %s",
                           e, c.bindtype));
      return false;
    }
    if (name != s) {
      vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd image stor_type_str_fr_prim_bt%s, storage_type %s not match", name, s));
      return false;
    }
  }
  // External storages are not part of the flash windows, so the address comes from
  // GetExtStorImgLNAFrOffst and not from the sallow conversion used above.
  int64_t l = v.GetExtStorImgLNAFrOffst(args, s, o);
  if (l != a) {
    vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd ext img, lna0x%x, offst 0x%x, storage %s", a, o, s));
    vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd ext img, pkgflx%d calculated address 0x%x not match lna", i, l));
    return false;
  }
  return true;
}

}  // namespace

int64_t CVantrel::PkgChkTgtPkgFlxsRgMd(const Configuration& args) {
  const auto& items = pkginfo->pkgflx_img_list;
  const auto& cfgs = args.pkgflx_list;
  int64_t nv = pkginfo->get_valid_pkgflx_imgs_num();
  // The number of valid images comes from the package information, not from the list's size.
  // Testing it here keeps a negative value from turning into a huge size_t below, and keeps
  // check_family inside the list.
  if (nv < 0 || nv > static_cast<int64_t>(items.size())) {
    vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd pkgflx_imgs_valid_num %d over range %d", nv, items.size()));
    return tessary::FileCheckErr;
  }
  size_t n = static_cast<size_t>(nv);
  // The configuration must list exactly the valid images. The package list may be longer; its
  // entries from n on are not looked at.
  if (cfgs.size() != n) {
    vlog()->logError(fmt("PkgChkTgtPkgFlxsRgMd pkgflx_imgs_valid_num %d , pkgflx_list len %d not equal", n, cfgs.size()));
    return tessary::FileCheckErr;
  }
  return check_family(*this, args,
                      {"PkgChkTgtPkgFlxsRgMd", "pkgflx", "Check PkgFlx fail", "tgt_pkgflx_img_name", "PkgFlxfiles"},
                      items, cfgs, n,
                      [&](size_t i, const CPkgImageItem& p, const args::TPkgFlximg& c) {
                        return flx_address_ok(*this, args, i, p, c);
                      });
}

// ---- regeneration mode: fixed images --------------------------------------------

int64_t CVantrel::ChkFixedRgMd(const Configuration& args, const CPkgImageItem& item, const std::string& cfg,
                               const char* cfg_tag, const char* fail_text, const std::string& dir) {
  // The expected file is built from the regeneration folder and the item's file name. It must
  // match the package, and the configured path must then lead to that same file. Only a failure of
  // the first part adds fail_text to the result log; the path failures go to the ordinary log
  // alone.
  std::string tgt = GetTgtImgAbsFile(dir, item.GetFileName());
  if (int64_t ret = PkgChkOneTgtBin(args, item, tgt); ret != 0) {
    AppendChkRstTgtBins(fail_text);
    return ret;
  }
  struct stat st {};
  // The configured path is tested before same_file_of, which would raise an exception for a
  // missing file instead of giving a return code.
  if (!stat_path(cfg, st)) {
    vlog()->log(fmt("PkgChkTgtBinsRgMd  %s %s", cfg_tag, cfg));
    vlog()->logError("PkgChkTgtBinsRgMd path not exist");
    return tessary::FileCheckErr;
  }
  // Unlike the family check, this compares the files and not the path texts, so a relative path or
  // a link to the target is accepted.
  if (!same_file_of(tgt, cfg)) {
    vlog()->log(fmt("PkgChkTgtBinsRgMd tgt_img_name %s", tgt));
    vlog()->log(fmt("PkgChkTgtBinsRgMd  %s %s", cfg_tag, cfg));
    vlog()->logError("PkgChkTgtBinsRgMd path not equal");
    return tessary::FileCheckErr;
  }
  return 0;
}

// Checks the fixed images in the order BL, BL2, AP, CP, then the resident and the flexible family.
// Each part returns its own code at the first failure. The collected results are logged by
// LogChkRstTgtBins only after all parts have passed.
int64_t CVantrel::PkgChkTgtBinsRgMd(const Configuration& args) {
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  std::string summary = "Check ";
  // A null invalid_msg tells run to leave out the valid test; invalid_text is then not used
  // either.
  struct Row {
    int64_t skip;
    const CPkgImageItem* item;
    const std::string* cfg;
    const char *tag, *token, *fail, *invalid_msg, *invalid_text;
  };
  // The token joins the summary only after the image has passed, so the summary names just what
  // was really checked. Skipping is left to the callers, since run does not look at skip.
  auto run = [&](const Row& r) -> int64_t {
    if (r.invalid_msg && r.item->valid != 1) {
      vlog()->logError(r.invalid_msg);
      AppendChkRstTgtBins(r.invalid_text);
      return tessary::FileCheckErr;
    }
    if (int64_t ret = ChkFixedRgMd(args, *r.item, *r.cfg, r.tag, r.fail, dir); ret != 0) return ret;
    summary += r.token;
    return 0;
  };
  const Row bl{args.blskip, pkginfo->bl_image.get(), &args.bl_biname, "bl_biname", " 'BL'", "Check BL fail",
               "PkgChkTargetBins fail, pkg bl not valid", "Check fail, BL in package not vaild"};
  // BL2 has no skip setting and no texts for an invalid image: whether it takes part is settled by
  // comparing the support flag with the package further down.
  const Row bl2{0, pkginfo->bl2_image.get(), &args.bl2_biname, "bl2_biname", " 'BL2'", "Check BL2 fail", nullptr,
                nullptr};
  const Row ap{args.sysskip, pkginfo->ap_image.get(), &args.sys_biname, "sys_biname", " 'AP'", "Check AP fail",
               "PkgChkTargetBins fail, pkg ap not valid", "Check fail, AP in package not vaild"};
  const Row cp{args.cp_sysskip, pkginfo->cp_image.get(), &args.cp_sys_biname, "cp_sys_biname", " 'CP'",
               "Check CP fail", "PkgChkTargetBins fail, pkg cp not valid", "Check fail, CP in package not vaild"};
  if (bl.skip == 0)
    if (int64_t ret = run(bl); ret != 0) return ret;
  int64_t sup = args.bootloader2_support, v2 = bl2.item->valid;
  // Configuration and package must agree on BL2. Support 0 with a valid image, or support 1
  // without one, is refused with ParameterError; with both at 0 the image is passed over.
  if ((sup == 0 && v2 == 1) || (sup == 1 && v2 == 0)) {
    vlog()->log(fmt("PkgChkTgtBinsRgMd bootloader2_support %d, bl2_image.valid %d, bl2 need upd", sup, v2));
    return tessary::ParameterError;
  }
  if (sup == 1 && v2 == 1)
    if (int64_t ret = run(bl2); ret != 0) return ret;
  for (const Row* r : {&ap, &cp})
    if (r->skip == 0)
      if (int64_t ret = run(*r); ret != 0) return ret;
  // The entry for the fixed images is added before the families run, so that the result log keeps
  // the order of the checks.
  AppendChkRstTgtBins(summary + " Success.");
  if (int64_t ret = PkgChkTgtResImgRgMd(args); ret != 0) return ret;
  if (int64_t ret = PkgChkTgtPkgFlxsRgMd(args); ret != 0) return ret;
  LogChkRstTgtBins();
  return 0;
}

// ---- XPKGD data files ----------------------------------------------------------

int64_t CVantrel::PkgChkTgtXPKAllBins(const Configuration& args) {
  // These files have no configured records to compare with, so each item only needs to be valid in
  // the package and have a target file that passes PkgChkOneTgtBin.
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  int64_t nv = pkginfo->get_valid_xpkgd_imgs_num();
  const auto& items = pkginfo->xpkgd_img_list;
  if (nv > tessary::gMaxXPKGDNum) {
    vlog()->logError(fmt("PkgChkTgtXPKAllBins cur_xpkgd_imgs_num %d over range", nv));
    return tessary::FileCheckErr;
  }
  // The second bound is the list's real size. Both bounds are tested before the cast, as the loop
  // indexes the list without further checks.
  if (nv < 0 || nv > static_cast<int64_t>(items.size())) {
    vlog()->logError(fmt("PkgChkTgtXPKAllBins cur_xpkgd_imgs_num %d over range list", nv));
    return tessary::FileCheckErr;
  }
  size_t n = static_cast<size_t>(nv), passed = 0;
  for (size_t i = 0; i < n; ++i) {
    const CPkgImageItem& x = *items[i];
    if (x.valid != 1) {
      vlog()->logError(fmt("PkgChkTgtXPKAllBins %d valid stat not match", i));
      AppendChkRstTgtBins(fmt("Check XPKGD fail, %d stat not valid", i));
      break;
    }
    std::string tgt = GetTgtImgAbsFile(dir, x.GetFileName());
    if (PkgChkOneTgtBin(args, x, tgt) != 0) {
      vlog()->logError(fmt("PkgChkTgtXPKAllBins  idx %d, %s fail", i, tgt));
      AppendChkRstTgtBins(fmt("Check XPKGD fail, %d, %s", i, tgt));
      break;
    }
    ++passed;
  }
  if (passed != n) {
    vlog()->logError(fmt("PkgChkTgtXPKAllBins passed  %d in total %d", passed, n));
    return tessary::FileCheckErr;
  }
  // For 9 files the bitmap text is 0x1ff: one digit for the odd bit, then two full groups of four.
  std::string summary = "Check " + fmt(" XPKGD file bitmap 0x%s Success.", all_bits_hex(n));
  AppendChkRstTgtBins(summary);
  vlog()->logDebug(fmt("%s ", summary));
  return 0;
}

// The entry demands that the data files' part of the package has been loaded, and only then asks
// for their number. The result log is written out on success only.
int64_t CVantrel::PkgChkTgtBinsXPK(const Configuration& args) {
  if (pkginfo->GetPrimXpkLoaded() != 1) {
    int64_t ret = tessary::FileCheckErr;
    vlog()->logError(fmt("PkgChkTgtBinsXPK GetPrimXpkLoaded not loaded, ret=0x%x", ret));
    return ret;
  }
  if (int64_t ret = PkgChkTgtXPKAllBins(args); ret != 0) return ret;
  LogChkRstTgtBins();
  return 0;
}

// ---- guarded entries ---------------------------------------------------------

namespace {

// Runs a check and turns both ways of failing into a return code: a nonzero result is logged and
// handed on unchanged, a std::exception becomes FileCheckErr with its trace printed. Callers of
// the three entries below therefore need no handler for such exceptions.
template <typename F>
int64_t guarded(const char* name, F check) {
  try {
    int64_t ret = check();
    if (ret != 0) {
      vlog()->logError(fmt("%s->ChkTargetBins fail 0x%08x", name, ret));
      return ret;
    }
    vlog()->logDebug(fmt("%s->ChkTargetBins done", name));
  } catch (const std::exception& e) {
    vlog()->logError(fmt("%s except", name));
    vlog()->logError(fmt("%s fail", name));
    print_trace(e);
    return tessary::FileCheckErr;
  }
  vlog()->log(fmt("%s finish", name));
  return 0;
}

}  // namespace

int64_t CVantrel::PkgImgTgtDrMdChk(const Configuration& args) {
  return guarded("PkgImgTgtDrMdChk", [&] { return PkgChkTgtBinsDrMd(args); });
}
int64_t CVantrel::PkgImgTgtRgMdChk(const Configuration& args) {
  return guarded("PkgImgTgtRgMdChk", [&] { return PkgChkTgtBinsRgMd(args); });
}
int64_t CVantrel::PkgXPKTgtCmnMdChk(const Configuration& args) {
  return guarded("PkgXPKTgtCmnMdChk", [&] { return PkgChkTgtBinsXPK(args); });
}

// ---- extraction decisions ------------------------------------------------------

namespace {

// Steps 2 to 7 shared by the two extraction decisions; -1: go on.
int64_t sync_and_format(CVantrel& v, const Configuration& args, const char* name, bool log_rule, const char* new_line,
                        const char* old_line) {
  // Answers 1 as soon as one reason for a new extraction is found. The order matters: the record
  // is asked about the package only after it is known to be loaded and configured.
  const CPkgInfo& info = *v.pkginfo;
  if (info.GetExtSyncRecLoaded() == 0) {
    vlog()->log(fmt("%s True, ExtSyncRec not loaded", name));
    return 1;
  }
  if (info.GetExtSyncRecCfgStat() == 0) {
    vlog()->log(fmt("%s True, ExtSyncRec not cfged yet", name));
    return 1;
  }
  if (info.extract_sync_rec->ChkPkgUpdated(args)) {
    vlog()->log(fmt("%s True, pkg updated", name));
    return 1;
  }
  int64_t state = args.pkg_inicfg_regened_intv;
  // Rule 1 is the new format, which fits only the forward regenerated state. log_rule reaches this
  // first query alone; the later ones pass 0.
  if (v.PkgChkRuleOldOrNew(args, log_rule ? 1 : 0) == 1 && state != args::PkgFwdRegenedStateIntV) {
    vlog()->log(new_line);
    return 1;
  }
  // Rule 0 is the old format. It fits two states, the untouched configuration and the one
  // regenerated backward; any other has to be rolled back by a new extraction.
  if (v.PkgChkRuleOldOrNew(args, 0) == 0 && state != args::PkgInitialNoChgStateIntV &&
      state != args::PkgBwdRegenedStateIntV) {
    vlog()->log(old_line);
    return 1;
  }
  // With the new format, a changed product choice also calls for extraction. No message is written
  // at this point.
  if (v.PkgChkRuleOldOrNew(args, 0) == 1 && v.PkgChkRgMdSelProdChged(args) != 0) return 1;
  return -1;
}

}  // namespace

int64_t CVantrel::PkgPrSelGenExtNeeded(const Configuration& args) {
  // A failed load returns its own error code, so a nonzero result does not always mean that
  // extraction is needed. A caller that must tell the two apart has to compare with 1.
  if (int64_t ret = PkgPrSelGenExtLoad(args); ret != 0) {
    vlog()->logError("PkgPrSelGenExtNeeded failed");
    return ret;
  }
  int64_t r = sync_and_format(*this, args, "PkgPrSelGenExtNeeded", true,
                              "PkgPrSelGenExtNeeded True, new format pkg not mach cfgfile regen state",
                              "PkgPrSelGenExtNeeded True, toolver old format, cur regen state, need roll back!");
  if (r >= 0) return r;
  // Reached only when the shared steps found no reason. The data files are checked through the
  // unguarded function, so an exception from it goes on to the caller.
  return PkgChkTgtBinsXPK(args) != 0 ? 1 : 0;
}

// Works like PkgPrSelGenExtNeeded with another load step and without a look at the target files:
// when the shared steps leave the question open, the answer is 0.
int64_t CVantrel::PkgPreExtNeeded(const Configuration& args) {
  if (int64_t ret = PkgPreExtractLoad(args); ret != 0) {
    vlog()->logError("PkgPreExtNeeded failed");
    return ret;
  }
  int64_t r = sync_and_format(*this, args, "PkgPreExtNeeded", false,
                              "PkgPreExtNeeded True, new format pkg not mach cfgfile regen state",
                              "PkgPreExtNeeded True, toolver old format, configed,cur regen state , need roll back!");
  return r >= 0 ? r : 0;
}

// Asks the sync record first, which is cheap, and checks the target files only if the record gives
// no reason to extract.
int64_t CVantrel::PkgDrMdPostExtNeeded(const Configuration& args) {
  const CPkgInfo& info = *pkginfo;
  if (info.GetExtSyncRecLoaded() == 0) {
    vlog()->log("PkgDrMdPostExtNeeded True, ExtSyncRec not loaded");
    return 1;
  }
  if (info.GetExtSyncRecCfgStat() == 0) {
    vlog()->log("PkgDrMdPostExtNeeded True, ExtSyncRec not cfged yet");
    return 1;
  }
  if (info.extract_sync_rec->ChkPkgUpdated(args)) {
    vlog()->log("PkgDrMdPostExtNeeded True, pkg updated");
    return 1;
  }
  // The guarded entry is used, so a file that cannot be read also leads to a new extraction
  // instead of an exception. The particular error code is reduced to 1.
  return PkgImgTgtDrMdChk(args) != 0 ? 1 : 0;
}

// The regeneration counterpart of PkgDrMdPostExtNeeded, which in addition notes the outcome of the
// file check with SetRgMdExtTgtChked. The second parameter is not used.
int64_t CVantrel::PkgRgMdPostExtNeeded(const Configuration& args, const std::shared_ptr<corrand::PkgRgMdSynCtl>&) {
  const CPkgInfo& info = *pkginfo;
  if (info.GetExtSyncRecLoaded() == 0) {
    vlog()->log("PkgRgMdPostExtNeeded True, ExtSyncRec not loaded");
    return 1;
  }
  if (info.GetExtSyncRecCfgStat() == 0) {
    vlog()->log("PkgRgMdPostExtNeeded True, ExtSyncRec not cfged yet");
    return 1;
  }
  if (info.extract_sync_rec->ChkPkgUpdated(args)) {
    vlog()->log("PkgRgMdPostExtNeeded True, pkg updated");
    return 1;
  }
  if (PkgImgTgtRgMdChk(args) != 0) {
    // The mark changes only when the files were really checked. The three returns above leave it
    // as it was.
    SetRgMdExtTgtChked(0);
    vlog()->log("PkgImgTgtRgMdChk False");
    return 1;
  }
  SetRgMdExtTgtChked(1);
  return 0;
}

// ---- check-only entry ----------------------------------------------------------

int64_t CVantrel::PkgChkOnlyDrMdCoherentChk(const Configuration&) const {
  // This only warns; the result depends on the BL2 test alone.
  if (pkginfo->GetPrimLoaded() != 1) vlog()->logWarn("PkgChkOnlyDrMdCoherentChk GetPrimLoaded 0, err");
  // Draw mode has no row for BL2 in draw_rows, so a package that brings a valid one cannot be
  // covered by it and is refused.
  if (pkginfo->bl2_image->valid == 1) {
    vlog()->logError("PkgChkOnlyDrMdCoherentChk bl2_image valid, err");
    return tessary::ParameterError;
  }
  return 0;
}

// Runs the check on a scratch object, because ChkExtOnlyOn resets the package information and the
// result log. This object keeps its own, whatever the outcome.
int64_t CVantrel::PkgChkExtOnly(const Args& args) {
  if (int64_t ret = RefuseNoPkgFlag(args, "PkgChkExtOnly"); ret != 0) return ret;
  Args own = args;
  // The copy gets a control object of its own, so that the check does not work on the one the
  // caller's arguments refer to.
  own.tRgMdSynCtl = std::make_shared<corrand::PkgRgMdSynCtl>();
  CVantrel scratch;
  // The scratch object starts with this object's two marks, since a fresh one would not know what
  // earlier steps had set.
  scratch.extract_update = extract_update;
  scratch.ext_tgt_chked = ext_tgt_chked;
  const int64_t ret = scratch.ChkExtOnlyOn(own);
  // Only the loss of the mark is carried back: if the check cleared it, this object clears its own
  // too. A mark newly set on the scratch object is not taken over.
  if (scratch.ext_tgt_chked == 0 && ext_tgt_chked != 0) SetRgMdExtTgtChked(0);
  return ret;
}

// Goes through the same questions as a real extraction but answers with an error code where that
// would extract. The resets come first, then PkgPreExtNeeded with its load step, and only after
// that can the cargo state be asked for the mode.
int64_t CVantrel::ChkExtOnlyOn(Args& args) {
  PkgInfoReset();
  PkgChkRstReset();
  // Any nonzero answer counts, so a load that failed is also reported as PkgChkExtNeedReloadErr.
  if (PkgPreExtNeeded(args) != 0) {
    vlog()->log("PkgChkExtOnly failed, pre extract needed");
    return tessary::PkgChkExtNeedReloadErr;
  }
  if (pkginfo->GetCargLoaded() == 0) {
    vlog()->logError("PkgChkExtOnly failed, GetCargLoaded 0");
    return tessary::FileCheckErr;
  }
  // Status 0 means that no sync mode has been configured, and the package is then checked as draw
  // mode. The branch returns on every path, so the mode tests below concern configured packages
  // only.
  if (pkginfo->GetCargCfgStat() == 0) {
    vlog()->log("PkgChkExtOnly(default sync draw mode).");
    if (PkgDrMdPostExtNeeded(args) != 0) {
      vlog()->log("PkgChkExtOnly failed, PkgDrMdPostExtNeeded");
      return tessary::PkgChkExtNotPassErr;
    }
    // The BL2 test follows the file check, and its ParameterError is replaced by
    // PkgChkExtNotPassErr here.
    if (PkgChkOnlyDrMdCoherentChk(args) != 0) {
      vlog()->log("PkgChkExtOnly PkgChkOnlyDrMdCoherentChk failed");
      return tessary::PkgChkExtNotPassErr;
    }
    if (PkgChkDrMdSelProdMisMatch(args) == 1) {
      vlog()->log("PkgChkExtOnly failed, PkgChkDrMdSelProdMisMatch");
      return tessary::ParameterError;
    }
    if (PkgChkSelProdNotFinded(args) == 1) {
      vlog()->log("PkgChkExtOnly failed, DrMd PkgChkSelProdNotFinded 1");
      return tessary::PkgProdSelectNotFindError;
    }
    return 0;
  }
  // Draw mode is accepted only as the default above. Once a mode is configured it has to be
  // regeneration, and this case is split off just to give it a message of its own.
  if (pkginfo->GetCargSyncMode() == tessary::SynIniCfgBinsDrawFromPkg) {
    vlog()->log("PkgChkExtOnly failed, GetCargSyncMode DrawMode not allow");
    return tessary::ParameterError;
  }
  if (pkginfo->GetCargSyncMode() != tessary::SynPkgBinsRegenIniCfgFile) {
    vlog()->log(fmt("PkgChkExtOnly failed, sync_mode %d unexpected", pkginfo->GetCargSyncMode()));
    return tessary::ParameterError;
  }
  vlog()->logWarn("PkgChkExtOnly(regen mode).");
  // This call may clear the mark on the scratch object, which PkgChkExtOnly then carries over to
  // the real one.
  if (PkgRgMdPostExtNeeded(args, args.tRgMdSynCtl) != 0) {
    vlog()->log("PkgChkExtOnly failed, PkgRgMdPostExtNeeded");
    return tessary::PkgChkExtNotPassErr;
  }
  if (PkgChkRgMdSelProdChged(args) == 1) {
    vlog()->log("PkgChkExtOnly failed, PkgChkRgMdSelProdChged");
    return tessary::ParameterError;
  }
  // The product selection is looked up last, so PkgProdSelectNotFindError means that the files and
  // the sync record had already passed.
  if (PkgChkSelProdNotFinded(args) == 1) {
    vlog()->log("PkgChkExtOnly failed, RgMd PkgChkSelProdNotFinded 1");
    return tessary::PkgProdSelectNotFindError;
  }
  return 0;
}

}  // namespace vantrel
