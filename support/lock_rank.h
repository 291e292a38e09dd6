#pragma once
// The rank of a lock of the system: a thread takes them in rising rank
// only. A checked run (FLASH_LOCK_CHECKS set, as the test suite runs)
// refuses a wait for a ranked lock while this thread holds one of its rank
// or above. The host's own hold is none of the system's.

namespace support {

// In the order a path takes them, outermost first.
enum class LockRank : int {
  kNone = 0,
  kModule = 1,         // tGlobalLock: the lock that serialises a word
  kPackage = 2,        // the package controller, one operation at a time
  kConfigEdit = 3,     // the committed configuration records
  kProductFrames = 4,  // the product manager's loaded frames
  kLineTable = 5,      // the product line's table
  kImages = 6,         // the product line's images (never with the table)
  kLineDownload = 7,   // a line's download-state table: nothing is taken under it
};
inline constexpr int kLockRanks = 8;
// Whether this run refuses waits against the order.
bool lock_checks();

}  // namespace support
