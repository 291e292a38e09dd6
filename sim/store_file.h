#pragma once
// One storage of the simulated chip kept in a file of fixed size in the
// simulator's folder, erased (0xFF) when first made.
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include "support/bytes.h"
#include "support/files.h"

namespace sim {

class StoreFile {
 public:
  StoreFile(std::string path, int64_t size) : path_(std::move(path)), size_(size) {
    if (!support::path_exists(path_) || static_cast<int64_t>(support::file_size(path_)) != size_) {
      std::ofstream f(path_, std::ios::binary | std::ios::trunc);
      const support::Bytes ff(static_cast<size_t>(size_), 0xFF);
      f.write(reinterpret_cast<const char*>(ff.data()), static_cast<std::streamsize>(ff.size()));
    }
  }
  int64_t size() const { return size_; }
  bool fits(int64_t off, int64_t n) const { return off >= 0 && n >= 0 && off + n <= size_; }
  support::Bytes read(int64_t off, int64_t n) const {
    support::Bytes b(static_cast<size_t>(n));
    std::ifstream f(path_, std::ios::binary);
    f.seekg(off);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    return b;
  }
  // False when the bytes did not all reach the file (a full disk, a file
  // that cannot be opened).
  [[nodiscard]] bool write(int64_t off, const support::Bytes& data) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(off);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.flush();
    return f.good();
  }

 private:
  std::string path_;
  int64_t size_;
};

}  // namespace sim
