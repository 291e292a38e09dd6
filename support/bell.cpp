#include "support/bell.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace support {

namespace {
uint64_t pack(int fd, uint64_t generation) { return generation << 32 | static_cast<uint32_t>(fd); }
int fd_of(uint64_t state) { return static_cast<int>(static_cast<uint32_t>(state)); }
bool of_this_process(uint64_t state) { return state >> 32 == (fork_generation() & 0xFFFFFFFFu); }
}  // namespace

Bell::Bell() : state_(pack(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), fork_generation())) {}

Bell::~Bell() {
  const int fd = fd_of(state_.exchange(pack(-1, 0)));
  if (fd >= 0) ::close(fd);
}

// In a forked child: a bell of its own. The parent's descriptor is closed
// here; a ring under way that read it sees its generation and stays silent.
void Bell::make() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int old = fd_of(state_.exchange(pack(fd, fork_generation())));
  if (old >= 0) ::close(old);
}

int Bell::fd() {
  stamp_.check([this] { make(); });
  return fd_of(state_.load(std::memory_order_acquire));
}

void Bell::ring() {
  const uint64_t state = state_.load(std::memory_order_acquire);
  const int fd = fd_of(state);
  if (fd < 0 || !of_this_process(state)) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
}

void Bell::quiet() {
  const int fd = this->fd();
  if (fd < 0) return;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t r = ::read(fd, &count, sizeof count);
}

}  // namespace support
