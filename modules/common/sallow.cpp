/*
 * Maps linear flash addresses to a storage and an offset and back, and checks that a range or
 * image fits its storage. For the AP and CP flash, flash_window turns a FlashWindowCfg into a base
 * and size, which in_window then tests. The forms without windows fetch the published values and
 * pass them on. External storages bring base and size in their own record; the two logging checks
 * there leave the arithmetic to ExtStorAreaFault and ExtStorOffstFrLNA and turn a failure into a
 * log line. Range ends are compared in 128 bits, while linear addresses handed back go through
 * add, which throws instead of wrapping.
 */
#include "common/sallow.h"

#include <algorithm>
#include <optional>

#include "args/args.h"
#include "common/tessary.h"
#include "platform/ventry.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace sallow {
namespace {

using wide = __int128;

// The channel is fetched on the first call and kept in the static; each caller gets its own
// shared_ptr to the same one.
std::shared_ptr<ventry::Channel> channel() {
  static const std::shared_ptr<ventry::Channel> ch = ventry::LogMgr().ModLog(ModName);
  return ch;
}

// a + b for a result handed back; the host's integers never wrap.
int64_t add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw support::OverflowError("Python int too large to convert to C long");
  return r;
}

// The end is exclusive, so a range may stop exactly on the border. With base 0x800000 and size
// 0x400000, 0x1000 bytes at 0xBFF000 end at 0xC00000 and fit; one byte more does not. An empty
// range at the very end fits too. The sums are widened first because addr + len could overflow
// int64_t.
bool in_window(int64_t addr, int64_t len, int64_t start, int64_t size) {
  return addr >= start && wide(addr) + len <= wide(start) + size;
}

// The window of the AP or CP flash, as tessary holds it now.
struct Window {
  int64_t id, base, size;
};

// Empty for any identifier but the two flashes. The loops below pass just those two, which is why
// they dereference the result without a test.
std::optional<Window> flash_window(const tessary::FlashWindowCfg& w, int64_t StorageId) {
  if (StorageId == tessary::StorIdApFlash) return Window{StorageId, tessary::APFlashBaseAddr, w.ap_flash_size};
  if (StorageId == tessary::StorIdCpFlash) return Window{StorageId, w.cp_flash_base_addr, w.cp_flash_size};
  return std::nullopt;
}

}  // namespace

int64_t GetStorIdByStr(std::string_view StorTpStr) {
  if (StorTpStr == args::StorTpStrAp) return tessary::StorIdApFlash;
  if (StorTpStr == args::StorTpStrCp) return tessary::StorIdCpFlash;
  return tessary::StorIdLegacy;
}

std::string GetStorStrById(int64_t StorTpId) {
  if (StorTpId == tessary::StorIdApFlash) return args::StorTpStrAp;
  if (StorTpId == tessary::StorIdCpFlash) return args::StorTpStrCp;
  if (StorTpId == tessary::StorIdLegacy) return tessary::StorTpStrLegacy;
  return "";
}

int64_t GetStorIdFromLNA(int64_t Addr, int64_t Len) {
  return GetStorIdFromLNA(tessary::PublishedFlashWindows(), Addr, Len);
}

int64_t GetStorIdFromLNA(const tessary::FlashWindowCfg& windows, int64_t Addr, int64_t Len) {
  // The order matters if the windows overlap: the AP flash wins. A range that crosses a border
  // fits neither window and ends as StorIdLegacy, where GetStorIdOfRange gives -1.
  for (const int64_t id : {tessary::StorIdApFlash, tessary::StorIdCpFlash}) {
    const Window w = *flash_window(windows, id);
    if (in_window(Addr, Len, w.base, w.size)) return id;
  }
  return tessary::StorIdLegacy;
}

int64_t GetOffstFromLNA(int64_t StorageId, int64_t MemAddr) {
  return GetOffstFromLNA(tessary::PublishedFlashWindows(), StorageId, MemAddr);
}

int64_t GetOffstFromLNA(const tessary::FlashWindowCfg& windows, int64_t StorageId, int64_t MemAddr) {
  if (StorageId == tessary::StorIdLegacy) return MemAddr;
  const auto w = flash_window(windows, StorageId);
  if (!w) return -1;
  // Only the base is compared here; the window's size plays no part. With the AP base 0x800000,
  // address 0x800100 gives 0x100.
  return MemAddr >= w->base ? MemAddr - w->base : -1;
}

int64_t GetLNAFromStorOffst(std::string_view stor_type, int64_t offst) {
  return GetLNAFromStorOffst(tessary::PublishedFlashWindows(), stor_type, offst);
}

int64_t GetLNAFromStorOffst(const tessary::FlashWindowCfg& windows, std::string_view stor_type, int64_t offst) {
  if (stor_type == args::StorTpStrAp) return add(offst, tessary::APFlashBaseAddr);
  if (stor_type == args::StorTpStrCp) return add(offst, windows.cp_flash_base_addr);
  return -1;
}

tessary::FlashWindowCfg FlashWindowsOf(const args::Configuration& args) {
  // Filled by position: AP size, CP size, CP base. All three are int64_t, so a swapped pair would
  // still compile.
  return {args.ap_flash_size, args.cp_flash_size, args.cp_flash_base_addr};
}

int64_t GetLNAFrExtStorOffst(const StorResClass& stor_res, int64_t offst) { return ExtStorLNAFrOffst(stor_res, offst); }

int ChkEFStorTypeStrForExtStor(std::string_view s) {
  // ASCII digits only; a text with other characters never reaches length 6
  // with two ASCII digits at its end after "EFID".
  if (s.size() == 2) return s == "EF" ? 1 : 0;
  if (s.size() > 2 && s.substr(0, 2) != "EF") return 0;
  if (s.size() == 6) return s.substr(0, 4) == "EFID" && support::py::isdigit(s.substr(4)) ? 1 : 0;
  return 0;
}

int64_t CpSystemStorId(const std::optional<std::string>& opt_storage_list,
                       const std::vector<std::string>& cp_flash_spec_images) {
  // The name must occur exactly once; a list that names it twice selects the AP flash, just like
  // one without it.
  const auto listed = std::count(cp_flash_spec_images.begin(), cp_flash_spec_images.end(), "cp_system");
  return CheckOptStorCpFlashSup(opt_storage_list) == 1 && listed == 1 ? tessary::StorIdCpFlash
                                                                      : tessary::StorIdApFlash;
}

int CheckOptStorCpFlashSup(const std::optional<std::string>& opt_storage_list) {
  if (!opt_storage_list) return 0;
  // A plain substring search, not a split into list entries.
  return opt_storage_list->find(args::StorTpStrCp) != std::string::npos ? 1 : 0;
}

int ChkExtStorObjAreaLegal(ExtStorRef ext_stor_obj, int64_t lna_addr, int64_t maxsz) {
  auto log = channel();
  // Tested before the record, because Foreign() leaves the record null and would otherwise get the
  // message for a missing one.
  if (ext_stor_obj.foreign) {
    log->logError("ChkExtStorObjAreaLegal 0, ext_stor_obj not instance of StorResClass");
    return 0;
  }
  if (!ext_stor_obj.record) {
    log->logError("ChkExtStorObjAreaLegal 0");
    return 0;
  }
  const StorResClass& s = *ext_stor_obj.record;
  int64_t start = s.base_lna;
  // Needed only for the log text, yet add throws OverflowError here when base + size leaves
  // int64_t, before the area is judged.
  int64_t end = add(s.base_lna, s.base_size);
  const int fault = ExtStorAreaFault(s, lna_addr, maxsz);
  if (fault == 1) {
    log->logError(support::py::fmt("ChkExtStorObjAreaLegal 0,  stor %s (%x, %x), lna_addr %x out of range", s.name,
                                   start, end, lna_addr));
    return 0;
  }
  if (fault == 2) {
    log->logError(support::py::fmt("ChkExtStorObjAreaLegal 0, stor %s (%x, %x), file_end %s out of range", s.name,
                                   start, end, support::py::hex_wide(wide(lna_addr) + maxsz - 1)));
    return 0;
  }
  log->logDebug("ChkExtStorObjAreaLegal 1");
  return 1;
}

int64_t GetExtStorObjOffstFrLNA(ExtStorRef ext_stor_obj, int64_t lna_addr) {
  auto log = channel();
  if (ext_stor_obj.foreign) {
    log->logError("GetExtStorObjOffstFrLNA 0, ext_stor_obj not instance of StorResClass");
    return -1;
  }
  if (!ext_stor_obj.record) {
    log->logError("GetExtStorObjOffstFrLNA 0");
    return -1;
  }
  const StorResClass& s = *ext_stor_obj.record;
  int64_t start = s.base_lna;
  int64_t end = add(s.base_lna, s.base_size);
  const int64_t offst = ExtStorOffstFrLNA(s, lna_addr);
  // Inside the storage the difference is at least 0, so a negative value can only mean out of
  // range.
  if (offst < 0) {
    log->logError(support::py::fmt("GetExtStorObjOffstFrLNA  stor %s (%x, %x), lna_addr %x out of range", s.name,
                                   start, end, lna_addr));
    return -1;
  }
  log->logDebug(support::py::fmt("GetExtStorObjOffstFrLNA 0x%x", offst));
  return offst;
}

int64_t ExtStorLNAFrOffst(const StorResClass& stor, int64_t offst) { return add(offst, stor.base_lna); }

int64_t ExtStorOffstFrLNA(const StorResClass& stor, int64_t lna_addr) {
  // The test is > and not >=, so the end address itself is accepted. With base 0x1000 and size
  // 0x100, 0x1100 gives offset 0x100, while ExtStorAreaFault reports 1 for that address.
  if (lna_addr < stor.base_lna || wide(lna_addr) > wide(stor.base_lna) + stor.base_size) return -1;
  return lna_addr - stor.base_lna;
}

int ExtStorAreaFault(const StorResClass& stor, int64_t lna_addr, int64_t maxsz) {
  const wide start = stor.base_lna, end = wide(stor.base_lna) + stor.base_size;
  if (!(start <= lna_addr && lna_addr < end)) return 1;
  // Comes after the start test, so a start outside is reported even when the size is not tested.
  if (maxsz == 0xFFFFFFFF) return 0;
  // The address of the last byte. At 0xF00 in a storage of 0x1000 bytes from 0, maxsz 0x100 gives
  // 0xFFF and fits; 0x101 gives 0x1000 and yields 2. A maxsz of 0 at the very base gives start -
  // 1, which also yields 2.
  const wide file_end = wide(lna_addr) + maxsz - 1;
  return start <= file_end && file_end < end ? 0 : 2;
}

int64_t GetStorIdOfRange(const tessary::FlashWindowCfg& windows, int64_t Addr, int64_t Len) {
  // A range may end exactly at 2^32.
  if (Addr < 0 || Len < 0 || wide(Addr) + Len > wide(1) << 32) return -1;
  for (const int64_t stor : {tessary::StorIdApFlash, tessary::StorIdCpFlash}) {
    const auto [id, start, size] = *flash_window(windows, stor);
    if (in_window(Addr, Len, start, size)) return id;
    // Any byte of the window inside the range, or an empty range on it.
    const bool touches = Len == 0 ? Addr >= start && wide(Addr) < wide(start) + size
                                  : Addr < wide(start) + size && wide(Addr) + Len > start;
    // The range meets this window without fitting in it. With the AP window 0x800000 to 0xC00000,
    // 0x2000 bytes at 0xBFF000 stop here. The AP window is settled before the CP window is looked
    // at.
    if (touches) return -1;
  }
  return tessary::StorIdLegacy;
}

int64_t GetFlashImgOffst(const tessary::FlashWindowCfg& windows, int64_t StorageId, int64_t Addr, int64_t Size) {
  const auto own = flash_window(windows, StorageId);
  if (!own || Addr < 0 || Size < 0) return -1;
  const int64_t ids[] = {tessary::StorIdApFlash, tessary::StorIdCpFlash};
  // The window that holds the first byte decides: it must belong to StorageId, and the whole image
  // must fit in it.
  for (const int64_t id : ids) {
    const Window w = *flash_window(windows, id);
    if (w.size <= 0 || !in_window(Addr, 1, w.base, w.size)) continue;
    if (id != StorageId) return -1;
    return in_window(Addr, Size, w.base, w.size) ? Addr - w.base : -1;
  }
  // Outside every window: an offset only below all of them.
  for (const int64_t id : ids) {
    const Window w = *flash_window(windows, id);
    // An address at or above a base but in no window, such as 0xC00000 just past a 0x400000-byte
    // AP window, is not taken as an offset. Windows without a size do not count.
    if (w.size > 0 && Addr >= w.base) return -1;
  }
  return in_window(Addr, Size, 0, own->size) ? Addr : -1;
}

int64_t GetExtStorImgOffst(const StorResClass& stor, int64_t Offst, int64_t Size) {
  // 0xFFFFFFFF must be refused here, since ExtStorAreaFault would take it as a request to skip the
  // size test.
  if (Offst < 0 || Size <= 0 || Size >= 0xFFFFFFFF) return -1;
  return ExtStorAreaFault(stor, ExtStorLNAFrOffst(stor, Offst), Size) == 0 ? Offst : -1;
}

}  // namespace sallow
