#pragma once
// The rank of a lock of the system: a thread takes them in rising rank
// only. A checked run (FLASH_LOCK_CHECKS set, as the test suite runs)
// refuses a wait for a ranked lock while this thread holds one of its rank
// or above. The host's own hold is none of the system's.
#include "support/console.h"

namespace support {

enum class LockRank : int {
  kModule = 1,     // tGlobalLock: the lock that serialises a word
  kLineTable = 2,  // the product line's table
};
// Gives m its rank; m lives as long as the process.
void rank_lock(DeferringMutex& m, LockRank rank);
// Whether this run refuses waits against the order.
bool lock_checks();

}  // namespace support
