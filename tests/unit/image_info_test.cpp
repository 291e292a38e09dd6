// ImageInfo: descriptor, choice state, loading, header files, generation and
// signing, preparation flow, verification, secure-download checks, chip-id
// binding, and readers of a shared descriptor while its header is replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "common/tessary.h"
#include "helpers/host_python.h"
#include "helpers/log_capture.h"
#include "image/image_info.h"
#include "image/image_io.h"
#include "keys/kerrow.h"
#include "platform/osprin.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"

using namespace image;
using support::Bytes;
using testing_host::LogCapture;
namespace ts = tessary;

namespace {

// Each byte is seed + 7 * i modulo 256. Two seeds differ at every position, so bodies of equal
// size still have different content and digests.
Bytes body_bytes(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The body descriptor's reserved word 0 as encoded (header bytes 80-83).
std::string word80(const ImageHead& hd) {
  Bytes b = hd.to_bytes();
  // The descriptor begins at header offset 64 and its reserved word at 16 within it, hence 80.
  // When an upgrade control is set, its word shows here.
  return support::to_hex(std::span(b).subspan(80, 4));
}

// Works on its own copy, so the caller's bytes keep their hash. The input must hold at least 64
// bytes.
Bytes zero_hash(Bytes header) {
  std::fill(header.begin() + 32, header.begin() + 64, 0);
  return header;
}

// Each test gets its own temporary directory and argument record. Within a test the helpers write
// into the one args object, so settings made for one image stay in force for the next unless the
// test changes them.
class ImageInfoTest : public ::testing::Test {
 protected:
  std::string dir = testing_host::make_temp_dir();
  args::Args args;

  // Writing a name again replaces that file, which several tests use to change a body behind an
  // existing descriptor.
  std::string file(const std::string& name, const Bytes& content) {
    std::string p = dir + "/" + name;
    support::write_file(p, content);
    return p;
  }

  std::shared_ptr<ImageInfo> make(const std::string& type, const std::string& body, const std::string& head = "") {
    args.headpath = head;
    args.bodypath = body;
    auto info = std::make_shared<ImageInfo>();
    info->InitInfo(args, type);
    // The image id is copied back because header generation also reads it from args. After several
    // calls args.imgid belongs to the image made last.
    args.imgid = info->imgid;
    return info;
  }

  // Application and bootloader key pairs on the record's curve.
  void keys(const std::string& curve, bool app = true, bool bl = true) {
    // Sets the curve for everything that follows, not just for the key files. A pair that is not
    // asked for leaves its paths in args as they were, so a test can point them at missing files.
    args.curve_type = curve;
    args.use_key_union = 0;
    if (app) {
      args.privkeyfile = dir + "/app_priv.pem";
      args.pubkeyfile = dir + "/app_pub.pem";
      kerrow::GenKeyPairGeneral(args, args.privkeyfile, args.pubkeyfile);
    }
    if (bl) {
      args.privkeyfilebl = dir + "/bl_priv.pem";
      args.pubkeyfilebl = dir + "/bl_pub.pem";
      kerrow::GenKeyPairGeneral(args, args.privkeyfilebl, args.pubkeyfilebl);
    }
  }

  // Returns the raw key without a format prefix: 56 bytes on curve_224, 64 on curve_256. The
  // result is dereferenced unchecked, so the key file has to exist.
  Bytes pub(const std::string& keyfile) { return *kerrow::GetPubkeyGeneral(args, keyfile); }

  // A flexible image with a choice of two chip files of `size` bytes.
  std::shared_ptr<ImageInfo> choice_image(size_t size = 64) {
    // Both files have exactly the announced size, because binding compares the two. The seeds
    // differ, so the files can be told apart. The descriptor comes back unbound, with an empty
    // body path.
    ChoiceFlxFileInfo c;
    c.choose_path_by_chipid = 1;
    c.imgtype = "flexfile0";
    c.burnaddr = 0x900000;
    c.choice_universal_data_size = static_cast<int64_t>(size);
    c.flx_choice_item_list->push_back({"0a0b", file("cid_a.bin", body_bytes(size, 3))});
    c.flx_choice_item_list->push_back({"0c0d", file("cid_c.bin", body_bytes(size, 5))});
    auto info = std::make_shared<ImageInfo>();
    info->InitFlxInfoByChoice(c);
    return info;
  }
};

}  // namespace

// ---- descriptor

TEST_F(ImageInfoTest, NewDescriptorAndInitInfo) {
  ImageInfo fresh;
  EXPECT_EQ(fresh.imgtype, "Normal");
  EXPECT_EQ(fresh.imgid, 0);
  EXPECT_EQ(fresh.headcfgsrc, 0);
  EXPECT_EQ(fresh.dldstate(), 0);
  EXPECT_EQ(fresh.IsOptStorTypeForAP(), 1);
  EXPECT_EQ(fresh.IsOptStorTypeForCP(), 0);
  EXPECT_EQ(ImageInfo::dldfail, 3);
  EXPECT_EQ(ImageInfo::dldskip, 4);

  // Blanks around the head and body paths are trimmed before use, so a head path of blanks counts
  // as not configured and headcfgsrc stays 0. The raw signed header path keeps its blanks.
  auto blank = make("system", "  body.bin ", "   ");
  EXPECT_EQ(blank->headpath(), "");
  EXPECT_EQ(blank->bodypath(), "body.bin");
  EXPECT_EQ(blank->headcfgsrc, 0);
  EXPECT_EQ(blank->sign_rawhd, "");
  args.sign_rawhd = " raw.bin ";
  auto named = make("system", "b", " head.bin ");
  EXPECT_EQ(named->headpath(), "head.bin");
  EXPECT_EQ(named->headcfgsrc, 1);
  EXPECT_EQ(named->sign_rawhd, " raw.bin ");
}

// The names are matched with case, and the flexible types need more than the bare prefix:
// "flexfile0" has an id, "flexfile" gets 0.
TEST_F(ImageInfoTest, IdentifierRule) {
  struct Case {
    const char* type;
    int64_t id;
  } cases[] = {{"agentboot", OBMIDENTIFIER}, {"bootloader", OBMIDENTIFIER}, {"bootld2", OBSIDENTIFIER},
               {"system", DKBIDENTIFIER},    {"cp_system", CPBIDENTIFIER},   {"flexfile0", FLEXIDENTIFIER},
               {"pkgflx12", FLEXIDENTIFIER}, {"flexfile", 0},                {"pkgflx", 0},
               {"System", 0}};
  for (const auto& c : cases) {
    ImageInfo i;
    i.UpdateID(c.type);
    EXPECT_EQ(i.imgid, c.id) << c.type;
  }
  // The alias has to be set before InitInfo, which works out the id. Setting it afterwards, as for
  // the second object, leaves the id at 0.
  ImageInfo before;
  before.SetAliasApndResImgType("res_a");
  EXPECT_EQ(before.alias_imgtype, "appended_resimg_res_a");
  before.InitInfo(args, "res_a");
  EXPECT_EQ(before.imgid, FLEXIDENTIFIER);
  ImageInfo after;
  after.InitInfo(args, "res_a");
  after.SetAliasApndResImgType("res_a");
  EXPECT_EQ(after.imgid, 0);
}

// Storage names are compared with case, so "CP_FLASH" is not the CP flash, while bind types are
// turned to upper case. Neither setter reports an unknown name.
TEST_F(ImageInfoTest, StorageBindTypeAndDownloadState) {
  ImageInfo i;
  i.SetOptStorTypeStr("CP_FLASH");
  EXPECT_EQ(i.IsOptStorTypeForCP(), 0);
  i.SetOptStorTypeStr("cp_flash");
  EXPECT_EQ(i.IsOptStorTypeForCP(), 1);
  i.SetOptStorTypeStr("EF01");
  EXPECT_EQ(i.IsOptStorTypeForAP(), 0);
  i.SetBindType("pkgflxsec");
  EXPECT_EQ(i.bindtype, "PKGFLXSEC");

  i.SetDLDFail(0x1000);
  EXPECT_EQ(i.dldstate(), 3);
  EXPECT_EQ(i.dlderrval(), 0x1000);
  // Skipping changes the state but keeps the error value of the earlier failure. SetDLDIdle is
  // what clears both.
  i.SetDLDSkip();
  EXPECT_EQ(i.dldstate(), 4);
  EXPECT_EQ(i.dlderrval(), 0x1000);
  i.SetDLDIdle();
  EXPECT_EQ(i.dldstate() + i.dlderrval(), 0);

  LogCapture log;
  i.imgtype = "bootloader";
  EXPECT_EQ(i.ChkAgHdForSecVerifyCond(), 0);
  EXPECT_TRUE(log.has("ChkAgHdForSecVerifyCond ChkImgTypeAg  0"));
  i.imgtype = "agentboot";
  EXPECT_EQ(i.ChkAgHdForSecVerifyCond(), 1);
}

// Both header bits must be set for a length other than 0. For an image of 0x20000 at 0x80F000 the
// result is 0x810000 - 0x80F000 = 0x1000, and at 0x810000 nothing is left. The image of 0x8000
// gets its whole size.
TEST_F(ImageInfoTest, DribbleLength) {
  struct Case {
    int64_t en, valid, burnaddr, imagesize, len;
  } cases[] = {{1, 1, 0x810000, 0x20000, 0},      {1, 1, 0x80F000, 0x20000, 0x1000}, {1, 1, 0x80F000, 0x8000, 0x8000},
               {0, 1, 0x80F000, 0x20000, 0},      {1, 0, 0x80F000, 0x20000, 0}};
  for (const auto& c : cases) {
    ImageInfo i;
    auto hd = std::make_shared<ImageHead>();
    hd->reserved0.update_dribble_cfg(c.en, c.valid);
    hd->imgbody.burnaddr = c.burnaddr;
    hd->imgbody.imagesize = c.imagesize;
    i.set_imghd(hd);
    i.burnaddr = 0x12345;  // the descriptor's own address plays no part
    EXPECT_EQ(i.GetImgBodyDldDribLen(), c.len) << c.burnaddr << " " << c.imagesize;
  }
}

// Same rule as the header's helper of this name, but the message begins with "imgbd", so a log
// shows which digest had the wrong length.
TEST_F(ImageInfoTest, ShaBytesOverWrite) {
  EXPECT_EQ(ImageInfo::ShaBytesOverWrite(Bytes(28, 1), 1).size(), 32u);
  EXPECT_EQ(ImageInfo::ShaBytesOverWrite(Bytes(5, 1), 0), Bytes(5, 1));
  try {
    ImageInfo::ShaBytesOverWrite(Bytes(32, 1), 1);
    FAIL();
  } catch (const support::ValueError& e) {
    EXPECT_STREQ(e.what(), "imgbd sha_bytes 32 not match 224");
  }
}

// ---- chip-id choice state

TEST_F(ImageInfoTest, ChoiceState) {
  // Three things are tested apart: whether a choice is switched on, whether the image type may
  // have one, and whether a chip id is bound. The NoRaise form looks at the switch alone; the
  // other form throws when the type or the state text does not fit.
  ImageInfo i;
  EXPECT_EQ(i.ChkFlxChocInfoOnNoRaise(), 0);
  EXPECT_EQ(i.ChkFlxChoiceInfoOn(), 0);
  EXPECT_NO_THROW(i.ChkRaiseFlxChocOnNoBind());

  i.SetFlxChoiceInfoStatOn();
  EXPECT_EQ(i.ChkFlxChocInfoOnNoRaise(), 1);
  try {
    i.ChkFlxChoiceInfoOn();  // "Normal" is no flexible type
    FAIL();
  } catch (const support::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "ChkFlxChoiceInfoOn imgtype Normal not valid");
  }
  i.imgtype = "flexfile3";
  EXPECT_EQ(i.ChkFlxChoiceInfoOn(), 1);
  LogCapture log;
  // The debug form logs that no chip id is bound and goes on, where the ChkRaise form throws.
  // Binding an id satisfies the latter, and clearing the id makes it throw again.
  i.ChkDbgFlxChocOnNoBind();
  EXPECT_TRUE(log.has("XXXXXXXXXX ChkDbgFlxChocOnNoBind ChkFlxChoiceBindCidSuc 0,XXXXXXXXXX"));
  EXPECT_THROW(i.ChkRaiseFlxChocOnNoBind(), support::RuntimeError);
  i.SetFlxChoiceBindCid("0a0b");
  EXPECT_NO_THROW(i.ChkRaiseFlxChocOnNoBind());
  i.ClrFlxChoiceBindCid();
  EXPECT_THROW(i.ChkRaiseFlxChocOnNoBind(), support::RuntimeError);

  // A state text that is neither on nor off is an error even for a valid flexible type, not a
  // silent "off".
  i.flx_choice_info_stat = "other";
  try {
    i.ChkFlxChoiceInfoOn();
    FAIL();
  } catch (const support::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "ChkFlxChoiceInfoOn flx_choice_info_stat not valid, unexpected");
  }
}

// ---- loading and sizes

TEST_F(ImageInfoTest, LoadImage) {
  Bytes body = body_bytes(3000);
  auto info = make("system", file("sys.bin", body));
  auto hd = std::make_shared<ImageHead>();
  // LoadImage compares the body with the digest in the header but does not create that digest.
  // Tests that load without generating a header first have to set it themselves.
  hd->imgbody.hashv = support::sha256(body);
  info->set_imghd(hd);
  EXPECT_EQ(info->LoadImage(args), 0);
  EXPECT_EQ(info->GetLoadImgFlag(), 1);
  EXPECT_EQ(info->size(), 272 + 3000);
  EXPECT_EQ(info->totalsize(), info->size());
  EXPECT_EQ(info->data()->to_bytes(), [&] {
    Bytes all = hd->to_bytes();
    all.insert(all.end(), body.begin(), body.end());
    return all;
  }());

  // A body that does not match: the code of the verification, flag 0, data kept.
  auto bad = make("system", file("bad.bin", body_bytes(10)));
  EXPECT_EQ(bad->LoadImage(args), ts::InvalidBodyKeyHashError);
  EXPECT_EQ(bad->GetLoadImgFlag(), 0);
  EXPECT_EQ(bad->size(), 282);
  // Every call reads and checks again.
  support::write_file(dir + "/bad.bin", Bytes{});
  // An empty body is valid as long as the header holds the SHA-256 of no bytes; the loaded data is
  // then the header alone.
  auto empty_hd = std::make_shared<ImageHead>();
  empty_hd->imgbody.hashv = support::sha256(Bytes{});
  bad->set_imghd(empty_hd);
  EXPECT_EQ(bad->LoadImage(args), 0);
  EXPECT_EQ(bad->data()->size(), 272u);

  LogCapture log;
  // A directory as body gives the same code as a missing file but not the same log line.
  auto d = make("system", dir);
  EXPECT_EQ(d->LoadImage(args), ts::FileNotExistErr);
  EXPECT_FALSE(log.has("does not exist"));
  auto missing = make("system", dir + "/none.bin");
  EXPECT_EQ(missing->LoadImage(args), ts::FileNotExistErr);
  EXPECT_TRUE(log.has("LoadImage failed, src bin body path: " + dir + "/none.bin does not exist"));
  // Loading a header needs a configured path; this descriptor has none and the call throws instead
  // of returning a code.
  EXPECT_THROW(missing->LoadImghd(), support::AttributeError);
}

// Descriptors of one set (and the copies lines prepare from them) hold an
// unchanged body file's bytes once; a file written again in place, even at
// its size, or another file renamed over it, is read again.
TEST_F(ImageInfoTest, OneStoreHoldsAnUnchangedBodyOnce) {
  const std::string path = file("sys.bin", body_bytes(3000));
  auto store = std::make_shared<BodyStore>();
  auto a = make("system", path), b = make("system", path);
  // Each descriptor has to be given the store. A DeepCopy carries it along, so line copies need no
  // call of their own.
  a->ShareBodiesIn(store);
  b->ShareBodiesIn(store);
  // Gives the descriptor a header that fits the file as it is now, loads it and returns the
  // pointer to the body bytes. The comparisons below are between pointers: equal means one buffer
  // in memory, not just equal content.
  auto loaded = [&](const std::shared_ptr<ImageInfo>& info) {
    auto hd = std::make_shared<ImageHead>();
    hd->imgbody.hashv = support::sha256(support::read_file(path, 1 << 20));
    info->set_imghd(hd);
    EXPECT_EQ(info->LoadImage(args), 0);
    return info->data()->shared_tail();
  };
  auto held = loaded(a);
  EXPECT_EQ(loaded(b), held);
  EXPECT_EQ(loaded(a->DeepCopy()), held);
  EXPECT_EQ(b->ReadBody(), held);

  // Written again in place at the same size (a later modification time).
  support::write_file(path, body_bytes(3000, 9));
  // Sets the modification time to a fixed later second and leaves the access time alone. Two
  // writes in quick succession could otherwise get the same time, and with the same size the
  // change might go unseen.
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  auto rewritten = loaded(a);
  // The old buffer is still held by this test, so its address cannot be reused and a different
  // pointer proves a new read.
  EXPECT_NE(rewritten, held);
  EXPECT_EQ(*rewritten, body_bytes(3000, 9));
  EXPECT_EQ(loaded(b), rewritten);

  // Another file renamed over the name, with the same size and time.
  const std::string other = file("next.bin", body_bytes(3000, 5));
  // The file gets the size and time of the one it replaces, so these two cannot reveal the change.
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), later, 0), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(*loaded(b), body_bytes(3000, 5));

  // Without a store every read is a read of its own.
  auto plain = make("system", path);
  // Both results live until the comparison is done, so two separate buffers must have different
  // addresses.
  EXPECT_NE(loaded(plain), loaded(plain));
}

// GetTotalSize works from the header length and the body file's size without loading: 272 + 4
// patch bytes + 100. totalsize() reports loaded data and is still 0. A missing body gives 0 and a
// log line, not an error code.
TEST_F(ImageInfoTest, TotalSizeAndBodyPath) {
  auto info = make("system", file("s.bin", Bytes(100, 1)));
  auto hd = std::make_shared<ImageHead>();
  hd->reservearea.ReservedAreaId = OPTHRESERVEDAREAID;
  hd->reservearea.ReservedAreaSize = 4;
  hd->gpppkg = Bytes(4, 9);
  info->set_imghd(hd);
  EXPECT_EQ(info->GetTotalSize(), 276 + 100);
  EXPECT_EQ(info->totalsize(), 0);

  LogCapture log;
  EXPECT_EQ(make("system", dir + "/gone.bin")->GetTotalSize(), 0);
  EXPECT_TRUE(log.has("GetImageSize failed, imgtype system, src bin body path:"));

  // An unbound choice has no body file to measure, so the size common to all its files is used:
  // 272 + 64.
  auto flex = choice_image(64);
  EXPECT_EQ(flex->GetTotalSize(), 272 + 64);
  EXPECT_TRUE(log.has("GetTotalSize imgtype flexfile0, bodysize GetFlxChocUniDataSz 64"));

  // The new path is checked before it is stored; after a refusal the descriptor still points at
  // the old file.
  EXPECT_EQ(info->ReCfgBodyPath(dir + "/gone.bin"), ts::FileNotExistErr);
  EXPECT_EQ(info->bodypath(), dir + "/s.bin");
  EXPECT_EQ(info->ReCfgBodyPath(file("t.bin", Bytes(1, 1))), 0);
  EXPECT_EQ(info->bodypath(), dir + "/t.bin");
}

TEST_F(ImageInfoTest, LoadImageFileAndShortHeaderFiles) {
  Bytes body = body_bytes(500);
  ImageHead hd;
  hd.imgbody.hashv = support::sha256(body);
  hd.imgbody.imagesize = 500;
  auto info = make("system", file("b.bin", body), file("b_head.bin", hd.to_bytes()));
  // Takes the header from its file, then the body. Unlike LoadImage it leaves the load flag at 0,
  // though the data is there: 272 + 500 = 772.
  EXPECT_EQ(info->LoadImageFile(args), 0);
  EXPECT_EQ(info->GetLoadImgFlag(), 0);
  EXPECT_EQ(info->imghd_raw()->imgbody.imagesize, 500);
  EXPECT_EQ(info->size(), 772);

  // A header file too short, or lacking announced patch bytes, is refused
  // before anything is decoded into the descriptor.
  ImageHead announcing;
  announcing.reservearea.ReservedAreaId = OPTHRESERVEDAREAID;
  announcing.reservearea.ReservedAreaSize = 10;
  announcing.gpppkg = Bytes(10, 1);
  Bytes cut = announcing.to_bytes();
  // The whole header would be 282 bytes. Cut to 276 it has all fixed fields but four of ten patch
  // bytes, so checking for 272 alone would let it through.
  cut.resize(276);
  for (const Bytes& content : {Bytes(271, 0), cut}) {
    // Compares the header pointers, so even a new object with equal content would count as a
    // change.
    auto before = info->imghd_raw();
    support::write_file(dir + "/b_head.bin", content);
    LogCapture log;
    EXPECT_EQ(info->LoadImageFile(args), ts::FileCheckErr);
    EXPECT_EQ(info->imghd_raw(), before);
    EXPECT_TRUE(log.has("a whole image header needs"));
  }
}

// ---- header files and key presence

TEST_F(ImageInfoTest, HeaderFileNames) {
  ::mkdir((dir + "/img").c_str(), 0755);
  ::mkdir((dir + "/dir.d").c_str(), 0755);
  // The header file goes beside the body: the last extension is cut and _head.bin added. A
  // backslash ends a directory name too, so the dot in "dir.d\app" is no extension, and neither is
  // the leading dot of ".bin".
  struct Case {
    std::string body, head;
  } cases[] = {{"img/app.bin", "img/app_head.bin"},
               {"img/app.rev.bin", "img/app.rev_head.bin"},
               {"dir.d\\app", "dir.d\\app_head.bin"},
               {"img/app", "img/app_head.bin"},
               {"img/.bin", "img/.bin_head.bin"}};
  for (const auto& c : cases) {
    auto info = make("system", dir + "/" + c.body);
    ImageHead hd;
    hd.imgbody.imagesize = 77;
    EXPECT_EQ(info->GenHeadBin(hd), 0) << c.body;
    EXPECT_EQ(info->headpath(), dir + "/" + c.head);
    // headpath keeps the backslash as configured; FsPath turns the name into the one used on the
    // host.
    EXPECT_EQ(support::read_file(FsPath(dir + "/" + c.head), 1 << 20), hd.to_bytes());
  }
  // An existing file is replaced whole.
  support::write_file(dir + "/img/app_head.bin", Bytes(1000, 1));
  // The old file has 1000 bytes and the new header 272. A write without truncation would leave 728
  // old bytes behind it.
  auto info = make("system", dir + "/img/app.bin");
  EXPECT_EQ(info->GenHeadBin(ImageHead()), 0);
  EXPECT_EQ(support::file_size(dir + "/img/app_head.bin"), 272u);

  // Unwritable places: the code, headpath unchanged, only the first line.
  ::mkdir((dir + "/x_head.bin").c_str(), 0755);
  // In the first case the directory is missing, in the second a directory stands where the header
  // file should go. headpath is set after a successful write, so it is still empty here.
  for (std::string body : {dir + "/nodir/app.bin", dir + "/x.bin"}) {
    auto w = make("system", body);
    LogCapture log;
    EXPECT_EQ(w->GenHeadBin(ImageHead()), ts::FileNotExistErr) << body;
    EXPECT_EQ(w->headpath(), "");
    EXPECT_TRUE(log.has("GenHeadBin bodypath"));
    EXPECT_FALSE(log.has("success"));
  }
  // An unbound choice has no body path from which to form a header name.
  EXPECT_EQ(choice_image()->GenHeadBin(ImageHead()), ts::ParameterError);
  EXPECT_EQ(make("system", "x")->GenHeadBinSkip(ImageHead()), 0);
}

// With use_key_union 1 the combined file alone decides, and a directory does not count as a file.
// With 0 both the public and the private file must be there. Two empty names mean that no keys are
// configured, which gives 0 without a warning. A missing private file is warned about for the
// system key but not for the bootloader key.
TEST_F(ImageInfoTest, KeyPresence) {
  std::string present = file("k.pem", Bytes(4, 1)), missing = dir + "/none.pem";
  struct Case {
    int64_t uni;
    std::string combined, pub, priv;
    int64_t sys, bl;
    const char *sys_warn, *bl_warn;  // warning text fragment or nullptr
  } cases[] = {
      {1, "", "", "", 0, 0, "sys key file  does not exist", "bl key file  does not exist"},
      {1, present, "", "", 1, 1, nullptr, nullptr},
      {1, dir, present, present, 0, 0, "sys key file", "bl key file"},
      {0, "", "", "", 0, 0, nullptr, nullptr},
      {0, "", present, missing, 0, 0, "sys private key file", nullptr},
      {0, "", missing, present, 0, 0, "sys public key file", "bl public key file"},
      {0, "", present, present, 1, 1, nullptr, nullptr},
      {0, "", present, dir, 0, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    args.use_key_union = c.uni;
    args.keyfile = args.keyfilebl = c.combined;
    args.pubkeyfile = args.pubkeyfilebl = c.pub;
    args.privkeyfile = args.privkeyfilebl = c.priv;
    ImageInfo i;
    LogCapture sys_log;
    EXPECT_EQ(i.IsSysKeyExist(args), c.sys);
    EXPECT_EQ(sys_log.has("!!!!!warning"), c.sys_warn != nullptr) << c.pub << "|" << c.priv;
    if (c.sys_warn) {
      EXPECT_TRUE(sys_log.has(c.sys_warn)) << c.sys_warn;
    }
    // A second capture for the second check, so that warnings of the system check are not counted
    // for the bootloader.
    LogCapture bl_log;
    EXPECT_EQ(i.IsBlKeyExist(args), c.bl);
    EXPECT_EQ(bl_log.has("!!!!!warning"), c.bl_warn != nullptr) << c.pub << "|" << c.priv;
    if (c.bl_warn) {
      EXPECT_TRUE(bl_log.has(c.bl_warn)) << c.bl_warn;
    }
  }
}

// ---- header generation and signing

TEST_F(ImageInfoTest, SystemHeaderSignedOnSecp256k1) {
  // Makes only the application pair, which is the one that signs system images.
  keys("curve_256", true, false);
  Bytes body = body_bytes(5000);
  auto info = make("system", file("sys.bin", body));
  args.burnaddr = 0x820000;
  args.agbaud = 921600;
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  auto hd = info->imghd_raw();
  EXPECT_EQ(hd->imgbody.hashv, support::sha256(body));
  EXPECT_EQ(hd->imgbody.imageid, DKBIDENTIFIER);
  EXPECT_EQ(hd->imgbody.imagesize, 5000);
  EXPECT_EQ(hd->imgbody.burnaddr, 0x820000);
  // A system header carries no public key, and the baud setting given in args does not reach it
  // either; the first belongs to the bootloader, the second to the agent.
  EXPECT_EQ(hd->imgbody.pubkey, Bytes(64, 0));
  EXPECT_EQ(hd->reserved0.byte0_bit7_is_sha224, 0);
  EXPECT_EQ(hd->ctlinfo.baudratectrl, 0);
  // ECCRawVerifySign returns 0 for a valid signature. It checks the digest stored in the header,
  // which was compared with the body above.
  EXPECT_EQ(kerrow::ECCRawVerifySign("curve_256", pub(args.pubkeyfile), hd->imgbody.hashv, hd->imgbody.ecdsasign), 0);
  // The header hash covers every other field, the signature included, so it has to be computed
  // last.
  EXPECT_EQ(hd->hashih, support::sha256(zero_hash(hd->to_bytes())));

  // A new nonce every time: same digest, another signature, both valid.
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  // Generation puts a new header object in place and does not edit the old one. That is why hd
  // still holds the first signature for the comparison.
  auto again = info->imghd_raw();
  EXPECT_EQ(again->imgbody.hashv, hd->imgbody.hashv);
  EXPECT_NE(again->imgbody.ecdsasign, hd->imgbody.ecdsasign);
  EXPECT_EQ(kerrow::ECCRawVerifySign("curve_256", pub(args.pubkeyfile), again->imgbody.hashv, again->imgbody.ecdsasign),
            0);
}

// SHA-224 digests (28 bytes), signatures (56) and keys (56) are shorter than their fields and
// padded with zeros to 32, 64 and 64. The key in the header is the application's, but the
// signature over the body is made with the bootloader's own key.
TEST_F(ImageInfoTest, BootloaderHeaderOnP224CarriesTheApplicationKey) {
  keys("curve_224");
  Bytes body = body_bytes(777);
  auto info = make("bootloader", file("bl.bin", body));
  args.blburnaddr = 0x800000;
  args.dld_upg_ctrl_valid = 1;
  args.dld_upg_connwait_100ms_cnt = 20;
  args.dld_upg_ctrlwait_100ms_cnt = 30;
  LogCapture log;
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  auto hd = info->imghd_raw();
  Bytes sha = support::sha224(body);
  EXPECT_EQ(Bytes(hd->imgbody.hashv.begin(), hd->imgbody.hashv.begin() + 28), sha);
  EXPECT_EQ(Bytes(hd->imgbody.hashv.begin() + 28, hd->imgbody.hashv.end()), Bytes(4, 0));
  EXPECT_EQ(Bytes(hd->imgbody.ecdsasign.begin() + 56, hd->imgbody.ecdsasign.end()), Bytes(8, 0));
  Bytes app = pub(args.pubkeyfile);
  ASSERT_EQ(app.size(), 56u);
  EXPECT_EQ(Bytes(hd->imgbody.pubkey.begin(), hd->imgbody.pubkey.begin() + 56), app);
  EXPECT_EQ(hd->reserved0.byte0_bit7_is_sha224, 1);
  EXPECT_EQ(hd->imgbody.burnaddr, 0x800000);
  // 20 and 30 are 0x14 and 0x1e, and the last byte is 15 + 5 + 20 + 30 = 70 = 0x46. The defaults
  // would read f5050a23.
  EXPECT_EQ(word80(*hd), "f5141e46");
  EXPECT_TRUE(log.has("BRDldUpgCtrl valid"));
  // Signed with the bootloader key.
  EXPECT_EQ(kerrow::ECCRawVerifySign("curve_224", pub(args.pubkeyfilebl), sha,
                                     std::span(hd->imgbody.ecdsasign).first(56)),
            0);
  Bytes hashed = support::sha224(zero_hash(hd->to_bytes()));
  EXPECT_EQ(Bytes(hd->hashih.begin(), hd->hashih.begin() + 28), hashed);
}

TEST_F(ImageInfoTest, UnsignedAndSpecialHeaders) {
  // These two addresses are fallbacks by image type, used because the general args.burnaddr is not
  // set in this test.
  args.sysburnaddr = 0x840000;
  args.blburnaddr = 0x800000;
  // System image without keys: built, unsigned, warned.
  {
    LogCapture log;
    auto info = make("system", file("s.bin", body_bytes(10)));
    // Named but missing, so generation warns and goes on unsigned. An empty name would give no
    // warning.
    args.pubkeyfile = dir + "/none_pub.pem";
    ASSERT_EQ(info->GenImgHdBuf(args), 0);
    EXPECT_EQ(info->imghd_raw()->imgbody.ecdsasign, Bytes(64, 0));
    EXPECT_EQ(info->imghd_raw()->imgbody.burnaddr, 0x840000);
    EXPECT_TRUE(log.has("!!!!!warning sys public key file"));
  }
  // Bootloader key but no application key: signed, no public key.
  {
    keys("curve_256", false, true);
    args.pubkeyfile = dir + "/none_pub.pem";
    auto info = make("bootloader", file("b.bin", body_bytes(10)));
    ASSERT_EQ(info->GenImgHdBuf(args), 0);
    // A missing application key does not stop the bootloader from being signed; its public key
    // field just stays zero.
    EXPECT_NE(info->imghd_raw()->imgbody.ecdsasign, Bytes(64, 0));
    EXPECT_EQ(info->imghd_raw()->imgbody.pubkey, Bytes(64, 0));
  }
  // Second bootloader: never signed, RAM flag, no burn address fallback.
  {
    LogCapture log;
    auto info = make("bootld2", file("b2.bin", body_bytes(10)));
    // The second bootloader keeps burn address 0, and without an address the dribble bits are
    // refused: hence the log line and the two clear bits. The setting stays on in args for the
    // blocks below.
    args.dribble_dld_en = 1;
    ASSERT_EQ(info->GenImgHdBuf(args), 0);
    auto hd = info->imghd_raw();
    // The low 24 bits hold the RAM flag; the top byte is masked out because it is not part of it.
    EXPECT_EQ(hd->reserved1 & 0xFFFFFF, 0x800000);
    EXPECT_EQ(hd->imgbody.burnaddr, 0);
    EXPECT_EQ(hd->reserved0.reserved0() & 0b110, 0);
    EXPECT_EQ(hd->imgbody.ecdsasign, Bytes(64, 0));
    EXPECT_TRUE(log.has("genimghd SetNornamlBl2RamHdFlgToRsv1"));
    EXPECT_TRUE(log.has("UpdateDribbleCfg before burnaddr config"));
  }
  // Patch bytes only for the bootloader, under the header hash.
  {
    // Process-wide patch bytes, put back to nullopt at the end of the block. The system image is
    // built while they are still set, which shows that its header ignores them.
    osprin::SetGppBytes(Bytes{1, 2, 3});
    args.gpppkg = 1;
    auto bl = make("bootloader", file("b.bin", body_bytes(10)));
    ASSERT_EQ(bl->GenImgHdBuf(args), 0);
    EXPECT_EQ(bl->imghd_raw()->lenth(), 275);
    EXPECT_EQ(bl->imghd_raw()->hashih, support::sha256(zero_hash(bl->imghd_raw()->to_bytes())));
    auto sys = make("system", file("s.bin", body_bytes(10)));
    ASSERT_EQ(sys->GenImgHdBuf(args), 0);
    EXPECT_EQ(sys->imghd_raw()->lenth(), 272);
    osprin::SetGppBytes(std::nullopt);
    args.gpppkg = 0;
  }
  // Unknown curve without keys: SHA-256, bit 7 clear.
  {
    // A name that matches neither curve falls back to SHA-256. The key names are emptied so that
    // nothing tries to sign with it.
    args.curve_type = "curve_x";
    args.pubkeyfile = args.privkeyfile = "";
    auto info = make("system", file("s.bin", body_bytes(10)));
    ASSERT_EQ(info->GenImgHdBuf(args), 0);
    EXPECT_EQ(info->imghd_raw()->imgbody.hashv, support::sha256(body_bytes(10)));
  }
  // Refusals leave the header record as it was.
  auto d = make("system", dir);
  auto before = d->imghd_raw();
  EXPECT_EQ(d->GenImgHdBuf(args), ts::FileNotExistErr);
  EXPECT_EQ(d->imghd_raw(), before);
  auto flex = choice_image();
  // Without a bound chip id there is no body file to hash.
  EXPECT_EQ(flex->GenImgHdBuf(args), ts::ParameterError);
}

// Digest, signature, public key and image size come from the raw header, since they belong
// together. Identifier and burn address come from this run, and the header hash is made anew over
// the result. The size stays 4242 though the body file here has nine bytes.
TEST_F(ImageInfoTest, HeaderFromRawSignedHeader) {
  ImageHead raw;
  raw.imgbody.hashv = Bytes(32, 0x11);
  raw.imgbody.ecdsasign = Bytes(64, 0x22);
  raw.imgbody.pubkey = Bytes(64, 0x33);
  raw.imgbody.imagesize = 4242;
  raw.reserved1 = 0x01000010;
  raw.reserved0.byte0_bit6_3 = 5;
  Bytes raw_bytes = raw.to_bytes();
  raw_bytes.insert(raw_bytes.end(), 30, 0xEE);  // dropped
  auto info = make("system", file("s.bin", body_bytes(9)));
  info->sign_rawhd = file("raw.bin", raw_bytes);
  args.burnaddr = 0x830000;
  args.dribble_dld_en = 1;
  // Hash type 2 gives the type byte 0xDD. The curve setting is what selects SHA-224 for the header
  // hash and sets bit 7.
  args.ghash = 2;
  args.curve_type = "curve_224";
  ASSERT_EQ(info->GenImgHdBufFRSign(args), 0);
  auto hd = info->imghd_raw();
  EXPECT_EQ(hd->imgbody.hashv, raw.imgbody.hashv);
  EXPECT_EQ(hd->imgbody.ecdsasign, raw.imgbody.ecdsasign);
  EXPECT_EQ(hd->imgbody.pubkey, raw.imgbody.pubkey);
  EXPECT_EQ(hd->imgbody.imagesize, 4242);
  EXPECT_EQ(hd->imgbody.burnaddr, 0x830000);
  EXPECT_EQ(hd->imgbody.imageid, DKBIDENTIFIER);
  // The second reserved word and bits 3 to 6 of the first are carried over from the raw header
  // unchanged.
  EXPECT_EQ(hd->reserved1, 0x01000010);
  EXPECT_EQ(hd->reserved0.byte0_bit6_3, 5);
  EXPECT_EQ(hd->reserved0.byte0_bit7_is_sha224, 1);
  EXPECT_EQ(hd->ctlinfo.hashtype, 0xDD);
  EXPECT_EQ(hd->lenth(), 272);
  EXPECT_EQ(Bytes(hd->hashih.begin(), hd->hashih.begin() + 28), support::sha224(zero_hash(hd->to_bytes())));

  // Missing files, the body first; a short raw header is refused.
  LogCapture log;
  info->sign_rawhd = dir + "/none.bin";
  EXPECT_EQ(info->GenImgHdBufFRSign(args), ts::FileNotExistErr);
  EXPECT_TRUE(log.has("genimghd from raw sign failed, sign_rawhd path:"));
  // Both files are missing here, and the log names the body, which shows the order of the checks.
  auto nobody = make("system", dir + "/nobody.bin");
  nobody->sign_rawhd = dir + "/none.bin";
  EXPECT_EQ(nobody->GenImgHdBufFRSign(args), ts::FileNotExistErr);
  EXPECT_TRUE(log.has("genimghd failed, src bin body path: " + dir + "/nobody.bin"));
  info->sign_rawhd = file("short.bin", Bytes(100, 1));
  EXPECT_EQ(info->GenImgHdBufFRSign(args), ts::FileCheckErr);
  // Three refused calls later the descriptor still has the very same header object.
  EXPECT_EQ(info->imghd_raw(), hd);
}

TEST_F(ImageInfoTest, AgentHeader) {
  Bytes body = body_bytes(1234);
  auto info = make("agentboot", file("ag.bin", body));
  args.agbaud = 921600;
  args.pullup_qspi = 1;
  args.ap_flash_size = 0x800000;
  args.opt_storage_list = "ap_flash,cp_flash";
  args.cp_flash_size = 0x200000;
  ASSERT_EQ(info->GenAgImghd(args), 0);
  EXPECT_EQ(info->GetGenImgHdFlag(), 1);
  auto hd = info->imghd_raw();
  // 921600 / 100 = 9216 = 0x2400, and bit 15 makes it 0xA400.
  EXPECT_EQ(hd->ctlinfo.baudratectrl, 0xA400);
  EXPECT_EQ(hd->reserved0.byte0_bit0_pullup_qspi, 1);
  EXPECT_EQ(hd->imgbody.hashv, support::sha256(body));
  EXPECT_EQ(hd->imgbody.imagesize, 1234);
  EXPECT_EQ(hd->imgbody.imageid, OBMIDENTIFIER);
  // 2 MiB of CP flash in the upper digit of the first byte, 8 MiB of AP flash in the second, and 2
  // + 6 + 8 = 16 = 0x10 at the end.
  EXPECT_EQ(word80(*hd), "26080010");
  EXPECT_EQ(hd->imgbody.ecdsasign, Bytes(64, 0));
  EXPECT_EQ(hd->lenth(), 272);
  EXPECT_EQ(hd->hashih, support::sha256(zero_hash(hd->to_bytes())));

  // Without the CP flash among the storages: no space.
  LogCapture log;
  // cp_flash_size is still 0x200000 but is ignored when cp_flash is not in the list. The size
  // digit becomes 15 and the last byte 15 + 6 + 8 = 29 = 0x1d.
  args.opt_storage_list = "ap_flash";
  ASSERT_EQ(info->GenAgImgHdBuf(args), 0);
  EXPECT_EQ(word80(*info->imghd_raw()), "f608001d");
  EXPECT_TRUE(log.has("genimghd opt_storage_list ap_flash "));

  // Refused flash sizes: the code, the header and flag as they were.
  for (auto [ap, cp] : {std::pair<int64_t, int64_t>{0x480000, 0}, {0x400000, 0x80000}}) {
    args.ap_flash_size = ap;
    args.opt_storage_list = "cp_flash";
    args.cp_flash_size = cp;
    auto kept = info->imghd_raw();
    EXPECT_EQ(info->GenAgImgHdBuf(args), ts::ParameterError);
    EXPECT_EQ(info->imghd_raw(), kept);
  }

  // A configured header file: loaded, baud and pull-up applied, hash kept.
  ImageHead file_hd;
  // A hash that fits no real header. If it survives, the header was taken from the file and not
  // hashed again after the baud rate and pull-up were set.
  file_hd.hashih = Bytes(32, 0x5A);
  auto cfg = make("agentboot", dir + "/ag.bin", file("ag_head.bin", file_hd.to_bytes()));
  args.pullup_qspi = 0;
  ASSERT_EQ(cfg->GenAgImgHdBuf(args), 0);
  EXPECT_EQ(cfg->imghd_raw()->ctlinfo.baudratectrl, 0xA400);
  EXPECT_EQ(cfg->imghd_raw()->hashih, Bytes(32, 0x5A));
  EXPECT_EQ(cfg->imghd_raw()->reserved0.byte0_bit0_pullup_qspi, 0);
  // The baud rate is applied according to the id in args, not the descriptor's type. The header is
  // read from its file again, so the earlier 0xA400 is gone.
  args.imgid = DKBIDENTIFIER;
  ASSERT_EQ(cfg->GenAgImgHdBuf(args), 0);
  EXPECT_EQ(cfg->imghd_raw()->ctlinfo.baudratectrl, 0);
  // The body must exist even then.
  auto nobody = make("agentboot", dir + "/none.bin", dir + "/ag_head.bin");
  EXPECT_EQ(nobody->GenAgImgHdBuf(args), ts::FileNotExistErr);
}

// ---- header preparation flow

TEST_F(ImageInfoTest, PreparationFlow) {
  // The genhead setting has three states: 1 generates and writes the file, 0 generates in memory
  // and leaves the flag at 0, and no value generates, skips the file and sets the flag. The next
  // three blocks go through them in that order.
  Bytes body = body_bytes(64);
  std::string body_path = file("app.bin", body);
  // Generated and written (genhead 1).
  auto gen = make("system", body_path);
  args.genhead = 1;
  ASSERT_EQ(gen->GenImghd(args), 0);
  EXPECT_EQ(gen->GetGenImgHdFlag(), 1);
  EXPECT_EQ(gen->headpath(), dir + "/app_head.bin");
  EXPECT_EQ(support::read_file(dir + "/app_head.bin", 1 << 20), gen->imghd_raw()->to_bytes());
  // genhead 0: nothing written, no skip line, flag stays 0: generated again next time.
  auto mem = make("system", body_path);
  args.genhead = 0;
  LogCapture log;
  ASSERT_EQ(mem->GenImghd(args), 0);
  EXPECT_EQ(mem->GetGenImgHdFlag(), 0);
  EXPECT_EQ(mem->headpath(), "");
  EXPECT_FALSE(log.has("GenHeadBin skip"));
  // No genhead at all: the file is skipped, the header kept, the flag set.
  auto skip = make("system", body_path);
  args.genhead.reset();
  ASSERT_EQ(skip->GenImghd(args), 0);
  EXPECT_EQ(skip->GetGenImgHdFlag(), 1);
  EXPECT_EQ(skip->headpath(), "");
  EXPECT_TRUE(log.has("GenHeadBin skip"));

  // Flexible images are always generated, never written.
  args.genhead = 1;
  ImageHead cfg;
  // A size of 1 marks the configured header. The 64-byte body tells the two ways apart: 64 means
  // generated, 1 means loaded from the file.
  cfg.imgbody.imagesize = 1;
  std::string head_path = file("cfg_head.bin", cfg.to_bytes());
  auto flex = make("flexfile1", body_path, head_path);
  ASSERT_EQ(flex->GenImghd(args), 0);
  EXPECT_EQ(flex->imghd_raw()->imgbody.imagesize, 64);
  EXPECT_EQ(flex->headpath(), head_path);

  // A configured header file is loaded.
  auto loaded = make("system", body_path, head_path);
  ASSERT_EQ(loaded->GenImghd(args), 0);
  EXPECT_EQ(loaded->imghd_raw()->imgbody.imagesize, 1);
  // Once a header path is configured, a missing file or a directory there is an error; the flow
  // does not fall back to generating.
  EXPECT_EQ(make("system", body_path, dir + "/none.bin")->GenImghd(args), ts::FileNotExistErr);
  EXPECT_EQ(make("system", body_path, dir)->GenImghd(args), ts::FileNotExistErr);
}

// The address is the low 24 bits of the second reserved word times 256: 0x10 gives 0x1000,
// 0x800000 gives 0x80000000. An address of 0 fails only when the check flag is set, but 0x80000000
// fails with the flag off as well.
TEST_F(ImageInfoTest, SecondBootloaderHeadAddressCheck) {
  struct Case {
    int64_t flag, reserved1, ret;
    const char* line;
  } cases[] = {{0, 0, 0, "bl2_sec_burn_headaddr 0, no check"},
               {1, 0, ts::FileCheckErr, "burn_headaddr:0x0 invalid "},
               {0, 0x10, 0, "GetSecBl2BnHdAdFrRsv1 burn_headaddr:0x1000"},
               {0, 0x800000, ts::FileCheckErr, "burn_headaddr:0x80000000 invalid "},
               {1, 0x800000, ts::FileCheckErr, "invalid"}};
  std::string body = file("b2.bin", Bytes(4, 1));
  for (const auto& c : cases) {
    ImageHead h;
    h.imgbody.imageid = OBSIDENTIFIER;
    h.reserved1 = c.reserved1;
    auto info = make("bootld2", body, file("b2_head.bin", h.to_bytes()));
    info->SetBl2HdAddrChkFlag(c.flag);
    LogCapture log;
    EXPECT_EQ(info->GenImghd(args), c.ret) << c.reserved1;
    // The flag is set after the address check, so a refused header does not count as prepared.
    EXPECT_EQ(info->GetGenImgHdFlag(), c.ret == 0 ? 1 : 0);
    EXPECT_TRUE(log.has(c.line)) << c.line;
  }
  // A bootloader header file is not checked.
  ImageHead h;
  h.imgbody.imageid = OBMIDENTIFIER;
  // The same zero address and the same flag as in a refused case above; with the bootloader type
  // they do no harm.
  auto bl = make("bootloader", body, file("bl_head.bin", h.to_bytes()));
  bl->SetBl2HdAddrChkFlag(1);
  EXPECT_EQ(bl->GenImghd(args), 0);
}

TEST_F(ImageInfoTest, ForcedHeaderTool) {
  std::string body = file("app.bin", body_bytes(20));
  // Configured path: written exactly there, replacing a longer file.
  std::string head = file("out_head.bin", Bytes(900, 1));
  // A head path is normally a file to load. The forced tool treats it as the place to write to,
  // and generates the header without reading what is there.
  auto info = make("system", body, head);
  ASSERT_EQ(info->GenImghdForce(args), 0);
  EXPECT_EQ(support::read_file(head, 1 << 20), info->imghd_raw()->to_bytes());
  // The tool writes a file but does not mark the descriptor as prepared.
  EXPECT_EQ(info->GetGenImgHdFlag(), 0);
  // A directory, or a missing directory: beside the body instead.
  for (std::string h : {dir, dir + "/missing/h.bin"}) {
    auto i = make("system", body, h);
    LogCapture log;
    ASSERT_EQ(i->GenImghdForce(args), 0);
    EXPECT_EQ(i->headpath(), dir + "/app_head.bin");
    EXPECT_TRUE(log.has(h == dir ? "is dir, will be ignored!!!" : dir + "/missing do not exist , will be ignored!!!"));
  }
  // Raw signed header: GenImgHdBuf is not used; its failure writes nothing.
  auto raw = make("system", body, dir + "/raw_out.bin");
  // With a raw signed header configured the tool takes that way alone. If it fell back to plain
  // generation, raw_out.bin would appear.
  raw->sign_rawhd = dir + "/none.bin";
  EXPECT_EQ(raw->GenImghdForce(args), ts::FileNotExistErr);
  EXPECT_FALSE(support::path_exists(dir + "/raw_out.bin"));
  // Flexible images need no header file.
  auto flex = make("flexfile2", body, dir + "/flex_out.bin");
  EXPECT_EQ(flex->GenImghdForce(args), 0);
  EXPECT_FALSE(support::path_exists(dir + "/flex_out.bin"));
}

// ---- verification

TEST_F(ImageInfoTest, VerifyImage) {
  // With an external secure header the burn address is compared and the body hash is not, so the
  // first case passes with a wrong hash. Images with OBMIDENTIFIER are let off the address check.
  // Without an external header the body is checked against SHA-256, except on curve_224, where it
  // is not checked here.
  Bytes body = body_bytes(300);
  struct Case {
    int64_t ext;
    const char* curve;
    int64_t id, hd_addr;
    bool good_hash;
    int64_t ret;
  } cases[] = {{1, "curve_256", DKBIDENTIFIER, 0x820000, false, 0},
               {1, "curve_256", DKBIDENTIFIER, 0x830000, true, ts::SecBurnAddrCorruptError},
               {1, "curve_256", OBMIDENTIFIER, 0x830000, true, 0},
               {1, "curve_224", DKBIDENTIFIER, 0x830000, true, ts::SecBurnAddrCorruptError},
               {0, "curve_224", DKBIDENTIFIER, 0, false, 0},
               {0, "curve_256", DKBIDENTIFIER, 0, false, ts::InvalidBodyKeyHashError},
               {0, "other", DKBIDENTIFIER, 0, true, 0},
               {0, "other", DKBIDENTIFIER, 0, false, ts::InvalidBodyKeyHashError}};
  for (const auto& c : cases) {
    auto info = make("system", file("v.bin", body));
    // Set after InitInfo so that one image type can run through both identifiers.
    info->imgid = c.id;
    info->burnaddr = 0x820000;
    auto hd = std::make_shared<ImageHead>();
    hd->imgbody.burnaddr = c.hd_addr;
    // With three patch bytes the body starts at 275. A check that assumed 272 would hash the wrong
    // range and fail the cases with a good hash.
    hd->reservearea.ReservedAreaId = OPTHRESERVEDAREAID;  // the body starts behind the patch bytes
    hd->reservearea.ReservedAreaSize = 3;
    hd->gpppkg = Bytes(3, 7);
    if (c.good_hash) hd->imgbody.hashv = support::sha256(body);
    info->set_imghd(hd);
    args.extern_sec_head_used = c.ext;
    args.curve_type = c.curve;
    EXPECT_EQ(info->LoadImage(args), c.ret) << c.ext << c.curve << c.hd_addr;
  }
  auto flex = choice_image();
  EXPECT_EQ(flex->VerifyImage(args), ts::ParameterError);
}

TEST_F(ImageInfoTest, SecureHashChecks) {
  for (int64_t is224 : {0, 1}) {
    Bytes body = body_bytes(400, static_cast<uint8_t>(is224));
    auto info = make("system", file("s.bin", body));
    auto hd = std::make_shared<ImageHead>();
    hd->imgbody.hashv = DigestWiden(body, is224, "imgbd");
    // Has to come after hashv is set, because the header hash covers the body digest.
    hd->UpdateHashIH(1, is224);
    info->set_imghd(hd);
    args.extern_sec_head_used = 0;
    // Off: everything passes, loaded or not.
    EXPECT_EQ(info->VerifyImgHdHashExtHd(args, is224), 0);
    EXPECT_EQ(info->VerifyImgBodyHashExtHd(args, is224), 0);
    EXPECT_EQ(info->GetImgBodyDataRetPair().first, ts::FileCheckErr);
    args.extern_sec_head_used = 1;
    // With the checks on, an image that is not loaded fails with the header code even when the
    // body is asked for. The body code is kept for a digest that was compared and differs.
    EXPECT_EQ(info->VerifyImgBodyHashExtHd(args, is224), ts::InvalidHeadKeyHashError);
    EXPECT_EQ(info->VerifyImgBodyJoinHashExtHd(args, is224, Bytes{}), ts::InvalidHeadKeyHashError);
    ASSERT_EQ(info->LoadImage(args), 0);
    EXPECT_EQ(info->VerifyImgHdHashExtHd(args, is224), 0);
    EXPECT_EQ(info->VerifyImgBodyHashExtHd(args, is224), 0);
    // The other algorithm gives another digest for the same body, so the caller's flag has to
    // match the one used when the header was made.
    EXPECT_EQ(info->VerifyImgBodyHashExtHd(args, 1 - is224), ts::InvalidBodyKeyHashError);
    // Joining no bytes is the same as checking the body alone.
    EXPECT_EQ(info->VerifyImgBodyJoinHashExtHd(args, is224, Bytes{}), 0);
    auto [ret, got] = info->GetImgBodyDataRetPair();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(got, body);
    // The agent form zeroes bytes 20-31 too: it fails while they are set.
    EXPECT_EQ(info->VerifyAgHdHashExtHd(args, is224), ts::InvalidHeadKeyHashError);
  }
  // The agent form passes once bytes 20-31 are zero, whatever they become.
  auto ag = make("agentboot", file("a.bin", Bytes(5, 1)));
  auto hd = std::make_shared<ImageHead>();
  // The type byte is the one part of bytes 20 to 31 that is not zero in a fresh header. With it
  // cleared, the plain encoding equals the zeroed form that the agent check hashes.
  hd->ctlinfo.hashtype = 0;
  Bytes zeroed = hd->to_bytes();
  hd->hashih = support::sha256(zeroed);
  // Both changes fall in bytes 20 to 31, so the agent form still passes while the plain form,
  // which covers them, does not.
  hd->ctlinfo.hashtype = 0xAA;
  hd->reserved1 = 77;
  ag->set_imghd(hd);
  EXPECT_EQ(ag->VerifyAgHdHashExtHd(args, 0), 0);
  EXPECT_EQ(ag->VerifyImgHdHashExtHd(args, 0), ts::InvalidHeadKeyHashError);
}

TEST_F(ImageInfoTest, JoinedHashAndSignatures) {
  for (const char* curve : {"curve_256", "curve_224"}) {
    int64_t is224 = std::string(curve) == "curve_224";
    keys(curve, true, false);
    Bytes body = body_bytes(600), cp = body_bytes(100, 9);
    auto info = make("system", file("s.bin", body));
    ASSERT_EQ(info->GenImgHdBuf(args), 0);  // signed with the application key
    // Works on a copy, since the header held by the descriptor is shared and not meant to be
    // edited in place. The header's own hash goes stale through the changes below; the checks used
    // here do not look at it.
    auto hd = std::make_shared<ImageHead>(*info->imghd_raw());
    Bytes joined = body;
    joined.insert(joined.end(), cp.begin(), cp.end());
    // The signature covers only the stored digest: replace it by the joined
    // one and sign again through the key module.
    hd->imgbody.hashv = DigestWiden(joined, is224, "imgbd");
    auto key = kerrow::ECCInit(args, "appkey");
    // The two signature numbers are written at the curve's own width, 2 * 32 or 2 * 28 bytes, and
    // then padded to the 64-byte field.
    Bytes sig = key->sign_digest(hd->imgbody.hashv).raw(key->curve().num_bytes);
    sig.resize(64, 0);
    hd->imgbody.ecdsasign = sig;
    info->set_imghd(hd);
    Bytes key_bytes = pub(args.pubkeyfile);
    key_bytes.resize(64, 0xCC);  // with P-224 the bytes behind 56 are not read
    args.extern_sec_head_used = 1;
    args.curve_type = "curve_224";  // load without the plain body check
    ASSERT_EQ(info->LoadImage(args), 0);
    EXPECT_EQ(info->VerifyImgBodyJoinHashExtHd(args, is224, cp), 0);
    // The stored digest now belongs to body plus cp, so the body alone no longer matches.
    EXPECT_EQ(info->VerifyImgBodyJoinHashExtHd(args, is224, Bytes{}), ts::InvalidBodyKeyHashError);

    EXPECT_EQ(info->VerifyImgSignExtHdEPubk(args, is224, key_bytes), 0) << curve;
    Bytes other = key_bytes;
    // One changed bit in the fourth byte lies inside the key on both curves, so the signature
    // check has to fail.
    other[3] ^= 1;
    EXPECT_EQ(info->VerifyImgSignExtHdEPubk(args, is224, other), ts::InvalidEcdsaVerifyError) << curve;
    args.extern_sec_head_used = 0;
    // With the external header off the check passes without looking at the key, even this wrong
    // one.
    EXPECT_EQ(info->VerifyImgSignExtHdEPubk(args, is224, other), 0);
    auto unloaded = make("system", "x");
    args.extern_sec_head_used = 1;
    EXPECT_EQ(unloaded->VerifyImgSignExtHdEPubk(args, is224, key_bytes), ts::InvalidEcdsaVerifyError);
    args.curve_type = curve;
    // Removes the pair so that the next turn starts without keys of the other curve.
    std::remove((dir + "/app_priv.pem").c_str());
    std::remove((dir + "/app_pub.pem").c_str());
  }
}

TEST_F(ImageInfoTest, PackageFlexMergedCheck) {
  keys("curve_256", true, false);
  // The body file is a signed header followed by the body proper.
  Bytes proper = body_bytes(900);
  auto inner = make("system", file("inner.bin", proper));
  args.curve_type = "curve_256";
  ASSERT_EQ(inner->GenImgHdBuf(args), 0);
  // The flexible image's body is itself a whole image: 272 bytes of signed header, then 900 of
  // body. The merged check reads that inner header, not the one the descriptor holds for the
  // package.
  Bytes merged = inner->imghd_raw()->to_bytes();
  merged.insert(merged.end(), proper.begin(), proper.end());
  Bytes key = pub(args.pubkeyfile);

  struct Case {
    size_t flip;  // byte of the merged data to change, or 0 for none
    int64_t ret;
  } cases[] = {{0, 0}, {130, ts::InvalidHeadKeyHashError}, {272 + 5, ts::InvalidHeadKeyHashError}};
  for (const auto& c : cases) {
    Bytes m = merged;
    if (c.flip) m[c.flip] ^= 0x40;
    auto info = make("pkgflx0", file("pflx.bin", m));
    args.extern_sec_head_used = 1;
    // Lets LoadImage accept the image without comparing the package body with the descriptor's
    // fresh header.
    args.curve_type = "curve_224";
    ASSERT_EQ(info->LoadImage(args), 0);
    EXPECT_EQ(info->VerifyPflxImgHdBodyMergeTp(args, 0, key), c.ret) << c.flip;
  }
  auto info = make("pkgflx0", dir + "/pflx.bin");
  // Nothing is loaded yet, and this check answers that with the signature code, unlike the hash
  // checks.
  EXPECT_EQ(info->VerifyPflxImgHdBodyMergeTp(args, 0, key), ts::InvalidEcdsaVerifyError);
  Bytes wrong = key;
  wrong[0] ^= 1;
  // The last case left a changed file behind, so the good bytes are written again. Now the wrong
  // key is the single fault.
  support::write_file(dir + "/pflx.bin", merged);
  ASSERT_EQ(info->LoadImage(args), 0);
  EXPECT_EQ(info->VerifyPflxImgHdBodyMergeTp(args, 0, wrong), ts::InvalidEcdsaVerifyError);
  // Short merged data: its hash field can never match.
  support::write_file(dir + "/pflx.bin", Bytes(50, 1));
  ASSERT_EQ(info->LoadImage(args), 0);
  EXPECT_EQ(info->VerifyPflxImgHdBodyMergeTp(args, 0, key), ts::InvalidHeadKeyHashError);
}

// ---- flexible images chosen by chip id

TEST_F(ImageInfoTest, ChipIdBinding) {
  // The descriptor starts out without a body, so loading gives an error code and the dribble
  // length throws. Both work only after a chip id has selected a file.
  auto shared = choice_image(64);
  EXPECT_EQ(shared->imgid, FLEXIDENTIFIER);
  EXPECT_EQ(shared->bodypath(), "");
  EXPECT_EQ(shared->headcfgsrc, 0);
  EXPECT_EQ(shared->burnaddr, 0x900000);
  EXPECT_EQ(shared->ChkFlxChoiceInfoOn(), 1);
  EXPECT_THROW(shared->ChkRaiseFlxChocOnNoBind(), support::RuntimeError);
  EXPECT_EQ(shared->LoadImage(args), ts::ParameterError);
  EXPECT_THROW(shared->GetImgBodyDldDribLen(), support::RuntimeError);

  // A line binds its own deep copy; the shared descriptor stays unbound.
  auto line = shared->DeepCopy();
  EXPECT_NE(line->flx_choice_item_list, shared->flx_choice_item_list);
  // Chip ids are compared with case, so "0A0B" does not find "0a0b".
  EXPECT_EQ(line->BindPathFrFlxChoiceByCid("0A0B"), ts::UnknownImageError);
  EXPECT_EQ(line->BindPathFrFlxChoiceByCid("0c0d"), 0);
  EXPECT_EQ(line->bodypath(), dir + "/cid_c.bin");
  EXPECT_EQ(line->flx_choice_binded_chipid, "0c0d");
  EXPECT_EQ(shared->ChkFlxChoiceBindCidSuc(), 0);
  EXPECT_EQ(line->GenImgHdBuf(args), 0);
  EXPECT_EQ(line->LoadImage(args), 0);

  // First matching pair wins; wrong size and missing files refused unchanged.
  shared->flx_choice_item_list->insert(shared->flx_choice_item_list->begin(), {"0a0b", file("big.bin", Bytes(65, 1))});
  shared->flx_choice_item_list->push_back({"0e0f", dir + "/none.bin"});
  // Copied after the list was changed, because a deep copy does not see later additions.
  auto copy = shared->DeepCopy();
  LogCapture log;
  EXPECT_EQ(copy->BindPathFrFlxChoiceByCid("0a0b"), ts::FileCheckErr);
  EXPECT_TRUE(log.has("choice_size 65, not equal to choice_universal_data_size 64"));
  EXPECT_EQ(copy->BindPathFrFlxChoiceByCid("0e0f"), ts::FileNotExistErr);
  EXPECT_EQ(copy->bodypath(), "");
  EXPECT_EQ(copy->ChkFlxChoiceBindCidSuc(), 0);

  // Not flexible, or a flexible image without a choice.
  EXPECT_EQ(make("system", "x")->BindPathFrFlxChoiceByCid("0a0b"), ts::ParameterError);
  EXPECT_EQ(make("flexfile4", "x")->BindPathFrFlxChoiceByCid("0a0b"), ts::UnknownImageError);

  ChoiceFlxFileInfo pk;
  // A package type is refused here although it shares the flexible identifier; the choice works
  // with flexfile types. Nor may the record have its choice switched off.
  pk.imgtype = "pkgflx0";
  pk.choose_path_by_chipid = 1;
  ImageInfo i;
  try {
    i.InitFlxInfoByChoice(pk);
    FAIL();
  } catch (const support::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "tFlxChoiceInfo.imgtype pkgflx0 not valid");
  }
  pk.imgtype = "flexfile0";
  pk.choose_path_by_chipid = 0;
  EXPECT_THROW(i.InitFlxInfoByChoice(pk), support::RuntimeError);
}

TEST_F(ImageInfoTest, ChoiceRecordFromTheFlexFileRecord) {
  args::TFleximg rec;
  // A record without a choice is logged, but its fields are copied all the same. The refusal comes
  // later, in InitFlxInfoByChoice, so the test sets the flag to 1 before that call.
  rec.choose_path_by_chipid = 0;
  rec.flexname = "flexfile7";
  rec.bindtype = "sec";
  rec.burnaddr = 0x880000;
  rec.choice_universal_data_size = 16;
  rec.flx_choice_item_list.push_back({"01", "f"});
  LogCapture log;
  ChoiceFlxFileInfo c;
  c.SyncInfoFrFlexFile(rec);
  EXPECT_TRUE(log.has("InitInfoCidChoiceMd choose_path_by_chipid not valid"));
  EXPECT_EQ(c.imgtype, "flexfile7");
  EXPECT_EQ(c.opt_storage_type_str, "");
  EXPECT_EQ(c.burnaddr, 0x880000);
  EXPECT_EQ(c.choice_universal_data_size, 16);
  ASSERT_EQ(c.flx_choice_item_list->size(), 1u);

  // The descriptor shares the choice record's list.
  c.choose_path_by_chipid = 1;
  ImageInfo info;
  info.InitFlxInfoByChoice(c);
  // Added after the descriptor was set up and still visible in it: both point to one list.
  // DeepCopy is what separates them.
  c.flx_choice_item_list->push_back({"02", "g"});
  EXPECT_EQ(info.flx_choice_item_list->size(), 2u);
  EXPECT_EQ(info.bindtype, "SEC");
}

TEST_F(ImageInfoTest, DebugHookForHeaderReads) {
  ImageInfo plain;
  plain.imgtype = "system";
  LogCapture before;
  plain.imghd();
  // The hook is process-wide and another test may have installed it, so the expectation follows
  // the present state and does not assume a fresh process.
  bool installed_earlier = DbgGetAttrHookInstalled();
  EXPECT_EQ(before.has("ignore for non cfg"), installed_earlier);

  ChoiceFlxFileInfo c;
  c.choose_path_by_chipid = 1;
  c.imgtype = "flexfile0";
  c.flxchoc_allow_getattr_dbg = 1;
  ImageInfo first, second;
  first.InitFlxInfoByChoice(c);
  EXPECT_EQ(first.DbgGetAttrForFlxChocStat, "DbgOn");
  LogCapture log;
  // Installing happens once. The second descriptor logs that it is already done and can still be
  // used.
  second.InitFlxInfoByChoice(c);
  EXPECT_TRUE(log.has("SetDbgGetAttrForFlxChocCfg previously, just skip"));
  EXPECT_TRUE(DbgGetAttrHookInstalled());

  LogCapture reads;
  // Once installed, the hook also sees header reads on descriptors without the debug setting. It
  // logs them as ignored, while the configured image gets the full line and a report that no chip
  // id is bound.
  plain.imghd();
  first.imghd();
  EXPECT_TRUE(reads.has("##DbgGetAttrForFlxChocImg: imgtype system, imghd ignore for non cfg ##"));
  EXPECT_TRUE(reads.has("####DbgGetAttrForFlxChocImg: imgtype flexfile0, imghd ####"));
  EXPECT_TRUE(reads.has("ChkDbgFlxChocOnNoBind ChkFlxChoiceBindCidSuc 0"));
}

// ---- shared descriptors

TEST_F(ImageInfoTest, ReadersSeeWholeHeadersWhileOneLineRegenerates) {
  // genhead 0: every use generates (and signs) the header again.
  keys("curve_256", true, false);
  auto info = make("system", file("s.bin", body_bytes(20000)));
  args.genhead = 0;
  // One run before the threads start, so the first header the readers see already has a valid
  // hash.
  ASSERT_EQ(info->GenImghd(args), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seen{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // Takes the pointer once per turn. It keeps that header alive while the main thread puts
        // new ones in place, and both the bytes and the hash come from the same object.
        auto hd = info->imghd_raw();
        Bytes b = hd->to_bytes();
        // The hash covers all other fields, so a header seen half changed would not match it.
        if (hd->hashih != support::sha256(zero_hash(b))) ++bad;
        ++seen;
      }
    });
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(info->GenImghd(args), 0);
  // The readers run until they see this, so it has to be set before the joins or they would wait
  // forever.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  // Without at least one check made, a count of 0 bad headers would prove nothing.
  EXPECT_GT(seen, 0);
}
