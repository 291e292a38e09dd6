// The download manager: its parameters and link state.
#include "download/dld_manage.h"

#include "args/detect_para.h"
#include "common/tessary.h"
#include "args/args.h"
#include "args/trans_para.h"
#include "download/dld_bytes.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace download {

using support::Bytes;
using support::py::fmt;
using detail::hex_u64;

DLDManage::DLDManage(DldLine& parent) : tLineParent(parent), ModName(parent.ModName()) {}

// An empty optional among the first three keeps the manager's present value, whereas the plain
// fields and both lists are overwritten on every call, even by zero or an empty list.
void DLDManage::SetDLDPara(const DldPara& p) {
  if (p.max_preamble_cnt) max_preamble_cnt = *p.max_preamble_cnt;
  if (p.rom_version_int) {
    rom_version_int = *p.rom_version_int;
    ch()->logDebug("SetDLDPara rom_version_int " + hex_u64(rom_version_int) + " ");
  }
  if (p.bl1ro_version_int) {
    bl1ro_version_int = *p.bl1ro_version_int;
    ch()->logDebug("SetDLDPara bl1ro_version_int " + hex_u64(bl1ro_version_int) + " ");
  }
  bl1_sec_dld_support = p.bl1_sec_dld_support;
  rom_version_int_append_list = p.rom_version_int_append_list;
  bl1ro_version_int_append_list = p.bl1ro_version_int_append_list;
  BREQIAgSecDldSup = p.breqi_asdv_sup;
  BREQITrimDumpTstMd = p.breqi_trimdump_test_mode;
  if (BREQIAgSecDldSup) ch()->log(fmt("BREQIAgSecDldSup %d", BREQIAgSecDldSup));
  if (BREQITrimDumpTstMd) ch()->log(fmt("BREQITrimDumpTstMd %d", BREQITrimDumpTstMd));
  // Cleared first, so a call without an address, or with address 0, switches the remap off.
  // DldRemapAddr may then still hold an older value, which is why the flag must be tested before
  // the address is used.
  DldRemapFlag = 0;
  if (p.remap_dld_addr && *p.remap_dld_addr != 0) {
    DldRemapAddr = *p.remap_dld_addr;
    DldRemapFlag = 1;
    ch()->logDebug(fmt("DldRemapAddr 0x%08x", DldRemapAddr));
  }
}

// Gathers the values from the configuration and its AssoPara part, then hands them to the other
// overload so that the rules for absent values exist in one place.
void DLDManage::SetDLDPara(const args::Configuration& args) {
  DldPara p;
  p.max_preamble_cnt = args.max_preamble_cnt;
  p.rom_version_int = args.rom_version_int;
  p.bl1ro_version_int = args.bl1ro_version_int;
  p.remap_dld_addr = args.remap_dld_addr;
  const args::TrAssoParaClass& asso = args.AssoPara();
  p.bl1_sec_dld_support = asso.GetBl1SecDldSupport();
  p.rom_version_int_append_list = asso.GetRomVerIntApendList();
  p.bl1ro_version_int_append_list = asso.GetBl1RoVerIntApendList();
  p.breqi_asdv_sup = asso.GetBREQIAsdvSup();
  p.breqi_trimdump_test_mode = asso.GetBREQITrimDumpTstMd();
  SetDLDPara(p);
}

void DLDManage::SetLastError(int64_t err) {
  last_err = err;
  if (err != 0) ch()->log(fmt("SetLastError %d ", err));
}

int64_t DLDManage::GetLastError() {
  // One read into a local keeps the logged and the returned value equal even if another thread
  // sets the error in between.
  int64_t e = last_err;
  if (e != 0) ch()->log(fmt("GetLastError %d ", e));
  return e;
}

// Does nothing while no remap is configured, so the stored status stays as it was.
void DLDManage::SetDLDRemapStat(int64_t stat) {
  if (!DldRemapFlag) return;
  DldRemapStat = stat;
  ch()->log(fmt("SetDLDRemapStat 0x%08x", DldRemapStat));
}

int64_t DLDManage::GetDLDRemapStat() {
  ch()->log(fmt("GetDLDRemapStat 0x%08x", DldRemapStat));
  return DldRemapStat;
}

void DLDManage::UpdateBootVagEstPara() {
  int64_t d = tLineParent.GetDetectPara();
  BootVagEst = args::IsBootDetectPara(d) ? 1 : 0;
}

// Compares by value, not by text: the string is read as hexadecimal and leading zeros do not
// count.
int DLDManage::CompareRomVStrToRomVInt(const std::string& s, uint64_t v) {
  return static_cast<uint64_t>(support::py::parse_int(s, 16)) == v ? 1 : 0;
}

int DLDManage::ChkIntValInBREQIAsdvChipListApi(uint64_t v) {
  // As a number this is 0x303030000, the one version for which the check returns 1.
  static const std::string chip_305m2_v2_rom_version_str = "0000000303030000";
  return CompareRomVStrToRomVInt(chip_305m2_v2_rom_version_str, v) == 1 ? 1 : 0;
}

}  // namespace download
