#include "support/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

#include "support/errors.h"
#include "support/files.h"
#include "support/process_lock.h"

namespace support {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
// The library's clean-up at exit would free its tables under a thread still
// in a call when the host ends (a daemon thread outliving the exit hook's
// wait); the process's end frees them. The first initialisation decides,
// so this runs when the library is loaded.
[[maybe_unused]] const bool g_crypto_kept_to_the_end = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

const EVP_MD* md_of(DigestAlg alg) { return alg == DigestAlg::Sha224 ? EVP_sha224() : EVP_sha256(); }
}  // namespace

size_t digest_size(DigestAlg alg) { return alg == DigestAlg::Sha224 ? 28 : 32; }

Digest::Digest(DigestAlg alg) : ctx_(std::make_unique<Ctx>()) {
  ForkWaitsFor in_library;
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, md_of(alg), nullptr) != 1) throw RuntimeError("digest init failed");
}
Digest::~Digest() = default;

Digest& Digest::update(std::span<const uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1)
    throw RuntimeError("digest update failed");
  return *this;
}

Bytes Digest::finish() {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &n) != 1) throw RuntimeError("digest final failed");
  out.resize(n);
  return out;
}

Bytes digest_of(DigestAlg alg, std::span<const uint8_t> data) { return Digest(alg).update(data).finish(); }
Bytes sha224(std::span<const uint8_t> data) { return digest_of(DigestAlg::Sha224, data); }
Bytes sha256(std::span<const uint8_t> data) { return digest_of(DigestAlg::Sha256, data); }

Bytes digest_file(DigestAlg alg, const std::string& path, uint64_t* byte_count) {
  uint64_t size = 0;
  const Fd fd = open_regular(path, size);
  return digest_open(alg, fd, path, byte_count);
}

Bytes digest_open(DigestAlg alg, const Fd& fd, const std::string& path, uint64_t* byte_count) {
  Digest d(alg);
  Bytes buf(1 << 16);
  uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (n == 0) break;
    d.update({buf.data(), static_cast<size_t>(n)});
    count += static_cast<uint64_t>(n);
  }
  if (byte_count) *byte_count = count;
  return d.finish();
}

}  // namespace support
