#pragma once
// Key files of one curve profile: raw private (N bytes), raw public (2N: x, y),
// union (3N: x, y, d), every number little-endian; and the PEM private and
// public key files (big-endian inside their standard structures).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keys/ecc.h"
#include "platform/ventry.h"

namespace kerrow {

// The module's log channel (the channel with the empty name).
FLASH_API const ventry::Channel& module_log();

// The largest key file read; any key of either profile fits in far less.
constexpr size_t kMaxKeyFileSize = 64 * 1024;

// Why the file at `path` cannot serve as a key file ("does not exist", "is
// not a regular file", "is empty", "is larger than ... bytes"), or nothing
// when it can.
FLASH_API std::optional<std::string> KeyFileFault(const std::string& path);

// A key file's content as it was read: its name and a digest of its bytes
// (none when it cannot be read as a key file).
struct KeyFileContent {
  std::string path;
  std::optional<Bytes> digest;
  bool operator==(const KeyFileContent&) const = default;
};
using KeyFileContents = std::vector<KeyFileContent>;
// The content of each of `paths` now, in their order.
FLASH_API KeyFileContents KeyFileContentsOf(const std::vector<std::string>& paths);

class FLASH_API KeyFileClass {
 public:
  // ValueError "curve_type %s not match " for any text but "curve_224" and "curve_256".
  explicit KeyFileClass(const std::string& curve_type);

  const Curve& curve() const { return *curve_; }
  size_t num_bytes() const { return curve_->num_bytes; }

  // 1 = PEM pair files, any other value = raw pair files.
  int64_t pemfiletype() const { return pemfiletype_.load(); }
  void set_pemfiletype(int64_t v) { pemfiletype_.store(v); }
  std::optional<int64_t> testfile() const;
  void set_testfile(std::optional<int64_t> v);

  std::string SetTestFile(const std::string& org_fname, const std::string& set_fname) const;

  // Readers. A raw or union file must hold exactly the bytes of its kind
  // (raw private N, raw public 2N, union 3N; the union public reader also
  // takes a raw public file); any other length is a ValueError.
  Bytes GetPrivKeyUnion(const std::string& keyfilesel) const;
  Bytes GetPubKeyUnion(const std::string& keyfilesel) const;
  Bytes GetPrivKeyFromRawFile(const std::string& keyfile) const;
  Bytes GetPubKeyFromRawFile(const std::string& keyfile) const;
  Bytes GetPrivKeyFromPemFile(const std::string& keyfile) const;
  Bytes GetPubKeyFromPemFile(const std::string& keyfile) const;
  Bytes GetPrivKeyFromFile(const std::string& keyfile) const;
  Bytes GetPubKeyFromFile(const std::string& keyfile) const;

  // Writers. Private key files are created new (never over an existing file)
  // with mode 0600; public key files are created or replaced.
  void GenPrivKeyRawFile(const std::string& keyfile, const PrivateKey& private_key) const;
  void GenPubKeyRawFile(const std::string& keyfile, const PublicKey& public_key) const;
  void GenPrivKeyPemFile(const std::string& keyfile, const PrivateKey& private_key) const;
  void GenPubKeyPemFile(const std::string& keyfile, const PublicKey& public_key) const;
  void GenPrivKeyFile(const std::string& keyfile, const PrivateKey& private_key) const;
  void GenPubKeyFile(const std::string& keyfile, const PublicKey& public_key) const;

 private:
  Bytes read_exact(const std::string& path, size_t offset, size_t count, std::initializer_list<size_t> sizes) const;

  const Curve* curve_;
  std::atomic<int64_t> pemfiletype_{1};
  std::atomic<bool> has_testfile_{false};
  std::atomic<int64_t> testfile_{0};
};

// Creates a file that holds a private key: new only, mode 0600.
void write_private_key_file(const std::string& path, std::span<const uint8_t> data);

}  // namespace kerrow
