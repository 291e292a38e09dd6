// Storage identifiers and the linear-address mapping, with the error lines
// of the external-storage checks.
#include <gtest/gtest.h>

#include "common/sallow.h"
#include "common/tessary.h"
#include "args/args.h"
#include "platform/ventry.h"

using namespace sallow;
using namespace args;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Arguments are the AP size, the CP size and the CP base. There is no AP base to pass: the
// expected values below put AP flash at 0x800000. The result is either installed with
// ConstUpdateFromCfg, for lookups that take no windows, or handed directly to GetStorIdOfRange and
// GetFlashImgOffst.
tessary::FlashWindowCfg windows(int64_t ap_size, int64_t cp_size, int64_t cp_base) {
  return {ap_size, cp_size, cp_base};
}

class Mapping : public ::testing::Test {
 protected:
  void SetUp() override { tessary::ConstUpdateFromCfg(windows(0x400000, 0x100000, 0x8800000)); }
  // The installed windows outlive a test, so the defaults go back in here; otherwise a test that
  // moves the CP window would change the results of whichever test runs next.
  void TearDown() override { SetUp(); }
};

// Runs `f` and returns the log lines it wrote, at debug level.
template <typename F>
std::string logged(F f) {
  // Accepted cases are logged at DEBUG, so a higher level would leave nothing for the tests to
  // find.
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  // gtest allows one stderr capture at a time, so `f` must not start its own.
  CaptureStderr();
  f();
  return GetCapturedStderr();
}

// Covers 0x1000000 up to 0x1100000. The log lines expected below print these two bounds, so
// changing a value here means changing those texts too.
StorResClass ef() {
  StorResClass s;
  s.name = "EF";
  s.base_lna = 0x1000000;
  s.base_size = 0x100000;
  return s;
}

}  // namespace

TEST_F(Mapping, StorageOfARange) {
  struct Case {
    int64_t addr, len, id;
  };
  // A range must lie wholly in one window to get its id, otherwise the result is 0. 0x800000 +
  // 0x400000 ends exactly at 0xC00000 and fits; one byte more does not. A zero length at that end
  // still counts as AP flash. In the last row address plus length exceeds 64 bits and must not
  // wrap round into a window.
  const Case cases[] = {
      {0x800000, 0x400000, 0xE0},  {0x800000, 0x400001, 0},    {0x7FFFFF, 1, 0},
      {0xBFFFFF, 2, 0},            {0xBFFFFF, 1, 0xE0},        {0xC00000, 0, 0xE0},
      {0x8800000, 0x100000, 0xE1}, {0x88FFFFF, 1, 0xE1},       {0x8900000, 1, 0},
      {0x8800000, 0xFFFFFFFE, 0},  {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFE, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStorIdFromLNA(c.addr, c.len), c.id) << std::hex << c.addr << " " << c.len;
}

TEST_F(Mapping, WindowChangesApplyAtTheNextCall) {
  // 0x200000 bytes overrun the default CP window of 0x100000. The same call succeeds once the
  // window has grown, so a lookup may not keep values from an earlier configuration.
  EXPECT_EQ(GetStorIdFromLNA(0x8800000, 0x200000), 0);
  tessary::ConstUpdateFromCfg(windows(0x400000, 0x200000, 0x8800000));
  EXPECT_EQ(GetStorIdFromLNA(0x8800000, 0x200000), 0xE1);
  tessary::ConstUpdateFromCfg(windows(0x400000, 0x100000, 0x9000000));
  EXPECT_EQ(GetStorIdFromLNA(0x8800000, 1), 0);
  EXPECT_EQ(GetOffstFromLNA(0xE1, 0x9000010), 0x10);
  EXPECT_EQ(GetLNAFromStorOffst("cp_flash", 0), 0x9000000);
  tessary::ConstUpdateFromCfg(windows(0x400000, 0, 0x8800000));
  EXPECT_EQ(GetStorIdFromLNA(0x8800000, 1), 0);  // an empty CP window holds nothing
}

TEST_F(Mapping, OffsetsAndAddresses) {
  struct Off {
    int64_t id, addr, offset;
  };
  // Only the lower bound counts here: 0xC00010 is past the end of AP flash and still yields
  // 0x400010, while one byte below the base yields -1. Id 0 returns the address unchanged, and the
  // ids 0xEF and 0x10 yield -1.
  const Off offs[] = {{0xE0, 0x800010, 0x10}, {0xE0, 0x7FFFFF, -1},      {0xE0, 0xC00010, 0x400010},
                      {0, 0x1234, 0x1234},    {0xEF, 0x800000, -1},      {0xE1, 0x8800000, 0},
                      {0xE1, 0x87FFFFF, -1},  {0x10, 0x800000, -1}};
  for (const auto& o : offs) EXPECT_EQ(GetOffstFromLNA(o.id, o.addr), o.offset) << o.id << " " << o.addr;

  struct Lna {
    std::string type;
    int64_t offset, addr;
  };
  // The offset is added to the base without a range check, so -0x10 gives 0x7FFFF0. Names are
  // case-sensitive, and -1 answers those that are not a flash storage.
  const Lna lnas[] = {{"ap_flash", 0x10, 0x800010}, {"cp_flash", 0, 0x8800000}, {"mem", 5, -1},
                      {"", 0, -1},                  {"AP_FLASH", 0, -1},        {"ap_flash", -0x10, 0x7FFFF0}};
  for (const auto& l : lnas) EXPECT_EQ(GetLNAFromStorOffst(l.type, l.offset), l.addr) << l.type;
  EXPECT_EQ(GetLNAFrExtStorOffst(ef(), 0x20), 0x1000020);
}

TEST_F(Mapping, ReadAndEraseRangesLieInOneStorage) {
  struct Case {
    int64_t addr, len, id;
  };
  // Three outcomes: the id for a range inside one window, 0 for one that touches neither, and -1
  // for one that crosses a window's edge, has a negative part or runs past 32 bits. 0xFFFFF000 +
  // 0x1000 ends exactly at 0x100000000 and passes; one byte more is refused.
  const Case cases[] = {
      {0x800000, 0x400000, 0xE0}, {0xC00000 - 1, 1, 0xE0},      {0xC00000, 0, 0xE0},     {0x8800000, 0x100000, 0xE1},
      {0x400000, 0x1000, 0},      {0xFFFFF000, 0x1000, 0},      {0xFFFFF000, 0x1001, -1}, {0x800000, int64_t{1} << 32, -1},
      {0x7FF000, 0x2000, -1},     {0xBFF000, 0x2000, -1},       {0x88FF000, 0x2000, -1}, {0x800000, 0, 0xE0},
      {-1, 0x100, -1},            {0x800000, -1, -1},           {0x7FFFFFFFFFFFFFFF, 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStorIdOfRange(windows(0x400000, 0x100000, 0x8800000), c.addr, c.len), c.id) << std::hex << c.addr << " " << c.len;
}

TEST_F(Mapping, ImagePlaces) {
  // The windows of the default set, a CP window below AP flash, a CP flash
  // large enough to hold AP addresses as offsets, and no CP window.
  const tessary::FlashWindowCfg def = windows(0x400000, 0x100000, 0x8800000);
  const tessary::FlashWindowCfg low_cp = windows(0x400000, 0x100000, 0x100000);
  const tessary::FlashWindowCfg big_cp = windows(0x400000, 0xE00000, 0x8800000);
  const tessary::FlashWindowCfg no_cp = windows(0x400000, 0, 0x8800000);
  struct Flash {
    const tessary::FlashWindowCfg& w;
    int64_t id, addr, size, offset;
  };
  // The address may be absolute or already an offset: 0xBFF000 becomes 0x3FF000, while 0x1000
  // stays as it is. The size must fit as well: 0x3FF000 + 0x1000 just reaches the AP size of
  // 0x400000, and 0x2000 overruns it. -1 means refused.
  const Flash flash[] = {
      {def, 0xE0, 0x800000, 0x3000, 0},         {def, 0xE0, 0xBFF000, 0x1000, 0x3FF000},
      {def, 0xE0, 0xBFF000, 0x2000, -1},        {def, 0xE0, 0xC00000, 0x10, -1},
      {def, 0xE0, 0x7FF000, 0x10, -1},          {def, 0xE0, 0x1000, 0x10, 0x1000},
      {def, 0xE0, 0x900000, 0x401000, -1},      {def, 0xE1, 0x8804000, 0x3000, 0x4000},
      {def, 0xE1, 0x800000, 0x10, -1},          {def, 0xEF, 0x800000, 0x10, -1},
      {def, 0xE0, -1, 0x10, -1},                {def, 0xE0, 0x800000, -1, -1},
      {def, 0xE0, 0x8800000, 0x10, -1},         {def, 0xE1, 0x4000, 0x10, 0x4000},
      // a CP address is no AP offset; an AP offset above the CP base is no offset
      {low_cp, 0xE0, 0x140000, 0x1000, -1},     {low_cp, 0xE1, 0x140000, 0x1000, 0x40000},
      {low_cp, 0xE0, 0x80000, 0x1000, 0x80000}, {low_cp, 0xE0, 0x300000, 0x1000, -1},
      {low_cp, 0xE0, 0x900000, 0x1000, 0x100000},
      // an AP address is no CP offset, however large the CP flash
      {big_cp, 0xE1, 0x900000, 0x1000, -1},     {big_cp, 0xE1, 0x800000, 0x10, -1},
      {big_cp, 0xE1, 0x700000, 0x1000, 0x700000}, {big_cp, 0xE1, 0x8900000, 0x1000, 0x100000},
      {no_cp, 0xE1, 0x4000, 0x10, -1},          {no_cp, 0xE0, 0x8800000, 0x10, -1},
  };
  for (const auto& f : flash)
    EXPECT_EQ(GetFlashImgOffst(f.w, f.id, f.addr, f.size), f.offset)
        << std::hex << f.id << " " << f.addr << " " << f.size << " cp " << f.w.cp_flash_base_addr << "+"
        << f.w.cp_flash_size;
  struct Ext {
    int64_t offst, size, offset;
  };
  // Only offsets are taken here, so the absolute address 0x1002000 is refused, unlike in the flash
  // table. 0xFFF00 + 0x100 ends exactly at the size of 0x100000 and fits. A size of zero is
  // refused.
  const Ext ext[] = {{0x2000, 0x100, 0x2000}, {0xFFF00, 0x100, 0xFFF00}, {0xFFF00, 0x101, -1}, {0x100000, 1, -1},
                     {0x1002000, 0x100, -1},  {-1, 0x10, -1},            {0, 0, -1},           {0, 0xFFFFFFFF, -1}};
  for (const auto& e : ext) EXPECT_EQ(GetExtStorImgOffst(ef(), e.offst, e.size), e.offset) << std::hex << e.offst;
  EXPECT_EQ(ExtStorOffstFrLNA(ef(), ExtStorLNAFrOffst(ef(), 0x2000)), 0x2000);
  EXPECT_EQ(ExtStorOffstFrLNA(ef(), 0x1100000), 0x100000);  // the storage end itself
  EXPECT_EQ(ExtStorOffstFrLNA(ef(), 0x1100001), -1);
}

TEST(StorageNames, IdsAndTexts) {
  EXPECT_EQ(GetStorIdByStr("ap_flash"), 0xE0);
  EXPECT_EQ(GetStorIdByStr("cp_flash"), 0xE1);
  // Unknown names share id 0 with "mem", so a caller cannot tell the two apart by the id. In the
  // other direction they differ: 0 gives "mem" and 0xEF an empty text.
  EXPECT_EQ(GetStorIdByStr("mem"), 0);
  EXPECT_EQ(GetStorIdByStr("AP_FLASH"), 0);
  EXPECT_EQ(GetStorStrById(0xE0), "ap_flash");
  EXPECT_EQ(GetStorStrById(0xE1), "cp_flash");
  EXPECT_EQ(GetStorStrById(0), "mem");
  EXPECT_EQ(GetStorStrById(0xEF), "");

  struct Case {
    std::string name;
    int legal;
  };
  // Legal names are exactly "EF", or "EFID" with two decimal digits. The row ending in byte 0xd9
  // has the right length, but its last character is no ASCII digit.
  const Case cases[] = {{"EF", 1},      {"EFID01", 1},  {"EFID99", 1}, {"EFID1", 0}, {"EFID123", 0},
                        {"EFIDa1", 0},  {"EFIF01", 0},  {"EF1", 0},    {"EFabcd", 0}, {"ef", 0},
                        {"E", 0},       {"", 0},        {"EFID0\xd9", 0}, {"XFID01", 0}};
  for (const auto& c : cases) EXPECT_EQ(ChkEFStorTypeStrForExtStor(c.name), c.legal) << c.name;
}

TEST(StorageNames, CpFlashAmongOptionalStorages) {
  EXPECT_EQ(CheckOptStorCpFlashSup(std::nullopt), 0);
  // The name is found as a plain substring, so "xcp_flashy" counts too.
  for (const auto& [list, sup] : std::vector<std::pair<std::string, int>>{
           {"", 0}, {"ap_flash", 0}, {"cp_flash", 1}, {"EF,cp_flash", 1}, {"xcp_flashy", 1}, {"cp-flash", 0}}) {
    EXPECT_EQ(CheckOptStorCpFlashSup(std::optional<std::string>(list)), sup) << list;
  }
}

TEST(ExternalStorage, AreaChecksAndTheirLines) {
  const StorResClass s = ef();
  struct Case {
    int64_t addr, size;
    int legal;
    std::string line;
  };
  // The last byte, addr + size - 1, must lie in the storage: 0x1000000 + 0x100000 - 1 is 0x10FFFFF
  // and passes. With size 0 it falls one below the start, so the base itself is refused but
  // 0x1000010 passes. A size of 0xFFFFFFFF is accepted even from the last byte.
  const Case cases[] = {
      {0x1000000, 0x100000, 1, "[StorLib] DEBUG ChkExtStorObjAreaLegal 1"},
      {0x1000000, 0x100001, 0,
       "[StorLib] ERROR ChkExtStorObjAreaLegal 0, stor EF (1000000, 1100000), file_end 1100000 out of range"},
      {0x1100000, 1, 0,
       "[StorLib] ERROR ChkExtStorObjAreaLegal 0,  stor EF (1000000, 1100000), lna_addr 1100000 out of range"},
      {0xFFFFFF, 1, 0,
       "[StorLib] ERROR ChkExtStorObjAreaLegal 0,  stor EF (1000000, 1100000), lna_addr ffffff out of range"},
      {0x10FFFFF, 0xFFFFFFFF, 1, "ChkExtStorObjAreaLegal 1"},
      {0x1000000, 0, 0, "file_end ffffff out of range"},
      {0x1000010, 0, 1, "ChkExtStorObjAreaLegal 1"},
      {0x1000000, -0x10, 0, "file_end ffffef out of range"},
      // a maximum beyond 64 bits is logged as the host's integer, not an overflow
      {0x1000000, INT64_MAX, 0, "file_end 8000000000fffffe out of range"},
  };
  for (const auto& c : cases) {
    int got = -1;
    std::string out = logged([&] { got = ChkExtStorObjAreaLegal(s, c.addr, c.size); });
    EXPECT_EQ(got, c.legal) << std::hex << c.addr << " " << c.size;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // Each check writes exactly one line, whether it accepts or refuses.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }

  // The newline in the expected text pins that a null object adds no reason after the 0, whereas a
  // foreign object does.
  std::string out = logged([&] { EXPECT_EQ(ChkExtStorObjAreaLegal(nullptr, 0, 0), 0); });
  EXPECT_NE(out.find("[StorLib] ERROR ChkExtStorObjAreaLegal 0\n"), std::string::npos) << out;
  out = logged([&] { EXPECT_EQ(ChkExtStorObjAreaLegal(ExtStorRef::Foreign(), 0, 0), 0); });
  EXPECT_NE(out.find("ChkExtStorObjAreaLegal 0, ext_stor_obj not instance of StorResClass"), std::string::npos);

  // A default object has an empty name, hence the two spaces after "stor", and zero base and size,
  // so not even address 0 is inside.
  const StorResClass fresh;
  out = logged([&] { EXPECT_EQ(ChkExtStorObjAreaLegal(fresh, 0, 1), 0); });
  EXPECT_NE(out.find("stor  (0, 0), lna_addr 0 out of range"), std::string::npos) << out;
}

TEST(ExternalStorage, OffsetsAndTheirLines) {
  const StorResClass s = ef();
  struct Case {
    int64_t addr, offset;
    std::string line;
  };
  // The end address is valid here: 0x1100000 - 0x1000000 gives 0x100000, although the area check
  // refuses that same address as a start.
  const Case cases[] = {
      {0x1100000, 0x100000, "[StorLib] DEBUG GetExtStorObjOffstFrLNA 0x100000"},
      {0x1000000, 0, "[StorLib] DEBUG GetExtStorObjOffstFrLNA 0x0"},
      {0x1100001, -1,
       "[StorLib] ERROR GetExtStorObjOffstFrLNA  stor EF (1000000, 1100000), lna_addr 1100001 out of range"},
      {0xFFFFFF, -1, "lna_addr ffffff out of range"},
      {-1, -1, "lna_addr -1 out of range"},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    std::string out = logged([&] { got = GetExtStorObjOffstFrLNA(s, c.addr); });
    EXPECT_EQ(got, c.offset) << std::hex << c.addr;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
  // 0 is a valid offset, so refusal returns -1, even though the logged text says 0.
  std::string out = logged([&] { EXPECT_EQ(GetExtStorObjOffstFrLNA(nullptr, 0), -1); });
  EXPECT_NE(out.find("[StorLib] ERROR GetExtStorObjOffstFrLNA 0\n"), std::string::npos) << out;
  out = logged([&] { EXPECT_EQ(GetExtStorObjOffstFrLNA(ExtStorRef::Foreign(), 0), -1); });
  EXPECT_NE(out.find("GetExtStorObjOffstFrLNA 0, ext_stor_obj not instance of StorResClass"), std::string::npos);
  // With the end included, address 0 of an empty storage has offset 0, where the area check above
  // refuses it.
  EXPECT_EQ(GetExtStorObjOffstFrLNA(StorResClass(), 0), 0);
}
