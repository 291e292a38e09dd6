// The checks of the version the peer reports.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "download/dld_bytes.h"
#include "support/pytext.h"

namespace download {

using support::Bytes;
using support::py::fmt;
using detail::slice;

namespace {
// A peer that reported no version gives an empty text, so the log lines below can be built before
// anyone has tested Version.
std::string version_text(const ProtocolInfo& info) {
  return info.Version ? support::to_hex(slice(*info.Version, 0, 8)) : std::string();
}
}  // namespace

// Whether the peer's version is `v`; `mismatch` is logged when it is not, `name` on success.
int64_t DLDManage::CompVerIntSingle(const ProtocolInfo& info, uint64_t v, const std::string& mismatch,
                                    const std::string& name) {
  if (!info.Version) {
    ch()->log("Rom version get empty");
    return tessary::RomVerNotMatchErr;
  }
  // The expected number is turned into its eight stored bytes and compared with the start of
  // Version, so a longer version matches on its first eight bytes alone. The size test has to come
  // first, because std::equal would read past the end of a shorter one.
  Bytes want(8);
  support::store_u64(want.data(), v);
  if (info.Version->size() < 8 || !std::equal(want.begin(), want.end(), info.Version->begin())) {
    ch()->logError(mismatch);
    return tessary::RomVerNotMatchErr;
  }
  ch()->log(name + " " + version_text(info) + " suc");
  return 0;
}

int64_t DLDManage::CompRomVerIntSingle(const ProtocolInfo& info, uint64_t v) {
  return CompVerIntSingle(info, v, "Rom ver Int, chk not match", "CompRomVerIntSingle");
}

int64_t DLDManage::CompBl1RoVerIntSingle(const ProtocolInfo& info, uint64_t v) {
  return CompVerIntSingle(info, v, fmt("Bl1Ro ver %s, chk not match", version_text(info)), "CompBl1RoVerIntSingle");
}

// One match is enough and ends the loop, but every entry tried before it logs its own mismatch
// line. An empty list returns 0, the same as a match, so a caller that needs a real match must
// test for emptiness first.
int64_t DLDManage::CompRomVerApLst(const ProtocolInfo& info) {
  if (rom_version_int_append_list.empty()) return 0;
  for (uint64_t v : rom_version_int_append_list)
    if (CompRomVerIntSingle(info, v) == 0) return 0;
  return 1;
}

int64_t DLDManage::CompBl1RomVerApLst(const ProtocolInfo& info) {
  if (bl1ro_version_int_append_list.empty()) return 0;
  for (uint64_t v : bl1ro_version_int_append_list)
    if (CompBl1RoVerIntSingle(info, v) == 0) return 0;
  return 1;
}

// The first match decides, in the order ROM version, ROM list, Bl1Ro version, Bl1Ro list. With
// rom_version_int 5, a ROM list of 7 and 9 and a peer reporting 9, the single compare fails, the
// list fails on 7 and matches on 9, and the result is 0 with the type set to ConnPeerInstBrom.
int64_t DLDManage::CompRomVerOrApLst(const ProtocolInfo& info) {
  const std::string vt = version_text(info);
  // A version number of 0 means that none is expected.
  if (rom_version_int == 0 && rom_version_int_append_list.empty()) {
    ch()->log(fmt("RVer %s, chk skip", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstUnknown);
    return 0;
  }
  if (rom_version_int != 0 && CompRomVerIntSingle(info, rom_version_int) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with version", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstBrom);
    return 0;
  }
  // Without the emptiness test an unset list would count as a match here, since CompRomVerApLst
  // returns 0 for it.
  if (!rom_version_int_append_list.empty() && CompRomVerApLst(info) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with append list", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstBrom);
    return 0;
  }
  if (bl1ro_version_int != 0 && CompBl1RoVerIntSingle(info, bl1ro_version_int) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with bl1 rom version", vt));
    return 0;
  }
  if (!bl1ro_version_int_append_list.empty() && CompBl1RomVerApLst(info) == 0) {
    ch()->log(fmt("RVer %s, chk suc, compare with bl1ro append list", vt));
    SetBl1ConnPeerInstType(tessary::ConnPeerInstBl1ro);
    return 0;
  }
  ch()->logError(fmt("Rom ver %s, chk not match", vt));
  SetBl1ConnPeerInstType(tessary::ConnPeerInstUnknown);
  return tessary::RomVerNotMatchErr;
}

}  // namespace download
