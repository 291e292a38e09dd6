#include "support/lifecycle.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "support/host_boundary.h"

namespace support {

namespace {
std::atomic<bool> g_hooks_claimed{false};
std::atomic<bool> g_end_hook{false};
}  // namespace

void end_without_destructors_if_calls_run() {
  if (g_end_hook.exchange(true)) return;
  // Registered last, so it runs before the destructors registered so far.
  on_exit(
      [](int status, void*) {
        if (!host_calls_under_way()) return;
        std::fflush(nullptr);
        _exit(status);
      },
      nullptr);
}

bool claim_host_hooks() { return !g_hooks_claimed.exchange(true); }

}  // namespace support
