#include "platform/osprin.h"

#include <cstdlib>
#include <mutex>

#include "support/files.h"
#include "support/process_lock.h"

namespace osprin {
namespace {
support::ProcessMutex g_mutex;
std::optional<support::Bytes> g_bytes;
// Patch bytes travel inside an image header; a file of more is no patch.
constexpr uint64_t kMaxGppFileSize = 1u << 20;
}  // namespace

support::Bytes GppTest() {
  {
    std::lock_guard lock(g_mutex);
    if (g_bytes) return *g_bytes;
  }
  const char* file = std::getenv("FLASH_GPP_FILE");
  if (file && *file) return support::read_file_bounded(file, kMaxGppFileSize);
  return {};
}

void SetGppBytes(std::optional<support::Bytes> bytes) {
  std::lock_guard lock(g_mutex);
  g_bytes = std::move(bytes);
}

}  // namespace osprin
