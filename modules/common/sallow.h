#pragma once
// Storage names and the mapping between linear addresses and (storage,
// offset). A form without windows reads tessary's at the moment of use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/stor_res.h"
#include "common/tessary.h"

namespace args {
struct Args;
struct Configuration;
}

namespace sallow {

using args::StorResClass;

inline constexpr char ModName[] = "StorLib";

// The storage record handed to the external-storage checks: a record, none,
// or (from the host) an object that is no StorResClass.
struct ExtStorRef {
  const StorResClass* record = nullptr;
  bool foreign = false;

  ExtStorRef() = default;
  ExtStorRef(const StorResClass* r) : record(r) {}
  ExtStorRef(const StorResClass& r) : record(&r) {}
  static ExtStorRef Foreign() {
    ExtStorRef r;
    r.foreign = true;
    return r;
  }
};

// "ap_flash" -> StorIdApFlash, "cp_flash" -> StorIdCpFlash, else StorIdLegacy.
int64_t GetStorIdByStr(std::string_view StorTpStr);
// The type text of an identifier; "" for StorIdForExt and unknown ones.
std::string GetStorStrById(int64_t StorTpId);
// The storage whose window holds Len bytes at Addr (the AP window first);
// StorIdLegacy outside both. The forms without windows read the published ones.
int64_t GetStorIdFromLNA(int64_t Addr, int64_t Len);
int64_t GetStorIdFromLNA(const tessary::FlashWindowCfg& windows, int64_t Addr, int64_t Len);
// The offset of MemAddr in the storage, or -1.
int64_t GetOffstFromLNA(int64_t StorageId, int64_t MemAddr);
int64_t GetOffstFromLNA(const tessary::FlashWindowCfg& windows, int64_t StorageId, int64_t MemAddr);
// The linear address of an offset in "ap_flash" or "cp_flash", else -1.
int64_t GetLNAFromStorOffst(std::string_view stor_type, int64_t offst);
int64_t GetLNAFromStorOffst(const tessary::FlashWindowCfg& windows, std::string_view stor_type, int64_t offst);
// The flash windows a parameter record configures.
tessary::FlashWindowCfg FlashWindowsOf(const args::Configuration& args);
int64_t GetLNAFrExtStorOffst(const StorResClass& stor_res, int64_t offst);
// 1 for "EF" and "EFID" followed by two digits, else 0.
int ChkEFStorTypeStrForExtStor(std::string_view stor_type_str);
// 1 when "cp_flash" occurs in the run's optional-storage list, 0 when it
// does not or the list is absent.
int CheckOptStorCpFlashSup(const std::optional<std::string>& opt_storage_list);
// The flash that burns the CP system image: StorIdCpFlash when the CP flash
// is in use and its list names "cp_system" once, else StorIdApFlash.
int64_t CpSystemStorId(const std::optional<std::string>& opt_storage_list,
                       const std::vector<std::string>& cp_flash_spec_images);
// 1 when maxsz bytes at lna_addr lie inside the storage (0xFFFFFFFF: the size
// is not tested), else 0 with an error line.
int ChkExtStorObjAreaLegal(ExtStorRef ext_stor_obj, int64_t lna_addr, int64_t maxsz);
// The offset of lna_addr in the storage (the storage end included), or -1.
int64_t GetExtStorObjOffstFrLNA(ExtStorRef ext_stor_obj, int64_t lna_addr);

// ---- the one rule for ranges and image places (no log lines)

// An external storage is addressed by offsets; these convert between an
// offset and a linear address. -1 from the second when lna_addr lies
// outside [base, base + size].
int64_t ExtStorLNAFrOffst(const StorResClass& stor, int64_t offst);
int64_t ExtStorOffstFrLNA(const StorResClass& stor, int64_t lna_addr);
// Where maxsz bytes at lna_addr leave the storage: 0 inside, 1 the start
// outside, 2 the end outside (0xFFFFFFFF: the size is not tested).
int ExtStorAreaFault(const StorResClass& stor, int64_t lna_addr, int64_t maxsz);
// A read or erase range in the given windows: StorIdApFlash or
// StorIdCpFlash when the range lies inside that window, StorIdLegacy when it touches neither window,
// -1 when an address or the length is negative, the range runs past 2^32
// or it crosses a window's border.
int64_t GetStorIdOfRange(const tessary::FlashWindowCfg& windows, int64_t Addr, int64_t Len);
// The offset of an image of Size bytes burned at Addr in a flash
// (StorIdApFlash or StorIdCpFlash) of the given windows. An address inside
// a window is that window's address; an address below every window is an
// offset within the flash. -1 unless the image lies wholly inside the
// flash, and for an address inside the other flash's window.
int64_t GetFlashImgOffst(const tessary::FlashWindowCfg& windows, int64_t StorageId, int64_t Addr, int64_t Size);
// The same for an external storage, where Offst is always an offset: base
// + Offst and the Size bytes from there inside the storage.
int64_t GetExtStorImgOffst(const StorResClass& stor, int64_t Offst, int64_t Size);

}  // namespace sallow
