#include "support/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>

#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"

namespace support {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
const EVP_MD* md_of(DigestAlg alg) { return alg == DigestAlg::Sha224 ? EVP_sha224() : EVP_sha256(); }
}  // namespace

size_t digest_size(DigestAlg alg) { return alg == DigestAlg::Sha224 ? 28 : 32; }

Digest::Digest(DigestAlg alg) : ctx_(std::make_unique<Ctx>()) {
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
  if (!is_regular_file(path)) throw_os_error(path_exists(path) ? EINVAL : ENOENT, path);
  std::FILE* f = std::fopen(pypath::to_native(path).c_str(), "rb");
  if (!f) throw_os_error(errno, path);
  Digest d(alg);
  Bytes buf(1 << 16);
  size_t n;
  uint64_t count = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    d.update({buf.data(), n});
    count += n;
  }
  if (byte_count) *byte_count = count;
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) throw_os_error(EIO, path);
  return d.finish();
}

}  // namespace support
