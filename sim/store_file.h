#pragma once
// One storage of the simulated chip kept in a file of fixed size in the
// simulator's folder, erased (0xFF) when first made. The file stays open
// while the storage lives: a block written costs one system call.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "support/bytes.h"
#include "support/files.h"

namespace sim {

class StoreFile {
 public:
  StoreFile(std::string path, int64_t size) : path_(std::move(path)), size_(size) {
    const bool fresh = !support::path_exists(path_) || static_cast<int64_t>(support::file_size(path_)) != size_;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0666);
    if (fd_ >= 0 && fresh && !erase_all()) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StoreFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  int64_t size() const { return size_; }
  bool fits(int64_t off, int64_t n) const { return off >= 0 && n >= 0 && off + n <= size_; }
  support::Bytes read(int64_t off, int64_t n) const {
    support::Bytes b(static_cast<size_t>(n));
    size_t done = 0;
    while (fd_ >= 0 && done < b.size()) {
      const ssize_t r = ::pread(fd_, b.data() + done, b.size() - done, off + static_cast<int64_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    return b;
  }
  // False when the bytes did not all reach the file (a full disk, a file
  // that could not be opened).
  [[nodiscard]] bool write(int64_t off, std::span<const uint8_t> data) {
    size_t done = 0;
    while (fd_ >= 0 && done < data.size()) {
      const ssize_t w = ::pwrite(fd_, data.data() + done, data.size() - done, off + static_cast<int64_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return fd_ >= 0;
  }

 private:
  // Fills the whole file with 0xFF from one small block, written again and again.
  bool erase_all() {
    static const support::Bytes kErased(256 << 10, 0xFF);
    for (int64_t off = 0; off < size_; off += static_cast<int64_t>(kErased.size())) {
      const int64_t n = std::min<int64_t>(size_ - off, static_cast<int64_t>(kErased.size()));
      if (!write(off, std::span<const uint8_t>(kErased.data(), static_cast<size_t>(n)))) return false;
    }
    return true;
  }

  std::string path_;
  int64_t size_;
  int fd_ = -1;
};

}  // namespace sim
