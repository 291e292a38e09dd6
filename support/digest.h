#pragma once
// SHA-224 / SHA-256 through OpenSSL.
#include <memory>
#include <span>
#include <string>

#include "support/bytes.h"
#include "support/fd.h"

namespace support {

enum class DigestAlg { Sha224, Sha256 };

size_t digest_size(DigestAlg alg);

// Incremental digest.
class Digest {
 public:
  explicit Digest(DigestAlg alg);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  Digest& update(std::span<const uint8_t> data);
  Bytes finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

Bytes sha224(std::span<const uint8_t> data);
Bytes sha256(std::span<const uint8_t> data);
Bytes digest_of(DigestAlg alg, std::span<const uint8_t> data);
// Digest of a file's bytes, read in a stream; throws OSError when it cannot
// be read. `byte_count`, when given, receives the number of bytes hashed.
Bytes digest_file(DigestAlg alg, const std::string& path, uint64_t* byte_count = nullptr);
// The same of the open file `fd` (`path` for errors), from where it stands.
Bytes digest_open(DigestAlg alg, const Fd& fd, const std::string& path, uint64_t* byte_count = nullptr);

}  // namespace support
