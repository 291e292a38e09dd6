#pragma once
// An owned file descriptor and the two checked writes every file helper needs.
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

namespace support {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Writes all of `data`; throws OSError naming `path`.
void write_all(int fd, std::span<const uint8_t> data, const std::string& path);
// Closes the descriptor; a failed close throws OSError naming `path`.
void close_checked(Fd& fd, const std::string& path);

}  // namespace support
